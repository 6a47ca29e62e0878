/*
 * Checks EqCharacter and its helper functions adaaResidual and meanSquare. Each EqCharacter test
 * prepares at 48 kHz, drives process with a frame, a flag, a type number and a gain of 1.0, then
 * reads the per-channel state and the ramped amounts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavro/dsp/eq_character.h"

namespace tavro::dsp {
namespace {

TEST(EqCharacter, AdaaResidualIdentities) {
    // equal values: the residual of their midpoint, no division
    const double r = adaaResidual(0.5, 0.5, 1.25, 1.25);
    const double u = 0.5 / 1.25;
    // Here u = 0.4, so the residual is 0.5 × 0.16 × (0.032 − 0.6667), about −0.0508.
    EXPECT_DOUBLE_EQ(r, 0.5 * u * u * (u * u / 5.0 - 0.6666666666666666));
    // beyond the scale the clipper sits at 8/15 of it
    EXPECT_NEAR(adaaResidual(3.0, 3.0, 1.0, 1.0), 0.5333333333333333 - 3.0, 1e-12);
    // the difference quotient approaches the residual
    EXPECT_NEAR(adaaResidual(0.3, 0.3001, 1.0, 1.0), adaaResidual(0.30005, 0.30005, 1.0, 1.0), 1e-6);
}

TEST(EqCharacter, CleanIsExactAndMonoLeavesRight) {
    EqCharacter c;
    c.prepare(48000.0);
    for (double x : {0.3, -2.0, 7.0}) {
        const StereoFrame out = c.process({x, 0.1}, true, 0, 1.0);
        EXPECT_EQ(out.left, x);
        EXPECT_EQ(out.right, 0.1);
    }
    EXPECT_EQ(c.channel(0).warm, 0.0);
    for (int i = 0; i < 1000; ++i) c.process({0.5, 0.9}, false, 2, 1.0);
    const StereoFrame mono = c.process({0.5, 0.9}, false, 2, 1.0);
    EXPECT_EQ(mono.right, 0.9);
    EXPECT_NE(mono.left, 0.5);
}

// At 48 kHz, 12 ms is 576 frames. Type 1 settles with subtle at 0.22. After the switch to type 2,
// one call plus 575 more makes 576 frames, which brings subtle to 0 and warm to 0.4.
TEST(EqCharacter, SwitchingTypesRampsOverTwelveMilliseconds) {
    EqCharacter c;
    c.prepare(48000.0);
    c.process({0.1, 0.1}, true, 1, 1.0);
    for (int i = 0; i < 576; ++i) c.process({0.1, 0.1}, true, 1, 1.0);
    EXPECT_EQ(c.subtleAmount(), 0.22f);
    c.process({0.1, 0.1}, true, 2, 1.0);
    for (int i = 1; i < 576; ++i) c.process({0.1, 0.1}, true, 2, 1.0);
    EXPECT_EQ(c.subtleAmount(), 0.0f);
    EXPECT_EQ(c.warmAmount(), 0.4f);
}

TEST(EqCharacter, InputIsClampedAndNonFiniteCountsAsZero) {
    EqCharacter c;
    c.prepare(48000.0);
    // A held input of 9.0 is stored as 4.0 in previous, so the shaping sees a clamped value.
    for (int i = 0; i < 1000; ++i) c.process({9.0, 9.0}, true, 1, 1.0);
    EXPECT_EQ(c.channel(0).previous, 4.0);
    const StereoFrame out = c.process({std::numeric_limits<double>::quiet_NaN(), 0.0}, true, 1, 1.0);
    EXPECT_EQ(c.channel(0).previous, 0.0);
    EXPECT_TRUE(std::isnan(out.left));  // the sample itself passes; the shaping saw 0
    const StereoFrame next = c.process({0.2, 0.2}, true, 1, 1.0);
    EXPECT_TRUE(std::isfinite(next.left));
}

TEST(EqCharacter, MeanSquare) {
    // With false only the first value counts (0.5² = 0.25). With true the squares are averaged. An
    // infinite value counts as 0, giving (0 + 1)/2 = 0.5.
    EXPECT_EQ(meanSquare(0.5, 9.0, false), 0.25);
    EXPECT_EQ(meanSquare(0.5, 0.5, true), 0.25);
    EXPECT_EQ(meanSquare(std::numeric_limits<double>::infinity(), 1.0, true), 0.5);
    EXPECT_EQ(meanSquare(0x1p121, 0.0, false), 0.0);
}

}  // namespace
}  // namespace tavro::dsp
