// The correlation meter, the export dither, the input trim and the stereo
// utility stage: closed-form cases, and the edges where each one stops,
// holds back or bypasses itself (out-of-range settings, silence, non-finite
// samples, a mono bus, the audition matrix outside real-time stereo).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "tavro/processor/audio/correlation_meter.h"
#include "tavro/processor/audio/export_dither.h"
#include "tavro/processor/audio/stereo_utility.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

// ---- correlation ----------------------------------------------------------

double feedCorrelation(CorrelationMeter& m, int frames, double (*l)(int), double (*r)(int)) {
    for (int n = 0; n < frames; ++n) m.add(l(n), r(n));
    return m.correlation();
}

TEST(CorrelationMeter, ClosedFormCases) {
    constexpr double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    struct Case {
        const char* name;
        double (*left)(int);
        double (*right)(int);
        double expected;
    };
    const Case cases[] = {
        {"identical", [](int n) { return std::sin(w * n); }, [](int n) { return std::sin(w * n); }, 1.0},
        {"inverted", [](int n) { return std::sin(w * n); }, [](int n) { return -0.3 * std::sin(w * n); }, -1.0},
        // over whole periods sin and cos are orthogonal
        {"quadrature", [](int n) { return std::sin(w * n); }, [](int n) { return std::cos(w * n); }, 0.0},
        // right = left + an orthogonal part of equal size: 1/sqrt(2)
        {"half", [](int n) { return std::sin(w * n); }, [](int n) { return std::sin(w * n) + std::cos(w * n); },
         std::sqrt(0.5)},
        // loud and quiet sub-blocks weigh by their energy, not their peak scale
        {"level steps", [](int n) { return (n / 480) % 2 ? 1e-6 * std::sin(w * n) : std::sin(w * n); },
         [](int n) { return (n / 480) % 2 ? 1e-6 * std::sin(w * n) : 0.5 * std::sin(w * n); }, 1.0},
    };
    for (const Case& c : cases) {
        CorrelationMeter m;
        m.prepare(48000.0);
        EXPECT_NEAR(feedCorrelation(m, 48000, c.left, c.right), c.expected, 1e-6) << c.name;
    }
}

TEST(CorrelationMeter, EqualsTheDirectSumsOverTheLast300Milliseconds) {
    CorrelationMeter m;
    m.prepare(44100.0);
    std::uint64_t s = 5;
    std::vector<double> l, r;
    for (int n = 0; n < 44100; ++n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double a = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
        const double level = n < 20000 ? 1.0 : 1e-3;
        l.push_back(level * (a + 0.2 * std::sin(n * 0.01)));
        r.push_back(level * (0.4 * a - std::sin(n * 0.01)));
        m.add(l.back(), r.back());
    }
    // the window: the last 30 complete sub-blocks of 441
    const int end = 44100 / 441 * 441;
    double ll = 0, lr = 0, rr = 0;
    for (int n = end - 30 * 441; n < end; ++n) {
        ll += l[n] * l[n];
        lr += l[n] * r[n];
        rr += r[n] * r[n];
    }
    EXPECT_NEAR(m.correlation(), lr / std::sqrt(ll * rr), 1e-6);
}

TEST(CorrelationMeter, NoneUntil300MillisecondsAndAfterANonFiniteSampleOrSilence) {
    CorrelationMeter m;
    m.prepare(48000.0);
    for (int n = 0; n < 30 * 480 - 1; ++n) m.add(0.5, 0.5);
    EXPECT_TRUE(std::isnan(m.correlation()));
    m.add(0.5, 0.5);
    EXPECT_FLOAT_EQ(m.correlation(), 1.0f);
    m.add(std::numeric_limits<double>::quiet_NaN(), 0.5);
    for (int n = 0; n < 30 * 480 - 1; ++n) m.add(0.5, 0.5);
    EXPECT_TRUE(std::isnan(m.correlation()));  // at least 300 ms
    m.add(0.5, 0.5);
    EXPECT_FLOAT_EQ(m.correlation(), 1.0f);
    for (int n = 0; n < 30 * 480; ++n) m.add(0.0, 0.0);
    EXPECT_TRUE(std::isnan(m.correlation()));
    // one silent channel: no correlation either
    for (int n = 0; n < 30 * 480; ++n) m.add(0.5, 0.0);
    EXPECT_TRUE(std::isnan(m.correlation()));
}

// ---- dither ---------------------------------------------------------------

TEST(ExportDither, GeneratorFollowsThePublishedPcg32Sequence) {
    Pcg32 g;
    g.seed(42, 54);
    const std::uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (std::uint32_t e : expected) EXPECT_EQ(g.next(), e);
}

TEST(ExportDither, QuantizesToStepsWithTriangularNoiseAndNoBias) {
    for (int bits : {16, 24}) {
        ExportDither d;
        d.seed(3);
        d.setBitDepth(bits);
        const double step = bits == 16 ? 0x1p-15 : 0x1p-23;
        // x between steps: the mean output equals x (no bias) and the error
        // power is 1/4 step^2 (1/12 rounding + 1/6 triangular)
        for (const double fraction : {0.0, 0.25, 0.5, 0.8}) {
            const double x = (1234.0 + fraction) * step;
            double sum = 0.0, power = 0.0;
            const int count = 400000;
            for (int n = 0; n < count; ++n) {
                const double y = d.quantize(x, n % 2);
                ASSERT_EQ(y / step, std::round(y / step));
                ASSERT_LE(std::fabs(y - x), 1.5 * step);
                sum += y - x;
                power += (y - x) * (y - x);
            }
            EXPECT_NEAR(sum / count / step, 0.0, 0.005) << bits << " " << fraction;
            EXPECT_NEAR(power / count / (step * step), 0.25, 0.005) << bits << " " << fraction;
        }
    }
}

TEST(ExportDither, RangeSeedsAndOff) {
    ExportDither d;
    d.seed(1);
    EXPECT_EQ(d.bitDepth(), 0);
    EXPECT_EQ(d.quantize(0.123456789, 0), 0.123456789);
    d.setBitDepth(16);
    EXPECT_EQ(d.quantize(5.0, 0), 32767.0 / 32768.0);  // clamped to the largest step
    EXPECT_EQ(d.quantize(-5.0, 1), -1.0);
    const double zero = d.quantize(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_LE(std::fabs(zero), 0x1p-15);
    d.setBitDepth(20);
    EXPECT_EQ(d.bitDepth(), 0);
    // instances and channels draw different sequences
    ExportDither a, b;
    a.seed(1);
    b.seed(2);
    a.setBitDepth(16);
    b.setBitDepth(16);
    int same = 0, sameChannels = 0;
    for (int n = 0; n < 1000; ++n) {
        const double x = 0.3 + 0x1p-17;
        same += a.quantize(x, 0) == b.quantize(x, 0);
        sameChannels += a.quantize(x, 0) == a.quantize(x, 1);
    }
    EXPECT_LT(same, 700);
    EXPECT_LT(sameChannels, 700);
}

// ---- input trim and stereo utility -----------------------------------------

StereoUtilitySettings neutral() { return {}; }

StereoUtilityStage preparedStage(const StereoUtilitySettings& s, std::uint32_t ramp = 240) {
    StereoUtilityStage stage;
    EXPECT_TRUE(stage.prepare(48000.0, ramp, s));
    return stage;
}

TEST(InputTrim, RampsToTheNewGainAndIgnoresTrimsOutOfRange) {
    InputTrim trim;
    EXPECT_FALSE(trim.prepare(240, 24.5));
    ASSERT_TRUE(trim.prepare(240, -6.0));
    double l = 1.0, r = 1.0;
    trim.process(l, r, true);
    EXPECT_FLOAT_EQ(static_cast<float>(l), static_cast<float>(std::pow(10.0, -0.3)));
    trim.update(30.0);  // ignored
    trim.update(0.0);
    for (int n = 0; n < 239; ++n) {
        l = r = 1.0;
        trim.process(l, r, false);
        ASSERT_LT(l, 1.0);
        ASSERT_EQ(r, 1.0);  // mono: right untouched
    }
    l = r = 0.5;
    trim.process(l, r, true);
    EXPECT_EQ(l, 0.5);  // exactly 1 after the ramp: untouched
}

TEST(StereoUtility, ReadsItsSettingsFromTheParameters) {
    params::ParameterValues v = params::defaultValues();
    EXPECT_TRUE(readStereoUtilitySettings(v).neutral());
    const auto set = [&v](params::ParameterId id, double plain) {
        v[static_cast<std::size_t>(params::indexOf(id))] = params::toNormalized(id, plain);
    };
    set(945, -50.0);
    set(950, 150.0);
    set(951, 1.0);
    set(952, 200.0);
    set(953, 4.0);
    set(946, 1.0);
    const StereoUtilitySettings s = readStereoUtilitySettings(v);
    EXPECT_FLOAT_EQ(s.balance, -0.5f);
    EXPECT_FLOAT_EQ(s.width, 1.5f);
    EXPECT_TRUE(s.bassMono);
    EXPECT_NEAR(s.bassMonoFrequency, 200.0, 1e-9);
    EXPECT_EQ(s.audition, 4);
    EXPECT_TRUE(s.invertLeft);
    EXPECT_FALSE(s.swap);
    EXPECT_TRUE(s.valid());
}

TEST(StereoUtility, ClosedFormCasesOnceTheRampsHaveLanded) {
    struct Case {
        const char* name;
        StereoUtilitySettings settings;
        double left, right;  // expected output for input (0.6, 0.2)
    };
    StereoUtilitySettings invertSwap;
    invertSwap.invertLeft = invertSwap.invertRight = invertSwap.swap = true;
    StereoUtilitySettings mono;
    mono.mono = true;
    mono.width = 1.7f;
    StereoUtilitySettings width0;
    width0.width = 0.0f;
    StereoUtilitySettings width2;
    width2.width = 2.0f;
    StereoUtilitySettings balance;
    balance.balance = 0.25f;
    const Case cases[] = {
        {"neutral", neutral(), 0.6, 0.2},
        {"invert both and swap", invertSwap, -0.2, -0.6},
        {"mono whatever the width", mono, 0.4, 0.4},
        {"width 0", width0, 0.4, 0.4},
        {"width 200% doubles the side", width2, 0.8, 0.0},
        {"balance right", balance, 0.45, 0.2},
    };
    for (const Case& c : cases) {
        StereoUtilityStage stage = preparedStage(neutral());
        stage.update(c.settings);
        double l = 0.0, r = 0.0;
        for (int n = 0; n < 300; ++n) {
            l = 0.6;
            r = 0.2;
            stage.processChain(l, r, true);
        }
        EXPECT_NEAR(l, c.left, 1e-7) << c.name;
        EXPECT_NEAR(r, c.right, 1e-7) << c.name;
    }
}

TEST(StereoUtility, ChangesRampOverFiveMillisecondsThenANeutralStageBypassesItself) {
    StereoUtilityStage stage = preparedStage(neutral());
    StereoUtilitySettings s;
    s.width = 0.0f;
    ASSERT_TRUE(stage.update(s));
    EXPECT_FALSE(stage.update(s));  // unchanged settings are ignored
    std::vector<double> left;
    for (int n = 0; n < 240; ++n) {
        double l = 1.0, r = -1.0;
        stage.processChain(l, r, true);
        left.push_back(l);
    }
    for (int n = 1; n < 240; ++n) ASSERT_LT(left[n], left[n - 1]);  // a straight ramp from 1 to 0
    EXPECT_NEAR(left[119], 0.5, 0.01);
    EXPECT_EQ(left.back(), 0.0);
    ASSERT_TRUE(stage.update(neutral()));
    EXPECT_FALSE(stage.active());
    for (int n = 0; n < 240; ++n) {
        double l = 1.0, r = -1.0;
        stage.processChain(l, r, true);
        if (n < 239) {
            ASSERT_LT(l, 1.0);
        } else {
            EXPECT_EQ(l, 1.0);  // the last ramp sample passes unchanged, then the stage rests
        }
    }
    double l = 0.3, r = -0.7;
    stage.processChain(l, r, true);
    EXPECT_EQ(l, 0.3);
    EXPECT_EQ(r, -0.7);
}

TEST(StereoUtility, SettingsOutOfRangeAreIgnoredAsAWhole) {
    StereoUtilityStage stage = preparedStage(neutral());
    StereoUtilitySettings bad;
    bad.width = 2.5f;
    bad.swap = true;
    EXPECT_FALSE(stage.update(bad));
    bad.width = 1.0f;
    bad.bassMonoFrequency = 600.0;
    EXPECT_FALSE(stage.update(bad));
    bad.bassMonoFrequency = 100.0;
    bad.audition = 5;
    EXPECT_FALSE(stage.update(bad));
    EXPECT_TRUE(stage.settings().neutral());
    StereoUtilityStage unprepared;
    EXPECT_FALSE(unprepared.update(neutral()));
    EXPECT_FALSE(unprepared.prepare(7999.0, 40, neutral()));
    EXPECT_FALSE(unprepared.prepare(48000.0, 40, bad));
}

TEST(StereoUtility, BassMonoRemovesTheLowSideAndCrossfadesANewFrequency) {
    StereoUtilitySettings s;
    s.bassMono = true;
    s.bassMonoFrequency = 150.0;
    StereoUtilityStage stage = preparedStage(s);
    // a 40 Hz side signal is removed, a 5 kHz side signal passes
    const auto sideOut = [&stage](double hz) {
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n) {
            const double x = std::sin(2.0 * std::numbers::pi * hz * n / 48000.0);
            double l = x, r = -x;
            stage.processChain(l, r, true);
            if (n > 24000) peak = std::max(peak, std::fabs(l - r) / 2.0);
        }
        return peak;
    };
    EXPECT_LT(sideOut(40.0), 0.08);   // -22 dB and more (second-order high-pass)
    EXPECT_GT(sideOut(5000.0), 0.99);
    // changing the frequency while a low side plays: no step larger than the signal's own
    s.bassMonoFrequency = 400.0;
    stage.update(s);
    double previous = 0.0, largestStep = 0.0;
    for (int n = 0; n < 4800; ++n) {
        const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 300.0 * n / 48000.0);
        double l = x, r = -x;
        stage.processChain(l, r, true);
        if (n > 0) largestStep = std::max(largestStep, std::fabs(l - previous));
        previous = l;
    }
    EXPECT_LT(largestStep, 0.5 * 2.0 * std::numbers::pi * 300.0 / 48000.0 * 1.05);
}

TEST(StereoUtility, AuditionMatrixOnlyInRealTimeStereo) {
    StereoUtilitySettings side;
    side.audition = static_cast<std::uint8_t>(AuditionMode::Side);
    StereoUtilityStage stage = preparedStage(side, 0);
    double l = 0.4, r = 0.4;
    stage.processAudition(l, r, true, true);
    EXPECT_EQ(l, 0.0);  // a mono-compatible signal has no side
    EXPECT_EQ(r, 0.0);
    l = 0.4, r = 0.4;
    stage.processAudition(l, r, true, false);  // offline: untouched
    EXPECT_EQ(l, 0.4);
    const struct {
        AuditionMode mode;
        double left, right;
    } cases[] = {{AuditionMode::Left, 0.6, 0.6}, {AuditionMode::Right, 0.2, 0.2}, {AuditionMode::Mid, 0.4, 0.4},
                 {AuditionMode::Side, 0.2, 0.2}};  // the side on both outputs
    for (const auto& c : cases) {
        StereoUtilitySettings s;
        s.audition = static_cast<std::uint8_t>(c.mode);
        StereoUtilityStage st = preparedStage(s, 0);
        double a = 0.6, b = 0.2;
        st.processAudition(a, b, true, true);
        EXPECT_DOUBLE_EQ(a, c.left);
        EXPECT_DOUBLE_EQ(b, c.right);
        a = 0.6;
        st.processAudition(a, b, false, true);  // mono: never
        EXPECT_EQ(a, 0.6);
    }
}

TEST(StereoUtility, MonoBusOnlyInvertsTheOneChannel) {
    StereoUtilitySettings s;
    s.invertLeft = true;
    s.width = 0.0f;
    StereoUtilityStage stage = preparedStage(s, 0);
    double l = 0.5, r = 0.0;
    stage.processChain(l, r, false);
    EXPECT_EQ(l, -0.5);
    EXPECT_EQ(r, 0.0);
}

TEST(StereoUtility, AudioPathsDoNotAllocate) {
    StereoUtilitySettings s;
    s.bassMono = true;
    s.width = 1.3f;
    StereoUtilityStage stage = preparedStage(neutral());
    InputTrim trim;
    trim.prepare(240, 3.0);
    CorrelationMeter corr;
    corr.prepare(48000.0);
    ExportDither dither;
    dither.seed(4);
    vask::testing::ScopedAllocationCounter counter;
    stage.update(s);
    trim.update(-3.0);
    dither.setBitDepth(24);
    for (int n = 0; n < 10000; ++n) {
        double l = std::sin(n * 0.01), r = std::cos(n * 0.013);
        trim.process(l, r, true);
        stage.processChain(l, r, true);
        stage.processAudition(l, r, true, true);
        corr.add(l, r);
        l = dither.quantize(l, 0);
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::vst3
