#include "tavro/dsp/noise_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "feature_levels.h"
#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using detail::NoiseReduction;

ParameterValues valuesOf(double amountPercent, double limitDb) {
    ParameterValues v = params::defaultValues();
    testing::setPlain(v, noise_ids::kAmount, amountPercent);
    testing::setPlain(v, noise_ids::kLimit, limitDb);
    return v;
}

int rampOf(double rate) { return static_cast<int>(std::lround(rate * 0.005)); }

std::unique_ptr<NoiseReduction> preparedReduction(const ParameterValues& v, double rate, int channels,
                                         const NoiseProfile* profile = nullptr) {
    auto nr = std::make_unique<NoiseReduction>();
    RackStageSettings s;
    s.noiseProfile = profile;
    EXPECT_TRUE(nr->prepare(v, rate, channels, rampOf(rate), s));
    return nr;
}

std::vector<double> reductionNoise(std::size_t n, unsigned seed, double amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// A profile whose every bin holds `level`.
NoiseProfile flatProfile(double rate, int channels, double level) {
    NoiseProfile p;
    p.sampleRate = rate;
    p.fftSize = noiseFftSize(rate);
    p.hop = p.fftSize / 4;
    p.binCount = p.fftSize / 2 + 1;
    p.channels = static_cast<std::uint16_t>(channels);
    for (std::uint32_t k = 0; k < p.binCount; ++k) p.levels[k] = level;
    return p;
}

double rms(const std::vector<double>& x, std::size_t from) {
    double s = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(x.size() - from));
}

TEST(NoiseReduction, WithoutAProfileTheOutputIsTheInputDelayedByTheFftSize) {
    const struct {
        double rate;
        int channels;
    } cases[] = {{8000.0, 1}, {44100.0, 2}, {48000.0, 2}, {96000.0, 1}, {192000.0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto nr = preparedReduction(valuesOf(100.0, 18.0), c.rate, c.channels);
        const std::size_t n = nr->fftSize();
        EXPECT_EQ(n, noiseFftSize(c.rate));
        EXPECT_EQ(nr->latency(), n);
        const auto l = reductionNoise(3 * n + 17, 1, 0.5);
        const auto r = reductionNoise(3 * n + 17, 2, 0.5);
        for (std::size_t i = 0; i < l.size(); ++i) {
            StereoFrame tap{9.0, 9.0};
            const StereoFrame out = nr->process({l[i], r[i]}, &tap);
            const double el = i < n ? 0.0 : l[i - n];
            const double er = i < n ? 0.0 : r[i - n];
            ASSERT_EQ(out.left, el) << i;
            ASSERT_EQ(out.right, er) << i;
            ASSERT_EQ(tap.left, el) << i;
        }
    }
}

TEST(NoiseReduction, PrepareRefusesAndChangesNothing) {
    NoiseReduction nr;
    RackStageSettings s;
    EXPECT_FALSE(nr.prepare(valuesOf(100, 18), 7999.0, 2, 40, s));
    EXPECT_FALSE(nr.prepare(valuesOf(100, 18), 48000.0, 3, 240, s));
    EXPECT_FALSE(nr.prepare(valuesOf(100, 18), 48000.0, 2, -1, s));
    NoiseProfile bad = flatProfile(48000.0, 2, 1e-6);
    bad.hop = 100;
    s.noiseProfile = &bad;
    EXPECT_FALSE(nr.prepare(valuesOf(100, 18), 48000.0, 2, 240, s));
    const double invalid[] = {-1e-6, std::nan(""), std::numeric_limits<double>::infinity(), 1e80, 0.0};
    for (const double level : invalid) {
        bad = flatProfile(48000.0, 2, level);
        EXPECT_TRUE(bad.isConsistent());
        EXPECT_FALSE(bad.levelsValid()) << level;
        EXPECT_FALSE(nr.prepare(valuesOf(100, 18), 48000.0, 2, 240, s)) << level;
    }
    EXPECT_FALSE(nr.prepared());
    EXPECT_EQ(nr.fftSize(), 0u);
    const StereoFrame out = nr.process({0.25, -0.5});  // never prepared: unchanged
    EXPECT_EQ(out.left, 0.25);
    EXPECT_EQ(out.right, -0.5);
    EXPECT_FALSE(nr.startCapture());
}

TEST(NoiseReduction, ProfileOfAnotherRateIsIgnored) {
    const NoiseProfile at48 = flatProfile(48000.0, 2, 1e-3);
    auto nr = preparedReduction(valuesOf(100, 18), 44100.0, 2, &at48);  // both N = 1024
    EXPECT_EQ(nr->fftSize(), 1024u);
    EXPECT_FALSE(nr->profileLoaded());
    auto mono = preparedReduction(valuesOf(100, 18), 48000.0, 1, &at48);  // another channel count
    EXPECT_FALSE(mono->profileLoaded());
    auto same = preparedReduction(valuesOf(100, 18), 48000.0, 2, &at48);
    EXPECT_TRUE(same->profileLoaded());
    EXPECT_EQ(same->appliedTarget(), 1.0f);
}

// A constant input gives the same power P_k in every frame. With a profile of
// P_k / ratio in every bin, every bin's gain settles on
// max(limit gain, 1 - 2.65 / ratio), so the output settles on
// dry x (1 + (gain - 1) x amount).
TEST(NoiseReduction, SettlesOnTheSubtractionLaw) {
    testing::forEachFeatureLevel([] {
    const struct {
        double ratio;
        double limitDb;
        double amountPercent;
    } cases[] = {{5.3, 48.0, 100.0}, {10.0, 48.0, 100.0}, {2.65, 18.0, 100.0},
                 {1.0, 12.0, 50.0},  {5.3, 3.0, 100.0},   {100.0, 48.0, 25.0}};
    constexpr double rate = 48000.0;
    constexpr double level = 0.3;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.limitDb << " " << c.amountPercent);
        // P_k of the windowed constant, as the reducer computes it.
        const std::uint32_t n = noiseFftSize(rate);
        auto plan = std::make_unique<FftPlan4096>();
        ASSERT_TRUE(plan->configure(n));
        std::vector<double> x(n);
        for (std::uint32_t j = 0; j < n; ++j)
            x[j] = level * std::sin((static_cast<double>(j) + 0.5) * std::numbers::pi / static_cast<double>(n));
        plan->forwardReal(x.data());
        NoiseProfile p = flatProfile(rate, 1, 0.0);
        for (std::uint32_t k = 0; k <= n / 2; ++k) {
            const double power = k == 0 ? x[0] * x[0]
                                 : k == n / 2 ? x[1] * x[1]
                                              : x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
            p.levels[k] = power / c.ratio;
        }
        auto nr = preparedReduction(valuesOf(c.amountPercent, c.limitDb), rate, 1, &p);
        ASSERT_TRUE(nr->profileLoaded());
        StereoFrame out;
        for (int i = 0; i < 96000; ++i) out = nr->process({level, 0.0});
        const double limitGain = std::pow(10.0, -c.limitDb / 20.0);
        const double gain = std::max(limitGain, 1.0 - 2.65 / c.ratio);
        EXPECT_NEAR(out.left, level * (1.0 + (gain - 1.0) * c.amountPercent / 100.0), 1e-9);
    }
    });
}

TEST(NoiseReduction, LimitZeroLeavesTheDelayedDrySignal) {
    const NoiseProfile loud = flatProfile(48000.0, 2, 1e6);
    auto nr = preparedReduction(valuesOf(100, 0), 48000.0, 2, &loud);
    EXPECT_TRUE(nr->profileLoaded());
    EXPECT_EQ(nr->limitGain(), 1.0);
    EXPECT_EQ(nr->appliedTarget(), 0.0f);
    const auto l = reductionNoise(6000, 3, 0.5);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoFrame out = nr->process({l[i], -l[i]});
        ASSERT_EQ(out.left, i < 1024 ? 0.0 : l[i - 1024]);
        ASSERT_EQ(out.right, i < 1024 ? 0.0 : -l[i - 1024]);
    }
}

TEST(NoiseReduction, FirstFftSizeAfterResetIsDryEvenWithAProfile) {
    const NoiseProfile loud = flatProfile(48000.0, 2, 1e6);
    auto nr = preparedReduction(valuesOf(100, 18), 48000.0, 2, &loud);
    const auto l = reductionNoise(4096, 4, 0.5);
    for (double s : l) nr->process({s, s});
    EXPECT_TRUE(nr->reducing());
    nr->reset();
    EXPECT_FALSE(nr->reducing());
    // The overlap-add holds partial frames by now, yet the output is the
    // delayed dry signal (silence while the line refills) for N frames.
    for (std::size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(nr->process({l[i], l[i]}).left, 0.0) << i;
        ASSERT_EQ(nr->reducing(), i == 1023);
    }
    EXPECT_NE(nr->process({l[1024], l[1024]}).left, l[0]);
}

TEST(NoiseReductionCapture, LearnsAProfileThatThenReducesTheNoise) {
    constexpr double rate = 48000.0;
    auto learner = preparedReduction(valuesOf(100, 18), rate, 2);
    EXPECT_TRUE(learner->startCapture());
    EXPECT_FALSE(learner->startCapture());
    NoiseProfile p;
    EXPECT_FALSE(learner->captureProfile(p));  // nothing captured yet
    const auto hiss = reductionNoise(48000, 5, 0.05);
    for (double s : hiss) learner->process({s, s});
    EXPECT_GT(learner->capturedFrames(), 7u);
    ASSERT_TRUE(learner->captureProfile(p));
    EXPECT_TRUE(p.isConsistent());
    EXPECT_TRUE(p.levelsValid());
    EXPECT_EQ(p.fftSize, 1024u);
    EXPECT_EQ(p.channels, 2);
    // White noise of amplitude a: mean power per bin = N a^2/3 x mean(w^2) = N a^2 / 6.
    double mean = 0.0;
    for (std::uint32_t k = 1; k < p.binCount - 1; ++k) mean += p.levels[k];
    mean /= static_cast<double>(p.binCount - 2);
    EXPECT_NEAR(mean, 1024.0 * 0.05 * 0.05 / 6.0, 0.03 * 1024.0 * 0.05 * 0.05 / 6.0);
    learner->endCapture();
    EXPECT_FALSE(learner->capturing());
    EXPECT_EQ(learner->appliedTarget(), 0.0f);  // no profile loaded in the learner itself

    auto reducer = preparedReduction(valuesOf(100, 18), rate, 2, &p);
    const auto more = reductionNoise(96000, 6, 0.05);
    std::vector<double> out(more.size());
    for (std::size_t i = 0; i < more.size(); ++i) out[i] = reducer->process({more[i], more[i]}).left;
    const double reductionDb = 20.0 * std::log10(rms(out, 48000) / rms(more, 48000));
    EXPECT_LT(reductionDb, -12.0);
    EXPECT_GT(reductionDb, -18.5);  // never more than the limit
}

TEST(NoiseReductionCapture, CaptureRampsTheReductionOutAndEndingBringsItBack) {
    const NoiseProfile loud = flatProfile(48000.0, 2, 1e6);
    auto nr = preparedReduction(valuesOf(80, 18), 48000.0, 2, &loud);
    EXPECT_FLOAT_EQ(nr->appliedTarget(), 0.8f);
    ASSERT_TRUE(nr->startCapture());
    EXPECT_EQ(nr->appliedTarget(), 0.0f);
    for (int i = 0; i < 240; ++i) nr->process({0.1, 0.1});
    EXPECT_EQ(nr->appliedAmount(), 0.0f);
    nr->endCapture();
    EXPECT_FLOAT_EQ(nr->appliedTarget(), 0.8f);
    for (int i = 0; i < 240; ++i) nr->process({0.1, 0.1});
    EXPECT_FLOAT_EQ(nr->appliedAmount(), 0.8f);
    // A parameter change: new amount, ramped; a new limit.
    ASSERT_TRUE(nr->setParameters(valuesOf(40, 24)));
    EXPECT_FLOAT_EQ(nr->appliedTarget(), 0.4f);
    EXPECT_DOUBLE_EQ(nr->limitGain(), std::pow(10.0, -24.0 / 20.0));
    ASSERT_TRUE(nr->setParameters(valuesOf(40, 0)));  // limit 0 dB: nothing to apply
    EXPECT_EQ(nr->limitGain(), 1.0);
    EXPECT_EQ(nr->appliedTarget(), 0.0f);
}

TEST(NoiseReduction, MonoKeepsTheRightSampleDryAndNothingAllocates) {
    const NoiseProfile loud = flatProfile(48000.0, 1, 1e6);
    auto nr = preparedReduction(valuesOf(100, 18), 48000.0, 1, &loud);
    const auto l = reductionNoise(8192, 7, 0.5);
    vask::testing::ScopedAllocationCounter counter;
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoFrame out = nr->process({l[i], 0.25 + static_cast<double>(i)});
        if (i >= 1024) {
            ASSERT_EQ(out.right, 0.25 + static_cast<double>(i - 1024));
        }
    }
    nr->setParameters(valuesOf(50, 24));
    nr->startCapture();
    for (double s : l) nr->process({s, s});
    NoiseProfile p;
    nr->captureProfile(p);
    nr->endCapture();
    nr->reset();
    EXPECT_EQ(counter.count(), 0u);
}

TEST(NoiseReduction, NonFiniteInputNeverReachesTheSpectra) {
    const NoiseProfile loud = flatProfile(48000.0, 2, 1e6);
    auto nr = preparedReduction(valuesOf(100, 18), 48000.0, 2, &loud);
    auto l = reductionNoise(8192, 8, 0.5);
    l[3000] = std::nan("");
    l[3001] = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoFrame out = nr->process({l[i], l[i]});
        ASSERT_TRUE(std::isfinite(out.left)) << i;  // the reducing path limits the dry sample too
    }
}

}  // namespace
}  // namespace tavro::dsp
