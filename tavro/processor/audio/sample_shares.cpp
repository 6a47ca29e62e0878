// The samples' gain-block shares: the plain loops and the AVX-512 kernel
// (the same products, each rounded once).
#include "tavro/processor/audio/sample_shares.h"

#include <algorithm>
#include <cmath>

#include "tavro/dsp/cpu_features.h"

namespace tavro::vst3 {

// For each sample k, splits the interleaved pair (left at 2k, right at 2k+1) by its weight w into
// a (1 - w) share and a w share per channel. It also records the larger absolute channel value.
void sampleSharesReference(const double* pairs, const double* weights, int count,
                           const SampleShareTargets& to) noexcept {
    for (int k = 0; k < count; ++k) {
        const double xL = pairs[2 * k], xR = pairs[2 * k + 1];
        const double w = weights[k];
        // For example, w = 0.25 and xL = 2 give aL = 1.5 and bL = 0.5. Each share is one product,
        // rounded once.
        const double aL = (1.0 - w) * xL, bL = w * xL, aR = (1.0 - w) * xR, bR = w * xR;
        const double magnitude = std::max(std::fabs(xL), std::fabs(xR));
        // Each value is written at k and again at k + to.copy; a copy offset of zero writes the
        // same slot twice.
        for (const int at : {k, k + to.copy}) {
            to.firstL[at] = aL;
            to.secondL[at] = bL;
            to.firstR[at] = aR;
            to.secondR[at] = bR;
            to.magnitude[at] = magnitude;
        }
        // The float outputs are written only when first is set; the right channel sits
        // channelStride floats after the left in both first and second.
        if (to.first != nullptr) {
            to.first[k] = static_cast<float>(aL);
            to.first[to.channelStride + k] = static_cast<float>(aR);
            to.second[k] = static_cast<float>(bL);
            to.second[to.channelStride + k] = static_cast<float>(bR);
        }
    }
}

// Both kernels share one signature, so callers can keep the returned pointer and call it per
// block.
SampleShareKernel selectSampleShareKernel() noexcept {
    return tavro::dsp::cpuFeatures().avx512 ? &sample_share_kernels::avx512 : &sampleSharesReference;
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

namespace tavro::vst3::sample_share_kernels {

void avx512(const double* pairs, const double* weights, int count, const SampleShareTargets& to) noexcept {
    // eight samples a step, the last step masked to the samples left
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    // With permutex2var, indices 0-7 take lanes of p0 and 8-15 take lanes of p1, so even gathers
    // the eight left samples and odd the eight right ones.
    const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    // ANDing with this clears the sign bit, which gives the absolute value without a branch.
    const __m512i magnitudeBits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF);
    for (int k = 0; k < count; k += 8) {
        const int left = count - k;
        // Worked masks: left = 3 gives m = 0x07, low = 0x3F (six doubles) and high = 0; left = 6
        // gives m = 0x3F, low = 0xFF and high = 0x0F, covering twelve doubles.
        const __mmask8 m = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1u);
        const __mmask8 low = static_cast<__mmask8>(left >= 4 ? 0xFF : (1u << (2 * left)) - 1u);
        const __mmask8 high = static_cast<__mmask8>(left >= 8 ? 0xFF : (left <= 4 ? 0u : (1u << (2 * left - 8)) - 1u));
        // Masked-off lanes are neither read nor kept; they load as zero.
        const __m512d p0 = _mm512_maskz_loadu_pd(low, pairs + 2 * k), p1 = _mm512_maskz_loadu_pd(high, pairs + 2 * k + 8);
        const __m512d xL = _mm512_permutex2var_pd(p0, even, p1), xR = _mm512_permutex2var_pd(p0, odd, p1);
        const __m512d w = _mm512_maskz_loadu_pd(m, weights + k);
        const __m512d rest = _mm512_sub_pd(_mm512_set1_pd(1.0), w);
        const __m512d aL = _mm512_mul_pd(rest, xL), bL = _mm512_mul_pd(w, xL);
        const __m512d aR = _mm512_mul_pd(rest, xR), bR = _mm512_mul_pd(w, xR);
        // (magnitudes are never NaN here: the larger, or either when equal)
        const __m512d mL = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(xL), magnitudeBits));
        const __m512d mR = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(xR), magnitudeBits));
        const __m512d magnitude = _mm512_maskz_max_pd(0xFF, mL, mR);
        // The masked stores write only the m lanes, so the last short step stops at count.
        for (const int at : {k, k + to.copy}) {
            _mm512_mask_storeu_pd(to.firstL + at, m, aL);
            _mm512_mask_storeu_pd(to.secondL + at, m, bL);
            _mm512_mask_storeu_pd(to.firstR + at, m, aR);
            _mm512_mask_storeu_pd(to.secondR + at, m, bR);
            _mm512_mask_storeu_pd(to.magnitude + at, m, magnitude);
        }
        if (to.first != nullptr) {
            typedef float Floats8 __attribute__((vector_size(32)));
            const auto store = [m](float* at, __m512d v) {
                // The eight doubles narrow to eight floats, which fill only 256 bits.
                const Floats8 narrow = static_cast<Floats8>(_mm512_maskz_cvtpd_ps(0xFF, v));
                // The eight floats are duplicated to fill a 512-bit register; the 8-bit mask m
                // then stores only lanes 0-7.
                const __m512 wide =
                    __builtin_shufflevector(narrow, narrow, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
                _mm512_mask_storeu_ps(at, m, wide);
            };
            store(to.first + k, aL);
            store(to.first + to.channelStride + k, aR);
            store(to.second + k, bL);
            store(to.second + to.channelStride + k, bR);
        }
    }
}

}  // namespace tavro::vst3::sample_share_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3::sample_share_kernels {
// Without x86-64 this entry runs the plain loop, so it has the same name and gives the same
// results.
void avx512(const double* pairs, const double* weights, int count, const SampleShareTargets& to) noexcept {
    sampleSharesReference(pairs, weights, count, to);
}
}  // namespace tavro::vst3::sample_share_kernels

#endif
