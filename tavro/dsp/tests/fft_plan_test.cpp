#include "tavro/dsp/fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "feature_levels.h"
#include "tavro/dsp/fft_reference.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using Plan = FftPlan<8192>;

std::unique_ptr<Plan> makePlan(std::size_t n) {
    auto plan = std::make_unique<Plan>();
    EXPECT_TRUE(plan->configure(n));
    return plan;
}

// The packed spectrum by the defining sum, in long double.
std::vector<double> directSpectrum(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<double> out(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        long double re = 0;
        long double im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k * t % n) /
                                  static_cast<long double>(n);
            re += x[t] * std::cos(a);
            im += x[t] * std::sin(a);
        }
        if (k == 0) out[0] = static_cast<double>(re);
        else if (k == n / 2) out[1] = static_cast<double>(re);
        else {
            out[2 * k] = static_cast<double>(re);
            out[2 * k + 1] = static_cast<double>(im);
        }
    }
    return out;
}

std::vector<double> randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(rng);
    return x;
}

TEST(FftPlan, ConfigureRefusesBadSizesAndKeepsTables) {
    auto plan = std::make_unique<FftPlan<256>>();
    EXPECT_EQ(plan->size(), 0u);
    for (std::uint64_t bad : {0ull, 1ull, 3ull, 384ull, 512ull, 100ull}) EXPECT_FALSE(plan->configure(bad)) << bad;
    EXPECT_EQ(plan->size(), 0u);
    ASSERT_TRUE(plan->configure(64));
    EXPECT_EQ(plan->twiddles()[2 * 16], 0.0);
    EXPECT_EQ(plan->twiddles()[2 * 16 + 1], -1.0);
    EXPECT_FALSE(plan->configure(3));
    EXPECT_EQ(plan->size(), 64u);
    EXPECT_TRUE(plan->configure(64));
    EXPECT_EQ(plan->bitReverse()[1], 16);
    EXPECT_EQ(plan->bitReverse()[2], 8);
    EXPECT_EQ(plan->bitReverse()[31], 31);
}

TEST(FftPlan, UnconfiguredPlanLeavesDataAlone) {
    auto plan = std::make_unique<FftPlan<256>>();
    std::vector<double> x = randomSignal(16, 1);
    const auto before = x;
    plan->complexForward(x.data());
    plan->realForward(x.data());
    plan->complexInverse(x.data());
    plan->realInverse(x.data());
    plan->forwardReal(x.data());
    plan->inverseReal(x.data());
    EXPECT_EQ(x, before);
}

TEST(FftPlan, SmallestSizes) {
    auto plan = makePlan(2);
    std::vector<double> x{0.75, -0.25};
    plan->complexForward(x.data());
    plan->realForward(x.data());
    EXPECT_EQ(x, (std::vector<double>{0.75, -0.25}));
    plan->forwardReal(x.data());
    EXPECT_EQ(x, (std::vector<double>{0.5, 1.0}));

    ASSERT_TRUE(plan->configure(4));
    std::vector<double> y{1.0, 2.0, -3.0, 0.5};
    const auto expected = directSpectrum(y);
    plan->forwardReal(y.data());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(y[i], expected[i]) << i;
}

TEST(FftPlan, ImpulseAndCosineAtEverySize) {
    auto plan = std::make_unique<Plan>();
    for (std::size_t n = 2; n <= 8192; n *= 2) {
        ASSERT_TRUE(plan->configure(n));
        std::vector<double> x(n, 0.0);
        x[0] = 1.0;
        plan->forwardReal(x.data());
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_NEAR(x[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0, 1e-12) << "n " << n << " k " << k;
        if (n < 8) continue;
        const std::size_t k0 = n / 8 + 1;
        for (std::size_t t = 0; t < n; ++t)
            x[t] = std::cos(2.0 * std::numbers::pi * static_cast<double>(k0 * t) / static_cast<double>(n));
        plan->forwardReal(x.data());
        for (std::size_t i = 0; i < n; ++i) {
            const double expected = i == 2 * k0 ? static_cast<double>(n) / 2.0 : 0.0;
            EXPECT_NEAR(x[i], expected, 1e-9 * static_cast<double>(n)) << "n " << n << " i " << i;
        }
    }
}

TEST(FftPlan, ForwardMatchesDefinitionAndInverseRestores) {
    testing::forEachFeatureLevel([] {
    auto plan = std::make_unique<Plan>();
    for (std::size_t n = 2; n <= 8192; n *= 2) {
        ASSERT_TRUE(plan->configure(n));
        const auto input = randomSignal(n, static_cast<unsigned>(n));
        auto x = input;
        plan->forwardReal(x.data());
        if (n <= 512) {
            const auto expected = directSpectrum(input);
            for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-12 * static_cast<double>(n));
        }
        plan->inverseReal(x.data());
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(x[i] - input[i]));
        EXPECT_LT(worst, 1e-13 * std::log2(static_cast<double>(n)) + 1e-15) << "n " << n;
    }
    });
}

// The vector kernels against the plain loops, on unaligned buffers.
TEST(FftPlan, MatchesScalarReferenceOnUnalignedBuffers) {
    testing::forEachFeatureLevel([] {
    auto plan = std::make_unique<Plan>();
    for (std::size_t n = 4; n <= 8192; n *= 2) {
        ASSERT_TRUE(plan->configure(n));
        std::vector<double> storage(n + 1);
        double* fast = storage.data() + 1;  // 8-byte offset: never 16- or 32-byte aligned
        const auto input = randomSignal(n, 7u + static_cast<unsigned>(n));
        for (bool inverse : {false, true}) {
            std::copy(input.begin(), input.end(), fast);
            auto ref = input;
            if (inverse) {
                plan->realInverse(fast);
                plan->complexInverse(fast);
                fft_reference::realMerge(ref.data(), n, plan->twiddles());
                fft_reference::complexTransform(ref.data(), n, plan->bitReverse(), plan->twiddles(), true);
            } else {
                plan->complexForward(fast);
                plan->realForward(fast);
                fft_reference::complexTransform(ref.data(), n, plan->bitReverse(), plan->twiddles(), false);
                fft_reference::realSplit(ref.data(), n, plan->twiddles());
            }
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(fast[i], ref[i], 1e-12 * std::sqrt(static_cast<double>(n))) << "n " << n << " i " << i;
        }
    }
    });
}

// The whole recipes (forwardReal, inverseReal with its scaling folded into
// the merge), with and without the caller's scratch, against the plain
// reference loops, on buffers never aligned to 16 bytes, at every size and
// feature level.
TEST(FftPlan, RecipesMatchTheScalarReferenceWithAndWithoutScratch) {
    testing::forEachFeatureLevel([] {
    auto plan = std::make_unique<Plan>();
    auto scratch = std::make_unique<FftScratch8192>();
    for (std::size_t n = 4; n <= 8192; n *= 2) {
        ASSERT_TRUE(plan->configure(n));
        const auto input = randomSignal(n, 31u + static_cast<unsigned>(n));
        // reference recipe 1, then recipe 2 on the same spectrum
        auto spectrum = input;
        fft_reference::complexTransform(spectrum.data(), n, plan->bitReverse(), plan->twiddles(), false);
        fft_reference::realSplit(spectrum.data(), n, plan->twiddles());
        const double a = spectrum[0], b = spectrum[1];
        spectrum[0] = a + b;
        spectrum[1] = a - b;
        auto samples = spectrum;
        const double c = samples[0], d = samples[1];
        samples[0] = (c + d) * 0.5;
        samples[1] = (c - d) * 0.5;
        fft_reference::realMerge(samples.data(), n, plan->twiddles());
        fft_reference::complexTransform(samples.data(), n, plan->bitReverse(), plan->twiddles(), true);
        for (double& v : samples) v *= 2.0 / static_cast<double>(n);
        const double tolerance = 1e-12 * std::sqrt(static_cast<double>(n));
        for (bool withScratch : {false, true}) {
            std::vector<double> storage(n + 1);
            double* x = storage.data() + 1;  // 8-byte offset
            std::copy(input.begin(), input.end(), x);
            if (withScratch) plan->forwardReal(x, *scratch);
            else plan->forwardReal(x);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(x[i], spectrum[i], tolerance) << "forward n " << n << " scratch " << withScratch << " i " << i;
            std::copy(spectrum.begin(), spectrum.end(), x);
            if (withScratch) plan->inverseReal(x, *scratch);
            else plan->inverseReal(x);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(x[i], samples[i], tolerance) << "inverse n " << n << " scratch " << withScratch << " i " << i;
        }
    }
    });
}

// A transform through the caller's scratch and one in place give the same
// bits, at every size, on aligned and unaligned data; a scratch too small
// for the size falls back to the in-place path.
TEST(FftPlan, ScratchAndInPlaceTransformsAgreeExactly) {
    testing::forEachFeatureLevel([] {
    auto plan = std::make_unique<Plan>();
    auto scratch = std::make_unique<FftScratch8192>();
    auto small = std::make_unique<FftScratch256>();
    for (std::size_t n = 2; n <= 8192; n *= 2) {
        ASSERT_TRUE(plan->configure(n));
        for (std::size_t offset : {0u, 1u}) {
            std::vector<double> a(n + offset);
            std::vector<double> b(n + offset);
            std::vector<double> c(n + offset);
            const auto input = randomSignal(n, 21u + static_cast<unsigned>(n));
            std::copy(input.begin(), input.end(), a.begin() + static_cast<std::ptrdiff_t>(offset));
            b = a;
            c = a;
            plan->forwardReal(a.data() + offset);
            plan->forwardReal(b.data() + offset, *scratch);
            plan->forwardReal(c.data() + offset, *small);
            ASSERT_EQ(a, b) << "forward n " << n;
            ASSERT_EQ(a, c) << "forward, small scratch, n " << n;
            plan->inverseReal(a.data() + offset);
            plan->inverseReal(b.data() + offset, *scratch);
            ASSERT_EQ(a, b) << "inverse n " << n;
            plan->complexInverse(a.data() + offset);
            plan->complexInverse(b.data() + offset, *scratch);
            ASSERT_EQ(a, b) << "complex inverse n " << n;
        }
    }
    });
}

TEST(FftPlan, TransformsDoNotAllocate) {
    auto plan = makePlan(4096);
    auto scratch = std::make_unique<FftScratch4096>();
    std::vector<double> x = randomSignal(4096, 3);
    vask::testing::ScopedAllocationCounter counter;
    plan->forwardReal(x.data());
    plan->inverseReal(x.data());
    plan->forwardReal(x.data(), *scratch);
    plan->inverseReal(x.data(), *scratch);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FftPlan, SmallerCapacitiesFollowTheSameRule) {
    auto small = std::make_unique<FftPlan<256>>();
    auto large = makePlan(256);
    ASSERT_TRUE(small->configure(256));
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(small->twiddles()[i], large->twiddles()[i]);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(small->bitReverse()[i], large->bitReverse()[i]);
}

}  // namespace
}  // namespace tavro::dsp
