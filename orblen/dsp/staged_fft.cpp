#include "orblen/dsp/staged_fft.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vask::orblen {

void fftButterflies(Complex* x, const Complex* tw, int size, int /*order*/, long from, long to, bool inverse) {
    // Butterflies are numbered in stage order (stage s = i / (N/2),
    // j = i mod (N/2)); this slice runs its share of them in order, a
    // stage at a time so the per-stage values are computed once.
    const int half = size / 2;
    long i = from;
    const float sign = inverse ? -1.0f : 1.0f;
    while (i < to) {
        const int s = static_cast<int>(i / half);
        const long stageEnd = std::min(to, static_cast<long>(s + 1) * half);
        const int span = 1 << s;
        const int stride = size >> (s + 1);
        int j = static_cast<int>(i - static_cast<long>(s) * half);
        auto butterfly = [&](int jj) {
            const int k = jj & (span - 1);
            const Complex w = tw[stride * k];
            const float wi = sign * w.im;
            const int top = 2 * jj - k;
            Complex& a = x[top];
            Complex& b = x[top + span];
            const float tr = w.re * b.re - wi * b.im;
            const float ti = w.re * b.im + wi * b.re;
            b.re = a.re - tr;
            b.im = a.im - ti;
            a.re += tr;
            a.im += ti;
        };
#if defined(__SSE2__)
        if (span >= 2) {
            // Two neighbouring butterflies of one group at a time: their
            // inputs are adjacent, the arithmetic is the scalar one.
            if ((j & 1) != 0 && i < stageEnd) {
                butterfly(j);
                ++i;
                ++j;
            }
            const __m128 signs = _mm_set_ps(sign, -sign, sign, -sign);
            for (; i + 1 < stageEnd; i += 2, j += 2) {
                const int k = j & (span - 1);
                const int top = 2 * j - k;
                float* pa = &x[top].re;
                float* pb = &x[top + span].re;
                const __m128 w = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&tw[stride * k]))),
                                              reinterpret_cast<const __m64*>(&tw[stride * (k + 1)]));
                const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
                const __m128 wim = _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)), signs);
                const __m128 a = _mm_loadu_ps(pa);
                const __m128 b = _mm_loadu_ps(pb);
                const __m128 bswap = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 t = _mm_add_ps(_mm_mul_ps(b, wr), _mm_mul_ps(bswap, wim));
                _mm_storeu_ps(pb, _mm_sub_ps(a, t));
                _mm_storeu_ps(pa, _mm_add_ps(a, t));
            }
        }
#endif
        for (; i < stageEnd; ++i, ++j) butterfly(j);
    }
}

void fftButterfliesScalar(Complex* x, const Complex* tw, int size, int order, long from, long to, bool inverse) {
    const int half = size / 2;
    for (long i = from; i < to; ++i) {
        const int s = static_cast<int>(i >> (order - 1));
        const int j = static_cast<int>(i & (half - 1));
        const int span = 1 << s;
        const int k = j & (span - 1);
        Complex w = tw[(size >> (s + 1)) * k];
        if (inverse) w.im = -w.im;
        const int top = 2 * j - k;
        const int bottom = top + span;
        const Complex b = x[bottom];
        const Complex t{w.re * b.re - w.im * b.im, w.re * b.im + w.im * b.re};
        const Complex a = x[top];
        x[bottom] = {a.re - t.re, a.im - t.im};
        x[top] = {a.re + t.re, a.im + t.im};
    }
}

}  // namespace vask::orblen
