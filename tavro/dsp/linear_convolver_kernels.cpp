// The spectrum multiply-accumulate of the partitioned convolver: the sum of
// products of packed 256-point spectra, in single precision. Elements 0 and
// 1 (DC, Nyquist) are real and multiplied on their own; the pairs 2b, 2b + 1
// are complex.
//
// Spectra are kept in chunks of 64 floats, chunk c of a spectrum `stride`
// floats after chunk c - 1; the convolver's layouts put the chunks of
// consecutive partitions side by side, so each pass over one chunk streams
// through contiguous memory.
//
// The vector kernels keep two accumulators per complex lane, H x (re, re)
// and H x (im, im), so the inner loop needs no shuffle of the filter and no
// sign change; the two are combined once at the end:
//   re = hr xr - hi xi,  im = hi xr + hr xi.
// The accumulators of one chunk (32 complex bins; half a chunk with AVX2)
// stay in registers while every product of the block is added.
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

void realBins(float* acc, const float* const* filters, const float* const* inputs, std::size_t count) noexcept {
    float dc = 0.0f;
    float nyquist = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        dc += filters[i][0] * inputs[i][0];
        nyquist += filters[i][1] * inputs[i][1];
    }
    acc[0] = dc;
    acc[1] = nyquist;
}

#if TAVRO_CONV_X86
const CpuFeatures& kFeatures = cpuFeatures();

#endif

}  // namespace

void toSpectrumValuesReference(const double* in, SpectrumValue* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = toSpectrumValue(in[i]);
}

void fromSpectrumValuesReference(const SpectrumValue* in, double* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(in[i]);
}

void sanitizeSamplesReference(const double* in, double* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = sanitizeSample(in[i]);
}

void accumulateProductsReference(float* acc, const float* const* filters, const float* const* inputs,
                                 std::size_t count, std::size_t stride) noexcept {
    for (std::size_t b = 2; b < kLinearSpectrumSize; b += 2) {
        const std::size_t at = (b / kChunk) * stride + b % kChunk;
        float re = 0.0f;
        float im = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const float hr = filters[i][at], hi = filters[i][at + 1];
            const float xr = inputs[i][at], xi = inputs[i][at + 1];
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
// Keeps a loaded vector in a register: without it the compiler folds the
// load into both shuffles that use it and reads the input twice.
inline void pinInRegister(__m256& v) noexcept { asm("" : "+v"(v)); }

inline void mac256(__m256 h, const float* x, __m256& re, __m256& im) noexcept {
    __m256 xv = _mm256_loadu_ps(x);
    pinInRegister(xv);
    re = _mm256_fmadd_ps(h, _mm256_moveldup_ps(xv), re);
    im = _mm256_fmadd_ps(h, _mm256_movehdup_ps(xv), im);
}
inline void store256(float* out, __m256 re, __m256 im) noexcept {
    _mm256_storeu_ps(out, _mm256_fmaddsub_ps(re, _mm256_set1_ps(1.0f), _mm256_permute_ps(im, 0xB1)));
}

// Conversions in 4 lanes; the tails go through the plain loops.
void toSpectrumValuesAvx2(const double* in, SpectrumValue* out, std::size_t n) noexcept {
    const __m256d largest = _mm256_set1_pd(3.4028234663852886e38);
    const __m256d lowest = _mm256_set1_pd(-3.4028234663852886e38);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(in + i), lowest), largest);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(x));
    }
    toSpectrumValuesReference(in + i, out + i, n - i);
}

void fromSpectrumValuesAvx2(const SpectrumValue* in, double* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm_loadu_ps(in + i)));
    fromSpectrumValuesReference(in + i, out + i, n - i);
}

// Non-finite as 0 (x - x is 0 only for finite x), else clamped to +-1e200.
void sanitizeSamplesAvx2(const double* in, double* out, std::size_t n) noexcept {
    const __m256d high = _mm256_set1_pd(1e200);
    const __m256d low = _mm256_set1_pd(-1e200);
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(x, x), zero, _CMP_EQ_OQ);
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(x, low), high);
        _mm256_storeu_pd(out + i, _mm256_and_pd(finite, clamped));
    }
    sanitizeSamplesReference(in + i, out + i, n - i);
}

// 16 complex bins (half a chunk) per pass.
void accumulateAvx2(float* acc, const float* const* filters, const float* const* inputs, std::size_t count,
                    std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        for (std::size_t half = 0; half < kChunk; half += 32) {
            const std::size_t offset = c * stride + half;
            __m256 re0 = _mm256_setzero_ps(), re1 = re0, re2 = re0, re3 = re0;
            __m256 im0 = re0, im1 = re0, im2 = re0, im3 = re0;
            for (std::size_t i = 0; i < count; ++i) {
                const float* h = filters[i] + offset;
                const float* x = inputs[i] + offset;
                mac256(_mm256_loadu_ps(h), x, re0, im0);
                mac256(_mm256_loadu_ps(h + 8), x + 8, re1, im1);
                mac256(_mm256_loadu_ps(h + 16), x + 16, re2, im2);
                mac256(_mm256_loadu_ps(h + 24), x + 24, re3, im3);
            }
            float* out = acc + c * kChunk + half;
            store256(out, re0, im0);
            store256(out + 8, re1, im1);
            store256(out + 16, re2, im2);
            store256(out + 24, re3, im3);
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
inline void pinInRegister(__m512& v) noexcept { asm("" : "+v"(v)); }

inline void mac512(__m512 h, const float* x, __m512& re, __m512& im) noexcept {
    __m512 xv = _mm512_loadu_ps(x);
    pinInRegister(xv);
    re = _mm512_fmadd_ps(h, _mm512_shuffle_ps(xv, xv, 0xA0), re);
    im = _mm512_fmadd_ps(h, _mm512_shuffle_ps(xv, xv, 0xF5), im);
}
inline void store512(float* out, __m512 re, __m512 im) noexcept {
    _mm512_storeu_ps(out, _mm512_fmaddsub_ps(re, _mm512_set1_ps(1.0f), _mm512_shuffle_ps(im, im, 0xB1)));
}

// One chunk (32 complex bins) per pass.
void accumulateAvx512(float* acc, const float* const* filters, const float* const* inputs, std::size_t count,
                      std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::size_t offset = c * stride;
        __m512 re0 = _mm512_setzero_ps(), re1 = re0, re2 = re0, re3 = re0;
        __m512 im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        for (std::size_t i = 0; i < count; ++i) {
            const float* h = filters[i] + offset;
            const float* x = inputs[i] + offset;
            mac512(_mm512_loadu_ps(h), x, re0, im0);
            mac512(_mm512_loadu_ps(h + 16), x + 16, re1, im1);
            mac512(_mm512_loadu_ps(h + 32), x + 32, re2, im2);
            mac512(_mm512_loadu_ps(h + 48), x + 48, re3, im3);
        }
        float* out = acc + c * kChunk;
        store512(out, re0, im0);
        store512(out + 16, re1, im1);
        store512(out + 32, re2, im2);
        store512(out + 48, re3, im3);
    }
    realBins(acc, filters, inputs, count);
}

// Both channels through the same filters: each filter chunk is loaded once.
void accumulateSharedAvx512(float* accLeft, float* accRight, const float* const* filters,
                            const float* const* left, const float* const* right, std::size_t count,
                            std::size_t stride) noexcept {
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::size_t offset = c * stride;
        __m512 l0 = _mm512_setzero_ps(), l1 = l0, l2 = l0, l3 = l0, li0 = l0, li1 = l0, li2 = l0, li3 = l0;
        __m512 r0 = l0, r1 = l0, r2 = l0, r3 = l0, ri0 = l0, ri1 = l0, ri2 = l0, ri3 = l0;
        for (std::size_t i = 0; i < count; ++i) {
            const float* h = filters[i] + offset;
            const float* xl = left[i] + offset;
            const float* xr = right[i] + offset;
            const __m512 h0 = _mm512_loadu_ps(h), h1 = _mm512_loadu_ps(h + 16);
            const __m512 h2 = _mm512_loadu_ps(h + 32), h3 = _mm512_loadu_ps(h + 48);
            mac512(h0, xl, l0, li0);
            mac512(h0, xr, r0, ri0);
            mac512(h1, xl + 16, l1, li1);
            mac512(h1, xr + 16, r1, ri1);
            mac512(h2, xl + 32, l2, li2);
            mac512(h2, xr + 32, r2, ri2);
            mac512(h3, xl + 48, l3, li3);
            mac512(h3, xr + 48, r3, ri3);
        }
        float* outL = accLeft + c * kChunk;
        float* outR = accRight + c * kChunk;
        store512(outL, l0, li0);
        store512(outL + 16, l1, li1);
        store512(outL + 32, l2, li2);
        store512(outL + 48, l3, li3);
        store512(outR, r0, ri0);
        store512(outR + 16, r1, ri1);
        store512(outR + 32, r2, ri2);
        store512(outR + 48, r3, ri3);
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

void toSpectrumValues(const double* in, SpectrumValue* out, std::size_t n) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx2) return toSpectrumValuesAvx2(in, out, n);
#endif
    toSpectrumValuesReference(in, out, n);
}

void fromSpectrumValues(const SpectrumValue* in, double* out, std::size_t n) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx2) return fromSpectrumValuesAvx2(in, out, n);
#endif
    fromSpectrumValuesReference(in, out, n);
}

void sanitizeSamples(const double* in, double* out, std::size_t n) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx2) return sanitizeSamplesAvx2(in, out, n);
#endif
    sanitizeSamplesReference(in, out, n);
}

void accumulateSharedProductsReference(float* accLeft, float* accRight, const float* const* filters,
                                       const float* const* left, const float* const* right, std::size_t count,
                                       std::size_t stride) noexcept {
    accumulateProductsReference(accLeft, filters, left, count, stride);
    accumulateProductsReference(accRight, filters, right, count, stride);
}

void accumulateProducts(float* acc, const float* const* filters, const float* const* inputs, std::size_t count,
                        std::size_t stride) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateAvx512(acc, filters, inputs, count, stride);
    if (kFeatures.avx2) return accumulateAvx2(acc, filters, inputs, count, stride);
#endif
    accumulateProductsReference(acc, filters, inputs, count, stride);
}

void accumulateSharedProducts(float* accLeft, float* accRight, const float* const* filters,
                              const float* const* left, const float* const* right, std::size_t count,
                              std::size_t stride) noexcept {
#if TAVRO_CONV_X86
    if (kFeatures.avx512) return accumulateSharedAvx512(accLeft, accRight, filters, left, right, count, stride);
#endif
    accumulateProducts(accLeft, filters, left, count, stride);
    accumulateProducts(accRight, filters, right, count, stride);
}

}  // namespace tavro::dsp::convolver_detail
