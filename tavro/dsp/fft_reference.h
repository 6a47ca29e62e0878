#pragma once
// The plain radix-2 loops of the rack FFT, written exactly as the transform
// is defined (bit reversal, decimation in time with the strided twiddle
// table, split and merge passes). They are the reference the vector kernels
// are tested against and the path used where no vector unit is available.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tavro::dsp::fft_reference {

// In-place complex transform of the n/2 points of data; twiddles as filled
// by FftPlan::configure (entry k = exp(-2 pi i k / n)).
inline void complexTransform(double* data, std::size_t n, const std::uint16_t* bitReverse,
                             const double* twiddles, bool inverse) noexcept {
    const std::size_t m = n / 2;
    if (m < 2) return;
    for (std::size_t i = 1; i < m; ++i) {
        const std::size_t j = bitReverse[i];
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    const double sign = inverse ? -1.0 : 1.0;
    for (std::size_t span = 2; span <= m; span *= 2) {
        const std::size_t half = span / 2;
        const std::size_t stride = n / span;
        for (std::size_t f = 0; f < m; f += span) {
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = twiddles[2 * (j * stride)];
                const double wi = sign * twiddles[2 * (j * stride) + 1];
                double* a = data + 2 * (f + j);
                double* b = data + 2 * (f + j + half);
                const double tr = wr * b[0] - wi * b[1];
                const double ti = wr * b[1] + wi * b[0];
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] = a[0] + tr;
                a[1] = a[1] + ti;
            }
        }
    }
}

// Split pass: complexForward output to bins 1..n/2-1 (element 0 untouched).
inline void realSplit(double* data, std::size_t n, const double* twiddles) noexcept {
    if (n < 4) return;
    const std::size_t half = n / 2;
    for (std::size_t k = 1; k < n / 4; ++k) {
        double* a = data + 2 * k;
        double* b = data + 2 * (half - k);
        const double wr = twiddles[2 * k];
        const double wi = twiddles[2 * k + 1];
        const double e = (a[1] + b[1]) * 0.5;
        const double f = (a[0] - b[0]) * 0.5;
        const double c = (a[0] + b[0]) * 0.5;
        const double d = (a[1] - b[1]) * 0.5;
        const double g = wr * e + wi * f;
        const double h = wi * e - wr * f;
        a[0] = c + g;
        a[1] = d + h;
        b[0] = c - g;
        b[1] = h - d;
    }
    data[2 * (n / 4) + 1] = -data[2 * (n / 4) + 1];
}

// Merge pass: packed spectrum (elements 0 and 1 prepared) to the n/2-point
// spectrum that the inverse complex transform turns back into samples.
inline void realMerge(double* data, std::size_t n, const double* twiddles) noexcept {
    if (n < 4) return;
    const std::size_t half = n / 2;
    for (std::size_t k = 1; k < n / 4; ++k) {
        double* a = data + 2 * k;
        double* b = data + 2 * (half - k);
        const double wr = twiddles[2 * k];
        const double wi = twiddles[2 * k + 1];
        const double c = (a[0] + b[0]) * 0.5;
        const double d = (a[1] + b[1]) * 0.5;
        const double p = (a[0] - b[0]) * 0.5;
        const double q = (a[1] - b[1]) * 0.5;
        const double f = wi * p - wr * d;
        const double g = wr * p + wi * d;
        a[0] = c + f;
        a[1] = g + q;
        b[0] = c - f;
        b[1] = g - q;
    }
    data[2 * (n / 4) + 1] = -data[2 * (n / 4) + 1];
}

}  // namespace tavro::dsp::fft_reference
