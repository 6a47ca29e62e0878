/*
 * Checks fftButterflies against fftButterfliesScalar and against a direct DFT. Tables builds the
 * twiddle and bit-reversal tables that both tests pass in. The butterflies are called over index
 * ranges of the total butterfly count, so one transform can be split into slices that run one
 * after another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "orblen/dsp/staged_fft.h"

namespace vask::orblen {
namespace {

struct Tables {
    int size, order;
    std::vector<Complex> twiddles;
    std::vector<unsigned> bitReverse;
    explicit Tables(int n) : size(n), order(0), twiddles(static_cast<std::size_t>(n / 2)), bitReverse(static_cast<std::size_t>(n)) {
        while ((1 << order) < n) ++order;
        for (int j = 0; j < n / 2; ++j)
            twiddles[j] = {static_cast<float>(std::cos(2 * M_PI * j / n)), static_cast<float>(-std::sin(2 * M_PI * j / n))};
        // The reverse of j is the reverse of j >> 1 shifted right, with j's low bit moved to the
        // top: for n = 8, 1 gives 4 and 3 gives 6.
        for (int j = 1; j < n; ++j) bitReverse[j] = (bitReverse[j >> 1] >> 1) | ((j & 1u) << (order - 1));
    }
};

std::vector<Complex> randomData(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<Complex> v(static_cast<std::size_t>(n));
    for (auto& c : v) c = {d(rng), d(rng)};
    return v;
}

TEST(StagedFft, VectorPathMatchesTheScalarReferenceOnOddSlices) {
    for (const int n : {256, 1024, 4096}) {
        const Tables t(n);
        // Butterflies in a whole transform, order times n/2: 8 * 128 = 1024 for n = 256.
        const long total = static_cast<long>(t.order) * n / 2;
        for (const bool inverse : {false, true}) {
            for (const int slices : {1, 3, 48, 97}) {
                auto a = randomData(n, 11u + static_cast<unsigned>(n));
                auto b = a;
                for (int s = 0; s < slices; ++s) {
                    // Slice bounds s*total/slices meet end to end and cover 0 to total, even when
                    // 97 does not divide total.
                    fftButterflies(a.data(), t.twiddles.data(), n, t.order, s * total / slices, (s + 1) * total / slices, inverse);
                    fftButterfliesScalar(b.data(), t.twiddles.data(), n, t.order, s * total / slices, (s + 1) * total / slices,
                                         inverse);
                }
                for (int i = 0; i < n; ++i) {
                    // Exact equality: the vector path must give the scalar path's bits, not just
                    // close values.
                    ASSERT_EQ(a[i].re, b[i].re) << n << " " << slices << " " << i;
                    ASSERT_EQ(a[i].im, b[i].im) << n << " " << slices << " " << i;
                }
            }
        }
    }
}

TEST(StagedFft, IsTheDiscreteFourierTransform) {
    const int n = 256;
    const Tables t(n);
    const auto input = randomData(n, 5);
    std::vector<Complex> x(static_cast<std::size_t>(n));
    // Input is stored in bit-reversed order, because the result is compared in natural order
    // against the DFT below.
    for (int j = 0; j < n; ++j) x[t.bitReverse[j]] = input[j];
    fftButterflies(x.data(), t.twiddles.data(), n, t.order, 0, static_cast<long>(t.order) * n / 2, false);
    for (int k = 0; k < n; k += 17) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = -2 * M_PI * j * k / n;
            re += input[j].re * std::cos(a) - input[j].im * std::sin(a);
            im += input[j].re * std::sin(a) + input[j].im * std::cos(a);
        }
        EXPECT_NEAR(x[k].re, re, 1e-3) << k;
        EXPECT_NEAR(x[k].im, im, 1e-3) << k;
    }
}

}  // namespace
}  // namespace vask::orblen
