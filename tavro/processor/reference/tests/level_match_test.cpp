// The exact accumulator of the level match and the level-match analyzer:
// exact sums whatever the order, rounding ties to even, and the match
// values for known level differences.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tavro/processor/reference/exact_accumulator.h"
#include "tavro/processor/reference/level_match.h"
#include "testsupport/test_signals.h"

namespace tavro::vst3 {
namespace {

TEST(ExactAccumulator, CancellationLosesNothing) {
    ExactAccumulator::Words words{};
    ExactAccumulator sum(words);
    sum.add(std::ldexp(1.0, 200));
    sum.add(std::ldexp(3.0, -290));
    sum.add(-std::ldexp(1.0, 200));
    EXPECT_EQ(sum.value(), std::ldexp(3.0, -290));
    EXPECT_EQ(sum.additions(), 3u);
    sum.add(-std::ldexp(5.0, -290));
    EXPECT_EQ(sum.value(), -std::ldexp(2.0, -290));
    sum.clear();
    EXPECT_EQ(sum.value(), 0.0);
    sum.add(std::numeric_limits<double>::denorm_min());  // subnormals add nothing
    EXPECT_EQ(sum.value(), 0.0);
}

TEST(ExactAccumulator, RoundsTiesToEven) {
    ExactAccumulator::Words words{};
    ExactAccumulator sum(words);
    sum.add(1.0);
    sum.add(std::ldexp(1.0, -53));  // exactly half way: stays on the even 1.0
    EXPECT_EQ(sum.value(), 1.0);
    sum.add(std::ldexp(1.0, -52));  // 1 + 3 x 2^-53: half way between an odd and an even neighbour
    EXPECT_EQ(sum.value(), 1.0 + std::ldexp(1.0, -51));
    sum.add(std::ldexp(1.0, -200));  // a hair above 1 + 2^-52 once the next line runs
    sum.add(-std::ldexp(1.0, -53));
    EXPECT_EQ(sum.value(), 1.0 + std::ldexp(1.0, -52));
}

TEST(ExactAccumulator, ManyAdditionsCarryAcrossLimbsExactly) {
    // 20,000 additions of (2^48 - 1) x 2^-100: carries every 8,192; the exact
    // total is an integer times 2^-100, rounded once.
    ExactAccumulator::Words words{};
    ExactAccumulator sum(words);
    const std::uint64_t digit = (1ull << 48) - 1;
    for (int i = 0; i < 20000; ++i) sum.add(std::ldexp(static_cast<double>(digit), -100));
    EXPECT_EQ(sum.value(), std::ldexp(static_cast<double>(digit * 20000ull), -100));
    for (int i = 0; i < 20001; ++i) sum.add(-std::ldexp(static_cast<double>(digit), -100));
    EXPECT_EQ(sum.value(), -std::ldexp(static_cast<double>(digit), -100));
}

TEST(ExactAccumulator, OrderDoesNotMatter) {
    vask::testing::NoiseSource noise(5);
    std::vector<double> products;
    for (int i = 0; i < 5000; ++i) {
        const float a = noise.uniform() * std::ldexp(1.0f, static_cast<int>(noise.nextWord() % 60) - 30);
        const float b = noise.uniform();
        products.push_back(static_cast<double>(a) * static_cast<double>(b));
    }
    ExactAccumulator::Words forwardWords{};
    ExactAccumulator::Words backwardWords{};
    ExactAccumulator forward(forwardWords);
    ExactAccumulator backward(backwardWords);
    for (double p : products) forward.add(p);
    for (auto it = products.rbegin(); it != products.rend(); ++it) backward.add(*it);
    EXPECT_EQ(forward.value(), backward.value());
    long double plain = 0.0L;
    double magnitude = 0.0;
    for (double p : products) {
        plain += p;
        magnitude += std::fabs(p);
    }
    EXPECT_NEAR(forward.value(), static_cast<double>(plain), 1e-15 * magnitude);
}

// ---- the analyzer ----------------------------------------------------------

struct Analyzed {
    bool matched;
    double h;
    double aGain;
    double firstGain;
};

// Feeds `seconds` of a 1 kHz tone as the first signal and a 1.3 kHz tone as A.
Analyzed analyze(double firstAmplitude, double aAmplitude, double seconds, int channels = 2) {
    dsp::MonitorLevelMatch unit;
    LevelMatchAnalyzer analyzer(unit);
    EXPECT_TRUE(analyzer.prepare(48000.0, channels));
    analyzer.configure(true, false, true);
    const int frames = static_cast<int>(seconds * 48000.0);
    for (int n = 0; n < frames; ++n) {
        const double f = firstAmplitude * std::sin(2 * std::numbers::pi * 1000.0 * n / 48000.0);
        const double a = aAmplitude * std::sin(2 * std::numbers::pi * 1300.0 * n / 48000.0);
        analyzer.process({f, f}, {a, a});
    }
    return {analyzer.matched(), analyzer.matchValue(), analyzer.aGain(), analyzer.firstGain()};
}

TEST(LevelMatchAnalyzer, ALouderAIsLoweredToTheFirstSignal) {
    // Three 10 ms windows are needed before a match; then the 40 ms ramp.
    EXPECT_FALSE(analyze(0.125, 0.5, 0.029).matched);
    const Analyzed r = analyze(0.125, 0.5, 0.2);
    EXPECT_TRUE(r.matched);
    EXPECT_NEAR(r.h, 0.75, 1e-4);  // 12 dB: amplitude ratio 0.25
    EXPECT_NEAR(r.aGain, 0.25, 1e-4);
    EXPECT_EQ(r.firstGain, 1.0);
}

TEST(LevelMatchAnalyzer, ALouderFirstSignalIsLoweredAtMost24Db) {
    const Analyzed r = analyze(0.5, 0.125, 0.2, 1);
    EXPECT_NEAR(r.h, -0.75, 1e-4);
    EXPECT_NEAR(r.firstGain, 0.25, 1e-4);
    EXPECT_EQ(r.aGain, 1.0);
    const Analyzed far = analyze(0.9, 0.009, 0.2);  // 40 dB apart
    EXPECT_NEAR(far.h, -(1.0 - 0.06309573444801933), 1e-6);
}

TEST(LevelMatchAnalyzer, QuietMaterialIsNotMatched) {
    const Analyzed r = analyze(3e-5, 0.5, 0.2);  // -90 dB
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.h, 0.0);
    EXPECT_EQ(r.aGain, 1.0);
}

TEST(LevelMatchAnalyzer, UnpreparedPassesThrough) {
    dsp::MonitorLevelMatch unit;
    LevelMatchAnalyzer analyzer(unit);
    EXPECT_FALSE(analyzer.configure(true, false, true));
    analyzer.process({1.0, 1.0}, {0.1, 0.1});
    EXPECT_EQ(analyzer.aGain(), 1.0);
    EXPECT_EQ(analyzer.firstGain(), 1.0);
}

}  // namespace
}  // namespace tavro::vst3
