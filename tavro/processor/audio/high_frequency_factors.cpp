// The long detector's high-frequency threshold factors: the plain loops and
// the AVX-512 kernel (eight points a step, every value rounded where the
// loops round it: multiplies and adds are never fused).
#include "tavro/processor/audio/high_frequency_factors.h"

#include <algorithm>
#include <cmath>

#include "tavro/dsp/cpu_features.h"

namespace tavro::vst3 {
namespace {

constexpr double kBinomial8[9] = {1, -8, 28, -56, 70, -56, 28, -8, 1};

}  // namespace

void highFrequencyFactorsReference(const double* pairs, int count, bool stereo, const double* thresholds,
                                   double* previous, double* factors) noexcept {
    // The difference centred on J is the one of the point before (centred
    // on its J + 1); only the one centred on J + 1 is new. Each channel's
    // sum in tap order.
    double before[2] = {previous[0], previous[1]};
    for (int j = 0; j < count; ++j) {
        double larger[2];
        for (int c = 0; c < 2; ++c) {
            double d = 0.0;
            for (int k = 0; k < 9; ++k) d += kBinomial8[k] * pairs[2 * (j + k) + c];
            const double a = std::fabs(before[c]), b = std::fabs(d);
            larger[c] = a > b ? a : b;
            before[c] = d;
        }
        const double m = stereo ? std::max(larger[0], larger[1]) : larger[0];
        // below 0.02 x 256 x threshold the amount is 0 and the factor exactly 1
        const double amount = std::clamp((m / (thresholds[j] * 256.0) - 0.02) / 0.18, 0.0, 1.0);
        factors[j] = 1.0 - kHighFrequencyReduction * amount;
    }
    previous[0] = before[0];
    previous[1] = before[1];
}

HighFrequencyKernel selectHighFrequencyKernel() noexcept {
    return tavro::dsp::cpuFeatures().avx512 ? &high_frequency_kernels::avx512 : &highFrequencyFactorsReference;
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

namespace tavro::vst3::high_frequency_kernels {
namespace {

// (multiplies and adds with an explicit rounding: the compiler never fuses
// these; the all-lanes masked forms keep GCC's intrinsics from reading an
// undefined vector)
constexpr __mmask8 kAll = 0xFF;
inline __m512d mul(__m512d a, __m512d b) noexcept {
    return _mm512_maskz_mul_round_pd(kAll, a, b, _MM_FROUND_CUR_DIRECTION);
}
inline __m512d add(__m512d a, __m512d b) noexcept {
    return _mm512_maskz_add_round_pd(kAll, a, b, _MM_FROUND_CUR_DIRECTION);
}
inline __m512d sub(__m512d a, __m512d b) noexcept {
    return _mm512_maskz_sub_round_pd(kAll, a, b, _MM_FROUND_CUR_DIRECTION);
}
inline __m512d larger(__m512d a, __m512d b) noexcept { return _mm512_maskz_max_pd(kAll, a, b); }
inline __m512d smaller(__m512d a, __m512d b) noexcept { return _mm512_maskz_min_pd(kAll, a, b); }

inline __m512d magnitude(__m512d v) noexcept {
    return _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF)));
}

// Sample j + k of eight consecutive points, from the channel's samples j ..
// j + 7 (low) and j + 8 .. j + 15 (high).
template <int K>
inline __m512d shifted(__m512d low, __m512d high) noexcept {
    if constexpr (K == 0)
        return low;
    else if constexpr (K == 8)
        return high;
    else
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(kAll, _mm512_castpd_si512(high), _mm512_castpd_si512(low), K));
}

// The differences centred on J + 1 of eight points, in tap order.
inline __m512d difference(__m512d low, __m512d high) noexcept {
    __m512d d = _mm512_setzero_pd();
    d = add(d, mul(_mm512_set1_pd(kBinomial8[0]), shifted<0>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[1]), shifted<1>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[2]), shifted<2>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[3]), shifted<3>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[4]), shifted<4>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[5]), shifted<5>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[6]), shifted<6>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[7]), shifted<7>(low, high)));
    d = add(d, mul(_mm512_set1_pd(kBinomial8[8]), shifted<8>(low, high)));
    return d;
}

// The larger magnitude of each point's two differences: the one centred on
// J is the point before's (the first takes `before`, a previous point's).
inline __m512d largerDifference(__m512d d, double before) noexcept {
    const __m512d prior = _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(
        kAll, _mm512_castpd_si512(d), _mm512_castpd_si512(_mm512_set1_pd(before)), 7));
    return larger(magnitude(prior), magnitude(d));
}

}  // namespace

void avx512(const double* pairs, int count, bool stereo, const double* thresholds, double* previous,
            double* factors) noexcept {
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        // points j .. j + 7 read samples j .. j + 15
        const double* p = pairs + 2 * j;
        const __m512d p0 = _mm512_loadu_pd(p), p1 = _mm512_loadu_pd(p + 8);
        const __m512d p2 = _mm512_loadu_pd(p + 16), p3 = _mm512_loadu_pd(p + 24);
        const __m512d dL = difference(_mm512_permutex2var_pd(p0, even, p1), _mm512_permutex2var_pd(p2, even, p3));
        const __m512d dR = difference(_mm512_permutex2var_pd(p0, odd, p1), _mm512_permutex2var_pd(p2, odd, p3));
        __m512d m = largerDifference(dL, previous[0]);
        if (stereo) m = larger(m, largerDifference(dR, previous[1]));
        alignas(64) double last[2][8];
        _mm512_store_pd(last[0], dL);
        _mm512_store_pd(last[1], dR);
        previous[0] = last[0][7];
        previous[1] = last[1][7];
        const __m512d scaled = mul(_mm512_loadu_pd(thresholds + j), _mm512_set1_pd(256.0));
        __m512d amount = _mm512_div_pd(sub(_mm512_div_pd(m, scaled), _mm512_set1_pd(0.02)), _mm512_set1_pd(0.18));
        amount = smaller(larger(amount, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
        _mm512_storeu_pd(factors + j, sub(_mm512_set1_pd(1.0), mul(_mm512_set1_pd(kHighFrequencyReduction), amount)));
    }
    if (j < count) highFrequencyFactorsReference(pairs + 2 * j, count - j, stereo, thresholds + j, previous, factors + j);
}

}  // namespace tavro::vst3::high_frequency_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3::high_frequency_kernels {
void avx512(const double* pairs, int count, bool stereo, const double* thresholds, double* previous,
            double* factors) noexcept {
    highFrequencyFactorsReference(pairs, count, stereo, thresholds, previous, factors);
}
}  // namespace tavro::vst3::high_frequency_kernels

#endif
