// The 16-point screen in single precision (AVX-512 F, chosen at run time
// where it is faster than the bfloat16 one or that one is missing), its
// plain reference, the float signals it reads, and the critical gains both
// 16-point screens are tested with.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tavro/processor/audio/peak_detector.h"

namespace tavro::vst3 {

namespace {

// The gain-block signals of the samples: signal s holds the second shares of
// block s - 1 and the first of block s (block 0 ends at firstSegment).
bool placeAcrossSignals(int firstSegment, int blockLength, int span, AcrossFloatShares& shares) noexcept {
    if (span <= 0 || span > kAcrossSpan || blockLength < 1) return false;
    int count = 0;
    for (int s = 0;; ++s) {
        const int start = firstSegment + (s - 2) * blockLength;
        if (start >= span) break;
        if (count == kMaxAcrossSignals) return false;
        shares.start[count] = start;
        shares.end[count] = start + 2 * blockLength;
        ++count;
    }
    shares.signals = count;
    return true;
}

}  // namespace

void screenFloatNestedAcrossReference(const PeakDetector& outer, const PeakDetector& innerA,
                                      const PeakDetector& innerB, const AcrossFloatShares& shares, int firstSample,
                                      bool stereo, float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    const PeakDetector* detectors[3] = {&innerA, &innerB, &outer};
    for (int k = 0; k < 3; ++k) {
        const PeakDetector& d = *detectors[k];
        const int base = firstSample + outer.before - d.before;
        for (int p = 0; p < kDetectorLanes; ++p) {
            for (int l = 0; l < kAcrossPoints; ++l) {
                float larger = 0.0f;
                for (int c = 0; c < (stereo ? 2 : 1); ++c) {
                    float bound = 0.0f;
                    for (int b = 0; b < shares.signals; ++b) {
                        const float* v = shares.values[c][b] + base + l;
                        float sum = 0.0f;
                        for (int m = 0; m < d.taps; ++m) sum = std::fma(d.screenCoefficients[16 * m + 2 * p], v[m], sum);
                        bound += std::fabs(sum);
                    }
                    larger = std::max(larger, bound);
                }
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
        if (from > to) continue;
        const float* vl = s.values[0][b] + sampleBase;
        const float* vr = s.values[1][b] + sampleBase;
        __m512 sumL[Phases], sumR[Phases];
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) sumL[p] = sumR[p] = zero;
        for (int m = from; m <= to; ++m) {
            const __m512 l = _mm512_loadu_ps(vl + m);
            __m512 r = zero;
            if constexpr (Stereo) r = _mm512_loadu_ps(vr + m);
#pragma GCC unroll 8
            for (int p = 0; p < Phases; ++p) {
                const __m512 cp = _mm512_set1_ps(c[16 * m + 2 * p]);
                sumL[p] = _mm512_fmadd_ps(cp, l, sumL[p]);
                if constexpr (Stereo) sumR[p] = _mm512_fmadd_ps(cp, r, sumR[p]);
            }
        }
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) {
            boundL[p] = _mm512_add_ps(boundL[p], magnitude(sumL[p]));
            if constexpr (Stereo) boundR[p] = _mm512_add_ps(boundR[p], magnitude(sumR[p]));
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < Phases; ++p) {
        __m512 larger = boundL[p];
        if constexpr (Stereo) larger = boundR[p] > boundL[p] ? boundR[p] : boundL[p];
        _mm512_storeu_ps(out + kAcrossPoints * p, larger);
    }
#pragma GCC unroll 8
    for (int p = Phases; p < kDetectorLanes; ++p) _mm512_storeu_ps(out + kAcrossPoints * p, zero);
}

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

// Zero, the second shares of [from, middle), the first of [middle, end),
// zero, up to span: 16 values a step, converted from double.
inline void fillSignal(float* v, const double* first, const double* second, int from, int middle, int end,
                       int span) noexcept {
    typedef float Floats8 __attribute__((vector_size(32)));
    typedef double Doubles8 __attribute__((vector_size(64)));
    const __m512i index = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i vFrom = _mm512_set1_epi32(from), vMiddle = _mm512_set1_epi32(middle);
    const __m512i vEnd = _mm512_set1_epi32(end);
    for (int t = 0; t < span; t += kAcrossPoints) {
        const __m512i at = _mm512_add_epi32(index, _mm512_set1_epi32(t));
        const __mmask16 inB = _mm512_cmpge_epi32_mask(at, vFrom) & _mm512_cmplt_epi32_mask(at, vMiddle);
        const __mmask16 inA = _mm512_cmpge_epi32_mask(at, vMiddle) & _mm512_cmplt_epi32_mask(at, vEnd);
        // each sample is in at most one of the two: the masked loads add up
        const Doubles8 low = (Doubles8)_mm512_maskz_loadu_pd(static_cast<__mmask8>(inB), second + t) +
                             (Doubles8)_mm512_maskz_loadu_pd(static_cast<__mmask8>(inA), first + t);
        const Doubles8 high = (Doubles8)_mm512_maskz_loadu_pd(static_cast<__mmask8>(inB >> 8), second + t + 8) +
                              (Doubles8)_mm512_maskz_loadu_pd(static_cast<__mmask8>(inA >> 8), first + t + 8);
        const Floats8 lowFloats = __builtin_convertvector(low, Floats8);
        const Floats8 highFloats = __builtin_convertvector(high, Floats8);
        const __m512 out = __builtin_shufflevector(lowFloats, highFloats, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                   13, 14, 15);
        _mm512_storeu_ps(v + t, out);
    }
}

}  // namespace

bool buildAcrossFloatShares(const double* aL, const double* bL, const double* aR, const double* bR, int firstSegment,
                            int blockLength, int span, AcrossFloatShares& shares) noexcept {
    if (!placeAcrossSignals(firstSegment, blockLength, span, shares)) return false;
    for (int b = 0; b < shares.signals; ++b) {
        const int start = shares.start[b], middle = start + blockLength, end = shares.end[b];
        fillSignal(shares.values[0][b], aL, bL, start, std::min(middle, span), std::min(end, span), span);
        fillSignal(shares.values[1][b], aR, bR, start, std::min(middle, span), std::min(end, span), span);
    }
    return true;
}

void screenFloatNestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                             const AcrossFloatShares& shares, int firstSample, bool stereo,
                             float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    const int baseB = firstSample + outer.before - innerB.before;
    const int baseA = firstSample + outer.before - innerA.before;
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
    const __m512 tiny = _mm512_set1_ps(1e-30f);
    for (int k = 0; k < 3; ++k) {
        const __m512 threshold = _mm512_loadu_ps(tests.thresholds[k]);
        __m512 lowest = _mm512_set1_ps(3e38f);
        // (phases past the last: bound 0 and sum 0, a ratio of threshold / 1e-30)
        for (int p = 0; p < kDetectorLanes; ++p) {
            const __m512 absSum = _mm512_set1_ps(static_cast<float>(detectors[k]->absSum[p]));
            const __m512 need = _mm512_loadu_ps(bounds[k][p]) + margin * absSum + tiny;
            const __m512 allowed = threshold - headroom * absSum;
            // allowed / need: the reciprocal estimate (relative error
            // 2^-14) and one Newton step (then a few roundings of 2^-24)
            const __m512 estimate = _mm512_maskz_rcp14_ps(0xFFFF, need);
            const __m512 reciprocal = estimate * _mm512_fnmadd_ps(need, estimate, _mm512_set1_ps(2.0f));
            const __m512 ratio = allowed * reciprocal;
            lowest = ratio < lowest ? ratio : lowest;
        }
        _mm512_storeu_ps(critical[k], lowest * _mm512_set1_ps(kCriticalGainShortfall));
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
bool buildAcrossFloatShares(const double* aL, const double* bL, const double* aR, const double* bR, int firstSegment,
                            int blockLength, int span, AcrossFloatShares& shares) noexcept {
    if (!placeAcrossSignals(firstSegment, blockLength, span, shares)) return false;
    const double* first[2] = {aL, aR};
    const double* second[2] = {bL, bR};
    for (int b = 0; b < shares.signals; ++b) {
        const int start = shares.start[b], middle = start + blockLength, end = shares.end[b];
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < span; ++t)
                shares.values[c][b][t] = t >= start && t < middle ? static_cast<float>(second[c][t])
                                         : t >= middle && t < end ? static_cast<float>(first[c][t])
                                                                  : 0.0f;
    }
    return true;
}
// Never selected where the instruction set is missing; bounds that clear
// nothing if it were.
void screenFloatNestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                             const AcrossFloatShares& shares, int firstSample, bool stereo,
                             float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    screenFloatNestedAcrossReference(outer, innerA, innerB, shares, firstSample, stereo, bounds);
}
void acrossCriticalGains(const PeakDetector&, const PeakDetector&, const PeakDetector&,
                         const float (&)[3][kDetectorLanes][kAcrossPoints], const AcrossTests&,
                         float (&critical)[3][kAcrossPoints]) noexcept {
    for (auto& k : critical)
        for (float& v : k) v = -1.0f;
}
}  // namespace tavro::vst3

#endif
