#pragma once
// The output loudness and true-peak meter (ITU-R BS.1770, EBU R 128). The
// audio thread feeds it sample by sample: K-weighted power into a 400 ms
// (momentary) and a 3 s (short-term) sliding window, 400 ms gating blocks
// every 100 ms for the integrated loudness, 3 s blocks every second for the
// loudness range, and the true peak through the 8x interpolator. Everything
// per sample is O(1) and allocation-free; the gating itself (relative gates,
// percentiles) runs on the UI thread when a reading is made, so the audio
// thread never does a burst of work.
//
// Threads: prepare and readLoudness run on the UI thread under the meter's
// mutex; everything else on the audio thread. The UI side sees the audio
// side only through sequence-locked published words and the append-only
// block stores.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "tavro/processor/audio/k_weighting.h"
#include "tavro/processor/audio/loudness_window.h"
#include "tavro/processor/audio/true_peak_interpolator.h"

namespace tavro::vst3 {

// A reading for the UI: loudness in LUFS (NaN while not measurable, minus
// infinity for digital silence), range in LU, true peak in dBTP (NaN before
// any sample, minus infinity for a peak of 0).
struct LoudnessReading {
    double momentaryLufs = std::numeric_limits<double>::quiet_NaN();
    double shortTermLufs = std::numeric_limits<double>::quiet_NaN();
    double integratedLufs = std::numeric_limits<double>::quiet_NaN();
    double loudnessRangeLu = std::numeric_limits<double>::quiet_NaN();
    double truePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    double seconds = 0.0;          // measured time
    bool limitReached = false;     // four hours measured: no more gating blocks
    std::uint64_t observedRequest = 0;  // telemetry request counter of the last published block
};

class TruePeakMeter {
public:
    static constexpr std::uint32_t kMaxGatingBlocks = 144000;  // four hours of 100 ms hops
    static constexpr std::uint32_t kMaxRangeBlocks = 14400;    // four hours of 1 s hops
    static constexpr double kAbsoluteGatePower = 1.1724653045822981e-7;  // -70 LUFS

    TruePeakMeter();
    ~TruePeakMeter();
    TruePeakMeter(const TruePeakMeter&) = delete;
    TruePeakMeter& operator=(const TruePeakMeter&) = delete;

    // UI thread (activation). A rate or channel count other than the
    // prepared ones allocates the stores, derives the K-weighting, clears
    // the measurement and resets with the current enable. False (nothing
    // changed) for a rate outside 8000..384000 Hz or a channel count other
    // than 1 or 2. Also ends the meter's own periodic publication: once
    // prepared, the owner publishes once per block.
    bool prepare(double sampleRate, int channels);

    // Audio thread. Clears the measurement and sets the enable.
    void reset(bool enabled) noexcept;
    // Audio thread, once per block while prepared: a reset request newer
    // than the last one handled resets with `loudnessEnable`; otherwise a
    // change of the enable resets.
    void control(bool loudnessEnable) noexcept;

    // Audio thread, per sample, only counted while enabled and prepared.
    void addLoudness(double left, double right) noexcept;
    void addTruePeak(int channel, double sample) noexcept;

    // Audio thread: the values; once per block (when enabled) the values,
    // the true peak and the block's telemetry request counter.
    void publishValues() noexcept;
    void publishBlock(std::uint64_t telemetryRequest) noexcept;
    // Audio thread, when processing stops (while enabled): flushes the
    // interpolators with 35 zeros each so a peak in the last samples is
    // counted, clears them and publishes.
    void finish() noexcept;

    // Any thread: asks for a reset at the next block ("Loudness.Reset.1").
    void requestReset() noexcept { resetRequests_.fetch_add(1, std::memory_order_acq_rel); }
    // Any thread: a requested reset the audio thread has not carried out yet.
    bool resetPending() const noexcept {
        return resetRequests_.load(std::memory_order_acquire) != lastHandledReset_.load(std::memory_order_acquire);
    }

    // UI thread: the published measurement. False when the meter is not
    // prepared or a reset or publication ran meanwhile (try again later).
    bool readLoudness(LoudnessReading& out);

    double sampleRate() const noexcept { return sampleRate_; }
    int channels() const noexcept { return channels_; }
    bool enabled() const noexcept { return enabled_; }
    // (resets << 1) | enabled
    std::uint64_t status() const noexcept { return status_.load(std::memory_order_acquire); }

    // Audio-thread view of the running values (tests and the owner's
    // meters): mean powers, -1 while the window has not been filled once.
    double momentaryPower() const noexcept;
    double shortTermPower() const noexcept;
    // (interpolates the samples still waiting first)
    double truePeak() noexcept {
        interpolatePending();
        return truePeakMax_;
    }
    std::uint64_t samplesMeasured() const noexcept { return samples_; }
    std::uint32_t gatingBlocksStored() const noexcept { return blocksStored_; }

    // Whether groups of samples whose windows cannot raise the true-peak
    // maximum skip the interpolation (the maximum is the same). Off by
    // default, so every block costs the same; on, quiet stretches cost less
    // and blocks around new loud peaks cost what every block costs when off.
    void setTruePeakScreening(bool on) noexcept { truePeakScreening_ = on; }

    // The eight interpolator outputs for one channel state (the one-sample
    // form of the meter's interpolation; the finish limiter's detector is
    // built from it).
    static void interpolate(TruePeakInterpolatorState& state, double sample, double out[kTruePeakPhases]) noexcept {
        interpolateTruePeak(state, sample, out);
    }

private:
    struct FilterState {
        double s1 = 0.0;
        double s2 = 0.0;
    };

    void clearLoudness() noexcept;
    void flushFilterStates() noexcept;
    double filterChannel(int channel, double x) noexcept;
    void storeValues() noexcept;

    // prepared configuration
    double sampleRate_ = 0.0;
    int channels_ = 1;
    bool periodicPublication_ = true;
    KWeighting weighting_;

    // loudness state (audio thread)
    FilterState stage1_[2];
    FilterState stage2_[2];
    LoudnessWindow momentary_;
    LoudnessWindow shortTerm_;
    std::unique_ptr<double[]> history_;
    std::uint32_t historyLength_ = 0;
    std::uint32_t historyPosition_ = 0;
    std::uint32_t momentaryLeavingPosition_ = 0;
    std::uint64_t samples_ = 0;
    std::uint32_t blocksCompleted_ = 0;
    std::uint32_t blocksStored_ = 0;
    std::uint64_t nextBlockEnd_ = 0;
    std::uint32_t rangeCompleted_ = 0;
    std::uint32_t rangeStored_ = 0;
    std::uint64_t nextRangeEnd_ = 0;
    std::uint64_t sampleLimit_ = 0;
    std::uint32_t flushInterval_ = 1;
    std::uint64_t nextFlush_ = 0;
    std::unique_ptr<std::atomic<double>[]> gatingBlocks_;  // mean powers above the absolute gate
    std::unique_ptr<std::atomic<double>[]> rangeBlocks_;   // short-term powers above the absolute gate

    // Interpolates each channel's waiting samples as one run (the vector
    // kernel takes consecutive samples side by side); skipped when the
    // run's windows hold no sample whose largest tap sum multiple passes
    // the maximum so far.
    void interpolatePending() noexcept;
    void interpolateRun(int channel) noexcept;

    // true peak (audio thread): per channel the 35 samples before the
    // waiting run, then the run (up to kPeakRun samples; interpolated when
    // full, when a value is read or published, and when measuring ends)
    static constexpr int kPeakRun = 64;
    static constexpr int kPeakHistory = kTruePeakTaps - 1;
    double peakWindow_[2][kPeakHistory + kPeakRun + kTruePeakRunPadding] = {};
    int peakWaiting_[2] = {0, 0};
    double largestTapSum_ = 1.0;
    bool truePeakScreening_ = false;
    double truePeakMax_ = 0.0;
    bool enabled_ = false;

    // published for the UI thread
    std::atomic<std::uint64_t> resetSequence_{0};
    std::atomic<std::uint64_t> valuesSequence_{0};
    std::atomic<std::uint64_t> publishedSamples_{0};
    std::atomic<std::uint32_t> publishedBlocks_{0};
    std::atomic<std::uint32_t> publishedRangeBlocks_{0};
    std::atomic<double> publishedMomentary_{-1.0};
    std::atomic<double> publishedShortTerm_{-1.0};
    std::atomic<std::uint64_t> blockSequence_{0};
    std::atomic<double> publishedTruePeak_{0.0};
    std::atomic<std::uint64_t> publishedRequest_{0};
    std::atomic<std::uint64_t> status_{0};
    std::atomic<std::uint64_t> resetRequests_{0};
    std::atomic<std::uint64_t> lastHandledReset_{0};
    std::mutex mutex_;

    // UI-side reading state (under mutex_): the range blocks in ascending
    // order, filled incrementally because the store only grows between resets
    std::vector<double> sortedRange_;
    std::uint32_t sortedTaken_ = 0;
    std::uint64_t sortedResetStamp_ = ~0ull;
};

// The integrated loudness power of the gating block powers (already above
// the absolute gate): mean, relative gate at a tenth of it, mean of the
// blocks strictly above the gate; -1 when none is stored or none passes.
double integratedPower(const double* powers, std::size_t count) noexcept;

// The loudness range in LU of short-term powers sorted ascending (already
// above the absolute gate): relative gate 20 LU below their mean power, then
// the 95th minus the 10th percentile (nearest rank) of the loudness of what
// passes. NaN when nothing passes.
double loudnessRange(const double* sortedPowers, std::size_t count) noexcept;

// -0.691 + 10 log10(p); NaN for p < 0, minus infinity for 0.
double lufsOfPower(double power) noexcept;

}  // namespace tavro::vst3
