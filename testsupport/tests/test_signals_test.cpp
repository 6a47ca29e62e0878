#include "testsupport/test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vask::testing {
namespace {

float peakOf(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    float peak = 0.0f;
    for (std::size_t i = begin; i < std::min(end, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

TEST(TestSignals, NoiseIsTheSameFixedSequenceEverywhere) {
    NoiseSource a(1);
    EXPECT_EQ(a.nextWord(), 270369u);  // xorshift32 from 1
    NoiseSource b(7), c(7);
    for (int i = 0; i < 100; ++i) {
        const float x = b.uniform();
        EXPECT_EQ(x, c.uniform());
        EXPECT_GE(x, -1.0f);
        EXPECT_LT(x, 1.0f);
    }
}

TEST(TestSignals, SweepAndSineHaveTheirLengthAndLevel) {
    const auto sweep = sineSweep(48000.0, 0.25, 50.0, 5000.0, 0.5f);
    ASSERT_EQ(sweep.size(), 12000u);
    EXPECT_EQ(sweep.front(), 0.0f);
    EXPECT_NEAR(peakOf(sweep, 0, sweep.size()), 0.5f, 1e-3f);
    // Rising frequency: fewer zero crossings in the first tenth than in the last.
    auto crossings = [&](std::size_t b, std::size_t e) {
        int n = 0;
        for (std::size_t i = b + 1; i < e; ++i) n += (sweep[i - 1] < 0) != (sweep[i] < 0);
        return n;
    };
    EXPECT_LT(crossings(300, 1200) * 10, crossings(10800, 11700));
    const auto tone = sine(48000.0, 0.01, 1000.0, 0.25f);
    EXPECT_NEAR(tone[12], 0.25f, 1e-6f);  // a quarter period of 1 kHz
}

TEST(TestSignals, NoiseBurstsStepThroughTheirLevelsWithSilentGaps) {
    const auto x = noiseBursts(48000.0, 0.4, 0.05, 0.05, {1.0f, 0.25f}, 9);
    ASSERT_EQ(x.size(), 19200u);
    EXPECT_GT(peakOf(x, 200, 2200), 0.9f);
    EXPECT_EQ(peakOf(x, 2400, 4800), 0.0f);
    EXPECT_LE(peakOf(x, 4800, 7200), 0.25f);
    EXPECT_GT(peakOf(x, 4800, 7200), 0.2f);
    EXPECT_EQ(x, noiseBursts(48000.0, 0.4, 0.05, 0.05, {1.0f, 0.25f}, 9));
}

TEST(TestSignals, KickPatternHitsEveryBeat) {
    const auto x = kickPattern(48000.0, 1.0, 120.0, 0.6f);
    ASSERT_EQ(x.size(), 48000u);
    EXPECT_GT(peakOf(x, 0, 2400), 0.4f);
    EXPECT_GT(peakOf(x, 24000, 26400), 0.4f);
    EXPECT_LT(peakOf(x, 22000, 24000), 0.02f);  // the first kick is over before the second
}

}  // namespace
}  // namespace vask::testing
