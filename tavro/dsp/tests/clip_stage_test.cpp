/*
 * Unit tests for the clipping curve and the clipping stage. ClipCurve is checked three ways: as a
 * static shape point by point, as a closed-form mean over an interval, and as the step value that
 * evaluate returns given its previous input. ClipStage is driven one frame at a time through
 * prepare, process, setSettings and reset, and prepare always runs first with a 48 kHz rate, one
 * or two channels, a 240-frame ramp and a flag choosing direct or oversampled quality. The checks
 * cover the output ceiling, the 95-sample latency and exact dry path when oversampled, bit-exact
 * pass-through when disabled or at mix 0, recovery from non-finite input, and freedom from
 * allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>

#include "tavro/dsp/clip_stage.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp::clip {
namespace {

// Sample rate for every prepare call; the sine tests divide by it, so 997 Hz means 997 cycles per
// 48000 frames.
constexpr double kClipRate = 48000.0;

// Enabled settings with drive 0 dB and mix 1 (fully wet) unless given; other fields keep their
// ClipSettings defaults, which the tests below rely on for a unity output trim.
ClipSettings on(int shape, double thresholdDb, double driveDb = 0.0, double mix = 1.0) {
    ClipSettings s;
    s.enabled = true;
    s.shape = shape;
    s.thresholdDb = thresholdDb;
    s.driveDb = driveDb;
    s.mix = mix;
    return s;
}

// The coefficients must sum to 0.25 within 1e-12, and the entry at index 31 is compared with
// EXPECT_EQ, so any regenerated table must reproduce that value bit for bit.
TEST(ClipCurve, HalfBandCoefficientsSumToAQuarter) {
    double sum = 0.0;
    for (double c : kHalfbandCoefficients) sum += c;
    EXPECT_NEAR(sum, 0.25, 1e-12);
    EXPECT_EQ(kHalfbandCoefficients[31], 0.3179626089504112);
}

TEST(ClipCurve, KneeAndStaticPoints) {
    ClipCurve c;  // default: ceiling 1, rounded knee 0.625..1.375
    EXPECT_EQ(c.kneeStart, 0.625);
    EXPECT_EQ(c.kneeEnd, 1.375);
    const struct {
        float x;
        float y;
    } points[] = {{0.5f, 0.5f}, {2.0f, 1.0f}, {1.375f, 1.0f}, {-0.3f, -0.3f}, {-5.0f, -1.0f}, {0.0f, 0.0f}};
    // Setting previous equal to x makes the step zero-length, so evaluate returns the static curve
    // value: unchanged at or below kneeStart, the ceiling 1 at or above kneeEnd, mirrored for
    // negative inputs.
    for (const auto& p : points) {
        c.previous = p.x;
        EXPECT_FLOAT_EQ(c.evaluate(p.x), p.y) << p.x;
    }
    c.previous = 1.0;
    // halfWidth is (1.375 - 0.625) / 2 = 0.375 and u = (1 - 0.625) / 0.75 = 0.5, so the formula x
    // - halfWidth*u^3*(2 - u) gives 1 - 0.375*0.125*1.5 = 0.9296875.
    const float knee = c.evaluate(1.0f);  // u = 0.5: 1 - 0.375 * 0.125 * 1.5
    EXPECT_NEAR(knee, 1.0 - 0.375 * 0.125 * 1.5, 1e-7);
    c.previous = static_cast<double>(0.8f);
    // A step from 0.8 to -0.8 spans an interval symmetric about zero, and the curve is odd, so its
    // mean is exactly 0.
    EXPECT_EQ(c.evaluate(-0.8f), 0.0f);  // equal magnitude, opposite sign
    // A zero second argument collapses the knee to one point, so the curve becomes a hard clip at
    // the first argument and an input of 3 returns 0.5.
    c.setKnee(0.5, 0.0);
    EXPECT_EQ(c.kneeStart, c.kneeEnd);
    c.previous = 3.0;
    EXPECT_FLOAT_EQ(c.evaluate(3.0f), 0.5f);
}

TEST(ClipCurve, AverageIsTheMeanOfTheCurve) {
    ClipCurve c;
    // Reference positive curve, written out independently of ClipCurve; the four intervals
    // straddle kneeStart, lie inside the knee, cover all three regions, and straddle kneeEnd.
    auto f = [&](double x) {
        const double u = (x - c.kneeStart) / (2.0 * c.halfWidth);
        if (x <= c.kneeStart) return x;
        if (x >= c.kneeEnd) return c.ceiling;
        return x - c.halfWidth * u * u * u * (2.0 - u);
    };
    for (const auto& [a, b] : {std::pair{0.1, 0.9}, std::pair{0.7, 1.1}, std::pair{0.3, 2.0}, std::pair{1.2, 1.6}}) {
        double sum = 0.0;
        const int steps = 200000;
        for (int i = 0; i < steps; ++i) sum += f(a + (b - a) * (i + 0.5) / steps);
        EXPECT_NEAR(c.average(a, b), sum / steps, 1e-9) << a << ".." << b;
    }
}

// One step is the mean of the odd curve between the previous input and the
// new one, whatever their signs: a table of steps, with a low ceiling (0.06,
// knee 0.045..0.075) so that steps end inside the knee on either side of 0,
// each against a midpoint sum of the curve.
TEST(ClipCurve, AStepIsTheMeanOfTheOddCurveOverItsSpan) {
    ClipCurve c;
    // The knee scales with the ceiling: 0.06 * (1 - 0.25) = 0.045 and 0.06 * (1 + 0.25) = 0.075,
    // as with the default 1 * (1 -/+ 0.375).
    c.setKnee(0.06, 0.25);
    ASSERT_NEAR(c.kneeStart, 0.045, 1e-15);
    const auto f = [&](double x) {
        const double a = std::fabs(x);
        const double u = (a - c.kneeStart) / (2.0 * c.halfWidth);
        const double y = a <= c.kneeStart ? a : (a >= c.kneeEnd ? c.ceiling : a - c.halfWidth * u * u * u * (2.0 - u));
        return std::copysign(y, x);
    };
    const std::pair<float, float> steps[] = {{-0.2f, 0.07f}, {0.07f, -0.2f}, {-0.2f, 0.05f}, {0.2f, -0.06f},
                                             {-0.07f, 0.03f}, {-0.3f, -0.05f}, {0.05f, 0.3f}, {-0.01f, 0.02f}};
    for (const auto& [from, to] : steps) {
        c.previous = from;
        const double mean = c.evaluate(to);
        double sum = 0.0;
        const int n = 200000;
        // Both endpoints are widened from float, the same values evaluate receives. Because
        // evaluate returns a float, the tolerance here is 1e-7 rather than the 1e-9 used for
        // average.
        for (int i = 0; i < n; ++i) sum += f(from + (static_cast<double>(to) - from) * (i + 0.5) / n);
        EXPECT_NEAR(mean, sum / n, 1e-7) << from << " -> " << to;
    }
}

// Direct quality (last prepare argument false): random input up to +/-4 must never pass
// 10^(threshold/20), which is about 0.501 at -6 dB and 0.0316 at -30 dB. The loudest-frame check
// shows that the output really reaches the ceiling.
TEST(ClipStage, DirectNeverExceedsTheCeilingAndLeavesQuietSignal) {
    for (int shape : {0, 1}) {
        for (const double thresholdDb : {-6.0, -30.0}) {  // -30 dB without drive: a ceiling under 0.1
            auto stage = std::make_unique<ClipStage>();
            ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(shape, thresholdDb, thresholdDb < -10.0 ? 0.0 : 18.0), false));
            const double ceiling = std::pow(10.0, thresholdDb / 20.0);
            std::mt19937 rng(shape);
            std::uniform_real_distribution<double> d(-4.0, 4.0);
            double loudest = 0.0;
            for (int i = 0; i < 20000; ++i) {
                const StereoFrame out = stage->process({d(rng), d(rng)});
                EXPECT_LE(std::fabs(out.left), ceiling * (1 + 1e-12));
                EXPECT_LE(std::fabs(out.right), ceiling * (1 + 1e-12));
                loudest = std::max(loudest, std::fabs(out.left));
            }
            EXPECT_GT(loudest, 0.9 * ceiling) << thresholdDb;
        }
    }
    auto hard = std::make_unique<ClipStage>();
    // One channel with a -1 dB ceiling of about 0.891: the left sample 0.3 is below it, and the
    // right channel is not processed at all.
    ASSERT_TRUE(hard->prepare(kClipRate, 1, 240, on(0, -1.0), false));
    const StereoFrame out = hard->process({0.3, 7.0});
    EXPECT_EQ(out.left, 0.3);   // below the ceiling: unchanged
    EXPECT_EQ(out.right, 7.0);  // mono: right untouched
}

TEST(ClipStage, OversampledStaysUnderTheCeilingAfterTrim) {
    // -30 dB without drive: a ceiling under 0.1; Hard from the start as well
    // as Rounded (the reset sets the knee of either shape)
    const struct {
        int shape;
        double thresholdDb, driveDb;
    } cases[] = {{1, -3.0, 24.0}, {1, -30.0, 0.0}, {0, -6.0, 12.0}};
    for (const auto& [shape, thresholdDb, driveDb] : cases) {
        auto stage = std::make_unique<ClipStage>();
        // Oversampled quality: the peak of a full-scale 997 Hz sine after one second must land
        // within 0.9 to 1.2 times the ceiling.
        ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(shape, thresholdDb, driveDb), true));
        const double ceiling = std::pow(10.0, thresholdDb / 20.0);
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n) {
            const double x = std::sin(2 * std::numbers::pi * 997 * n / kClipRate);
            const StereoFrame out = stage->process({x, -x});
            peak = std::max(peak, std::fabs(out.left));
        }
        // band-limiting a hard-clipped wave rings (Gibbs) around the ceiling;
        // the ceiling is exact only in Direct quality
        EXPECT_LT(peak, ceiling * 1.2) << thresholdDb;
        EXPECT_GT(peak, ceiling * 0.9) << thresholdDb;
    }
    // The ceiling lowered under 0.1 while playing: after the ramp the new
    // ceiling holds.
    auto stage = std::make_unique<ClipStage>();
    ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(1, -3.0, 0.0), true));
    const auto play = [&](int frames) {
        double peak = 0.0;
        for (int n = 0; n < frames; ++n) {
            const double x = std::sin(2 * std::numbers::pi * 997 * n / kClipRate);
            peak = std::max(peak, std::fabs(stage->process({x, -x}).left));
        }
        return peak;
    };
    // The first 4800 frames settle the stage at -3 dB. The 4800 frames after the change, twenty
    // times the 240-frame ramp, are discarded, and only the last 9600 frames are measured against
    // the new ceiling.
    play(4800);
    ASSERT_TRUE(stage->setSettings(on(1, -30.0, 0.0)));
    play(4800);
    const double lowered = std::pow(10.0, -30.0 / 20.0);
    const double peak = play(9600);
    EXPECT_LT(peak, lowered * 1.2);
    EXPECT_GT(peak, lowered * 0.9);
}

// At mix 0 and threshold 0 dB the output is the dry input delayed by exactly 95 frames: the first
// 95 outputs are exactly zero, and after that each output is bit-equal to the input 95 frames
// earlier.
TEST(ClipStage, OversampledLatencyIs95SamplesAndDryIsExact) {
    auto stage = std::make_unique<ClipStage>();
    ClipSettings s = on(0, 0.0, 0.0, 0.0);  // mix 0, output trim 0
    ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, s, true));
    EXPECT_EQ(stage->latency(), 95);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<StereoFrame> in(400);
    for (auto& f : in) f = {d(rng), d(rng)};
    for (std::size_t n = 0; n < in.size(); ++n) {
        const StereoFrame out = stage->process(in[n]);
        if (n < 95) {
            EXPECT_EQ(out.left, 0.0);
            EXPECT_EQ(out.right, 0.0);
        } else {
            EXPECT_EQ(out.left, in[n - 95].left);
            EXPECT_EQ(out.right, in[n - 95].right);
        }
    }
}

TEST(ClipStage, WetPathIsAlignedWithTheDry) {
    // an impulse well under the ceiling through the wet path peaks 95 samples later
    auto stage = std::make_unique<ClipStage>();
    ASSERT_TRUE(stage->prepare(kClipRate, 1, 240, on(0, 0.0), true));
    int peakAt = -1;
    double peak = 0.0;
    for (int n = 0; n < 300; ++n) {
        // A 0.25 impulse at frame 10 with a ceiling of 1 must peak at frame 105 within 0.02 of
        // 0.25, so the wet path's filters add no delay beyond the reported latency.
        const StereoFrame out = stage->process({n == 10 ? 0.25 : 0.0, 0.0});
        if (std::fabs(out.left) > peak) {
            peak = std::fabs(out.left);
            peakAt = n;
        }
    }
    EXPECT_EQ(peakAt, 10 + 95);
    EXPECT_NEAR(peak, 0.25, 0.02);
}

TEST(ClipStage, DisabledDirectIsBitTransparentAndRefusals) {
    auto stage = std::make_unique<ClipStage>();
    ClipSettings s = on(1, -12.0, 12.0);
    s.enabled = false;
    ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, s, false));
    // Disabled in direct quality, every value, including infinity and 5e300, comes out bit-equal,
    // and NaN stays NaN.
    for (double x : {0.9, -3.0, 1e-300, 5e300, std::numeric_limits<double>::infinity()}) {
        const StereoFrame out = stage->process({x, -x});
        EXPECT_EQ(out.left, x);
        EXPECT_EQ(out.right, -x);
    }
    EXPECT_TRUE(std::isnan(stage->process({std::nan(""), 0.5}).left));
    // Mix 0 at unity output is the same pass-through, in Direct and (delayed)
    // in 4x quality.
    for (bool oversampled : {false, true}) {
        auto zeroMix = std::make_unique<ClipStage>();
        ASSERT_TRUE(zeroMix->prepare(kClipRate, 2, 240, on(0, -12.0, 12.0, 0.0), oversampled));
        const int delay = zeroMix->latency();
        // The NaN and -infinity fed at frame 0 must reappear unchanged at frame latency(): frame 0
        // in direct quality, frame 95 when oversampled.
        for (int n = 0; n <= delay; ++n) {
            const StereoFrame out = zeroMix->process(n == 0 ? StereoFrame{std::nan(""), -INFINITY} : StereoFrame{0.5, 0.5});
            if (n == delay) {
                EXPECT_TRUE(std::isnan(out.left)) << oversampled;
                EXPECT_EQ(out.right, -INFINITY) << oversampled;
            }
        }
    }
    // Refusals: a drive of 40 dB fails setSettings, three channels fail prepare, and so does a
    // 4000 Hz rate.
    ClipSettings bad = s;
    bad.driveDb = 40.0;
    EXPECT_FALSE(stage->setSettings(bad));
    EXPECT_FALSE(stage->prepare(kClipRate, 3, 240, s, false));
    EXPECT_FALSE(stage->prepare(4000.0, 2, 240, s, false));
}

// Switched off while playing, the stage fades to the dry signal and then
// passes it exactly (its output trim back to unity).
TEST(ClipStage, SwitchedOffWhilePlayingEndsBitTransparent) {
    for (bool oversampled : {false, true}) {
        auto stage = std::make_unique<ClipStage>();
        ClipSettings s = on(0, -12.0, 12.0, 0.8);
        s.outputTrimDb = -3.0;
        ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, s, oversampled));
        for (int n = 0; n < 1000; ++n) stage->process({0.5, -0.5});
        s.enabled = false;
        ASSERT_TRUE(stage->setSettings(s));
        // 1000 frames after the switch, far past the 240-frame ramp, the fade is over. With zero
        // latency the output is the current input; when oversampled it is the input from 95 frames
        // earlier, which was the constant 0.5/-0.5.
        for (int n = 0; n < 1000; ++n) stage->process({0.5, -0.5});
        const StereoFrame out = stage->process({0.7, -0.6});
        const int delay = stage->latency();
        if (delay == 0) {
            EXPECT_EQ(out.left, 0.7);
            EXPECT_EQ(out.right, -0.6);
        } else {
            EXPECT_EQ(out.left, 0.5) << oversampled;
            EXPECT_EQ(out.right, -0.5) << oversampled;
        }
    }
}

// A reset clears the meters as well as the filters.
TEST(ClipStage, ResetClearsTheMeters) {
    auto stage = std::make_unique<ClipStage>();
    ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(1, -6.0, 6.0), false));
    // One frame is enough to raise both peak meters above zero; after reset they must read exactly
    // 0.
    stage->process({0.8, -0.7});
    EXPECT_GT(stage->inputPeak(), 0.0);
    EXPECT_GT(stage->outputPeak(), 0.0);
    stage->reset();
    EXPECT_EQ(stage->inputPeak(), 0.0);
    EXPECT_EQ(stage->outputPeak(), 0.0);
}

TEST(ClipStage, NonFiniteInputNeverLatches) {
    for (bool oversampled : {false, true}) {
        auto stage = std::make_unique<ClipStage>();
        ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(1, -1.0, 6.0, 0.5), oversampled));
        auto clean = std::make_unique<ClipStage>();
        ASSERT_TRUE(clean->prepare(kClipRate, 2, 240, on(1, -1.0, 6.0, 0.5), oversampled));
        // One stage gets NaN, both infinities and the subnormal 1e-310 while a twin gets zeros.
        // After 400 frames of 0.1, longer than the 95-frame latency, both outputs must match
        // within 1e-9, so no non-finite value may linger in filter or smoothing state.
        const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e-310};
        for (double b : bad) {
            stage->process({b, b});
            clean->process({0.0, 0.0});
        }
        StereoFrame out{};
        StereoFrame expected{};
        for (int n = 0; n < 400; ++n) {
            out = stage->process({0.1, 0.1});
            expected = clean->process({0.1, 0.1});
        }
        EXPECT_TRUE(std::isfinite(out.left));
        EXPECT_NEAR(out.left, expected.left, 1e-9);
    }
}

TEST(ClipStage, ProcessDoesNotAllocate) {
    auto stage = std::make_unique<ClipStage>();
    ASSERT_TRUE(stage->prepare(kClipRate, 2, 240, on(1, -1.0, 6.0), true));
    // Only allocations made while the counter is in scope are counted, so prepare is excluded,
    // while process, a setSettings that changes shape and threshold, and reset must all allocate
    // nothing.
    vask::testing::ScopedAllocationCounter counter;
    for (int n = 0; n < 1000; ++n) stage->process({0.5, -0.5});
    stage->setSettings(on(0, -3.0));
    stage->reset();
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::dsp::clip
