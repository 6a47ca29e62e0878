// The row peak compiled for AVX2 (chosen at run time when the processor
// has it): half the instructions of the SSE2 pass over a 2,048-sample row.
#include "tavro/processor/telemetry/row_peak.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tavro::vst3 {

// The sign bit cleared; a lane whose magnitude is not <= the largest finite
// double (a NaN or an infinity) sets the flag, which makes the answer NaN
// (what such a lane does to the running maxima then does not matter).
double rowPeakAvx2(const double* x, std::size_t count) noexcept {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d largest = _mm256_set1_pd(std::numeric_limits<double>::max());
    __m256d p0 = _mm256_setzero_pd(), p1 = p0, p2 = p0, p3 = p0;
    __m256d b0 = _mm256_setzero_pd(), b1 = b0;
    for (std::size_t i = 0; i < count; i += 16) {
        const __m256d a0 = _mm256_and_pd(_mm256_loadu_pd(x + i), magnitude);
        const __m256d a1 = _mm256_and_pd(_mm256_loadu_pd(x + i + 4), magnitude);
        const __m256d a2 = _mm256_and_pd(_mm256_loadu_pd(x + i + 8), magnitude);
        const __m256d a3 = _mm256_and_pd(_mm256_loadu_pd(x + i + 12), magnitude);
        b0 = _mm256_or_pd(b0, _mm256_or_pd(_mm256_cmp_pd(a0, largest, _CMP_NLE_UQ), _mm256_cmp_pd(a1, largest, _CMP_NLE_UQ)));
        b1 = _mm256_or_pd(b1, _mm256_or_pd(_mm256_cmp_pd(a2, largest, _CMP_NLE_UQ), _mm256_cmp_pd(a3, largest, _CMP_NLE_UQ)));
        p0 = _mm256_max_pd(p0, a0);
        p1 = _mm256_max_pd(p1, a1);
        p2 = _mm256_max_pd(p2, a2);
        p3 = _mm256_max_pd(p3, a3);
    }
    if (_mm256_movemask_pd(_mm256_or_pd(b0, b1)) != 0) return std::numeric_limits<double>::quiet_NaN();
    const __m256d p = _mm256_max_pd(_mm256_max_pd(p0, p1), _mm256_max_pd(p2, p3));
    const __m128d q = _mm_max_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
    return std::max(_mm_cvtsd_f64(q), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
}

}  // namespace tavro::vst3

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3 {

// Never chosen off x86: the portable pass stands in.
double rowPeakAvx2(const double* x, std::size_t count) noexcept {
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = x[i] < 0.0 ? -x[i] : x[i];
        if (!(a <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
        peak = std::max(peak, a);
    }
    return peak;
}

}  // namespace tavro::vst3

#endif
