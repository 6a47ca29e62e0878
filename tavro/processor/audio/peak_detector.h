#pragma once
// The inter-sample peak detectors of the finish limiter. A detector is a set
// of interpolation phases (fractional positions between the detection point
// J and J + 1) over a window of taps around J, plus the identity phase (the
// sample at J itself). The non-identity phases are stored tap by tap in
// groups of eight lanes, so one vector multiply-add serves eight phases.
//
// The detection bound of one phase: the limiter scales every sample by a
// blend of the gains of two neighbouring gain blocks, so a sample's value is
// split into the shares that belong to each block. The bound is, per
// channel, the sum over the gain blocks of |sum of coefficient x share of
// the block|, the larger channel counting; with every block's gain at most
// r, the interpolated output is at most r times the bound.
//
// Each detector also keeps its phases in single precision for a cheap
// screen: the same bounds in float, both channels side by side, which lie
// within kScreenRelativeError x (sum of |coefficient| x the window's largest
// sample) of the exact ones. The limiter computes the exact bounds only when
// the screen cannot rule out that a detection lowers a gain.
#include <cstdint>

namespace tavro::vst3 {

inline constexpr int kDetectorLanes = 8;
inline constexpr int kMaxDetectorTaps = 128;
inline constexpr int kMaxDetectorGroups = 3;  // up to 24 phases with the identity
// How far the single-precision screen may lie from the exact bound, relative
// to the sum over the window of |coefficient| x |sample| (rounding of the
// samples and coefficients to float and of at most a few hundred float
// additions: about 2e-5; this leaves a margin).
inline constexpr double kScreenRelativeError = 1e-4;
// The same for the bfloat16 screen (8-bit significands: 2^-9 for each of
// sample and coefficient, then float sums).
inline constexpr double kScreenBf16RelativeError = 0.0045;
inline constexpr int kMaxDetectorPairs = kMaxDetectorTaps / 2;

// Nearest bfloat16 (ties to even) of a finite float, as its bits.
inline std::uint16_t toBfloat16(float value) noexcept {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    bits += 0x7FFFu + ((bits >> 16) & 1u);
    return static_cast<std::uint16_t>(bits >> 16);
}

struct PeakDetector {
    std::int32_t before = 0;  // taps before J
    std::int32_t after = 0;   // taps after J
    std::int32_t taps = 0;    // before + 1 + after
    std::int32_t phases = 0;  // including the identity phase
    std::int32_t groups = 0;  // lane groups of the non-identity phases
    std::int32_t pairs = 0;   // (taps + 1) / 2
    // coefficients[(group x taps + tap) x 8 + lane] for non-identity phase
    // group x 8 + lane, tap 0 applied to sample J - before; unused lanes 0
    alignas(64) double coefficients[kMaxDetectorGroups * kMaxDetectorTaps * kDetectorLanes] = {};
    // sum of |coefficient| of each non-identity phase (headroom scale)
    double absSum[kMaxDetectorGroups * kDetectorLanes] = {};
    double largestAbsSum = 1.0;  // over every phase, the identity's 1 included
    // screenCoefficients[((group x taps + tap) x 8 + lane) x 2 + channel]: the
    // coefficients in float, each twice (left and right lanes side by side)
    alignas(64) float screenCoefficients[kMaxDetectorGroups * kMaxDetectorTaps * kDetectorLanes * 2] = {};
    // bf16Coefficients[((group x pairs + pair) x 8 + lane) x 4 + 2 x channel + k]:
    // in bfloat16, taps 2 pair + k (k = 0, 1; a tap past the last is 0)
    alignas(64) std::uint16_t bf16Coefficients[kMaxDetectorGroups * kMaxDetectorPairs * kDetectorLanes * 4] = {};
    // the same table for the window one sample later read in the same pairs:
    // bf16OddCoefficients[((group x (pairs + 1) + pair) x 8 + lane) x 4 + 2 x
    // channel + k] holds tap 2 pair + k - 1 (0 before the first and past the last)
    alignas(64) std::uint16_t bf16OddCoefficients[kMaxDetectorGroups * (kMaxDetectorPairs + 1) * kDetectorLanes * 4] = {};

    // Sets the shape and clears the tables. False for a shape out of bounds.
    bool setShape(int tapsBefore, int tapsAfter, int phaseCount) noexcept;
    // Coefficient of non-identity phase `phase` (0-based) at `tap`.
    void setCoefficient(int phase, int tap, double value) noexcept;
    // Fills absSum, largestAbsSum and the float table; false when the largest absolute sum
    // divided by 4096 is not below 0.0037519722749101603 (a table that could
    // leave no allowed peak above 0 at the smallest threshold and largest
    // headroom).
    bool finish() noexcept;
};

// Detector 1: the four phases of the 48-tap interpolation filter of
// ITU-R BS.1770 Annex 2 (4x), 12 taps (5 before, 6 after), and the identity.
bool buildBs1770Detector(PeakDetector& d) noexcept;
// Detector 2: the 8 phases of the true-peak meter's interpolator, 36 taps
// (17 before, 18 after), taken by feeding unit impulses through it.
bool buildMeterDetector(PeakDetector& d) noexcept;
// Detector 3: N = max(8, ceil(192000 / rate)) phases of 128 taps (63
// before, 64 after): sinc under a window flat over 3/4 of its half length
// with a raised-cosine edge, each phase scaled to unit DC gain.
bool buildSincDetector(PeakDetector& d, double sampleRate) noexcept;

// The detection bounds of every non-identity phase for a window whose
// shares start at aL/bL/aR/bR[0] (sample J - before). The first
// `firstSegment` samples belong to the first gain block, then every
// `blockLength` samples start the next. peaks[group x 8 + lane].
using DetectorKernel = void (*)(const PeakDetector& d, const double* aL, const double* bL, const double* aR,
                                const double* bR, bool stereo, int firstSegment, int blockLength,
                                double* peaks) noexcept;

// Plain loops: the reference of the vector kernels.
void detectorPeaksReference(const PeakDetector& d, const double* aL, const double* bL, const double* aR,
                            const double* bR, bool stereo, int firstSegment, int blockLength,
                            double* peaks) noexcept;
// The fastest kernel this processor runs (read at call time).
DetectorKernel selectDetectorKernel() noexcept;

// The same bounds in single precision from the window's shares stored as
// {left, right} float pairs: pairsA/pairsB[2 x k + channel] for sample
// J - before + k. Mono passes right channels of 0.
using ScreenKernel = void (*)(const PeakDetector& d, const float* pairsA, const float* pairsB, int firstSegment,
                              int blockLength, double* peaks) noexcept;
ScreenKernel selectScreenKernel() noexcept;

// The bfloat16 screen (processors with AVX-512 BF16): records[4 x k ..] =
// {left k, left k + 1, right k, right k + 1} in bfloat16 for sample
// J - before + k, read at even k.
void screenBf16(const PeakDetector& d, const std::uint16_t* recordsA, const std::uint16_t* recordsB,
                int firstSegment, int blockLength, double* peaks) noexcept;

// What a screened detection is tested against: it can change no gain when,
// for every phase, (screened bound + margin x the phase's absolute sum) x
// highest stays within threshold - headroom x the phase's absolute sum.
struct ScreenTest {
    double highest = 1.0;    // the highest required gain of the blocks the window touches
    double margin = 0.0;     // the screen's relative error x the window's largest sample
    double threshold = 0.0;
    double headroom = 0.0;   // the largest headroom of the window
};
// The bfloat16 screen and that test in one pass: true when some phase's
// bound could need less gain (run the exact bounds), false when the
// detection can lower nothing. The test runs in double precision.
bool screenBf16Over(const PeakDetector& d, const std::uint16_t* recordsA, const std::uint16_t* recordsB,
                    int firstSegment, int blockLength, const ScreenTest& test) noexcept;

// The three detectors' bfloat16 bounds at one detection point in one pass:
// the two inner windows lie inside the outer one (the same point J), so they
// share its gain-block boundaries and sample records, and their chains run
// side by side. nestedScreenFits tells whether an inner detector can ride
// along (one lane group each, even tap counts, its window inside the outer
// one at an even tap offset). recordsA/B and firstSegment are the outer
// window's; lanes[k][2 x phase] is the bound of phase `phase` of innerA,
// innerB and outer (k = 0, 1, 2), the larger channel, within the bfloat16
// margin of the exact bound like screenBf16's.
bool nestedScreenFits(const PeakDetector& outer, const PeakDetector& inner) noexcept;
void screenBf16Nested(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                      const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment, int blockLength,
                      float (&lanes)[3][16]) noexcept;
// What the nested screen's bounds are tested against at one point (k:
// innerA, innerB, outer).
struct NestedScreenTest {
    double margin = 0.0;    // the bfloat16 screen's relative error x the window's largest sample
    double headroom = 0.0;  // the largest headroom of the window
    double thresholds[3] = {};
};
// Per detector k and phase p: need = screened bound + margin x absSum + 1e-30,
// allowed = threshold - headroom x absSum (phases past the last: 1e-30 and
// the threshold). A phase can need less gain than the highest required gain
// h of the blocks its window touches when need x h > allowed (screenBf16Over's
// test).
struct NestedScreenNeeds {
    alignas(64) double need[3][kDetectorLanes];
    alignas(64) double allowed[3][kDetectorLanes];
};
// screenBf16Nested and that test at h = 1 (a pass holds for every h <= 1):
// bit k set when some phase of detector k fails it. needs is filled.
unsigned screenBf16NestedOver(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                              const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                              int blockLength, const NestedScreenTest& test, NestedScreenNeeds& needs) noexcept;
// Both at two neighbouring points J and J + 1 in one pass: their windows
// read the same sample records (one record for two dot products), each
// point with its own coefficients. recordsA/B and firstSegment are J's outer
// window's; lanes[q] and needs[q] are point J + q's, the bits of J + 1 shifted by 4.
void screenBf16NestedPair(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                          const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                          int blockLength, float (&lanes)[2][3][16]) noexcept;
unsigned screenBf16NestedPairOver(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                                  const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                                  int blockLength, const NestedScreenTest (&tests)[2],
                                  NestedScreenNeeds* needs) noexcept;


// The nested screen of 16 consecutive detection points at once, one point
// per vector lane (for blocks of at least 16 samples). Every gain block's
// share of the samples is its own signal: the first shares (1 - w) x of its
// samples and the second shares w x of the block before it, zero elsewhere.
// words[channel][signal][t] holds that signal's bfloat16 values of samples
// t and t + 1 (low half first), so one unaligned load at t gives lane l the
// pair starting at t + l, and one broadcast coefficient pair serves 16
// points. No horizontal sums: each signal's dot products per phase, channel
// and point are summed in float, then their magnitudes added.
inline constexpr int kAcrossPoints = 16;
inline constexpr int kAcrossSpan = 256;
inline constexpr int kMaxAcrossSignals = 20;
struct AcrossShares {
    alignas(64) std::uint32_t words[2][kMaxAcrossSignals][kAcrossSpan];
    int start[kMaxAcrossSignals];  // the signal's samples [start, end), relative t
    int end[kMaxAcrossSignals];
    int signals = 0;
};
// The signals of samples t = 0 .. span - 1 from the bfloat16 records
// (records[4 t ..], as screenBf16 reads them; the records of t below span
// rounded up to a multiple of 16 are read): samples 0 .. firstSegment - 1 belong to the first gain
// block, then every blockLength samples start the next. False when the
// samples touch more signals than fit, or span exceeds kAcrossSpan.
bool buildAcrossShares(const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                       int blockLength, int span, AcrossShares& shares) noexcept;
// The three detectors' bounds (as screenBf16Nested's, the larger channel)
// at 16 points whose outer windows start at t = firstSample + lane:
// bounds[k][phase][lane], 0 for phases past a detector's last. Reads words
// firstSample .. firstSample + outer.taps + 14.
void screenBf16NestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                            const AcrossShares& shares, int firstSample, bool stereo,
                            float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept;
// What the 16 points' bounds are tested against (NestedScreenTest's, lane
// by lane, in single precision).
struct AcrossTests {
    float margin[kAcrossPoints];
    float headroom[kAcrossPoints];
    float thresholds[3][kAcrossPoints];
};
// How far below the exact critical gain the single-precision one is put,
// so that rounding never lifts it above: a few float roundings of relative
// 2^-24 each, where the headroom takes at most half of the threshold (the
// limiter's condition for using it), well below 2^-14.
inline constexpr float kCriticalGainShortfall = 1.0f - 0x1p-14f;
// The critical gain of each detector at each point: the lowest over the
// phases of allowed / need (NestedScreenNeeds' terms), a little low. A
// highest required gain h at or below it passes need x h <= allowed for
// every phase; above it, the detection runs exactly.
void acrossCriticalGains(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                         const float (&bounds)[3][kDetectorLanes][kAcrossPoints], const AcrossTests& tests,
                         float (&critical)[3][kAcrossPoints]) noexcept;

// The gain test of 16 consecutive screened points (k: innerA, innerB,
// outer): detection k of point l can lower a gain only where, with h the
// highest required gain of the gain blocks its window touches (at most 1),
// the identity phase needs less (identity x h > allowed) or h lies above the
// screen's critical gain. The lanes failing it run exactly.
struct AcrossGainTest {
    alignas(64) double identity[kAcrossPoints];    // the larger magnitude at J
    alignas(64) double allowed[3][kAcrossPoints];  // threshold - headroom
    alignas(64) float critical[3][kAcrossPoints];
    // Where each detector's window lies: its first sample `back` samples
    // before the point's newest (backBlocks whole blocks and backPhases
    // more), its last `tail` before it; the point's window touches the
    // blocks from the first sample's to the last sample's next.
    std::int32_t backBlocks[3], backPhases[3], tailBlocks[3], tailPhases[3];
    std::int32_t startPhase;   // point 0's newest sample's phase in its gain block
    std::int32_t blockLength;  // 16 or more
    std::int32_t low;          // required[0]'s block, relative to point 0's
    std::uint32_t active[3];   // lane bits: the detection is screened here
};
// A run's per-point values (the first `valid` of its 16 points are in the
// batch), as the screen's and gain test's inputs.
struct AcrossRunPoints {
    const double* threshold;  // the short detectors' (the long one's is threshold x factor)
    const double* factor;
    const double* headroom;   // the largest headroom of the window
    const double* peak;       // the window's largest sample (an upper bound)
    const double* identity;   // the larger magnitude at J
    int valid;
    double relativeError;     // the screen's
};
// The screen's tests (lane by lane, in single precision) and the gain
// test's identity and allowed peaks of a run. Lanes past the batch get
// finite values that pass. Returns the lanes whose identity phase needs
// less than gain 1 in some detector.
std::uint32_t prepareAcrossRun(const AcrossRunPoints& points, AcrossTests& tests, AcrossGainTest& test) noexcept;
std::uint32_t prepareAcrossRunReference(const AcrossRunPoints& points, AcrossTests& tests,
                                        AcrossGainTest& test) noexcept;
// The lanes where some detector's critical gain lies below 1 (its screen's
// test fails at gain 1).
std::uint32_t acrossLanesBelowOne(const float (&critical)[3][kAcrossPoints]) noexcept;
std::uint32_t acrossLanesBelowOneReference(const float (&critical)[3][kAcrossPoints]) noexcept;
// The blocks of every window of the test's points, relative to point 0's
// block: the first (lowest) and the last (highest).
void acrossGainBlocks(const AcrossGainTest& test, int& lowest, int& highest) noexcept;
// fails[k]: the lanes from `from` on whose detection k must run, against
// required[b], the required gain of block low + b (b < blocks, at most
// kMaxAcrossBlocks; 1 for a block no detection lowered yet).
inline constexpr int kMaxAcrossBlocks = 16;
void acrossGainFailuresReference(const AcrossGainTest& test, const double* required, int blocks, int from,
                                 std::uint32_t (&fails)[3]) noexcept;
void acrossGainFailures(const AcrossGainTest& test, const double* required, int blocks, int from,
                        std::uint32_t (&fails)[3]) noexcept;


// The same 16-point screen in single precision (AVX-512 F), for processors
// where bfloat16 dot products are slow or missing. Every gain block's shares
// are a float signal of their own; a step takes one tap: one unaligned load
// per channel gives lane l the sample at t + l, and one broadcast
// coefficient serves 16 points. Each signal's dot product per phase,
// channel and point is summed in float, then their magnitudes added. The
// bounds lie within kScreenRelativeError of the exact ones, like the float
// screen's.
//
// The signals are kept as the samples arrive: slot P holds the second
// shares w x of block P - 1's samples, then the first shares (1 - w) x of
// block P's, with kPad zeros on each side (a lane's window may run up to 15
// samples past a signal's ends). The slots of consecutive blocks form a ring.
class AcrossFloatSignals {
public:
    static constexpr int kPad = 16;
    static constexpr int kStorage = 5120;  // floats per channel
    // Sizes the ring for gain blocks of n samples (every window of a batch
    // of up to 64 points, 16 more and a block ahead) and clears it; false
    // when that does not fit.
    bool configure(int blockLength) noexcept;
    void clear() noexcept;
    // Where the shares of gain block `block`'s samples go: its own signal's
    // second half (first shares) and the next block's first half (second
    // shares), left channel; the right one lies `channelStride()` further.
    struct Writer {
        float* first;
        float* second;
        // the shares of the sample at `phase`
        void write(int phase, float aL, float bL, float aR, float bR, int channelStride) const noexcept {
            first[phase] = aL;
            first[channelStride + phase] = aR;
            second[phase] = bL;
            second[channelStride + phase] = bR;
        }
    };
    Writer writer(std::int64_t block) noexcept {
        return {storage_ + slotIndex(block) * stride_ + kPad + n_, storage_ + slotIndex(block + 1) * stride_ + kPad};
    }
    int channelStride() const noexcept { return stride_ * slots_; }
    // The shares of the sample at `phase` of gain block `block`.
    void write(std::int64_t block, int phase, float aL, float bL, float aR, float bR) noexcept {
        writer(block).write(phase, aL, bL, aR, bR, channelStride());
    }
    // Block P's signal in a channel: its first sample (the first of block P - 1).
    const float* signal(int channel, std::int64_t block) const noexcept {
        return storage_ + channel * stride_ * slots_ + slotIndex(block) * stride_ + kPad;
    }
    int blockLength() const noexcept { return n_; }

private:
    int slotIndex(std::int64_t block) const noexcept {
        const std::int64_t r = block % slots_;
        return static_cast<int>(r < 0 ? r + slots_ : r);
    }
    alignas(64) float storage_[2 * kStorage] = {};
    int n_ = 0, stride_ = 0, slots_ = 0;
};
// The signals that meet the windows of samples t = 0 .. span - 1, sample 0
// lying in gain block firstBlock with firstSegment samples of that block
// from t = 0 on: signal s is block firstBlock + s's, samples [start[s],
// end[s]) relative t, values[c][s][0] its first.
struct AcrossFloatShares {
    const float* values[2][kMaxAcrossSignals];
    int start[kMaxAcrossSignals];
    int end[kMaxAcrossSignals];
    int signals = 0;
};
// False when the samples touch more signals than fit or span exceeds
// kAcrossSpan.
bool viewAcrossSignals(const AcrossFloatSignals& signals, std::int64_t firstBlock, int firstSegment, int span,
                       AcrossFloatShares& view) noexcept;
// The three detectors' bounds at 16 points whose outer windows start at t =
// firstSample + lane, as screenBf16NestedAcross gives them, for windows up
// to t = firstSample + outer.taps + 14.
void screenFloatNestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                             const AcrossFloatShares& shares, int firstSample, bool stereo,
                             float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept;
// Plain loops: the reference of screenFloatNestedAcross.
void screenFloatNestedAcrossReference(const PeakDetector& outer, const PeakDetector& innerA,
                                      const PeakDetector& innerB, const AcrossFloatShares& shares, int firstSample,
                                      bool stereo, float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept;

namespace detector_kernels {
void generic(const PeakDetector&, const double*, const double*, const double*, const double*, bool, int, int,
             double*) noexcept;
void avx2(const PeakDetector&, const double*, const double*, const double*, const double*, bool, int, int,
          double*) noexcept;
void avx512(const PeakDetector&, const double*, const double*, const double*, const double*, bool, int, int,
            double*) noexcept;
void screenGeneric(const PeakDetector&, const float*, const float*, int, int, double*) noexcept;
void screenAvx2(const PeakDetector&, const float*, const float*, int, int, double*) noexcept;
void screenAvx512(const PeakDetector&, const float*, const float*, int, int, double*) noexcept;
}  // namespace detector_kernels

}  // namespace tavro::vst3
