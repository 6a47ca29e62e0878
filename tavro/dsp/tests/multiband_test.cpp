#include "tavro/dsp/multiband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "feature_levels.h"
#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using detail::Multiband;
constexpr std::size_t kLatency = Multiband::kLatency;

std::vector<double> noise(std::size_t n, unsigned seed, double amplitude = 0.5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// Every set Off: nothing acts.
MultibandSettings allOff() {
    MultibandSettings s;
    for (auto& b : s.bands) b.below.mode = b.above.mode = 0;
    return s;
}

// Every ratio 1 (the defaults' modes stay "Compress"): nothing acts either.
MultibandSettings neutral() {
    MultibandSettings s;
    for (auto& b : s.bands) b.below.ratio = b.above.ratio = 1.0;
    return s;
}

std::unique_ptr<Multiband> preparedMultiband(const MultibandSettings& s, int channels = 2, double rate = 48000.0) {
    auto m = std::make_unique<Multiband>();
    EXPECT_TRUE(m->prepare(rate, channels, static_cast<int>(std::lround(rate * 0.005)), s));
    return m;
}

struct Channels {
    std::vector<double> left;
    std::vector<double> right;
};

Channels run(Multiband& m, const std::vector<double>& l, const std::vector<double>& r) {
    Channels out{l, r};
    for (std::size_t i = 0; i < l.size(); ++i) m.process(out.left[i], out.right[i]);
    return out;
}

// The input delayed by exactly the latency, silence before.
void expectDelayedExactly(const Channels& out, const std::vector<double>& l, const std::vector<double>& r,
                          bool checkRight = true) {
    for (std::size_t i = 0; i < l.size(); ++i) {
        const double el = i < kLatency ? 0.0 : l[i - kLatency];
        const double er = i < kLatency ? 0.0 : r[i - kLatency];
        ASSERT_EQ(out.left[i], el) << i;
        if (checkRight) {
            ASSERT_EQ(out.right[i], er) << i;
        }
    }
}

TEST(Multiband, NothingActingGivesTheInputDelayedExactly) {
    MultibandSettings amountZero;  // the defaults act once ratios differ from 1
    for (auto& b : amountZero.bands) b.below.ratio = b.above.ratio = 4.0;
    amountZero.amount = 0.0;
    MultibandSettings noRoom;  // every set acts, but in a direction without room
    for (auto& b : noRoom.bands) {
        b.below = {-44.0, 4.0, 1};  // Compress below lifts: max lift 0
        b.above = {-18.0, 4.0, 1};  // Compress above cuts: max cut 0
    }
    noRoom.maxLiftDb = 0.0;
    noRoom.maxCutDb = 0.0;
    const struct {
        const char* name;
        MultibandSettings settings;
        double rate;
        int channels;
    } cases[] = {{"all off", allOff(), 48000.0, 2},      {"amount 0", amountZero, 44100.0, 2},
                 {"ratios 1", neutral(), 96000.0, 1},    {"all off mono", allOff(), 8000.0, 1},
                 {"no room to lift or cut", noRoom, 48000.0, 2}};
    const auto l = noise(3 * kLatency, 1);
    const auto r = noise(3 * kLatency, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = preparedMultiband(c.settings, c.channels, c.rate);
        expectDelayedExactly(run(*m, l, r), l, r);
        EXPECT_TRUE(m->idle());
    }
}

TEST(Multiband, PrepareAndSettingsRefuseOutOfRange) {
    Multiband m;
    double l = 0.25;
    double r = -0.5;
    m.process(l, r);  // before prepare: unchanged
    EXPECT_EQ(l, 0.25);
    EXPECT_EQ(r, -0.5);
    EXPECT_FALSE(m.setSettings(MultibandSettings{}));
    EXPECT_FALSE(m.prepare(7999.0, 2, 10, MultibandSettings{}));
    EXPECT_FALSE(m.prepare(384001.0, 2, 10, MultibandSettings{}));
    EXPECT_FALSE(m.prepare(48000.0, 3, 10, MultibandSettings{}));
    EXPECT_FALSE(m.prepare(48000.0, 2, -1, MultibandSettings{}));
    MultibandSettings bad;
    bad.bands[1].above.mode = -1;
    EXPECT_FALSE(bad.isValid());
    bad = {};
    bad.maxCutDb = 48.5;
    EXPECT_FALSE(bad.isValid());
    bad = {};
    bad.amount = std::nan("");
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(m.prepare(48000.0, 2, 10, bad));
    EXPECT_FALSE(m.prepared());
    ASSERT_TRUE(m.prepare(384000.0, 2, 10, MultibandSettings{}));
    ASSERT_TRUE(m.prepare(8000.0, 1, 10, MultibandSettings{}));
    ASSERT_TRUE(m.prepare(48000.0, 2, 10, MultibandSettings{}));
    EXPECT_FALSE(m.setSettings(bad));
    EXPECT_EQ(m.settings().amount, 1.0);
}

TEST(Multiband, ReadsItsSettingsFromTheValues) {
    const MultibandSettings d = readMultibandSettings(params::defaultValues());
    EXPECT_EQ(d.amount, 1.0);
    EXPECT_EQ(d.attackMs, 8.0);
    EXPECT_EQ(d.releaseMs, 100.0);
    EXPECT_EQ(d.maxLiftDb, 18.0);
    EXPECT_EQ(d.maxCutDb, 36.0);
    for (const auto& b : d.bands) {
        EXPECT_EQ(b.below, (MultibandThresholdSet{-44.0, 1.0, 1}));
        EXPECT_EQ(b.above, (MultibandThresholdSet{-18.0, 1.0, 1}));
    }
    ParameterValues v = params::defaultValues();
    testing::setPlain(v, 889, -30.0);  // Mid Below Threshold
    testing::setPlain(v, 899, 2.0);    // High Above Mode: Expand
    testing::setPlain(v, 901, 6.0);    // High Above Ratio
    testing::setPlain(v, multiband_ids::kAmount, 25.0);
    const MultibandSettings s = readMultibandSettings(v);
    EXPECT_EQ(s.bands[1].below.thresholdDb, -30.0);
    EXPECT_EQ(s.bands[2].above.mode, 2);
    EXPECT_EQ(s.bands[2].above.ratio, 6.0);
    EXPECT_EQ(s.amount, 0.25);
}

// The three band signals add up to the delayed input, and each crossover is
// a low-pass at half amplitude at its cut-off.
TEST(Multiband, SplitSumsFlatAndCrossesOverAtItsFrequencies) {
    testing::forEachFeatureLevel([] {
    MultibandSettings s;
    for (auto& b : s.bands) b.above.ratio = 2.0;  // active bands, so the split runs
    auto m = preparedMultiband(s);
    const auto l = noise(6 * kLatency, 3);
    const auto r = noise(6 * kLatency, 4);
    for (std::size_t i = 0; i < l.size(); ++i) {
        double a = l[i];
        double b = r[i];
        m->process(a, b);
        if (i < 2 * kLatency) continue;
        const StereoFrame* bands = m->lastBands();
        const double sumL = bands[0].left + bands[1].left + bands[2].left;
        const double sumR = bands[0].right + bands[1].right + bands[2].right;
        ASSERT_NEAR(sumL, l[i - kLatency], 1e-15) << i;
        ASSERT_NEAR(sumR, r[i - kLatency], 1e-15) << i;
    }
    });

    // Sine amplitude of each band after settling, relative to the input.
    const struct {
        double hz;
        double low;
        double mid;
        double high;
        double tolerance;
    } cases[] = {
        {40.0, 1.0, 0.0, 0.0, 1e-3},     {220.0, 0.5, 0.5, 0.0, 5e-3},   {1000.0, 0.0, 1.0, 0.0, 1e-3},
        {2600.0, 0.0, 0.5, 0.5, 5e-3},   {12000.0, 0.0, 0.0, 1.0, 1e-3},
    };
    MultibandSettings s;
    for (auto& b : s.bands) b.above.ratio = 2.0;
    s.maxCutDb = 1e-9;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        auto m = preparedMultiband(s, 1);
        double peak[3] = {0.0, 0.0, 0.0};
        const std::size_t n = 4 * kLatency + 4800;
        for (std::size_t i = 0; i < n; ++i) {
            double a = std::sin(2.0 * std::numbers::pi * c.hz * static_cast<double>(i) / 48000.0);
            double b = 0.0;
            m->process(a, b);
            if (i < 4 * kLatency) continue;
            for (int k = 0; k < 3; ++k) peak[k] = std::fmax(peak[k], std::fabs(m->lastBands()[k].left));
        }
        EXPECT_NEAR(peak[0], c.low, c.tolerance);
        EXPECT_NEAR(peak[1], c.mid, c.tolerance);
        EXPECT_NEAR(peak[2], c.high, c.tolerance);
    }
}

// Every instruction set gives the same samples up to the FFT paths' rounding.
TEST(Multiband, EveryInstructionSetGivesTheSameSamples) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-30.0, 4.0, 1};
    const auto l = noise(3 * kLatency, 12);
    const auto r = noise(3 * kLatency, 13);
    std::vector<std::vector<double>> outputs;
    testing::forEachFeatureLevel([&] {
        auto m = preparedMultiband(s);
        const Channels out = run(*m, l, r);
        outputs.push_back(out.left);
        outputs.push_back(out.right);
    });
    for (std::size_t i = 2; i < outputs.size(); ++i)
        for (std::size_t k = 0; k < outputs[i].size(); ++k) ASSERT_NEAR(outputs[i][k], outputs[i % 2][k], 1e-13) << i;
}

TEST(Multiband, ActiveBandsAtUnityGainGiveTheDelayedInput) {
    // Every band active, but no band ever exceeds its upper threshold.
    MultibandSettings s;
    for (auto& b : s.bands) {
        b.below = {-80.0, 4.0, 0};
        b.above = {0.0, 4.0, 1};
    }
    auto m = preparedMultiband(s);
    const auto l = noise(3 * kLatency, 5, 0.1);
    const auto r = noise(3 * kLatency, 6, 0.1);
    const Channels out = run(*m, l, r);
    EXPECT_FALSE(m->idle());
    expectDelayedExactly(out, l, r);
}

// A DC level lands in the Low band only; the band's offset settles on the
// closed form of its threshold set.
TEST(Multiband, SteadyLevelSettlesOnTheGainLaw) {
    const struct {
        const char* name;
        double level;
        MultibandThresholdSet below;
        MultibandThresholdSet above;
        double expectDb;
    } cases[] = {
        {"compress above", 0.5, {-44.0, 1.0, 1}, {-18.0, 4.0, 1}, (20.0 * std::log10(0.5) + 18.0) * (0.25 - 1.0)},
        {"expand above, lift capped", 0.5, {-44.0, 1.0, 1}, {-18.0, 3.0, 2}, 18.0},
        {"expand below cuts", 0.001, {-40.0, 2.0, 2}, {-18.0, 1.0, 1}, (-60.0 + 40.0) * 1.0},
        {"compress below lifts, faded near the floor", std::pow(10.0, -95.0 / 20.0), {-44.0, 2.0, 1},
         {-18.0, 1.0, 1}, 18.0 * 0.5},
        {"compress below never lifts under -105 dB", std::pow(10.0, -110.0 / 20.0), {-44.0, 4.0, 1},
         {-18.0, 1.0, 1}, 0.0},
        {"between the thresholds", 0.05, {-44.0, 4.0, 1}, {-18.0, 4.0, 1}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultibandSettings s = neutral();
        s.bands[0].below = c.below;
        s.bands[0].above = c.above;
        auto m = preparedMultiband(s, 1);
        double out = 0.0;
        for (std::size_t i = 0; i < 4 * kLatency + 48000; ++i) {
            double a = c.level;
            double b = 0.0;
            m->process(a, b);
            out = a;
        }
        EXPECT_NEAR(20.0 * std::log10(m->bandGains()[0]), c.expectDb, 0.02);
        EXPECT_NEAR(out, c.level * std::pow(10.0, c.expectDb / 20.0), 0.003 * c.level);
        EXPECT_EQ(m->bandGains()[1], 1.0);
        EXPECT_EQ(m->bandGains()[2], 1.0);
    }
}

// Switching every band Off crossfades the gains back to unity; then the
// stage idles and gives the delayed input exactly again.
TEST(Multiband, SwitchingOffReturnsToTheExactDelayedInput) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-40.0, 8.0, 1};
    auto m = preparedMultiband(s);
    const auto l = noise(4 * kLatency, 14);
    const auto r = noise(4 * kLatency, 15);
    run(*m, l, r);
    EXPECT_LT(m->bandGains()[2], 0.5);
    ASSERT_TRUE(m->setSettings(allOff()));
    const Channels out = run(*m, l, r);
    EXPECT_TRUE(m->idle());
    for (std::size_t i = 240; i < l.size(); ++i) {
        ASSERT_EQ(out.left[i], i < kLatency ? l[l.size() - kLatency + i] : l[i - kLatency]) << i;
        ASSERT_EQ(out.right[i], i < kLatency ? r[r.size() - kLatency + i] : r[i - kLatency]) << i;
    }
}

TEST(Multiband, BelowThresholdAboveTheUpperOneCountsAsEqual) {
    MultibandSettings s;
    s.bands[2].below.thresholdDb = -10.0;
    s.bands[2].above.thresholdDb = -20.0;
    auto m = preparedMultiband(s);
    EXPECT_EQ(m->settings().bands[2].below.thresholdDb, -20.0);
    s.bands[0].below.thresholdDb = -5.0;
    ASSERT_TRUE(m->setSettings(s));
    EXPECT_EQ(m->settings().bands[0].below.thresholdDb, -18.0);
}

TEST(Multiband, MonoLeavesTheRightSampleDelayedAndUnprocessed) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-40.0, 8.0, 1};
    auto m = preparedMultiband(s, 1);
    const auto l = noise(3 * kLatency, 7);
    const auto r = noise(3 * kLatency, 8);
    const Channels out = run(*m, l, r);
    for (std::size_t i = kLatency; i < l.size(); ++i) ASSERT_EQ(out.right[i], r[i - kLatency]);
    EXPECT_LT(m->bandGains()[1], 0.5);  // the left channel is compressed
}

TEST(Multiband, ModeChangesCrossfadeThresholdChangesDoNot) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-30.0, 4.0, 1};
    auto m = preparedMultiband(s, 2, 48000.0);
    const auto l = noise(kLatency * 3, 9);
    run(*m, l, l);
    MultibandSettings t = s;
    t.bands[1].above.thresholdDb = -20.0;
    ASSERT_TRUE(m->setSettings(t));
    EXPECT_FALSE(m->band(1).crossfading);
    t.bands[1].above.mode = 2;
    ASSERT_TRUE(m->setSettings(t));
    EXPECT_TRUE(m->band(1).crossfading);
    EXPECT_FALSE(m->band(0).crossfading);
    double a = 0.1;
    double b = 0.1;
    for (int i = 0; i < 239; ++i) m->process(a, b);
    EXPECT_TRUE(m->band(1).crossfading);
    m->process(a, b);
    EXPECT_FALSE(m->band(1).crossfading);  // 240 samples = 5 ms at 48 kHz
}

TEST(Multiband, ResetSilencesTheLatencyAgainAndNothingAllocates) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-30.0, 4.0, 1};
    auto m = preparedMultiband(s);
    const auto l = noise(3 * kLatency, 10);
    std::vector<double> outL(l.size());
    {
        vask::testing::ScopedAllocationCounter counter;
        for (std::size_t i = 0; i < l.size(); ++i) {
            double a = l[i];
            double b = -l[i];
            m->process(a, b);
            if (i == kLatency) {
                s.amount = 0.5;
                m->setSettings(s);
            }
        }
        m->reset();
        for (std::size_t i = 0; i < l.size(); ++i) {
            double a = l[i];
            double b = l[i];
            m->process(a, b);
            outL[i] = a;
        }
        EXPECT_EQ(counter.count(), 0u);
    }
    for (std::size_t i = 0; i < kLatency; ++i) ASSERT_EQ(outL[i], 0.0) << i;
    EXPECT_NE(outL[kLatency + 100], 0.0);
}

TEST(Multiband, NonFiniteInputNeverReachesTheBands) {
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-30.0, 4.0, 1};
    auto m = preparedMultiband(s);
    auto l = noise(4 * kLatency, 11);
    l[100] = std::numeric_limits<double>::infinity();
    l[101] = std::nan("");
    Channels out = run(*m, l, l);
    for (std::size_t i = 2 * kLatency; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(out.left[i])) << i;
}

}  // namespace
}  // namespace tavro::dsp
