// The per-sample ducking envelope: time constants, the KICK trigger/hold/
// recovery cycle and the SYNC gain from a musical position.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lattis/processor/engine/ducking_engine.h"

namespace {

using vask::DuckingEngine;

TEST(DuckingEnvelope, ConstantsAt48kHz) {
    struct Rate {
        double given;
    };
    // 48 kHz itself, and rates outside (0, 768000] that fall back to it.
    for (double rate : {48000.0, 0.0, -1.0, 1000000.0, std::nan("")}) {
        DuckingEngine e;
        e.prepare(rate);
        EXPECT_EQ(e.sampleRate(), 48000.0) << rate;
        EXPECT_DOUBLE_EQ(e.recoveryIncrement(), 1.0 / 4800.0) << rate;
        EXPECT_EQ(e.recoveryPhase(), 1.0);
        EXPECT_NEAR(e.followerDecay(), 0.9982654f, 1e-7f) << rate;
        EXPECT_NEAR(e.fastCoefficient(), 0.09035146f, 1e-7f) << rate;
        EXPECT_NEAR(e.slowCoefficient(), 0.06708807f, 1e-7f) << rate;
        EXPECT_EQ(e.holdLength(), 288) << rate;
        EXPECT_EQ(e.depth(), 24.0f);
        EXPECT_NEAR(e.depthGain(), 0.06309573f, 1e-8f);
        EXPECT_EQ(e.threshold(), -30.0f);
        EXPECT_NEAR(e.thresholdGain(), 0.03162277f, 1e-8f);
        EXPECT_NEAR(e.releaseGain(), 0.01584893f, 1e-8f);
        EXPECT_EQ(e.recovery(), 100.0f);
        EXPECT_EQ(e.follower(), 0.0f);
        EXPECT_EQ(e.gain(), 1.0f);
        EXPECT_EQ(e.holdCount(), 0);
        EXPECT_FALSE(e.active());
    }
    DuckingEngine fresh;  // construction equals prepare(48000)
    EXPECT_EQ(fresh.holdLength(), 288);
    EXPECT_NEAR(fresh.fastCoefficient(), 0.09035146f, 1e-7f);
}

// Any rate above 0 and up to 768 kHz is taken as given; the hold is at least
// one sample however low the rate.
TEST(DuckingEnvelope, RatesUpTo768kHzAreTakenAsGiven) {
    struct Rate {
        double given, used;
        std::int32_t hold;
    };
    const Rate rates[] = {{0.05, 0.05, 1}, {50.0, 50.0, 1}, {8000.0, 8000.0, 48}, {768000.0, 768000.0, 4608},
                          {800000.0, 48000.0, 288}};
    for (const auto& r : rates) {
        DuckingEngine e;
        e.prepare(r.given);
        EXPECT_EQ(e.sampleRate(), r.used) << r.given;
        EXPECT_EQ(e.holdLength(), r.hold) << r.given;
    }
}

TEST(DuckingEnvelope, SettersSanitiseAndOnlyRecomputeOnChange) {
    DuckingEngine e;
    e.setDepth(-12.0f);
    EXPECT_EQ(e.depth(), 12.0f);
    EXPECT_NEAR(e.depthGain(), 0.25118864f, 1e-7f);
    e.setDepth(500.0f);
    EXPECT_EQ(e.depth(), 96.0f);
    e.setDepth(std::nanf(""));
    EXPECT_EQ(e.depth(), 24.0f);
    e.setThreshold(10.0f);
    EXPECT_EQ(e.threshold(), 0.0f);
    EXPECT_EQ(e.thresholdGain(), 1.0f);
    e.setThreshold(std::numeric_limits<float>::infinity());
    EXPECT_EQ(e.threshold(), -30.0f);
    e.setRecovery(250.0f);
    EXPECT_DOUBLE_EQ(e.recoveryIncrement(), 1.0 / 12000.0);
    e.setRecovery(0.0f);
    EXPECT_DOUBLE_EQ(e.recoveryIncrement(), 1.0);
    e.setRecovery(std::nanf(""));
    EXPECT_EQ(e.recovery(), 100.0f);
    // The ranges' far ends: -120 dB and 5 s.
    e.setThreshold(-200.0f);
    EXPECT_EQ(e.threshold(), -120.0f);
    EXPECT_NEAR(e.thresholdGain(), 1e-6f, 1e-11f);
    e.setRecovery(9000.0f);
    EXPECT_EQ(e.recovery(), 5000.0f);
    EXPECT_DOUBLE_EQ(e.recoveryIncrement(), 1.0 / 240000.0);
    // A recovery of 0 returns in one sample, also when set before prepare.
    e.setRecovery(0.0f);
    e.prepare(44100.0);
    EXPECT_DOUBLE_EQ(e.recoveryIncrement(), 1.0);
}

DuckingEngine::Settings kickSettings() {
    DuckingEngine::Settings s;
    s.mode = DuckingEngine::kModeKick;
    return s;
}

TEST(DuckingEnvelope, KickTriggersOnceHoldsThenRecovers) {
    DuckingEngine e;
    const auto s = kickSettings();
    const float key = e.thresholdGain();  // exactly at the threshold
    float g = 1.0f;
    for (int i = 0; i < 4800; ++i) {
        g = e.processSample(s, false, 0.0, key);
        EXPECT_TRUE(e.active()) << i;
    }
    EXPECT_EQ(g, e.depthGain());  // settled at full depth

    // Just above the release level: still held.
    const float justAbove = e.releaseGain() * 1.01f;
    for (int i = 0; i < 2000; ++i) e.processSample(s, false, 0.0, justAbove);
    EXPECT_TRUE(e.active());
    EXPECT_EQ(e.recoveryPhase(), 0.0);

    // Silence: the follower decays below the release level, the hold runs
    // 288 samples, then the gain returns smoothly over the recovery time.
    int releasedAt = -1;
    for (int i = 0; i < 20000 && releasedAt < 0; ++i) {
        e.processSample(s, false, 0.0, 0.0f);
        if (!e.active()) releasedAt = i;
    }
    ASSERT_GT(releasedAt, 288);
    float previous = e.gain();
    for (int i = 0; i < 4800 + 200; ++i) {
        const float now = e.processSample(s, false, 0.0, 0.0f);
        EXPECT_GE(now, previous - 1e-7f) << i;  // never dips while recovering
        previous = now;
    }
    EXPECT_EQ(previous, 1.0f);
    EXPECT_FALSE(e.active());
    EXPECT_EQ(e.recoveryPhase(), 1.0);  // the recovery phase rests at 1
}

TEST(DuckingEnvelope, HoldLengthIsSixMilliseconds) {
    DuckingEngine e;
    const auto s = kickSettings();
    e.processSample(s, false, 0.0, 1.0f);
    ASSERT_TRUE(e.active());
    // A follower that falls straight to 0 via a non-finite key counts the
    // hold from the first sample under the release level.
    DuckingEngine quick;
    quick.setThreshold(0.0f);  // release at -6 dB
    quick.processSample(s, false, 0.0, 1.0f);
    int samples = 0;
    while (quick.active() && samples < 10000) {
        quick.processSample(s, false, 0.0, std::nanf(""));
        ++samples;
    }
    // The follower needs a few hundred samples of decay to cross -6 dB
    // (12 ms time constant), then the 288-sample hold.
    const int decay = static_cast<int>(std::ceil(std::log(0.5011872) / std::log(static_cast<double>(quick.followerDecay()))));
    EXPECT_NEAR(samples, decay + 288, 2);
}

TEST(DuckingEnvelope, SyncGainFollowsThePosition) {
    DuckingEngine e;
    DuckingEngine::Settings s;
    s.cycle = 1.0;
    s.timing = DuckingEngine::presetTiming(1);
    // Hold phase of the cycle: settles at full depth.
    float g = 1.0f;
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, 3.03, 0.0f);
    EXPECT_EQ(g, e.depthGain());
    // Halfway through the return: -12 dB for 24 dB depth.
    const double x = 0.07 + (0.72 - 0.07) / 2.0;
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, 5.0 + x, 0.0f);
    EXPECT_NEAR(g, std::pow(10.0f, -12.0f / 20.0f), 1e-5f);
    // Invalid position or cycle: unity.
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, false, 3.03, 0.0f);
    EXPECT_EQ(g, 1.0f);
    s.cycle = 0.0;
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, 3.03, 0.0f);
    EXPECT_EQ(g, 1.0f);
    s.cycle = 1.0;
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, std::nan(""), 0.0f);
    EXPECT_EQ(g, 1.0f);
    // Negative positions fold into the cycle too (position -0.97 is phase 0.03).
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, -0.97, 0.0f);
    EXPECT_EQ(g, e.depthGain());
}

// The gain glides towards its target and lands on it exactly once within
// 1e-6 of it: from unity, the sample it lands on at each depth.
TEST(DuckingEnvelope, TheGainLandsExactlyOnItsTarget) {
    struct Landing {
        float depth;
        int sample;
    };
    for (const auto& l : {Landing{3.0f, 132}, Landing{24.0f, 145}}) {
        DuckingEngine e;
        e.setDepth(l.depth);
        DuckingEngine::Settings s;
        s.timing = DuckingEngine::presetTiming(1);
        int landed = -1;
        for (int i = 0; i < 1000 && landed < 0; ++i) {
            if (e.processSample(s, true, 0.03, 0.0f) == e.depthGain()) landed = i;
        }
        EXPECT_EQ(landed, l.sample) << l.depth;
    }
}

// A cycle of any length above 0, however short, carries the curve.
TEST(DuckingEnvelope, AShortCycleCarriesTheCurve) {
    DuckingEngine e;
    DuckingEngine::Settings s;
    s.cycle = 0.05;
    s.timing = DuckingEngine::presetTiming(1);
    float g = 1.0f;
    for (int i = 0; i < 2000; ++i) g = e.processSample(s, true, 0.1015, 0.0f);  // phase 0.03
    EXPECT_EQ(g, e.depthGain());
}

TEST(DuckingEnvelope, InvertedSyncSmoothsSlower) {
    DuckingEngine fast, slow;
    DuckingEngine::Settings s;
    s.timing = DuckingEngine::presetTiming(1);
    const float fg = fast.processSample(s, true, 0.03, 0.0f);
    s.timing.invert = true;
    const float sg = slow.processSample(s, true, 0.8, 0.0f);
    EXPECT_NEAR(1.0f - fg, (1.0f - fast.depthGain()) * fast.fastCoefficient(), 1e-6f);
    EXPECT_NEAR(1.0f - sg, (1.0f - slow.depthGain()) * slow.slowCoefficient(), 1e-6f);
}

}  // namespace
