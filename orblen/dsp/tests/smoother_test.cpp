/*
 * Tests for LinearSmoother. Each test sets a ramp length with reset(), pins current and target
 * with setCurrentAndTarget(), sets a new target, then calls next() while isSmoothing() holds. They
 * expect the step count to equal the ramp length and the ramp to be linear and land exactly on the
 * target. They also expect a target one ulp off to leave the running ramp alone, a new target to
 * restart the full length from the current value, and length zero to jump at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orblen/dsp/linear_smoother.h"

namespace vask::orblen {
namespace {

// Ramp length is 15 ms floored: 44100 gives 661.5, so 661; 48000 gives exactly 720.
int rampFor(double sampleRate) { return static_cast<int>(std::floor(0.015 * sampleRate)); }

TEST(LinearSmoother, RampLengthsFollowTheSampleRate) {
    struct Case {
        double rate;
        int samples;
    };
    for (const Case c : {Case{48000, 720}, Case{44100, 661}, Case{96000, 1440}, Case{22050, 330}}) {
        LinearSmoother s;
        s.reset(rampFor(c.rate));
        s.setCurrentAndTarget(0.0f);
        s.setTarget(1.0f);
        int steps = 0;
        float v = 0.0f;
        while (s.isSmoothing()) {
            v = s.next();
            ++steps;
            // Fails the case as soon as the count passes the expected length, so a ramp that never
            // ends cannot hang the test.
            ASSERT_LE(steps, c.samples);
        }
        EXPECT_EQ(steps, c.samples) << c.rate;
        EXPECT_EQ(v, 1.0f);
    }
}

TEST(LinearSmoother, RampIsLinearAndEndsExactlyOnTarget) {
    LinearSmoother s;
    s.reset(4);
    s.setCurrentAndTarget(0.0f);
    s.setTarget(1.0f);
    EXPECT_FLOAT_EQ(s.next(), 0.25f);
    EXPECT_FLOAT_EQ(s.next(), 0.5f);
    EXPECT_FLOAT_EQ(s.next(), 0.75f);
    EXPECT_EQ(s.next(), 1.0f);
    EXPECT_EQ(s.next(), 1.0f);
}

TEST(LinearSmoother, ApproximatelyEqualTargetDoesNotRestartTheRamp) {
    LinearSmoother s;
    s.reset(100);
    s.setCurrentAndTarget(0.0f);
    s.setTarget(1000.0f);
    for (int i = 0; i < 50; ++i) s.next();
    const float mid = s.current();
    // One ulp away from the target: the ramp keeps going with 50 steps left.
    s.setTarget(std::nextafter(1000.0f, 2000.0f));
    int left = 0;
    while (s.isSmoothing()) {
        s.next();
        ++left;
    }
    EXPECT_EQ(left, 50);
    EXPECT_EQ(s.current(), 1000.0f);
    EXPECT_GT(mid, 0.0f);
}

TEST(LinearSmoother, NewTargetRampsFromTheCurrentValueOverTheFullLength) {
    LinearSmoother s;
    s.reset(10);
    s.setCurrentAndTarget(0.0f);
    s.setTarget(1.0f);
    for (int i = 0; i < 5; ++i) s.next();
    EXPECT_FLOAT_EQ(s.current(), 0.5f);
    s.setTarget(0.0f);
    int steps = 0;
    while (s.isSmoothing()) {
        s.next();
        ++steps;
    }
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(s.current(), 0.0f);
}

TEST(LinearSmoother, ZeroLengthJumps) {
    LinearSmoother s;
    s.reset(0);
    s.setTarget(3.0f);
    EXPECT_FALSE(s.isSmoothing());
    EXPECT_EQ(s.next(), 3.0f);
}

}  // namespace
}  // namespace vask::orblen
