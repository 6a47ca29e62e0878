// Table filling and the transform kernels behind FftPlan.
//
// The complex transform is the radix-2 decimation in time of the reference,
// regrouped: a bit-reversal permutation from a cache-ordered swap list, a
// first pass over spans 2 and 4 (or 2, 4 and 8), then radix-4 passes that
// each cover two spans with precomputed twiddle triplets. Large transforms
// run every pass that stays inside a block of 1024 points block by block, so
// those passes work in the first-level cache. With the caller's scratch the
// permutation is folded into the first pass (it reads the input in
// bit-reversed order into the scratch; with AVX-512 four groups side by
// side) and the last pass writes back. On processors with AVX-512 the
// radix-4 passes, the split and the merge take four complex points per
// vector, with AVX2 and FMA two; elsewhere the plain loops of
// fft_reference.h run. All paths compute the same butterflies; only rounding
// differs (the scratch and in-place paths give the same bits).
#include "tavro/dsp/fft_plan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/fft_reference.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVRO_FFT_X86 1
#include <immintrin.h>
#endif

namespace tavro::dsp::fft_detail {

// The passes of an m-point transform (m = 2^L): L = 1 one radix-2 pass; L = 2
// one radix-4 pass; otherwise a first pass over spans 2 and 4 (L even) or 2,
// 4 and 8 (L odd), then radix-4 passes each covering spans b and 2b. Returns
// the first b of those radix-4 passes, or 0 when there is none.
static std::size_t firstRadix4Span(std::size_t m) noexcept {
    std::size_t log2m = 0;
    while ((std::size_t{1} << log2m) < m) ++log2m;
    if (log2m < 4) return 0;
    return log2m % 2 == 0 ? 8 : 16;
}

void fillTables(std::size_t n, double* twiddles, std::uint16_t* bitReverse, const PassTables& pass) noexcept {
    twiddles[0] = 1.0;
    twiddles[1] = 0.0;
    bitReverse[0] = 0;
    *pass.swapCount = 0;
    if (n < 4) return;
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::size_t k = 1; k < n / 2; ++k) {
        twiddles[2 * k] = std::cos(static_cast<double>(k) * angle);
        twiddles[2 * k + 1] = std::sin(static_cast<double>(k) * angle);
        bitReverse[k] = static_cast<std::uint16_t>((bitReverse[k / 2] >> 1) | ((k & 1) != 0 ? n / 4 : 0));
    }
    twiddles[2 * (n / 4)] = 0.0;
    twiddles[2 * (n / 4) + 1] = -1.0;

    // Swap pairs in an order that keeps the permutation inside the cache: with
    // index bits (a: 2 high, b: middle, c: 2 low), every pair whose first
    // index has middle b is listed together, so the pairs of one group touch
    // four short runs at each end instead of points scattered over the array.
    const std::size_t m = n / 2;
    std::size_t log2m = 0;
    while ((std::size_t{1} << log2m) < m) ++log2m;
    std::uint32_t pairs = 0;
    auto addPair = [&](std::size_t i) {
        if (i < bitReverse[i]) {
            pass.swapPairs[2 * pairs] = static_cast<std::uint16_t>(i);
            pass.swapPairs[2 * pairs + 1] = bitReverse[i];
            ++pairs;
        }
    };
    if (log2m >= 4) {
        const std::size_t middleCount = std::size_t{1} << (log2m - 4);
        for (std::size_t b = 0; b < middleCount; ++b)
            for (std::size_t a = 0; a < 4; ++a)
                for (std::size_t c = 0; c < 4; ++c) addPair((a << (log2m - 2)) | (b << 2) | c);
    } else {
        for (std::size_t i = 1; i < m; ++i) addPair(i);
    }
    *pass.swapCount = pairs;

    // exp(-2 pi i k / n) for any k >= 0, from the half-circle table.
    auto twiddle = [&](std::size_t k, double* out) {
        k %= n;
        const double sign = k >= n / 2 ? -1.0 : 1.0;
        k %= n / 2;
        out[0] = sign * twiddles[2 * k];
        out[1] = sign * twiddles[2 * k + 1];
    };
    double* out = pass.radix4Twiddles;
    for (std::size_t span = firstRadix4Span(m); span != 0 && 2 * span <= m; span *= 4) {
        // Pass over spans (span, 2 span): u = exp(-2 pi i j / (2 span)), j < span/2.
        // Per four j and per power u, u^2, u^3: the real parts, each twice
        // (re_j, re_j, re_j+1, re_j+1, ...), then the imaginary parts likewise,
        // so a pass multiplies without shuffling twiddles.
        const std::size_t step = n / (2 * span);
        for (std::size_t j = 0; j < span / 2; j += 4) {
            for (std::size_t power = 1; power <= 3; ++power) {
                for (std::size_t q = 0; q < 4; ++q) {
                    double w[2];
                    twiddle(power * (j + q) * step, w);
                    out[2 * q] = out[2 * q + 1] = w[0];
                    out[8 + 2 * q] = out[8 + 2 * q + 1] = w[1];
                }
                out += 16;
            }
        }
    }
}

#if TAVRO_FFT_X86
namespace {
const CpuFeatures& kFeatures = cpuFeatures();
}  // namespace
#endif

#if TAVRO_FFT_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2 {
using V = __m256d;
constexpr std::size_t kPoints = 2;
constexpr bool kWideGather = false;
inline V load(const double* p) noexcept { return _mm256_loadu_pd(p); }
inline void store(double* p, V v) noexcept { _mm256_storeu_pd(p, v); }
inline V add(V a, V b) noexcept { return _mm256_add_pd(a, b); }
inline V sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
inline V mul(V a, V b) noexcept { return _mm256_mul_pd(a, b); }
inline V swapParts(V a) noexcept { return _mm256_permute_pd(a, 0x5); }
inline V fmaddsub(V a, V b, V c) noexcept { return _mm256_fmaddsub_pd(a, b, c); }
inline V fmsubadd(V a, V b, V c) noexcept { return _mm256_fmsubadd_pd(a, b, c); }
inline V negateImag(V a) noexcept { return _mm256_xor_pd(a, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
inline V negateReal(V a) noexcept { return _mm256_xor_pd(a, _mm256_set_pd(0.0, -0.0, 0.0, -0.0)); }
inline V reversePoints(V a) noexcept { return _mm256_permute2f128_pd(a, a, 0x01); }
inline V blendImag(V re, V im) noexcept { return _mm256_blend_pd(re, im, 0xA); }
inline V dupReal(V a) noexcept { return _mm256_movedup_pd(a); }
inline V dupImag(V a) noexcept { return _mm256_permute_pd(a, 0xF); }
inline V broadcast(double x) noexcept { return _mm256_set1_pd(x); }
#include "tavro/dsp/fft_passes.inc"
}  // namespace avx2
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
namespace avx512 {
using V = __m512d;
constexpr std::size_t kPoints = 4;
constexpr bool kWideGather = true;
inline V load(const double* p) noexcept { return _mm512_loadu_pd(p); }
inline void store(double* p, V v) noexcept { _mm512_storeu_pd(p, v); }
inline V add(V a, V b) noexcept { return _mm512_add_pd(a, b); }
inline V sub(V a, V b) noexcept { return _mm512_sub_pd(a, b); }
inline V mul(V a, V b) noexcept { return _mm512_mul_pd(a, b); }
inline V swapParts(V a) noexcept { return _mm512_shuffle_pd(a, a, 0x55); }
inline V fmaddsub(V a, V b, V c) noexcept { return _mm512_fmaddsub_pd(a, b, c); }
inline V fmsubadd(V a, V b, V c) noexcept { return _mm512_fmsubadd_pd(a, b, c); }
inline V negateImag(V a) noexcept {
    return _mm512_xor_pd(a, _mm512_set_pd(-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0));
}
inline V negateReal(V a) noexcept {
    return _mm512_xor_pd(a, _mm512_set_pd(0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0));
}
// (shuffles written as __builtin_shufflevector: GCC 12's intrinsics for them
// start from an undefined vector and warn)
inline V reversePoints(V a) noexcept { return __builtin_shufflevector(a, a, 6, 7, 4, 5, 2, 3, 0, 1); }
inline V blendImag(V re, V im) noexcept { return _mm512_mask_blend_pd(0xAA, re, im); }
inline V dupReal(V a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 2, 2, 4, 4, 6, 6); }
inline V dupImag(V a) noexcept { return __builtin_shufflevector(a, a, 1, 1, 3, 3, 5, 5, 7, 7); }
inline V broadcast(double x) noexcept { return _mm512_set1_pd(x); }
#include "tavro/dsp/fft_passes.inc"

// The four complex points of lane u of a, b, c, d as one vector each.
inline void transposePoints(V& a, V& b, V& c, V& d) noexcept {
    const V ab01 = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);   // a0 a1 b0 b1
    const V ab23 = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);  // a2 a3 b2 b3
    const V cd01 = __builtin_shufflevector(c, d, 0, 1, 2, 3, 8, 9, 10, 11);
    const V cd23 = __builtin_shufflevector(c, d, 4, 5, 6, 7, 12, 13, 14, 15);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5, 8, 9, 12, 13);  // a0 b0 c0 d0
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7, 10, 11, 14, 15);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5, 8, 9, 12, 13);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7, 10, 11, 14, 15);
}

// Spans 2 and 4 (and 8) of the groups at f + rev(u), u = 0..3 (rev(1) = m/2,
// rev(2) = m/4, rev(3) = 3m/4), side by side: their point s is point u of
// the four consecutive points at rev(f + s), so every load is one vector and
// the butterflies run across lanes with no shuffle; a transpose per four
// outputs puts each group's points back in a row. Each lane computes exactly
// what gatherPassRadix4/8 compute for its group.
template <bool Inverse>
inline void radix4Lanes(V x0, V x1, V x2, V x3, V& y0, V& y1, V& y2, V& y3) noexcept {
    const V s01 = add(x0, x1);
    const V d01 = sub(x0, x1);
    const V s23 = add(x2, x3);
    const V r23 = rotateQuarter<Inverse>(sub(x2, x3));
    y0 = add(s01, s23);
    y1 = add(d01, r23);
    y2 = sub(s01, s23);
    y3 = sub(d01, r23);
}

// y times the twiddle whose parts are wr and wi in every lane, as cmul256
// forms it.
template <bool Inverse>
inline V turnLanes(V y, V wr, V wi) noexcept {
    const V cross = mul(swapParts(y), wi);
    if constexpr (Inverse) return fmsubadd(y, wr, cross);
    else return fmaddsub(y, wr, cross);
}

template <bool Inverse>
void gatherWide(const double* src, double* dst, std::size_t m, std::size_t log2m, const std::uint16_t* bitReverse,
                const double* tw8) noexcept {
    const std::size_t quarter = m / 4;
    const std::size_t lane[4] = {0, m / 2, m / 4, 3 * m / 4};
    if (log2m % 2 == 0) {
        for (std::size_t f = 0; f < quarter; f += 4) {
            V y0, y1, y2, y3;
            radix4Lanes<Inverse>(load(src + 2 * bitReverse[f]), load(src + 2 * bitReverse[f + 1]),
                                 load(src + 2 * bitReverse[f + 2]), load(src + 2 * bitReverse[f + 3]), y0, y1, y2,
                                 y3);
            transposePoints(y0, y1, y2, y3);
            store(dst + 2 * (f + lane[0]), y0);
            store(dst + 2 * (f + lane[1]), y1);
            store(dst + 2 * (f + lane[2]), y2);
            store(dst + 2 * (f + lane[3]), y3);
        }
        return;
    }
    // exp(-2 pi i k / 8), k = 0..3, each part in every lane
    const V wr0 = broadcast(tw8[0]), wi0 = broadcast(tw8[1]);
    const V wr1 = broadcast(tw8[2]), wi1 = broadcast(tw8[3]);
    const V wr2 = broadcast(tw8[4]), wi2 = broadcast(tw8[5]);
    const V wr3 = broadcast(tw8[6]), wi3 = broadcast(tw8[7]);
    for (std::size_t f = 0; f < quarter; f += 8) {
        V y0, y1, y2, y3, y4, y5, y6, y7;
        radix4Lanes<Inverse>(load(src + 2 * bitReverse[f]), load(src + 2 * bitReverse[f + 1]),
                             load(src + 2 * bitReverse[f + 2]), load(src + 2 * bitReverse[f + 3]), y0, y1, y2, y3);
        radix4Lanes<Inverse>(load(src + 2 * bitReverse[f + 4]), load(src + 2 * bitReverse[f + 5]),
                             load(src + 2 * bitReverse[f + 6]), load(src + 2 * bitReverse[f + 7]), y4, y5, y6, y7);
        const V e0 = turnLanes<Inverse>(y4, wr0, wi0);
        const V e1 = turnLanes<Inverse>(y5, wr1, wi1);
        const V e2 = turnLanes<Inverse>(y6, wr2, wi2);
        const V e3 = turnLanes<Inverse>(y7, wr3, wi3);
        V z0 = add(y0, e0), z1 = add(y1, e1), z2 = add(y2, e2), z3 = add(y3, e3);
        V z4 = sub(y0, e0), z5 = sub(y1, e1), z6 = sub(y2, e2), z7 = sub(y3, e3);
        transposePoints(z0, z1, z2, z3);
        transposePoints(z4, z5, z6, z7);
        store(dst + 2 * (f + lane[0]), z0);
        store(dst + 2 * (f + lane[0]) + 8, z4);
        store(dst + 2 * (f + lane[1]), z1);
        store(dst + 2 * (f + lane[1]) + 8, z5);
        store(dst + 2 * (f + lane[2]), z2);
        store(dst + 2 * (f + lane[2]) + 8, z6);
        store(dst + 2 * (f + lane[3]), z3);
        store(dst + 2 * (f + lane[3]) + 8, z7);
    }
}
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

bool vectorKernelsAvailable() noexcept {
#if TAVRO_FFT_X86
    return kFeatures.avx2;
#else
    return false;
#endif
}

void complexTransform(double* data, std::size_t n, const double* twiddles, const std::uint16_t* bitReverse,
                      const std::uint16_t* swapPairs, std::uint32_t swapCount, const double* radix4Twiddles,
                      const Workspace& workspace, bool inverse) noexcept {
#if TAVRO_FFT_X86
    if (kFeatures.avx512) {
        if (inverse) avx512::complexTransform<true>(data, n, twiddles, bitReverse, swapPairs, swapCount, radix4Twiddles, workspace);
        else avx512::complexTransform<false>(data, n, twiddles, bitReverse, swapPairs, swapCount, radix4Twiddles, workspace);
        return;
    }
    if (kFeatures.avx2) {
        if (inverse) avx2::complexTransform<true>(data, n, twiddles, bitReverse, swapPairs, swapCount, radix4Twiddles, workspace);
        else avx2::complexTransform<false>(data, n, twiddles, bitReverse, swapPairs, swapCount, radix4Twiddles, workspace);
        return;
    }
#endif
    (void)swapPairs;
    (void)swapCount;
    (void)radix4Twiddles;
    (void)workspace;
    fft_reference::complexTransform(data, n, bitReverse, twiddles, inverse);
}

void realSplit(double* data, std::size_t n, const double* twiddles) noexcept {
#if TAVRO_FFT_X86
    if (kFeatures.avx512) {
        avx512::realSplit(data, n, twiddles);
        return;
    }
    if (kFeatures.avx2) {
        avx2::realSplit(data, n, twiddles);
        return;
    }
#endif
    fft_reference::realSplit(data, n, twiddles);
}

void realMerge(double* data, std::size_t n, const double* twiddles) noexcept {
#if TAVRO_FFT_X86
    if (kFeatures.avx512) {
        avx512::realMerge(data, n, twiddles);
        return;
    }
    if (kFeatures.avx2) {
        avx2::realMerge(data, n, twiddles);
        return;
    }
#endif
    fft_reference::realMerge(data, n, twiddles);
}

void realMergeScaled(double* data, std::size_t n, const double* twiddles, double scale) noexcept {
#if TAVRO_FFT_X86
    if (kFeatures.avx512) {
        avx512::realMergeScaled(data, n, twiddles, scale);
        return;
    }
    if (kFeatures.avx2) {
        avx2::realMergeScaled(data, n, twiddles, scale);
        return;
    }
#endif
    fft_reference::realMerge(data, n, twiddles);
    for (std::size_t i = 0; i < n; ++i) data[i] *= scale;
}

}  // namespace tavro::dsp::fft_detail
