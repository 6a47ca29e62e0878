// The spectrum multiply-accumulate of the partitioned convolver: the sum of
// products of packed 256-point spectra. Elements 0 and 1 (DC, Nyquist) are
// real and multiplied on their own; the pairs 2b, 2b + 1 are complex.
//
// Spectra are kept in chunks of 32 doubles, chunk c of a spectrum `stride`
// doubles after chunk c - 1; the convolver's layouts put the chunks of
// consecutive partitions side by side, so each pass over one chunk streams
// through contiguous memory.
//
// The vector kernels keep two accumulators per complex lane, H x (re, re)
// and H x (im, im), so the inner loop needs no shuffle of the filter and no
// sign change; the two are combined once at the end:
//   re = hr xr - hi xi,  im = hi xr + hr xi.
// The accumulators of one chunk (16 complex bins) stay in registers while
// every product of the block is added.
#include <cstddef>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/linear_convolver.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVRO_CONV_X86 1
#include <immintrin.h>
#endif

namespace tavro::dsp::convolver_detail {

namespace {

constexpr std::size_t kChunk = kSpectrumChunk;
constexpr std::size_t kChunks = kSpectrumChunks;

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

// Keeps a loaded vector in a register: without it the compiler folds the
// load into both shuffles that use it and reads the input twice.
template <typename V>
inline void pinInRegister(V& v) noexcept {
    asm("" : "+v"(v));
}
#endif

}  // namespace

void accumulateProductsReference(double* acc, const double* const* filters, const double* const* inputs,
                                 std::size_t count, std::size_t stride) noexcept {
    for (std::size_t b = 2; b < kLinearSpectrumSize; b += 2) {
        const std::size_t at = (b / kChunk) * stride + b % kChunk;
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double hr = filters[i][at], hi = filters[i][at + 1];
            const double xr = inputs[i][at], xi = inputs[i][at + 1];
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
inline void mac256(__m256d h, const double* x, __m256d& re, __m256d& im) noexcept {
    __m256d xv = _mm256_loadu_pd(x);
    pinInRegister(xv);
    re = _mm256_fmadd_pd(h, _mm256_movedup_pd(xv), re);
    im = _mm256_fmadd_pd(h, _mm256_permute_pd(xv, 0xF), im);
}
inline void store256(double* out, __m256d re, __m256d im) noexcept {
    _mm256_storeu_pd(out, _mm256_fmaddsub_pd(re, _mm256_set1_pd(1.0), _mm256_permute_pd(im, 0x5)));
}

// 8 complex bins (half a chunk) per pass.
void accumulateAvx2(double* acc, const double* const* filters, const double* const* inputs, std::size_t count,
                    std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        for (std::size_t half = 0; half < kChunk; half += 16) {
            const std::size_t offset = c * stride + half;
            __m256d re0 = _mm256_setzero_pd(), re1 = re0, re2 = re0, re3 = re0;
            __m256d im0 = re0, im1 = re0, im2 = re0, im3 = re0;
            for (std::size_t i = 0; i < count; ++i) {
                const double* h = filters[i] + offset;
                const double* x = inputs[i] + offset;
                mac256(_mm256_loadu_pd(h), x, re0, im0);
                mac256(_mm256_loadu_pd(h + 4), x + 4, re1, im1);
                mac256(_mm256_loadu_pd(h + 8), x + 8, re2, im2);
                mac256(_mm256_loadu_pd(h + 12), x + 12, re3, im3);
            }
            double* out = acc + c * kChunk + half;
            store256(out, re0, im0);
            store256(out + 4, re1, im1);
            store256(out + 8, re2, im2);
            store256(out + 12, re3, im3);
        }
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
    __m512d xv = _mm512_loadu_pd(x);
    pinInRegister(xv);
    re = _mm512_fmadd_pd(h, _mm512_shuffle_pd(xv, xv, 0x00), re);
    im = _mm512_fmadd_pd(h, _mm512_shuffle_pd(xv, xv, 0xFF), im);
}
inline void store512(double* out, __m512d re, __m512d im) noexcept {
    _mm512_storeu_pd(out, _mm512_fmaddsub_pd(re, _mm512_set1_pd(1.0), _mm512_shuffle_pd(im, im, 0x55)));
}

// One chunk (16 complex bins) per pass.
void accumulateAvx512(double* acc, const double* const* filters, const double* const* inputs, std::size_t count,
                      std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::size_t offset = c * stride;
        __m512d re0 = _mm512_setzero_pd(), re1 = re0, re2 = re0, re3 = re0;
        __m512d im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* h = filters[i] + offset;
            const double* x = inputs[i] + offset;
            mac512(_mm512_loadu_pd(h), x, re0, im0);
            mac512(_mm512_loadu_pd(h + 8), x + 8, re1, im1);
            mac512(_mm512_loadu_pd(h + 16), x + 16, re2, im2);
            mac512(_mm512_loadu_pd(h + 24), x + 24, re3, im3);
        }
        double* out = acc + c * kChunk;
        store512(out, re0, im0);
        store512(out + 8, re1, im1);
        store512(out + 16, re2, im2);
        store512(out + 24, re3, im3);
    }
    realBins(acc, filters, inputs, count);
}

// Both channels through the same filters: each filter chunk is loaded once.
void accumulateSharedAvx512(double* accLeft, double* accRight, const double* const* filters,
                            const double* const* left, const double* const* right, std::size_t count,
                            std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::size_t offset = c * stride;
        __m512d l0 = _mm512_setzero_pd(), l1 = l0, l2 = l0, l3 = l0, li0 = l0, li1 = l0, li2 = l0, li3 = l0;
        __m512d r0 = l0, r1 = l0, r2 = l0, r3 = l0, ri0 = l0, ri1 = l0, ri2 = l0, ri3 = l0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* h = filters[i] + offset;
            const double* xl = left[i] + offset;
            const double* xr = right[i] + offset;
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
        double* outL = accLeft + c * kChunk;
        double* outR = accRight + c * kChunk;
        store512(outL, l0, li0);
        store512(outL + 8, l1, li1);
        store512(outL + 16, l2, li2);
        store512(outL + 24, l3, li3);
        store512(outR, r0, ri0);
        store512(outR + 8, r1, ri1);
        store512(outR + 16, r2, ri2);
        store512(outR + 24, r3, ri3);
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
                                       const double* const* left, const double* const* right, std::size_t count,
                                       std::size_t stride) noexcept {
    accumulateProductsReference(accLeft, filters, left, count, stride);
    accumulateProductsReference(accRight, filters, right, count, stride);
}

void accumulateProducts(double* acc, const double* const* filters, const double* const* inputs, std::size_t count,
                        std::size_t stride) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateAvx512(acc, filters, inputs, count, stride);
    if (kFeatures.avx2) return accumulateAvx2(acc, filters, inputs, count, stride);
#endif
    accumulateProductsReference(acc, filters, inputs, count, stride);
}

void accumulateSharedProducts(double* accLeft, double* accRight, const double* const* filters,
                              const double* const* left, const double* const* right, std::size_t count,
                              std::size_t stride) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateSharedAvx512(accLeft, accRight, filters, left, right, count, stride);
#endif
    accumulateProducts(accLeft, filters, left, count, stride);
    accumulateProducts(accRight, filters, right, count, stride);
}

}  // namespace tavro::dsp::convolver_detail
