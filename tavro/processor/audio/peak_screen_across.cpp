// The 16-point screen in single precision (AVX-512 F, chosen at run time
// where it is faster than the bfloat16 one or that one is missing), its
// plain reference, the float signals it reads, and the critical gains both
// 16-point screens are tested with.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "tavro/processor/audio/peak_detector.h"

namespace tavro::vst3 {

// Lays out slots_ rows of stride_ floats in the fixed storage for blocks of blockLength samples.
// The sizes are zeroed first, so a failed call leaves them at 0 rather than at an earlier
// configuration's values.
bool AcrossFloatSignals::configure(int blockLength) noexcept {
    n_ = stride_ = slots_ = 0;
    if (blockLength < 1) return false;
    // Each row holds a signal of two blocks plus kPad floats at each end, rounded up to a whole
    // number of 16-float vectors. For example, blockLength 100 gives 200 + 2 kPad rounded up to
    // the next multiple of 16.
    const int stride = (2 * blockLength + 2 * kPad + 15) / 16 * 16;
    // the oldest window of a batch starts 127 samples before its first
    // point, the batch and its last run of 16 reach 79 samples on, and the
    // next block's signal takes the newest samples' second shares
    const int slots = (127 + 64 + kAcrossPoints) / blockLength + 4;
    // The slot count above covers the 127 samples before a batch, 64 more and the batch's points,
    // plus four spare rows. For example, blockLength 64 with 16 points gives 207 / 64 + 4 = 7
    // rows. If stride × slots is larger than kStorage, the object stays unconfigured with zero
    // sizes.
    if (stride * slots > kStorage) return false;
    n_ = blockLength;
    stride_ = stride;
    slots_ = slots;
    // The whole storage is zeroed, not just the rows in use, so padding and rows never yet written
    // read as 0.
    clear();
    return true;
}

void AcrossFloatSignals::clear() noexcept {
    std::fill(std::begin(storage_), std::end(storage_), 0.0f);
}

// Fills view with each two-block signal of the batch. Signal s starts at firstSegment + (s - 2) n,
// ends 2n later and takes its values from ring block firstBlock + s. For example, firstSegment 10,
// n 64 and span 100 give starts -118, -54, 10 and 74, which is four signals.
bool viewAcrossSignals(const AcrossFloatSignals& signals, std::int64_t firstBlock, int firstSegment, int span,
                       AcrossFloatShares& view) noexcept {
    const int n = signals.blockLength();
    // Fails for a span outside (0, kAcrossSpan] or an unconfigured ring.
    if (span <= 0 || span > kAcrossSpan || n < 1) return false;
    int count = 0;
    for (int s = 0;; ++s) {
        const int start = firstSegment + (s - 2) * n;
        // The first signal that starts at or past span ends the walk, because every later one
        // starts later still.
        if (start >= span) break;
        // Needing more than kMaxAcrossSignals signals is reported as a failure instead of dropping
        // signals.
        if (count == kMaxAcrossSignals) return false;
        view.start[count] = start;
        // Consecutive signals overlap by n samples, so each sample lies in two of them.
        view.end[count] = start + 2 * n;
        view.values[0][count] = signals.signal(0, firstBlock + s);
        view.values[1][count] = signals.signal(1, firstBlock + s);
        ++count;
    }
    view.signals = count;
    return true;
}

namespace {

// Point l's window k's first and last block, relative to point 0's block.
void laneBlocks(const AcrossGainTest& test, int k, int l, int& first, int& last) noexcept {
    // Point l lies startPhase + l samples into point 0's block, or into the next block once that
    // passes n. Only one wrap is taken. For example, n 64, startPhase 60 and l 5 give b = 1 and
    // phase = 1.
    const int n = test.blockLength;
    const int b = test.startPhase + l >= n ? 1 : 0;
    const int phase = test.startPhase + l - b * n;
    // The window starts backBlocks[k] blocks back, or one more when the point's phase is before
    // backPhases[k]. With backBlocks 2 and backPhases 10, the example gives first = 1 - 2 - 1 =
    // -2.
    first = b - test.backBlocks[k] - (phase < test.backPhases[k] ? 1 : 0);
    // The end works the same way: tailBlocks 0 and tailPhases 3 give last = 1 - 0 + 1 - 1 = 1, so
    // the window spans blocks -2 to 1.
    last = b - test.tailBlocks[k] + 1 - (phase < test.tailPhases[k] ? 1 : 0);
}

}  // namespace

// Gives the lowest and highest block, relative to point 0's block, that any of the three windows
// touches at any point. Only lanes 0 and kAcrossPoints - 1 are evaluated, which depends on the
// ends moving forward from point to point.
void acrossGainBlocks(const AcrossGainTest& test, int& lowest, int& highest) noexcept {
    // (both ends move forward from point to point)
    int first, last;
    // Window 0 sets both ends, so the loop only widens them with windows 1 and 2.
    laneBlocks(test, 0, 0, lowest, last);
    laneBlocks(test, 0, kAcrossPoints - 1, first, highest);
    for (int k = 1; k < 3; ++k) {
        laneBlocks(test, k, 0, first, last);
        lowest = std::min(lowest, first);
        laneBlocks(test, k, kAcrossPoints - 1, first, last);
        highest = std::max(highest, last);
    }
}

// For each window k, sets bit l of fails[k] when point l fails a test. Only points from lane
// `from` on that are marked in active[k] are tested. The gain tested is the highest required gain
// over the blocks the window touches. required[0] is block test.low, so window blocks are shifted
// by low and clipped to [0, blocks - 1]; a window that misses them all gives h = 0.
void acrossGainFailuresReference(const AcrossGainTest& test, const double* required, int blocks, int from,
                                 std::uint32_t (&fails)[3]) noexcept {
    for (int k = 0; k < 3; ++k) {
        fails[k] = 0;
        for (int l = from; l < kAcrossPoints; ++l) {
            if (((test.active[k] >> l) & 1u) == 0) continue;
            int first, last;
            laneBlocks(test, k, l, first, last);
            double h = 0.0;
            for (int b = std::max(first - test.low, 0); b <= std::min(last - test.low, blocks - 1); ++b)
                h = std::max(h, required[b]);
            // A point fails when its identity scaled by h passes the allowed level, or when h is
            // above the window's critical gain. A NaN in either comparison counts as passing.
            const bool identityFails = test.identity[l] * h > test.allowed[k][l];
            const bool screenFails = h > static_cast<double>(test.critical[k][l]);
            if (identityFails || screenFails) fails[k] |= 1u << l;
        }
    }
}

// Fills the single-precision screen inputs and the double-precision gain-test inputs for one batch
// of points. Returns a bit for each lane whose identity is already above its short or long allowed
// level. Lanes past points.valid get threshold 1, headroom 0, margin 0 and identity 0, so their
// allowed level is 1 and they never set a bit.
std::uint32_t prepareAcrossRunReference(const AcrossRunPoints& points, AcrossTests& tests,
                                        AcrossGainTest& test) noexcept {
    std::uint32_t identityOver = 0;
    for (int l = 0; l < kAcrossPoints; ++l) {
        const bool inside = l < points.valid;
        const double t = inside ? points.threshold[l] : 1.0;
        // The third window's threshold is threshold × factor; for example, 0.5 and 1.2 give 0.6.
        const double tLong = inside ? points.threshold[l] * points.factor[l] : 1.0;
        const double q = inside ? points.headroom[l] : 0.0;
        // The margin is relativeError × peak, which acrossCriticalGains adds to each bound per
        // unit of absSum.
        tests.margin[l] = inside ? static_cast<float>(points.relativeError * points.peak[l]) : 0.0f;
        tests.headroom[l] = static_cast<float>(q);
        tests.thresholds[0][l] = tests.thresholds[1][l] = static_cast<float>(t);
        tests.thresholds[2][l] = static_cast<float>(tLong);
        test.identity[l] = inside ? points.identity[l] : 0.0;
        // allowed is threshold - headroom, the level that identity × required gain is held to in
        // acrossGainFailures.
        test.allowed[0][l] = test.allowed[1][l] = t - q;
        test.allowed[2][l] = tLong - q;
        // Windows 0 and 1 share one allowed level, so testing window 0 and the long window covers
        // all three.
        if (test.identity[l] > test.allowed[0][l] || test.identity[l] > test.allowed[2][l]) identityOver |= 1u << l;
    }
    return identityOver;
}

// Sets bit l when point l's critical gain is below 1 in any window. The test is written as !(1 <=
// c), so a NaN gain sets the bit as well.
std::uint32_t acrossLanesBelowOneReference(const float (&critical)[3][kAcrossPoints]) noexcept {
    std::uint32_t lanes = 0;
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < kAcrossPoints; ++l)
            if (!(1.0f <= critical[k][l])) lanes |= 1u << l;
    return lanes;
}

// Scalar form of the float 16-point screen, run for innerA, innerB and outer into bounds[0], [1]
// and [2]. For each phase and point it sums the window's taps separately over each signal's
// samples. It adds the magnitudes of those per-signal sums and keeps the larger channel.
void screenFloatNestedAcrossReference(const PeakDetector& outer, const PeakDetector& innerA,
                                      const PeakDetector& innerB, const AcrossFloatShares& shares, int firstSample,
                                      bool stereo, float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    const PeakDetector* detectors[3] = {&innerA, &innerB, &outer};
    for (int k = 0; k < 3; ++k) {
        const PeakDetector& d = *detectors[k];
        // Each window is placed so that all three line up on the same point: the outer window
        // starts at firstSample, and an inner one starts outer.before - before samples later.
        const int base = firstSample + outer.before - d.before;
        for (int p = 0; p < kDetectorLanes; ++p) {
            for (int l = 0; l < kAcrossPoints; ++l) {
                float larger = 0.0f;
                for (int c = 0; c < (stereo ? 2 : 1); ++c) {
                    float bound = 0.0f;
                    for (int b = 0; b < shares.signals; ++b) {
                        float sum = 0.0f;
                        for (int m = 0; m < d.taps; ++m) {
                            const int t = base + l + m;
                            // Samples outside a signal's [start, end) count as 0, so each sum sees
                            // only the signal it is taken over.
                            const float v = t >= shares.start[b] && t < shares.end[b]
                                                ? shares.values[c][b][t - shares.start[b]]
                                                : 0.0f;
                            // The coefficient for tap m and phase p sits at float 16 m + 2 p, and
                            // is accumulated tap by tap with fma from m = 0.
                            sum = std::fma(d.screenCoefficients[16 * m + 2 * p], v, sum);
                        }
                        // Adding the magnitudes signal by signal gives a value no smaller than the
                        // magnitude of the sum over all signals.
                        bound += std::fabs(sum);
                    }
                    larger = std::max(larger, bound);
                }
                // Phases from phases - 1 up are written as 0.
                bounds[k][p][l] = p < d.phases - 1 ? larger : 0.0f;
            }
        }
    }
}

}  // namespace tavro::vst3

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
#endif

#include <immintrin.h>

namespace tavro::vst3 {
namespace {

// Takes the absolute value of each float by clearing its sign bit.
inline __m512 magnitude(__m512 v) noexcept {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7FFFFFFF)));
}

// One detector's bounds at 16 points (lanes), its windows starting at
// sampleBase + lane: per signal, per phase and channel, the dot products
// over the taps where the signal meets some lane's window (one chain per
// phase and channel), then their magnitudes added.
template <int Phases, bool Stereo>
__attribute__((always_inline)) inline void acrossFloatBounds(const PeakDetector& d, const AcrossFloatShares& s,
                                                             int sampleBase, float* out) noexcept {
    // screenCoefficients: tap m, phase p at (8 m + p) x 2
    const float* c = d.screenCoefficients;
    // Row p of out, the kAcrossPoints floats from out + kAcrossPoints p, receives phase p's bound
    // at each point, and rows from Phases up are zeroed. Each signal has its own sum for each
    // phase and channel.
    const __m512 zero = _mm512_setzero_ps();
    __m512 boundL[Phases], boundR[Phases];
#pragma GCC unroll 8
    for (int p = 0; p < Phases; ++p) boundL[p] = boundR[p] = zero;
    const int taps = d.taps;
    for (int b = 0; b < s.signals; ++b) {
        // tap m reads samples sampleBase + m .. + 15 across the lanes
        const int low = s.start[b] - (kAcrossPoints - 1) - sampleBase;
        const int high = s.end[b] - 1 - sampleBase;
        const int from = low > 0 ? low : 0;
        const int to = high < taps - 1 ? high : taps - 1;
        // A signal that no lane's window reaches is skipped.
        if (from > to) continue;
        // (the first read lies at most 15 samples before the signal, in its padding)
        const float* vl = s.values[0][b] + (sampleBase + from - s.start[b]);
        const float* vr = s.values[1][b] + (sampleBase + from - s.start[b]);
        // The coefficient table has 16 floats per tap.
        const float* cm = c + 16 * from;
        __m512 sumL[Phases], sumR[Phases];
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) sumL[p] = sumR[p] = zero;
        for (int i = 0; i <= to - from; ++i) {
            const __m512 l = _mm512_loadu_ps(vl + i);
            // In mono the right sums stay zero and only the left bound is stored.
            __m512 r = zero;
            if constexpr (Stereo) r = _mm512_loadu_ps(vr + i);
#pragma GCC unroll 8
            for (int p = 0; p < Phases; ++p) {
                // Broadcasts phase p's coefficient for this tap to all 16 points.
                const __m512 cp = _mm512_set1_ps(cm[16 * i + 2 * p]);
                sumL[p] = _mm512_fmadd_ps(cp, l, sumL[p]);
                if constexpr (Stereo) sumR[p] = _mm512_fmadd_ps(cp, r, sumR[p]);
            }
        }
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) {
            // The magnitude of each signal's sum is added into the phase's bound, as in the
            // reference.
            boundL[p] = _mm512_add_ps(boundL[p], magnitude(sumL[p]));
            if constexpr (Stereo) boundR[p] = _mm512_add_ps(boundR[p], magnitude(sumR[p]));
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < Phases; ++p) {
        __m512 larger = boundL[p];
        // Stores, per lane, the larger of the two channels' bounds.
        if constexpr (Stereo) larger = boundR[p] > boundL[p] ? boundR[p] : boundL[p];
        _mm512_storeu_ps(out + kAcrossPoints * p, larger);
    }
#pragma GCC unroll 8
    // Rows past Phases are stored as zero, so all kDetectorLanes rows of out are written.
    for (int p = Phases; p < kDetectorLanes; ++p) _mm512_storeu_ps(out + kAcrossPoints * p, zero);
}

// Picks the smallest unrolled phase count (4, 7 or 8) that covers phases - 1. The extra phases of
// a wider choice compute zeros from their zero coefficients.
template <bool Stereo>
inline void acrossFloatDetector(const PeakDetector& d, const AcrossFloatShares& s, int sampleBase,
                                float* out) noexcept {
    // (lanes past the last phase have coefficients 0)
    if (d.phases - 1 <= 4)
        acrossFloatBounds<4, Stereo>(d, s, sampleBase, out);
    else if (d.phases - 1 <= 7)
        acrossFloatBounds<7, Stereo>(d, s, sampleBase, out);
    else
        acrossFloatBounds<8, Stereo>(d, s, sampleBase, out);
}

}  // namespace

// Writes the three detectors' bounds at 16 points, with innerA, innerB and outer in bounds[0], [1]
// and [2] as in the reference. bounds[k][0] is the start of a kDetectorLanes × kAcrossPoints
// block.
void screenFloatNestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                             const AcrossFloatShares& shares, int firstSample, bool stereo,
                             float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    // The inner windows start outer.before - before samples after the outer one, so all three line
    // up on each point.
    const int baseB = firstSample + outer.before - innerB.before;
    const int baseA = firstSample + outer.before - innerA.before;
    // Stereo is a template argument, so the mono path has no right-channel loads or sums.
    if (stereo) {
        acrossFloatDetector<true>(outer, shares, firstSample, bounds[2][0]);
        acrossFloatDetector<true>(innerB, shares, baseB, bounds[1][0]);
        acrossFloatDetector<true>(innerA, shares, baseA, bounds[0][0]);
    } else {
        acrossFloatDetector<false>(outer, shares, firstSample, bounds[2][0]);
        acrossFloatDetector<false>(innerB, shares, baseB, bounds[1][0]);
        acrossFloatDetector<false>(innerA, shares, baseA, bounds[0][0]);
    }
}

void acrossCriticalGains(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                         const float (&bounds)[3][kDetectorLanes][kAcrossPoints], const AcrossTests& tests,
                         float (&critical)[3][kAcrossPoints]) noexcept {
    const PeakDetector* detectors[3] = {&innerA, &innerB, &outer};
    const __m512 margin = _mm512_loadu_ps(tests.margin);
    const __m512 headroom = _mm512_loadu_ps(tests.headroom);
    // tiny keeps need positive when the bound and margin are 0, so the reciprocal stays finite.
    const __m512 tiny = _mm512_set1_ps(1e-30f);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const __m512 threshold = _mm512_loadu_ps(tests.thresholds[k]);
        // A detector with no phase below phases - 1 keeps this start value, scaled by the
        // shortfall factor.
        __m512 lowest = _mm512_set1_ps(3e38f);
        // (the phases past the last would give threshold / 1e-30: never the lowest)
        for (int p = 0; p < detectors[k]->phases - 1; ++p) {
            const __m512 absSum = _mm512_set1_ps(static_cast<float>(detectors[k]->absSum[p]));
            const __m512 need = _mm512_loadu_ps(bounds[k][p]) + margin * absSum + tiny;
            const __m512 allowed = threshold - headroom * absSum;
            // allowed / need: the reciprocal estimate (relative error
            // 2^-14) and one Newton step (then a few roundings of 2^-24)
            const __m512 estimate = _mm512_maskz_rcp14_ps(0xFFFF, need);
            const __m512 reciprocal = estimate * _mm512_fnmadd_ps(need, estimate, _mm512_set1_ps(2.0f));
            // A negative allowed level gives a negative ratio, which acrossLanesBelowOne then
            // reports.
            const __m512 ratio = allowed * reciprocal;
            // Keeps the per-lane minimum over the phases.
            lowest = ratio < lowest ? ratio : lowest;
        }
        _mm512_storeu_ps(critical[k], lowest * _mm512_set1_ps(kCriticalGainShortfall));
    }
}

// Vector form of prepareAcrossRunReference that gives the same values and bits. Lanes 0-7 and 8-15
// are handled as two sets of eight doubles.
std::uint32_t prepareAcrossRun(const AcrossRunPoints& points, AcrossTests& tests, AcrossGainTest& test) noexcept {
    // two halves of eight lanes; lanes past the batch read nothing
    std::uint32_t identityOver = 0;
    for (int half = 0; half < 2; ++half) {
        const int base = 8 * half;
        const int count = points.valid - base;
        // Builds a mask of the half's lanes below points.valid; for example, valid 11 gives 0xFF
        // for the first half and 0b111 for the second. Masked-out elements raise no memory faults,
        // so only the batch's entries are read.
        const __mmask8 inside = static_cast<__mmask8>(count >= 8 ? 0xFF : (count <= 0 ? 0 : (1u << count) - 1u));
        const __m512d one = _mm512_set1_pd(1.0);
        // Past the batch, t is 1, as in the reference.
        const __m512d t = _mm512_mask_loadu_pd(one, inside, points.threshold + base);
        // (the long threshold as the loops form it: threshold x factor, 1 past the batch)
        const __m512d tLong = _mm512_mask_mul_pd(one, inside, _mm512_maskz_loadu_pd(inside, points.threshold + base),
                                                 _mm512_maskz_loadu_pd(inside, points.factor + base));
        const __m512d q = _mm512_maskz_loadu_pd(inside, points.headroom + base);
        // The margin is relativeError × peak inside the batch and 0 past it.
        const __m512d margin = _mm512_maskz_mul_pd(inside, _mm512_set1_pd(points.relativeError),
                                                   _mm512_maskz_loadu_pd(inside, points.peak + base));
        const __m512d identity = _mm512_maskz_loadu_pd(inside, points.identity + base);
        typedef double Doubles8 __attribute__((vector_size(64)));
        typedef float Floats8 __attribute__((vector_size(32)));
        const auto store = [](float* to, __m512d v) {
            // Narrows eight doubles to eight floats and writes them without an alignment
            // requirement.
            const Floats8 f = __builtin_convertvector(static_cast<Doubles8>(v), Floats8);
            __builtin_memcpy(to, &f, sizeof f);
        };
        store(tests.margin + base, margin);
        store(tests.headroom + base, q);
        store(tests.thresholds[0] + base, t);
        store(tests.thresholds[1] + base, t);
        store(tests.thresholds[2] + base, tLong);
        const __m512d allowed = _mm512_sub_pd(t, q), allowedLong = _mm512_sub_pd(tLong, q);
        // These are aligned stores, so test.identity and each test.allowed row must sit on 64-byte
        // boundaries.
        _mm512_store_pd(test.identity + base, identity);
        _mm512_store_pd(test.allowed[0] + base, allowed);
        _mm512_store_pd(test.allowed[1] + base, allowed);
        _mm512_store_pd(test.allowed[2] + base, allowedLong);
        // The compares are ordered, so a NaN identity sets no bit, matching the reference's >.
        const unsigned over = _mm512_cmp_pd_mask(identity, allowed, _CMP_GT_OQ) |
                              _mm512_cmp_pd_mask(identity, allowedLong, _CMP_GT_OQ);
        // For the second half, the eight bits move up to lanes 8-15.
        identityOver |= over << base;
    }
    return identityOver;
}

// _CMP_NGE_UQ is true for c < 1 and for NaN, the same as the reference's !(1 <= c). The results
// are ORed across the three windows into one 16-bit lane mask.
std::uint32_t acrossLanesBelowOne(const float (&critical)[3][kAcrossPoints]) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f);
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(critical[0]), one, _CMP_NGE_UQ) |
           _mm512_cmp_ps_mask(_mm512_loadu_ps(critical[1]), one, _CMP_NGE_UQ) |
           _mm512_cmp_ps_mask(_mm512_loadu_ps(critical[2]), one, _CMP_NGE_UQ);
}

// Vector form of acrossGainFailuresReference. Each lane's window ends are formed as in laneBlocks.
// Then each block's required gain is broadcast and max-accumulated into the lanes whose window
// covers it.
void acrossGainFailures(const AcrossGainTest& test, const double* required, int blocks, int from,
                        std::uint32_t (&fails)[3]) noexcept {
    // 16 lanes as two halves of eight doubles; each block adds its required
    // gain to the lanes whose window touches it
    const __mmask16 lanes = static_cast<__mmask16>(0xFFFFu << from);
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i n = _mm512_set1_epi32(test.blockLength);
    const __m512i point = _mm512_add_epi32(lane, _mm512_set1_epi32(test.startPhase));
    const __mmask16 wrapped = _mm512_cmpge_epi32_mask(point, n);
    const __m512i one = _mm512_set1_epi32(1);
    // relative to the first block read
    const __m512i block = _mm512_sub_epi32(_mm512_maskz_mov_epi32(wrapped, one), _mm512_set1_epi32(test.low));
    // n is subtracted only in the wrapped lanes.
    const __m512i phase = _mm512_mask_sub_epi32(point, wrapped, point, n);
    for (int k = 0; k < 3; ++k) {
        const __mmask16 beforeBack = _mm512_cmplt_epi32_mask(phase, _mm512_set1_epi32(test.backPhases[k]));
        const __mmask16 beforeTail = _mm512_cmplt_epi32_mask(phase, _mm512_set1_epi32(test.tailPhases[k]));
        // first is block - backBlocks[k], one less where phase < backPhases[k].
        const __m512i first = _mm512_mask_sub_epi32(_mm512_sub_epi32(block, _mm512_set1_epi32(test.backBlocks[k])),
                                                    beforeBack,
                                                    _mm512_sub_epi32(block, _mm512_set1_epi32(test.backBlocks[k])),
                                                    one);
        const __m512i lastAt = _mm512_sub_epi32(_mm512_add_epi32(block, one), _mm512_set1_epi32(test.tailBlocks[k]));
        // last is block + 1 - tailBlocks[k], one less where phase < tailPhases[k].
        const __m512i last = _mm512_mask_sub_epi32(lastAt, beforeTail, lastAt, one);
        __m512d low = _mm512_setzero_pd(), high = low;
        // Only blocks 0 to blocks - 1 are visited, which gives the reference's clipping. A lane
        // whose window misses them all keeps 0.
        for (int b = 0; b < blocks; ++b) {
            const __m512i at = _mm512_set1_epi32(b);
            const __mmask16 in = _mm512_cmple_epi32_mask(first, at) & _mm512_cmple_epi32_mask(at, last);
            const __m512d r = _mm512_set1_pd(required[b]);
            // Lanes 0-7 take the low byte of the mask and lanes 8-15 the high one.
            low = _mm512_mask_max_pd(low, static_cast<__mmask8>(in), low, r);
            high = _mm512_mask_max_pd(high, static_cast<__mmask8>(in >> 8), high, r);
        }
        const __m512d identityLow = _mm512_load_pd(test.identity), identityHigh = _mm512_load_pd(test.identity + 8);
        const __m512d allowedLow = _mm512_load_pd(test.allowed[k]), allowedHigh = _mm512_load_pd(test.allowed[k] + 8);
        typedef float Floats8 __attribute__((vector_size(32)));
        typedef double Doubles8 __attribute__((vector_size(64)));
        Floats8 criticalFloats[2];
        // The float critical gains are widened to double, as the reference's static_cast<double>
        // does.
        __builtin_memcpy(criticalFloats, test.critical[k], sizeof criticalFloats);
        const __m512d criticalLow = __builtin_convertvector(criticalFloats[0], Doubles8);
        const __m512d criticalHigh = __builtin_convertvector(criticalFloats[1], Doubles8);
        const unsigned identityFails =
            _mm512_cmp_pd_mask(identityLow * low, allowedLow, _CMP_GT_OQ) |
            static_cast<unsigned>(_mm512_cmp_pd_mask(identityHigh * high, allowedHigh, _CMP_GT_OQ)) << 8;
        const unsigned screenFails = _mm512_cmp_pd_mask(low, criticalLow, _CMP_GT_OQ) |
                                     static_cast<unsigned>(_mm512_cmp_pd_mask(high, criticalHigh, _CMP_GT_OQ)) << 8;
        // Only active lanes at or past `from` can report a failure.
        fails[k] = (identityFails | screenFails) & test.active[k] & lanes;
    }
}

}  // namespace tavro::vst3

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3 {
// Never selected where the instruction set is missing; bounds that clear
// nothing if it were.
void screenFloatNestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                             const AcrossFloatShares& shares, int firstSample, bool stereo,
                             float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    // Without AVX-512 each entry point forwards to its scalar reference and gives the same
    // results.
    screenFloatNestedAcrossReference(outer, innerA, innerB, shares, firstSample, stereo, bounds);
}
void acrossGainFailures(const AcrossGainTest& test, const double* required, int blocks, int from,
                        std::uint32_t (&fails)[3]) noexcept {
    acrossGainFailuresReference(test, required, blocks, from, fails);
}
std::uint32_t prepareAcrossRun(const AcrossRunPoints& points, AcrossTests& tests, AcrossGainTest& test) noexcept {
    return prepareAcrossRunReference(points, tests, test);
}
std::uint32_t acrossLanesBelowOne(const float (&critical)[3][kAcrossPoints]) noexcept {
    return acrossLanesBelowOneReference(critical);
}
void acrossCriticalGains(const PeakDetector&, const PeakDetector&, const PeakDetector&,
                         const float (&)[3][kDetectorLanes][kAcrossPoints], const AcrossTests&,
                         float (&critical)[3][kAcrossPoints]) noexcept {
    // -1 is below 1 in every lane and window, so acrossLanesBelowOne reports every lane.
    for (auto& k : critical)
        for (float& v : k) v = -1.0f;
}
}  // namespace tavro::vst3

#endif
