#pragma once
// Three-band dynamics: two linear-phase crossovers (220 Hz and 2,600 Hz,
// 4096-tap windowed-sinc low-passes run by uniformly partitioned FFT
// convolution in 128-sample blocks) split the signal into Low, Mid and High,
// and each band's gain moves up or down in dB when its level lies below a
// lower or above an upper threshold, within a maximum lift and cut. The
// bands always sum back to the input delayed by 2176 samples (the FIR's
// 2048 plus one block), which is the stage's fixed latency. Audio thread
// only; nothing allocates after construction (about 310 kB: hold it on the
// heap).
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/fft_plan.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

namespace multiband_ids {
inline constexpr ParameterId kAmount = 865, kAttack = 866, kRelease = 867, kMaxLift = 868, kMaxCut = 869;
// Band b (0 Low, 1 Mid, 2 High) starts at kBandBase + 8 b: below mode,
// threshold, ratio, then above mode, threshold, ratio.
inline constexpr ParameterId kBandBase = 880;
}  // namespace multiband_ids

// How a threshold set moves the gain: "Off", "Compress" (towards the
// threshold: lifts a quiet band, cuts a loud one), "Expand" (away from it).
enum class MultibandMode : int { Off = 0, Compress = 1, Expand = 2 };

struct MultibandThresholdSet {
    double thresholdDb = -44.0;
    double ratio = 1.0;
    int mode = 1;
    bool operator==(const MultibandThresholdSet&) const = default;
};

struct MultibandBandSettings {
    MultibandThresholdSet below;
    MultibandThresholdSet above{-18.0, 1.0, 1};
    bool operator==(const MultibandBandSettings&) const = default;
};

struct MultibandSettings {
    MultibandBandSettings bands[3];
    double amount = 1.0;  // "Multiband Amount" / 100
    double attackMs = 8.0;
    double releaseMs = 100.0;
    double maxLiftDb = 18.0;
    double maxCutDb = 36.0;

    // Thresholds -80..0 dB, ratios 1..20, modes 0..2, amount 0..1, attack
    // 0..100 ms, release 0..1000 ms, lift 0..24 dB, cut 0..48 dB (NaN fails).
    bool isValid() const noexcept;
};

// Reads the record from a stage's values ("Multiband Enable" is not part of
// it: the rack's bypass or the processor's chain decides whether it runs).
MultibandSettings readMultibandSettings(const ParameterValues& values) noexcept;

namespace detail {

// One band's gain law: detector, target offset from the chosen threshold
// set, attack/release smoothing of the offset and a crossfade on mode changes.
struct MultibandBand {
    AttackRelease detector;  // 0.5 ms / 24 ms
    LinearRamp crossfade;
    double crossfadeStartDb = 0.0;
    MultibandThresholdSet below;
    MultibandThresholdSet above;
    double maxLiftDb = 0.0;
    double maxCutDb = 0.0;
    double smoothedDb = 0.0;
    double outputDb = 0.0;
    bool active = false;
    bool crossfading = false;
    bool needsSeeding = true;

    // A set can act: mode not Off, ratio not 1, and the limit in its direction not 0.
    void refreshActive() noexcept;
    // Linear gain for one frame of the band's signal; a, r: the offset's
    // attack and release coefficients per sample.
    double gain(double left, double right, bool stereo, double a, double r) noexcept;
    // Back to no gain change (keeps settings and the active flag).
    void clearGain() noexcept;
};

class Multiband {
public:
    static constexpr std::size_t kLatency = 2176;
    static constexpr std::size_t kBlock = 128;
    static constexpr std::size_t kPartitions = 32;
    static constexpr std::size_t kFftSize = 2 * kBlock;

    Multiband() noexcept;

    // False (nothing changes) for invalid settings, a negative ramp length, a
    // rate outside 8000..384000 Hz or a channel count other than 1 or 2.
    bool prepare(double sampleRate, int channels, int rampLength, const MultibandSettings& settings) noexcept;
    // New settings with ramps and crossfades; false when not prepared or invalid.
    bool setSettings(const MultibandSettings& settings) noexcept;
    // Clears the signal state (the next 2176 frames are silent) and snaps ramps.
    void reset() noexcept;
    // One frame in place. Before prepare the frame passes unchanged.
    void process(double& left, double& right) noexcept;

    // 1 - exp(-1000 / (ms fs)), 1 for 0 ms: a per-sample one-pole coefficient.
    double timeCoefficient(double ms) const noexcept;

    // Meters: the three band gains of the last frame (linear, amount applied).
    const double* bandGains() const noexcept { return bandGains_; }
    // The band signals of the last frame that needed them (Low, Mid, High);
    // zero while the stage idles.
    const StereoFrame* lastBands() const noexcept { return lastBands_; }
    bool idle() const noexcept { return idle_; }
    bool prepared() const noexcept { return sampleRate_ != 0.0; }
    const MultibandSettings& settings() const noexcept { return settings_; }
    const MultibandBand& band(int b) const noexcept { return bands_[b]; }

private:
    void designCrossover(int index, double cutoffRatio) noexcept;
    void convolveBlock() noexcept;
    void storeSettings(const MultibandSettings& settings) noexcept;

    FftPlan256 plan_;
    FftScratch256 scratch_;
    // [crossover][partition][packed spectrum of 256]
    double crossovers_[2][kPartitions][kFftSize];
    // [slot][channel][packed spectrum of 256]
    double inputRing_[kPartitions][2][kFftSize];
    std::size_t slotIndex_ = 0;
    std::size_t validSlots_ = 0;
    double windows_[2][kFftSize];
    double accumulator_[2][kFftSize];
    // per frame of the block: low-pass 220 (l, r), low-pass 2600 (l, r)
    double outputBlock_[kBlock][4];
    std::size_t position_ = 0;
    bool blockReady_ = true;
    StereoFrame dry_[kLatency];
    std::size_t dryWrite_ = 0;
    std::size_t dryFill_ = 0;
    double sampleRate_ = 0.0;
    int channels_ = 0;
    bool stereo_ = false;
    int rampLength_ = 0;
    MultibandSettings settings_;
    LinearRamp amountRamp_;
    double amountStart_ = 1.0;
    double amount_ = 1.0;
    double amountTarget_ = 1.0;
    double attackCoefficient_ = 1.0;
    double releaseCoefficient_ = 1.0;
    MultibandBand bands_[3];
    double bandGains_[3] = {1.0, 1.0, 1.0};
    StereoFrame lastBands_[3];
    bool idle_ = false;
};

}  // namespace detail
}  // namespace tavro::dsp
