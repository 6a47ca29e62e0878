// Loudness against generated signals in the manner of EBU Tech 3341
// (momentary, short-term and integrated loudness within +-0.1 LU: stepped
// stereo sines with gated passages, tone bursts, white noise of known
// variance) and Tech 3342 (loudness range within +-1 LU), at 48 and 44.1 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavro/processor/audio/k_weighting.h"
#include "tavro/processor/audio/tests/loudness_signals.h"
#include "tavro/processor/audio/tests/meter_feed.h"
#include "tavro/processor/audio/true_peak_meter.h"

namespace tavro::vst3 {
namespace {

using namespace tavro::vst3::testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct LoudnessCase {
    const char* name;
    std::vector<Segment> segments;
    double expectedIntegrated;
    double expectedMomentaryAtEnd;  // NaN: not checked
    double expectedShortTermAtEnd;
};

class EbuLoudness : public ::testing::TestWithParam<double> {};

TEST_P(EbuLoudness, IntegratedMomentaryAndShortTermOfSteppedSines) {
    const double rate = GetParam();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LoudnessCase cases[] = {
        {"-23 dBFS, 20 s", {{20.0, -23.0}}, -23.0, -23.0, -23.0},
        {"-33 dBFS, 20 s", {{20.0, -33.0}}, -33.0, -33.0, -33.0},
        {"-36/-23/-36", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0, -36.0, -36.0},
        {"-72/-36/-23/-36/-72", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
         -23.0, -72.0, -72.0},
        {"-26/-20/-26", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0, nan, nan},
        {"silence then -23", {{5.0, -kInf}, {20.0, -23.0}}, -23.0, nan, nan},
    };
    for (const LoudnessCase& c : cases) {
        auto m = enabledMeter(rate);
        feed(*m, steppedSine(rate, c.segments));
        const LoudnessReading r = read(*m);
        EXPECT_NEAR(r.integratedLufs, c.expectedIntegrated, 0.1) << c.name << " at " << rate;
        if (!std::isnan(c.expectedMomentaryAtEnd)) {
            EXPECT_NEAR(r.momentaryLufs, c.expectedMomentaryAtEnd, 0.1) << c.name;
            EXPECT_NEAR(r.shortTermLufs, c.expectedShortTermAtEnd, 0.1) << c.name;
        }
    }
}

TEST_P(EbuLoudness, ShortTermIsConstantOverAPeriodOfThreeSeconds) {
    // 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, repeated: every 3 s window
    // holds the same energy, -23 LUFS
    const double rate = GetParam();
    std::vector<Segment> segments;
    for (int i = 0; i < 10; ++i) {
        segments.push_back({1.34, -20.0});
        segments.push_back({1.66, -30.0});
    }
    const Stereo s = steppedSine(rate, segments);
    auto m = enabledMeter(rate);
    double low = kInf, high = -kInf;
    for (std::size_t i = 0; i < s.size(); ++i) {
        m->addLoudness(s.left[i], s.right[i]);
        if (i >= static_cast<std::size_t>(3.1 * rate) && i % 480 == 0) {
            const double st = lufsOfPower(m->shortTermPower());
            low = std::min(low, st);
            high = std::max(high, st);
        }
    }
    EXPECT_NEAR(low, -23.0, 0.1);
    EXPECT_NEAR(high, -23.0, 0.1);
}

TEST_P(EbuLoudness, LargestMomentaryAndShortTermOfTonBursts) {
    const double rate = GetParam();
    auto m = enabledMeter(rate);
    const Stereo s = steppedSine(
        rate, {{1.0, -kInf}, {0.4, -23.0}, {3.0, -kInf}, {3.0, -23.0}, {1.0, -kInf}, {0.4, -15.0}, {1.0, -kInf}});
    double maxMomentaryFirst = -kInf, maxShort = -kInf, maxMomentaryLast = -kInf;
    for (std::size_t i = 0; i < s.size(); ++i) {
        m->addLoudness(s.left[i], s.right[i]);
        const double t = static_cast<double>(i) / rate;
        if (t < 3.0) maxMomentaryFirst = std::max(maxMomentaryFirst, lufsOfPower(m->momentaryPower()));
        if (t > 4.5 && t < 8.0) maxShort = std::max(maxShort, lufsOfPower(m->shortTermPower()));
        if (t > 8.0) maxMomentaryLast = std::max(maxMomentaryLast, lufsOfPower(m->momentaryPower()));
    }
    EXPECT_NEAR(maxMomentaryFirst, -23.0, 0.1);
    EXPECT_NEAR(maxShort, -23.0, 0.1);
    EXPECT_NEAR(maxMomentaryLast, -15.0, 0.1);
}

TEST_P(EbuLoudness, WhiteNoiseOfKnownVariance) {
    // K-weighted power of white noise = variance x the filters' power gain
    const double rate = GetParam();
    const KWeighting k = kWeightingFor(rate);
    double s1a = 0, s1b = 0, s2a = 0, s2b = 0, gain = 0;
    for (int n = 0; n < 200000; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y1 = k.shelf.b0 * x + s1a;
        s1a = k.shelf.b1 * x - k.shelf.a1 * y1 + s1b;
        s1b = k.shelf.b2 * x - k.shelf.a2 * y1;
        const double y2 = k.highPass.b0 * y1 + s2a;
        s2a = k.highPass.b1 * y1 - k.highPass.a1 * y2 + s2b;
        s2b = k.highPass.b2 * y1 - k.highPass.a2 * y2;
        gain += y2 * y2;
    }
    const double amplitude = 0.2;
    const double expected = -0.691 + 10.0 * std::log10(2.0 * amplitude * amplitude / 3.0 * gain);
    auto m = enabledMeter(rate);
    feed(*m, whiteNoise(rate, 20.0, amplitude, 12345));
    const LoudnessReading r = read(*m);
    EXPECT_NEAR(r.integratedLufs, expected, 0.1);
    EXPECT_NEAR(r.shortTermLufs, expected, 0.1);
    EXPECT_NEAR(r.momentaryLufs, expected, 0.1);
    EXPECT_LT(r.loudnessRangeLu, 0.5);
}

TEST_P(EbuLoudness, LoudnessRangeOfSteppedSines) {
    const double rate = GetParam();
    const struct {
        std::vector<Segment> segments;
        double range;
    } cases[] = {
        {{{20.0, -20.0}, {20.0, -30.0}}, 10.0},
        {{{20.0, -20.0}, {20.0, -15.0}}, 5.0},
        {{{20.0, -40.0}, {20.0, -20.0}}, 20.0},
        {{{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, 15.0},
    };
    for (const auto& c : cases) {
        auto m = enabledMeter(rate);
        feed(*m, steppedSine(rate, c.segments));
        EXPECT_NEAR(read(*m).loudnessRangeLu, c.range, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EbuLoudness, ::testing::Values(48000.0, 44100.0));

}  // namespace
}  // namespace tavro::vst3
