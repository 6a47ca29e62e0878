#pragma once
// The finish limiter: a look-ahead peak limiter that keeps the output,
// including the peaks between samples, under the ceiling. Its gain is
// computed once per block of n = lround(rate x 64/48000) samples and blended
// between neighbouring blocks with a raised-cosine weight; three detectors
// (the ITU-R BS.1770 4x interpolator, the true-peak meter's 8x interpolator
// and a long windowed sinc of at least 8 phases) bound the interpolated
// output 64 samples ahead of the output point, and every gain block a
// detection window overlaps is lowered until the bound fits. The gain
// recovers by 1000 x (release factor) dB per second. Latency 2n + 126
// samples (254 at 48 kHz). The detections of up to a gain block's samples
// wait and run together, in order, just before the gains they lower are
// first read, so the output is the same as with each detection run as its
// sample arrives.
//
// Audio thread only, except prepare (activation, processing stopped).
#include <cstdint>

#include "tavro/dsp/frames.h"
#include "tavro/processor/audio/high_frequency_factors.h"
#include "tavro/processor/audio/peak_detector.h"
#include "tavro/processor/audio/sample_shares.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

using tavro::dsp::StereoFrame;

inline constexpr double kDefaultCeiling = 0.8912509381337456;  // -1 dBFS
inline constexpr double kDefaultReleaseFactor = 0.2;
inline constexpr std::uint32_t kFinishSettingClamped = 1u;    // a setting was out of range
inline constexpr std::uint32_t kFinishSampleClamped = 256u;   // an input sample was out of range

// The limiter's latency at `sampleRate`: 2 lround(rate x 64/48000) + 126;
// 0 for a rate that is not finite or lies outside 8000..384000 Hz.
std::uint32_t finishLimiterLatency(double sampleRate) noexcept;

// The finish group of the parameter values.
struct FinishSettings {
    double ceilingGain = kDefaultCeiling;         // 10^(Output Ceiling / 20)
    double releaseFactor = kDefaultReleaseFactor;  // 20 / Output Limiter Release (ms)
    int ditherChoice = 0;                          // 0 off, 1 16-bit, 2 24-bit
    std::uint64_t hash = 0;                        // FNV-1a over Chain Bypass and 929..932
};
FinishSettings readFinishSettings(const params::ParameterValues& values) noexcept;

// The headroom the detectors keep for what follows the limiter: the dither
// of 16 or 24 bits (1.5 LSB), else the rounding to float of a 32-bit output
// (2^-24), else nothing.
double finishHeadroom(int ditherChoice, bool floatOutput) noexcept;

struct FinishLimiterSettings {
    double ceiling = kDefaultCeiling;             // gain, 2^-8..1
    double releaseFactor = kDefaultReleaseFactor;  // 0..12
    double headroom = 0.0;                         // q, 0..2^-12
};

struct FinishLimiterOutput {
    StereoFrame output;  // the limited frame
    StereoFrame dry;     // the input as received, delayed by the latency
    double gain = 1.0;
    double ceiling = kDefaultCeiling;
    double releaseFactor = kDefaultReleaseFactor;
    std::uint32_t flags = 0;  // kFinishSettingClamped | kFinishSampleClamped of that sample
    bool valid = false;       // false while the first latency's worth is out
};

class FinishLimiter {
public:
    static constexpr int kMaxBlockLength = 512;
    static constexpr int kMaxRing = 2 * kMaxBlockLength + 127;
    static constexpr int kGainRing = 32;
    // Detections wait and run together, at most this many at once (and
    // never more than one gain block's worth).
    static constexpr int kMaxBatch = 64;

    FinishLimiter() noexcept;

    // False (left unready: silent output, reported invalid) for a rate
    // outside 8000..384000 Hz, a channel count other than 1 or 2 or a
    // detector table that fails its sanity bound.
    bool prepare(double sampleRate, int channels) noexcept;
    // Clears the look-ahead, the gains and the counters.
    void reset() noexcept;

    FinishLimiterOutput process(const StereoFrame& frame, const FinishLimiterSettings& settings) noexcept;

    bool ready() const noexcept { return ready_; }
    std::uint32_t latency() const noexcept { return latency_; }
    int blockLength() const noexcept { return blockLength_; }

    // Tests and benchmarks: the detector kernel in use (the reference or a
    // vector kernel), and whether detections that cannot lower any gain
    // are skipped (windows too quiet to need a reduction, and windows whose
    // single-precision screen shows no phase needing less gain than every
    // gain block they touch already has); the gains are the same either way.
    void setDetectorKernel(DetectorKernel kernel) noexcept { kernel_ = kernel; }
    void setScreening(bool on) noexcept { screening_ = on; }
    // Whether the bfloat16 screen bounds the three detectors in one pass
    // (where their windows nest, the default) or one detector at a time.
    void setNestedScreen(bool on) noexcept {
        nestedScreen_ = on && bf16Screen_ && nestedScreenFits(detectors_[2], detectors_[0]) &&
                        nestedScreenFits(detectors_[2], detectors_[1]);
    }
    // The screen that tests a batch's detections 16 points at a time (where
    // the detectors' windows nest and blocks hold at least 16 samples):
    // bfloat16 dot products (AVX-512 BF16) or single precision (AVX-512 F).
    // prepare takes, of those the processor runs, the one that measured
    // faster on it (timed once per process: how fast bfloat16 dot products
    // run against single-precision multiply-adds differs between
    // processors by a factor of two or more).
    enum class AcrossScreen { none, bfloat16, single };
    AcrossScreen acrossScreen() const noexcept { return acrossScreen_; }
    // Tests, right after prepare or reset: run this one (none where the
    // processor or the rate cannot); prepare chooses again.
    void setAcrossScreen(AcrossScreen screen) noexcept;

private:
    struct GainRecord {
        std::int64_t block;
        double required;
        double smoothed;
    };

    // Where a detector's window lies relative to the newest sample: its
    // first sample `back` samples before it (whole blocks and remainder),
    // its last `tail` before it.
    struct WindowGeometry {
        int back = 0;
        int backBlocks = 0;
        int backPhases = 0;
        int tailBlocks = 0;
        int tailPhases = 0;
    };

    // One detection of one detector: its window and the blocks it touches.
    struct Detection {
        int start = 0;  // ring position of the window's first sample
        int firstSegment = 0;
        std::int64_t firstBlock = 0;
        std::int64_t lastBlock = 0;
        double threshold = 0.0;
        double identityPeak = 0.0;
    };

    // Where the newest sample of a detection point (i) lies: ring position,
    // phase in its gain block and block index.
    struct Point {
        int position = 0;
        int phase = 0;
        std::int64_t block = 0;
    };

    // The detections of the samples taken since the last run, in order.
    // Gains of block P + 1 are first read when the output enters block P,
    // so the detections can wait until then (the ring still holds every
    // sample they read).
    void detectPending() noexcept;
    // The shares, records and magnitudes of `count` samples from ring
    // position `position` (gain block `block`, phase `phase`).
    void writeShares(int position, int phase, std::int64_t block, int count) noexcept;
    // Detector k's window and gain blocks at the point.
    void locate(const Point& at, int k, Detection& x) const noexcept;
    // Bit k set when detector k's window is loud enough to need a detection.
    unsigned activeDetectors(const double (&thresholds)[3], double headroomMax, double windowPeak) const noexcept;
    // The nested bfloat16 screen of the three detections at the point: the
    // active bits, kScreened when the long detector needed it, and the bits
    // of the detectors failing the test at gain 1 shifted by 4.
    static constexpr unsigned kScreened = 8u;
    unsigned screenNested(const Point& at, const double (&thresholds)[3], double headroomMax, double windowPeak,
                          NestedScreenNeeds& needs) const noexcept;
    // The batch's points 16 at a time (one point per vector lane, blocks of
    // at least 16 samples): each run's nested screen (critical gains per
    // detector), the run's gain test, then its exact detections in order.
    // False (nothing done) where no 16-point screen runs.
    bool detectAcross(const Point& at, int count, const double* threshold, const double* factor,
                      const double* headroomMax, const double* windowPeak) noexcept;
    // Whether the 16-point screens can run at this rate (the windows nest,
    // blocks of at least 16 samples, critical gains in single precision hold).
    bool acrossScreenFits() const noexcept;
    // The faster 16-point screen on this processor (both must run here).
    AcrossScreen fasterAcrossScreen() noexcept;
    // The tests of a screened point against the gains, and its exact detections.
    void testNested(const Point& at, const double (&thresholds)[3], double headroomMax, unsigned screened,
                    const NestedScreenNeeds& needs) noexcept;
    // The three detections at J = i - 64 with their thresholds (the short
    // detectors first; each sees the gains the one before it lowered).
    void detectAll(const Point& at, const double (&thresholds)[3], double headroomMax, double windowPeak) noexcept;
    // True when the screened bounds show that the detection can lower no gain
    // block it touches: every phase's bound, with the screen's error margin,
    // stays within what the highest required gain of those blocks allows.
    bool screenClears(const PeakDetector& d, const Detection& x, const double* screened, double highest,
                      double headroomMax, double windowPeak) const noexcept;
    // The exact bounds of the detection, and the gain blocks lowered by them.
    void detectExactly(const PeakDetector& d, const Detection& x, double headroomMax) noexcept;
    // The highest required gain of blocks firstBlock to lastBlock (1 for a
    // block no detection lowered yet).
    double highestRequired(std::int64_t firstBlock, std::int64_t lastBlock) const noexcept;
    void lowerRequired(std::int64_t firstBlock, std::int64_t lastBlock, double gain) noexcept;
    GainRecord& gainRecord(std::int64_t block) noexcept;
    // The long detector's threshold factors of `count` points from the
    // eighth-order differences centred on J and J + 1 (0.0395 less for
    // material rich in high frequencies).
    void highFrequencyFactors(int position, int count, const double* thresholds, double* factors) noexcept;
    // Ring position of the sample `back` samples before the one at
    // `position` (0 <= back < ring length).
    int positionBack(int position, int back) const noexcept;

    // configuration
    bool ready_ = false;
    bool stereo_ = true;
    bool screening_ = true;
    int blockLength_ = 64;
    int ringLength_ = 255;
    std::uint32_t latency_ = 254;
    double releaseCoefficient_ = 0.0;
    double weights_[kMaxBlockLength] = {};
    DetectorKernel kernel_ = nullptr;
    HighFrequencyKernel highFrequencyKernel_ = &highFrequencyFactorsReference;
    SampleShareKernel shareKernel_ = &sampleSharesReference;
    ScreenKernel screenKernel_ = nullptr;
    bool bf16Screen_ = false;  // the bfloat16 screen (else the float one)
    bool nestedScreen_ = false;  // ... for the three detectors in one pass
    bool acrossFits_ = false;    // the 16-point screens' critical gains hold at this rate
    AcrossScreen acrossScreen_ = AcrossScreen::none;
    bool floatPairs_ = false;  // the float screen's pairs are written (for one detection at a time)
    PeakDetector detectors_[3];
    WindowGeometry geometry_[3];

    // look-ahead ring: the window arrays are stored twice in a row
    double clamped_[2 * 2 * kMaxRing] = {};  // {left, right} pairs
    double shareAL_[2 * kMaxRing] = {};  // (1 - w) x, belongs to the sample's own gain block
    double shareBL_[2 * kMaxRing] = {};  // w x, belongs to the next block
    double shareAR_[2 * kMaxRing] = {};
    double shareBR_[2 * kMaxRing] = {};
    float screenA_[2 * 2 * kMaxRing] = {};  // the shares as {left, right} float pairs, for the screen
    float screenB_[2 * 2 * kMaxRing] = {};
    // the same in bfloat16 as {left, next left, right, next right} records
    alignas(64) std::uint16_t recordsA_[4 * 2 * kMaxRing] = {};
    alignas(64) std::uint16_t recordsB_[4 * 2 * kMaxRing] = {};
    double dryL_[kMaxRing] = {};
    double dryR_[kMaxRing] = {};
    double ceilings_[kMaxRing] = {};
    double releases_[kMaxRing] = {};
    std::uint32_t flags_[kMaxRing] = {};
    // per sample, stored twice in a row: the headroom q (0 for none) and the
    // larger magnitude of the two channels, for the largest of the last 128
    double headrooms_[2 * kMaxRing] = {};
    double magnitudes_[2 * kMaxRing] = {};

    GainRecord gains_[kGainRing] = {};
    // the highest required gains of the last gain test's block ranges
    struct HighestCache {
        std::uint64_t version = ~std::uint64_t{0};
        std::int64_t first[3] = {};
        std::int64_t last[3] = {};
        double highest[3] = {};
    };
    HighestCache highestCache_;
    std::uint64_t gainsVersion_ = 0;  // counts the lowerings, batches and resets
    NestedScreenNeeds needs_[kMaxBatch] = {};  // the screened points of a batch
    AcrossGainTest gainTest_ = {};  // a run's gain test after its 16-point screen
    AcrossShares across_ = {};  // a batch's gain-block signals for the 16-point screens
    AcrossFloatSignals acrossSignals_;  // the single-precision one's, kept as samples arrive

    std::int64_t counter_ = 0;  // samples taken since the reset
    int pending_ = 0;           // the newest samples whose detections have not run
    int batchLimit_ = 64;       // min(n, kMaxBatch)
    int writePosition_ = 0;     // ring position, phase and block of the newest sample
    int writePhase_ = 0;
    std::int64_t writeBlock_ = 0;
    int outputPhase_ = 0;       // phase and block of the output sample
    std::int64_t outputBlock_ = 0;
    std::int64_t lastComputedBlock_ = -1;
    double previousGain_ = 1.0;
    double lastHeadroom_ = 0.0;  // the newest sample's headroom and ceiling, and when they last changed
    double lastCeiling_ = kDefaultCeiling;
    std::int64_t headroomChangedAt_ = 0;
    std::int64_t ceilingChangedAt_ = 0;
    double previousDifference_[2] = {0.0, 0.0};
    double initialCeiling_ = kDefaultCeiling;
};

}  // namespace tavro::vst3
