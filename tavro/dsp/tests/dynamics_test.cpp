#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <tuple>

#include "tavro/dsp/dynamics_stages.h"
#include "tavro/dsp/shaping_stages.h"
#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

constexpr double kDynamicsRate = 48000.0;
constexpr int kRamp = 240;  // lround(0.005 * 48000)

TEST(AttackRelease, FollowsWithoutDelayWhenFreshAndIgnoresNonFinite) {
    AttackRelease ar;
    EXPECT_EQ(ar.step(0.5f), 0.5f);
    EXPECT_EQ(ar.step(-0.25f), 0.25f);
    ASSERT_TRUE(ar.configure(kDynamicsRate, 10.0, 100.0));
    const double before = ar.state();
    ar.step(std::numeric_limits<float>::quiet_NaN());
    ar.step(std::numeric_limits<float>::infinity());
    EXPECT_EQ(ar.state(), before);
    EXPECT_FALSE(ar.configure(0.0, 1.0, 1.0));
    EXPECT_FALSE(ar.configure(kDynamicsRate, -1.0, 1.0));
    EXPECT_FALSE(ar.configure(kDynamicsRate, std::nan(""), 1.0));
    EXPECT_NEAR(ar.attackCoefficient(), std::exp(-1.0 / 480.0), 1e-15);
    // a decay to silence ends at exactly 0
    for (int i = 0; i < 2000000; ++i) ar.step(0.0f);
    EXPECT_EQ(ar.state(), 0.0);
}

TEST(GainComputer, CurvesAndIdentities) {
    GainComputer gc;
    ASSERT_TRUE(gc.configure(-20.0f, 1.0f, 6.0f));
    for (float x : {-60.0f, -20.0f, 0.0f}) EXPECT_EQ(gc.evaluate(x), 0.0);  // ratio 1
    ASSERT_TRUE(gc.configure(-20.0f, 4.0f, 0.0f));
    EXPECT_EQ(gc.curve(), 0.0);
    EXPECT_EQ(gc.evaluate(-20.0f), 0.0);  // hard corner at the threshold
    EXPECT_NEAR(gc.evaluate(-8.0f), -9.0, 1e-12);
    ASSERT_TRUE(gc.configure(-20.0f, 4.0f, 10.0f));
    EXPECT_EQ(gc.evaluate(-25.0f), 0.0);
    EXPECT_LT(gc.evaluate(-20.0f), 0.0);
    EXPECT_NEAR(gc.evaluate(-10.0f), -7.5, 1e-12);
    ASSERT_TRUE(gc.configure(-20.0f, std::numeric_limits<float>::infinity(), 0.0f));
    EXPECT_EQ(gc.slope(), -1.0);
    EXPECT_FALSE(gc.configure(-20.0f, 0.5f, 0.0f));
    EXPECT_FALSE(gc.configure(-20.0f, 2.0f, -1.0f));
}

// The rates and times a smoother takes: any rate above 0, times from 0, and
// no time so long that its pole rounds to 1.
TEST(AttackRelease, RatesAndTimesItTakes) {
    AttackRelease ar;
    EXPECT_TRUE(ar.configure(kDynamicsRate, 0.0, 0.0));
    EXPECT_TRUE(ar.configure(0.05, 1.0, 1.0));
    EXPECT_FALSE(ar.configure(kDynamicsRate, 1e15, 1.0));  // 4.8e16 samples: exp(-1/t) is 1
    EXPECT_FALSE(ar.configure(kDynamicsRate, 1.0, 1e15));
    EXPECT_TRUE(ar.configure(kDynamicsRate, 1e9, 1e9));    // 4.8e10 samples still move
}

// A knee narrower than 0.1 dB is still the quadratic: at the threshold it
// takes slope x knee / 8.
TEST(GainComputer, NarrowKneeIsStillQuadratic) {
    GainComputer gc;
    ASSERT_TRUE(gc.configure(-20.0f, 4.0f, 0.05f));
    EXPECT_NEAR(gc.evaluate(-20.0f), -0.75 * 0.05 / 8.0, 1e-9);
    EXPECT_NEAR(gc.evaluate(-10.0f), -7.5, 1e-6);
}

GateSettings gateOn(float holdMs) {
    GateSettings s;
    s.enabled = true;
    s.thresholdDb = -40.0f;
    s.hysteresisDb = 6.0f;
    s.attackMs = 0.0f;
    s.releaseMs = 0.0f;
    s.holdMs = holdMs;
    s.rangeDb = 60.0f;
    return s;
}

// Expand mode's static curve below the close level: (level / close)^(ratio - 1),
// at a round level as well (exactly 0.1).
TEST(Gate, ExpandFollowsItsCurveBelowTheCloseLevel) {
    for (double level : {0.1, 0.05}) {
        Gate gate;
        GateSettings s = gateOn(0.0f);
        s.expand = true;
        s.ratio = 2.0f;
        s.thresholdDb = -10.0f;
        s.hysteresisDb = 0.0f;
        ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, s));
        double g = 0.0;
        for (int i = 0; i < 100; ++i) g = gate.gain(level, level, true);
        EXPECT_NEAR(g, level / std::pow(10.0, -0.5), 1e-6) << level;
    }
}

// A Gate never prepared may be given settings, and still passes audio.
TEST(Gate, UnpreparedGateTakesSettingsAndPassesAudio) {
    Gate gate;
    GateSettings s;
    s.enabled = true;
    s.thresholdDb = -20.0f;
    s.rangeDb = 60.0f;
    ASSERT_TRUE(gate.setSettings(s));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(gate.gain(0.001, 0.001, true), 1.0);
}

TEST(Gate, HoldLastsExactlyTheHoldLength) {
    for (const float holdMs : {0.0f, 1.0f, 10.0f, 30.0f, 125.0f}) {
        Gate gate;
        ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, gateOn(holdMs)));
        const auto hold = std::lround(holdMs * kDynamicsRate * 0.001);
        EXPECT_EQ(gate.holdLength(), hold);
        for (int i = 0; i < kRamp + 10; ++i) gate.gain(0.5, 0.5, true);  // open
        EXPECT_EQ(gate.state(), 2);
        int unity = 0;
        while (gate.gain(0.0001, 0.0, true) == 1.0) {
            ++unity;
            if (unity > 100000) break;
        }
        EXPECT_EQ(unity, hold) << holdMs;
        EXPECT_EQ(gate.state(), 0);
        EXPECT_NEAR(gate.lastGain(), 0.001, 1e-6);  // 60 dB floor, zero release
    }
}

TEST(Gate, BetweenCloseAndOpenLevelsTheStateHolds) {
    Gate gate;
    ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, gateOn(0.0f)));
    const double between = std::pow(10.0, -43.0 / 20.0);  // below -40, above -46
    for (int i = 0; i < 1000; ++i) gate.gain(between, 0.0, false);
    EXPECT_EQ(gate.state(), 0);  // a closed gate stays closed
    for (int i = 0; i < 1000; ++i) gate.gain(0.5, 0.0, false);
    for (int i = 0; i < 1000; ++i) gate.gain(between, 0.0, false);
    EXPECT_EQ(gate.state(), 2);  // an open gate stays open, hold counter at 0
    EXPECT_EQ(gate.lastGain(), 1.0);
}

TEST(Gate, ExpandWithRatioOneOrRangeZeroPassesAudio) {
    for (const bool ratioOne : {true, false}) {
        GateSettings s = gateOn(0.0f);
        s.expand = true;
        s.ratio = ratioOne ? 1.0f : 4.0f;
        s.rangeDb = ratioOne ? 40.0f : 0.0f;
        Gate gate;
        ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, s));
        for (int i = 0; i < 5000; ++i) EXPECT_EQ(gate.gain(0.001 * (i % 7), 0.0, false), 1.0);
    }
}

TEST(Gate, InvalidSettingsKeepThePreviousOnes) {
    Gate gate;
    ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, gateOn(10.0f)));
    GateSettings bad = gateOn(10.0f);
    bad.ratio = 30.0f;
    EXPECT_FALSE(gate.setSettings(bad));
    EXPECT_FALSE(gate.prepare(kDynamicsRate, kRamp, bad));
    EXPECT_EQ(gate.settings().ratio, 2.0f);
}

TEST(Gate, EnableChangeRampsOverTheRampLength) {
    Gate gate;
    GateSettings s = gateOn(0.0f);
    s.enabled = false;
    ASSERT_TRUE(gate.prepare(kDynamicsRate, kRamp, s));
    EXPECT_EQ(gate.gain(0.0, 0.0, false), 1.0);
    s.enabled = true;
    gate.setSettings(s);
    double previous = 1.0;
    for (int i = 1; i <= kRamp; ++i) {
        const double g = gate.gain(0.0, 0.0, false);
        EXPECT_LT(g, previous);
        previous = g;
    }
    EXPECT_NEAR(previous, 0.001, 1e-6);
    // switched off while closed: back to 1 along the same straight ramp
    s.enabled = false;
    gate.setSettings(s);
    for (int i = 1; i <= kRamp; ++i) {
        const double g = gate.gain(0.0, 0.0, false);
        EXPECT_NEAR(g, std::lerp(previous, 1.0, static_cast<double>(i) / kRamp), 1e-6) << i;
    }
    EXPECT_EQ(gate.gain(0.0, 0.0, false), 1.0);
}

TrackCompSettings trackOn() {
    TrackCompSettings s;
    s.enabled = true;
    s.thresholdDb = -30.0f;
    s.ratio = 4.0f;
    s.kneeDb = 0.0f;
    s.attackMs = 0.0f;
    s.releaseMs = 0.0f;
    s.makeupDb = 6.0f;
    return s;
}

TEST(TrackComp, MetersReadSilenceBeforeAudio) {
    TrackComp tc;
    tc.configure(kDynamicsRate, kRamp, trackOn());
    EXPECT_EQ(tc.detectorLevel(), 0.0f);
    EXPECT_EQ(tc.gainWithoutMakeup(), 1.0);
    // a key whose level is not finite counts as silence
    TrackCompSettings s = trackOn();
    s.externalKey = true;
    tc.configure(kDynamicsRate, kRamp, s);
    for (int i = 0; i < 100; ++i) tc.gain(0.9, 0.9, true, std::nan(""), true);
    EXPECT_EQ(tc.detectorLevel(), 0.0f);
}

// The makeup changed while playing ramps to its new gain.
TEST(TrackComp, MakeupChangedWhilePlayingSettlesOnItsGain) {
    TrackComp tc;
    TrackCompSettings s = trackOn();
    s.makeupDb = 0.0f;
    tc.configure(kDynamicsRate, kRamp, s);
    for (int i = 0; i < 1000; ++i) tc.gain(0.1, 0.1, true, 0.0, false);
    s.makeupDb = 6.0f;
    tc.setSettings(s);
    double g = 0.0;
    for (int i = 0; i < 2000; ++i) g = tc.gain(0.1, 0.1, true, 0.0, false);
    EXPECT_NEAR(g, tc.gainWithoutMakeup() * std::pow(10.0, 6.0 / 20.0), 1e-6);
}

TEST(TrackComp, MixZeroIsUnityEvenWithMakeup) {
    TrackComp tc;
    TrackCompSettings s = trackOn();
    s.mix = 0.0f;
    tc.configure(kDynamicsRate, kRamp, s);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(tc.gain(0.9, 0.9, true, 0.0, false), 1.0);
}

TEST(TrackComp, ExternalKeyMissingGivesUnityAndKeyStateTwo) {
    TrackComp tc;
    TrackCompSettings s = trackOn();
    s.externalKey = true;
    tc.configure(kDynamicsRate, kRamp, s);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(tc.gain(0.9, 0.9, true, 0.0, false), 1.0);
    EXPECT_EQ(tc.keyState(), 2);
    EXPECT_EQ(tc.gainWithoutMakeup(), 1.0);  // the meters read no reduction and a silent key
    EXPECT_EQ(tc.detectorLevel(), 0.0f);
    // with the key present it compresses on the key, not on the program
    double g = 1.0;
    for (int i = 0; i < 2000; ++i) g = tc.gain(0.001, 0.001, true, 0.5, true);
    EXPECT_EQ(tc.keyState(), 1);
    EXPECT_LT(tc.gainWithoutMakeup(), 0.5);
    EXPECT_GT(g, tc.gainWithoutMakeup());  // makeup on top
}

TEST(TrackComp, CompressesByTheCurve) {
    TrackComp tc;
    TrackCompSettings s = trackOn();
    s.makeupDb = 0.0f;
    tc.configure(kDynamicsRate, kRamp, s);
    double g = 1.0;
    for (int i = 0; i < 2000; ++i) g = tc.gain(0.1, 0.0, false, 0.0, false);  // -20 dB, 10 dB over
    EXPECT_NEAR(testing::dbOf(g), -7.5, 1e-3);
    EXPECT_EQ(tc.keyState(), 0);
    EXPECT_TRUE(tc.started());
}

// The comp's gain at the ends of its settings: ratio 1 (and a silent
// detector) give the makeup mixed in, lerp(1, makeup, mix); a ratio just over
// 1 and a mix of 0.1 still compress.
TEST(TrackComp, UnityRatioSilenceAndSmallSettings) {
    const struct {
        float ratio, mix;
        double level;
        bool compresses;
    } cases[] = {{1.0f, 0.85f, 0.9, false}, {4.0f, 0.85f, 0.0, false}, {1.1f, 1.0f, 0.9, true}, {4.0f, 0.1f, 0.9, true}};
    for (const auto& c : cases) {
        TrackComp tc;
        TrackCompSettings s = trackOn();
        s.ratio = c.ratio;
        s.mix = c.mix;
        s.makeupDb = 3.0f;
        tc.configure(kDynamicsRate, kRamp, s);
        double g = 0.0;
        for (int i = 0; i < 2000; ++i) g = tc.gain(c.level, c.level, true, 0.0, false);
        const double makeup = std::pow(10.0, 0.05 * 3.0);
        if (!c.compresses) {
            EXPECT_EQ(tc.gainWithoutMakeup(), 1.0) << c.ratio << " " << c.level;
            EXPECT_NEAR(g, std::lerp(1.0, makeup, static_cast<double>(c.mix)), 1e-6) << c.ratio << " " << c.level;
        } else {
            // 0.9 is 29 dB over -30 dB: 1.1:1 takes 2.6 dB, 4:1 at mix 0.1 a tenth of 21.8 dB
            const double full = std::pow(10.0, 0.05 * (29.08 / c.ratio - 29.08));
            EXPECT_NEAR(tc.gainWithoutMakeup(), std::lerp(1.0, full, static_cast<double>(c.mix)), 2e-3) << c.ratio;
        }
    }
}

DeEsserSettings deEsserOn(bool split) {
    DeEsserSettings s;
    s.enabled = true;
    s.split = split;
    s.thresholdDb = -40.0f;
    s.frequencyHz = 6000.0f;
    s.attackMs = 0.0f;
    s.releaseMs = 10.0f;
    return s;
}

// Configured off, the De-esser leaves loud sibilance alone; on but under its
// threshold it reads a gain of 1.
TEST(DeEsser, OffOrUnderTheThresholdLeavesTheFrame) {
    for (bool enabled : {false, true}) {
        DeEsser d;
        DeEsserSettings s = deEsserOn(true);
        s.enabled = enabled;
        ASSERT_TRUE(d.configure(kDynamicsRate, kRamp, s));
        const double level = enabled ? 0.001 : 0.8;  // -60 dB is under -40 dB
        for (int n = 0; n < 4800; ++n) {
            const double x = level * std::sin(2 * std::numbers::pi * 7000 * n / kDynamicsRate);
            double l = x, r = -x;
            d.process(l, r, true);
            ASSERT_EQ(l, x) << enabled << " " << n;
            ASSERT_EQ(r, -x) << enabled << " " << n;
            ASSERT_EQ(d.lastGain(), 1.0) << enabled << " " << n;
        }
    }
}

TEST(DeEsser, WideScalesTheFrameSplitKeepsTheLowPart) {
    DeEsser wide;
    DeEsser split;
    ASSERT_TRUE(wide.configure(kDynamicsRate, kRamp, deEsserOn(false)));
    ASSERT_TRUE(split.configure(kDynamicsRate, kRamp, deEsserOn(true)));
    double wideLow = 0.0;
    double splitLow = 0.0;
    for (int n = 0; n < 20000; ++n) {
        // a loud 9 kHz component over a 100 Hz one
        const double x = 0.5 * std::sin(2 * std::numbers::pi * 9000 * n / kDynamicsRate) +
                         0.5 * std::sin(2 * std::numbers::pi * 100 * n / kDynamicsRate);
        double l1 = x, r1 = x, l2 = x, r2 = x;
        wide.process(l1, r1, true);
        split.process(l2, r2, true);
        if (n == 19999) {
            EXPECT_LT(wide.lastGain(), 0.9);
            EXPECT_NEAR(wide.lastGain(), split.lastGain(), 1e-9);
            EXPECT_NEAR(l1, x * wide.lastGain(), 1e-12);
        }
        if (n > 15000) {
            wideLow += std::fabs(l1 - x);
            splitLow += std::fabs(l2 - x);
        }
    }
    EXPECT_LT(splitLow, wideLow);
}

TEST(DeEsser, FrequencyAboveNyquistLimitIsDesignedAt0_49) {
    DeEsser d;
    DeEsserSettings s = deEsserOn(true);
    s.frequencyHz = 12000.0f;
    EXPECT_TRUE(d.configure(22050.0, 110, s));
    s.ratio = 0.5f;
    EXPECT_FALSE(d.configure(22050.0, 110, s));
    EXPECT_FALSE(d.configure(500000.0, 110, deEsserOn(true)));
}

// A frequency above 0.49 of the rate plays as 0.49 of the rate, whether it
// comes with configure or with a later settings change: every frame equals
// that of a De-esser set to exactly 0.49 x fs.
TEST(DeEsser, FrequencyAboveTheLimitPlaysAt0_49OfTheRate) {
    for (const double fs : {8000.0, 22050.0}) {
        DeEsserSettings limit = deEsserOn(true);
        limit.frequencyHz = static_cast<float>(0.49 * fs);
        ASSERT_EQ(static_cast<double>(limit.frequencyHz), 0.49 * fs);
        DeEsserSettings high = deEsserOn(true);
        high.frequencyHz = 12000.0f;
        DeEsserSettings low = deEsserOn(true);
        low.frequencyHz = 2000.0f;

        DeEsser reference, configured, changed;
        ASSERT_TRUE(reference.configure(fs, kRamp, limit));
        ASSERT_TRUE(configured.configure(fs, kRamp, high));
        ASSERT_TRUE(changed.configure(fs, kRamp, low));
        ASSERT_TRUE(changed.setSettings(high));
        double reduced = 1.0;
        for (int n = 0; n < 6000; ++n) {
            const double t = static_cast<double>(n) / fs;
            const double x = 0.5 * std::sin(2 * std::numbers::pi * 0.45 * fs * t) + 0.3 * std::sin(2 * std::numbers::pi * 300 * t);
            double rl = x, rr = -x, cl = x, cr = -x, dl = x, dr = -x;
            reference.process(rl, rr, true);
            configured.process(cl, cr, true);
            changed.process(dl, dr, true);
            ASSERT_EQ(cl, rl) << fs << " configured, frame " << n;
            ASSERT_EQ(cr, rr) << fs << " configured, frame " << n;
            ASSERT_EQ(dl, rl) << fs << " changed, frame " << n;
            ASSERT_EQ(dr, rr) << fs << " changed, frame " << n;
            reduced = std::min(reduced, reference.lastGain());
        }
        EXPECT_LT(reduced, 0.7) << fs;  // the limit's band heard the tone and acted
    }
}

TEST(Glue, BlendZeroOrDisabledLeavesTheFrame) {
    for (const bool enabled : {false, true}) {
        Glue g;
        GlueSettings s;
        s.enabled = enabled;
        s.blend = enabled ? 0.0f : 1.0f;
        s.thresholdDb = -40.0f;
        ASSERT_TRUE(g.configure(kDynamicsRate, s));
        for (int i = 0; i < 1000; ++i) {
            const StereoFrame out = g.process({0.8, -0.7});
            EXPECT_EQ(out.left, 0.8);
            EXPECT_EQ(out.right, -0.7);
        }
        EXPECT_EQ(g.reductionDb(), 0.0f);
        EXPECT_EQ(g.lastGain(), 1.0);
    }
    Glue g;
    GlueSettings s;
    s.enabled = true;
    s.thresholdDb = -40.0f;
    s.ratio = 30.0f;
    EXPECT_FALSE(g.configure(kDynamicsRate, s));
    // the ends of the ranges are taken: ratio 20, the longest release 2 s
    s.ratio = 20.0f;
    s.releaseMs = 2000.0f;
    EXPECT_TRUE(g.configure(kDynamicsRate, s));
    s.releaseMs = 2001.0f;
    EXPECT_FALSE(g.configure(kDynamicsRate, s));
    // the ramp times of the enable and blend (short) and of the curve (long): 0 to 2 s
    s.releaseMs = 100.0f;
    for (const auto& [shortMs, longMs, ok] : {std::tuple{0.0, 0.0, true}, std::tuple{2000.0, 2000.0, true},
                                              std::tuple{2001.0, 10.0, false}, std::tuple{5.0, 2001.0, false},
                                              std::tuple{-0.01, 10.0, false}, std::tuple{5.0, -0.01, false}})
        EXPECT_EQ(g.configure(kDynamicsRate, s, shortMs, longMs), ok) << shortMs << " " << longMs;
}

// Glue's curve has a hard knee, also while its threshold moves: a level just
// under the new threshold is left alone; a ratio just over 1 compresses; the
// reduction meter reads the gain applied.
TEST(Glue, HardKneeSmallRatioAndItsMeter) {
    Glue g;
    GlueSettings s;
    s.enabled = true;
    s.thresholdDb = -20.0f;
    s.ratio = 4.0f;
    s.attackMs = 1.0f;
    s.releaseMs = 50.0f;
    ASSERT_TRUE(g.configure(kDynamicsRate, s));
    s.thresholdDb = -16.0f;
    ASSERT_TRUE(g.setSettings(s));
    const double under = std::pow(10.0, -16.02 / 20.0);
    StereoFrame out{};
    for (int i = 0; i < 48000; ++i) out = g.process({under, -under});
    EXPECT_EQ(out.left, under);
    EXPECT_EQ(g.reductionDb(), 0.0f);

    s.thresholdDb = -40.0f;
    s.ratio = 1.1f;
    ASSERT_TRUE(g.configure(kDynamicsRate, s));
    for (int i = 0; i < 48000; ++i) out = g.process({0.5, 0.5});
    const double appliedDb = -20.0 * std::log10(out.left / 0.5);
    EXPECT_NEAR(appliedDb, (-6.02 + 40.0) * (1.0 - 1.0 / 1.1), 0.01);  // 3.09 dB
    EXPECT_NEAR(g.reductionDb(), appliedDb, 1e-4);
}

TEST(Transient, ZeroDbAttackAndSustainIsUnity) {
    Transient t;
    TransientSettings s;
    s.enabled = true;
    ASSERT_TRUE(t.prepare(kDynamicsRate, kRamp, s));
    for (int n = 0; n < 20000; ++n) {
        const double x = (n % 4000 < 10) ? 0.9 : 0.01 * std::sin(n * 0.01);
        EXPECT_EQ(t.gain(x, x, true), 1.0);
    }
}

TEST(Transient, SustainBoostFadesOutIntoSilence) {
    Transient t;
    TransientSettings s;
    s.enabled = true;
    s.sustainDb = 12.0f;
    ASSERT_TRUE(t.prepare(kDynamicsRate, kRamp, s));
    double g = 1.0;
    for (int n = 0; n < 4800; ++n) g = t.gain(0.5, 0.5, true);
    EXPECT_GT(g, 1.5);  // steady level: the sustain gain applies
    for (int n = 0; n < 48000; ++n) g = t.gain(0.5 * std::exp(-n / 2000.0), 0.0, false);
    EXPECT_LT(g, 1.1);  // decayed far below its slow envelope: the boost has faded
}

TEST(Smooth, BelowThirtyTwoKilohertzDoesNothing) {
    for (double rate : {22050.0, 24000.0, 31999.0}) {
        SmoothStage s;
        s.prepare(rate);
        s.reset(1.0f, 0.001f, 6.0f);
        const StereoFrame out = s.process({0.5, 0.25}, true);
        EXPECT_EQ(out.left, 0.5);
        EXPECT_EQ(s.meter(), 0.0f);
        EXPECT_FALSE(s.available());
    }
}

// In mono only the left channel is detected: a quiet mono signal under the
// threshold passes untouched; a reset clears the meter.
TEST(Smooth, MonoQuietPassesAndResetClearsTheMeter) {
    SmoothStage s;
    s.prepare(kDynamicsRate);
    s.reset(1.0f, 0.02f, 6.0f);
    for (int n = 0; n < 4800; ++n) {
        const double x = 0.01 * std::sin(2 * std::numbers::pi * 2250 * n / kDynamicsRate);
        EXPECT_EQ(s.process({x, 0.0}, false).left, x);
    }
    for (int n = 0; n < 4800; ++n) s.process({0.9 * std::sin(2 * std::numbers::pi * 2250 * n / kDynamicsRate), 0.0}, false);
    EXPECT_LT(s.meter(), 0.0f);
    s.reset(1.0f, 0.02f, 6.0f);
    EXPECT_EQ(s.meter(), 0.0f);
    // switched off while reducing: the meter never reads above 0 dB
    for (int n = 0; n < 4800; ++n) s.process({0.9 * std::sin(2 * std::numbers::pi * 2250 * n / kDynamicsRate), 0.0}, false);
    s.setEnable(0.0f, kRamp);
    for (int n = 0; n < 2 * kRamp; ++n) {
        s.process({0.9 * std::sin(2 * std::numbers::pi * 2250 * n / kDynamicsRate), 0.0}, false);
        ASSERT_LE(s.meter(), 0.0f) << n;
    }
    EXPECT_EQ(s.meter(), 0.0f);
    EXPECT_EQ(SmoothStage{}.meter(), 0.0f);  // and a new one reads 0 before any audio
}

TEST(Smooth, ReductionIsCappedAtTheMaximum) {
    SmoothStage s;
    s.prepare(kDynamicsRate);
    const double threshold = std::pow(10.0, -40.0 / 20.0);
    s.reset(1.0f, static_cast<float>(threshold), 6.0f);
    for (int n = 0; n < 48000; ++n) {
        const double x = 0.5 * std::sin(2 * std::numbers::pi * 2250 * n / kDynamicsRate);
        const StereoFrame out = s.process({x, 0.3}, false);
        EXPECT_EQ(out.right, 0.3);  // mono: right untouched
    }
    EXPECT_NEAR(s.meter(), -6.0f, 1e-4);
}

TEST(DynamicBandGain, RangeZeroIsUnityAndAutoThresholdTracks) {
    DynamicBandGain g;
    g.rangeLimit = 1.0;
    g.thresholdLevel = 0.001;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(g.gain(0.5, true, kRamp), 1.0f);

    DynamicBandGain a;
    a.autoThreshold = true;
    a.averageCoefficient = 1.0 - std::exp(-1.0 / (0.75 * kDynamicsRate));
    a.rangeLimit = std::pow(10.0, -12.0 / 20.0);
    a.cutMode = true;
    float first = a.gain(0.5, true, kDynamicsRate);
    EXPECT_LT(first, 1.0f);  // threshold starts at 0.001
    for (int i = 0; i < 500000; ++i) a.gain(0.5, true, 1);
    EXPECT_NEAR(a.runningAverage, 0.5, 1e-4);
    EXPECT_EQ(a.gain(0.5, true, 1), 1.0f);  // now below twice the average
}

TEST(DynamicBandGain, IdleFadeEndsInNaNAndClears) {
    DynamicBandGain g;
    g.rangeLimit = 4.0;
    g.thresholdLevel = 0.01;
    EXPECT_GT(g.gain(0.5, true, 10), 1.0f);
    float last = 0.0f;
    for (int i = 0; i < 10; ++i) last = g.gain(0.5, false, 10);
    EXPECT_TRUE(std::isnan(last));
    EXPECT_FALSE(g.initialized());
    EXPECT_TRUE(std::isnan(g.lastLevel()));
}

// Every stage, fed non-finite and subnormal samples and then a signal, ends
// where a stage fed silence instead ends, without allocating.
TEST(DynamicsStages, NonFiniteInputNeverLatchesAndNothingAllocates) {
    struct Stages {
        Gate gate;
        TrackComp track;
        DeEsser deEsser;
        Glue glue;
        Transient transient;
        SmoothStage smooth;
        Stages() {
            gate.prepare(kDynamicsRate, kRamp, gateOn(5.0f));
            track.configure(kDynamicsRate, kRamp, trackOn());
            deEsser.configure(kDynamicsRate, kRamp, deEsserOn(true));
            GlueSettings g;
            g.enabled = true;
            g.thresholdDb = -30.0f;
            glue.configure(kDynamicsRate, g);
            TransientSettings t;
            t.enabled = true;
            t.attackDb = 6.0f;
            t.sustainDb = -3.0f;
            transient.prepare(kDynamicsRate, kRamp, t);
            smooth.prepare(kDynamicsRate);
            smooth.reset(1.0f, 0.01f, 6.0f);
        }
        StereoFrame run(StereoFrame f) {
            applyGain(f, gate.gain(f.left, f.right, true), true);
            applyGain(f, track.gain(f.left, f.right, true, 0.0, false), true);
            deEsser.process(f.left, f.right, true);
            f = glue.process(f);
            f = smooth.process(f, true);
            applyGain(f, transient.gain(f.left, f.right, true), true);
            return f;
        }
    };
    auto dirty = std::make_unique<Stages>();
    auto clean = std::make_unique<Stages>();
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e-310, -4e-320};
    vask::testing::ScopedAllocationCounter counter;
    for (double b : bad) {
        dirty->run({b, -b});
        clean->run({0.0, 0.0});
    }
    StereoFrame a{};
    StereoFrame c{};
    for (int n = 0; n < 48000; ++n) {
        const double x = 0.3 * std::sin(2 * std::numbers::pi * 440 * n / kDynamicsRate);
        a = dirty->run({x, x});
        c = clean->run({x, x});
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(a.left));
    EXPECT_NEAR(a.left, c.left, 1e-9);
    EXPECT_NEAR(a.right, c.right, 1e-9);
}

TEST(StageSettings, ReadFromDefaultValues) {
    const ParameterValues v = params::defaultValues();
    const GateSettings gate = readGateSettings(v);
    EXPECT_FLOAT_EQ(gate.thresholdDb, -45.0f);
    EXPECT_FLOAT_EQ(gate.holdMs, 30.0f);
    EXPECT_FALSE(gate.enabled);
    EXPECT_TRUE(gate.isValid());
    const DeEsserSettings de = readDeEsserSettings(v);
    EXPECT_NEAR(de.frequencyHz, 6000.0f, 1e-2);
    EXPECT_TRUE(de.split);
    EXPECT_FLOAT_EQ(readGlueSettings(v).blend, 1.0f);
    EXPECT_FLOAT_EQ(readTrackCompSettings(v).mix, 1.0f);
    EXPECT_TRUE(readTransientSettings(v).isValid());
}

}  // namespace
}  // namespace tavro::dsp
