// The spectrum multiply-accumulate of the partitioned convolver: the sum of
// products of packed 256-point spectra. Elements 0 and 1 (DC, Nyquist) are
// real and multiplied on their own; the pairs 2b, 2b + 1 are complex.
//
// The vector kernels keep two accumulators per complex lane, H x (re, re)
// and H x (im, im), so the inner loop needs no shuffle of the filter and no
// sign change; the two are combined once at the end:
//   re = hr xr - hi xi,  im = hi xr + hr xi.
// The accumulators cover 16 (AVX-512) or 8 (AVX2) complex bins at a time
// and stay in registers while every product of the block is added.
#include <cstddef>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/linear_convolver.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVRO_CONV_X86 1
#include <immintrin.h>
#endif

namespace tavro::dsp::convolver_detail {

namespace {

constexpr std::size_t kSize = kLinearSpectrumSize;

void realBins(double* acc, const double* const* filters, const double* const* inputs, std::size_t count) noexcept {
    double dc = 0.0;
    double nyquist = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        dc += filters[i][0] * inputs[i][0];
        nyquist += filters[i][1] * inputs[i][1];
    }
    acc[0] = dc;
    acc[1] = nyquist;
}

#if TAVRO_CONV_X86
const CpuFeatures& kFeatures = cpuFeatures();

// The products of one pass jump between up to 130 spectra, which the
// hardware prefetchers do not follow: the kernels fetch the chunk of the
// product a few steps ahead themselves (256 bytes = 4 lines of each).
constexpr std::size_t kPrefetchAhead = 6;
inline void prefetchChunk(const double* p) noexcept {
    for (int line = 0; line < 4; ++line) _mm_prefetch(reinterpret_cast<const char*>(p + 8 * line), _MM_HINT_T0);
}
inline void prefetchChunk(const double* h, const double* x) noexcept {
    prefetchChunk(h);
    prefetchChunk(x);
}
#endif

}  // namespace

void accumulateProductsReference(double* acc, const double* const* filters, const double* const* inputs,
                                 std::size_t count) noexcept {
    for (std::size_t b = 2; b < kSize; b += 2) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double hr = filters[i][b], hi = filters[i][b + 1];
            const double xr = inputs[i][b], xi = inputs[i][b + 1];
            re += hr * xr - hi * xi;
            im += hr * xi + hi * xr;
        }
        acc[b] = re;
        acc[b + 1] = im;
    }
    realBins(acc, filters, inputs, count);
}

#if TAVRO_CONV_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace {
void accumulateAvx2(double* acc, const double* const* filters, const double* const* inputs,
                    std::size_t count) noexcept {
    // 8 complex bins per pass, the eight accumulators named so they stay in
    // registers.
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::size_t c = 0; c < kSize; c += 16) {
        __m256d re0 = _mm256_setzero_pd(), re1 = re0, re2 = re0, re3 = re0;
        __m256d im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* h = filters[i] + c;
            const double* x = inputs[i] + c;
            const __m256d h0 = _mm256_loadu_pd(h), h1 = _mm256_loadu_pd(h + 4);
            const __m256d h2 = _mm256_loadu_pd(h + 8), h3 = _mm256_loadu_pd(h + 12);
            const __m256d x0 = _mm256_loadu_pd(x), x1 = _mm256_loadu_pd(x + 4);
            const __m256d x2 = _mm256_loadu_pd(x + 8), x3 = _mm256_loadu_pd(x + 12);
            re0 = _mm256_fmadd_pd(h0, _mm256_movedup_pd(x0), re0);
            im0 = _mm256_fmadd_pd(h0, _mm256_permute_pd(x0, 0xF), im0);
            re1 = _mm256_fmadd_pd(h1, _mm256_movedup_pd(x1), re1);
            im1 = _mm256_fmadd_pd(h1, _mm256_permute_pd(x1, 0xF), im1);
            re2 = _mm256_fmadd_pd(h2, _mm256_movedup_pd(x2), re2);
            im2 = _mm256_fmadd_pd(h2, _mm256_permute_pd(x2, 0xF), im2);
            re3 = _mm256_fmadd_pd(h3, _mm256_movedup_pd(x3), re3);
            im3 = _mm256_fmadd_pd(h3, _mm256_permute_pd(x3, 0xF), im3);
        }
        _mm256_storeu_pd(acc + c, _mm256_fmaddsub_pd(re0, one, _mm256_permute_pd(im0, 0x5)));
        _mm256_storeu_pd(acc + c + 4, _mm256_fmaddsub_pd(re1, one, _mm256_permute_pd(im1, 0x5)));
        _mm256_storeu_pd(acc + c + 8, _mm256_fmaddsub_pd(re2, one, _mm256_permute_pd(im2, 0x5)));
        _mm256_storeu_pd(acc + c + 12, _mm256_fmaddsub_pd(re3, one, _mm256_permute_pd(im3, 0x5)));
    }
    realBins(acc, filters, inputs, count);
}
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
#endif
namespace {
inline void mac512(__m512d h, const double* x, __m512d& re, __m512d& im) noexcept {
    const __m512d xv = _mm512_loadu_pd(x);
    re = _mm512_fmadd_pd(h, _mm512_shuffle_pd(xv, xv, 0x00), re);
    im = _mm512_fmadd_pd(h, _mm512_shuffle_pd(xv, xv, 0xFF), im);
}
inline void store512(double* out, __m512d re, __m512d im) noexcept {
    _mm512_storeu_pd(out, _mm512_fmaddsub_pd(re, _mm512_set1_pd(1.0), _mm512_shuffle_pd(im, im, 0x55)));
}

// 16 complex bins per pass, the accumulators named so they stay in registers.
void accumulateAvx512(double* acc, const double* const* filters, const double* const* inputs,
                      std::size_t count) noexcept {
    for (std::size_t c = 0; c < kSize; c += 32) {
        __m512d re0 = _mm512_setzero_pd(), re1 = re0, re2 = re0, re3 = re0;
        __m512d im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* h = filters[i] + c;
            const double* x = inputs[i] + c;
            if (i + kPrefetchAhead < count) prefetchChunk(filters[i + kPrefetchAhead] + c, inputs[i + kPrefetchAhead] + c);
            mac512(_mm512_loadu_pd(h), x, re0, im0);
            mac512(_mm512_loadu_pd(h + 8), x + 8, re1, im1);
            mac512(_mm512_loadu_pd(h + 16), x + 16, re2, im2);
            mac512(_mm512_loadu_pd(h + 24), x + 24, re3, im3);
        }
        store512(acc + c, re0, im0);
        store512(acc + c + 8, re1, im1);
        store512(acc + c + 16, re2, im2);
        store512(acc + c + 24, re3, im3);
    }
    realBins(acc, filters, inputs, count);
}

// Both channels through the same filters: each filter chunk is loaded once.
void accumulateSharedAvx512(double* accLeft, double* accRight, const double* const* filters,
                            const double* const* left, const double* const* right, std::size_t count) noexcept {
    for (std::size_t c = 0; c < kSize; c += 32) {
        __m512d l0 = _mm512_setzero_pd(), l1 = l0, l2 = l0, l3 = l0, li0 = l0, li1 = l0, li2 = l0, li3 = l0;
        __m512d r0 = l0, r1 = l0, r2 = l0, r3 = l0, ri0 = l0, ri1 = l0, ri2 = l0, ri3 = l0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* h = filters[i] + c;
            const double* xl = left[i] + c;
            const double* xr = right[i] + c;
            if (i + kPrefetchAhead < count) {
                prefetchChunk(filters[i + kPrefetchAhead] + c, left[i + kPrefetchAhead] + c);
                prefetchChunk(right[i + kPrefetchAhead] + c);
            }
            const __m512d h0 = _mm512_loadu_pd(h), h1 = _mm512_loadu_pd(h + 8);
            const __m512d h2 = _mm512_loadu_pd(h + 16), h3 = _mm512_loadu_pd(h + 24);
            mac512(h0, xl, l0, li0);
            mac512(h0, xr, r0, ri0);
            mac512(h1, xl + 8, l1, li1);
            mac512(h1, xr + 8, r1, ri1);
            mac512(h2, xl + 16, l2, li2);
            mac512(h2, xr + 16, r2, ri2);
            mac512(h3, xl + 24, l3, li3);
            mac512(h3, xr + 24, r3, ri3);
        }
        store512(accLeft + c, l0, li0);
        store512(accLeft + c + 8, l1, li1);
        store512(accLeft + c + 16, l2, li2);
        store512(accLeft + c + 24, l3, li3);
        store512(accRight + c, r0, ri0);
        store512(accRight + c + 8, r1, ri1);
        store512(accRight + c + 16, r2, ri2);
        store512(accRight + c + 24, r3, ri3);
    }
    realBins(accLeft, filters, left, count);
    realBins(accRight, filters, right, count);
}
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

void accumulateSharedProductsReference(double* accLeft, double* accRight, const double* const* filters,
                                       const double* const* left, const double* const* right,
                                       std::size_t count) noexcept {
    accumulateProductsReference(accLeft, filters, left, count);
    accumulateProductsReference(accRight, filters, right, count);
}

void accumulateSharedProducts(double* accLeft, double* accRight, const double* const* filters,
                              const double* const* left, const double* const* right, std::size_t count) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateSharedAvx512(accLeft, accRight, filters, left, right, count);
#endif
    accumulateProducts(accLeft, filters, left, count);
    accumulateProducts(accRight, filters, right, count);
}

void accumulateProducts(double* acc, const double* const* filters, const double* const* inputs,
                        std::size_t count) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateAvx512(acc, filters, inputs, count);
    if (kFeatures.avx2) return accumulateAvx2(acc, filters, inputs, count);
#endif
    accumulateProductsReference(acc, filters, inputs, count);
}

}  // namespace tavro::dsp::convolver_detail
