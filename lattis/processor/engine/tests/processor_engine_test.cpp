// The gain engine: segment set-up from plain values and transport, the
// three ducking modes, their hand-overs, the bypass ramp and hygiene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/engine/tests/plain_defaults.h"
#include "testsupport/allocation_counter.h"

namespace {

using namespace vask::lattislab;
using vask::lattislab::testing::playingAt;
using vask::lattislab::testing::plainDefaults;
namespace m = vask::lattislab::model;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine.prepare(48000.0); }
    void begin() { engine.beginSegment(plain, transport); }
    float run(int samples, float key, bool midiKick = false, int noteAt = -1) {
        float g = 1.0f;
        for (int i = 0; i < samples; ++i) g = engine.nextGain(key, key, i, midiKick, i == noteAt);
        return g;
    }

    ProcessorEngine engine;
    PlainValues plain = plainDefaults();
    Transport transport = playingAt(120.0, 0.0);
};

TEST_F(EngineTest, SegmentTimingFromTransport) {
    struct Case {
        int division;
        int numerator, denominator;
        double cycle;
    };
    const Case cases[] = {{0, 4, 4, 0.5}, {1, 4, 4, 1.0}, {2, 4, 4, 2.0}, {3, 4, 4, 4.0},
                          {3, 3, 4, 3.0}, {3, 6, 8, 3.0}, {3, 0, 4, 4.0}, {3, 7, -1, 4.0}};
    for (const auto& c : cases) {
        plain[m::kDivision] = static_cast<float>(c.division);
        transport.numerator = c.numerator;
        transport.denominator = c.denominator;
        begin();
        EXPECT_DOUBLE_EQ(engine.cycle(), c.cycle) << c.division << " " << c.numerator << "/" << c.denominator;
        EXPECT_DOUBLE_EQ(engine.kickCycleDuration(), c.cycle * 0.5);  // 120 quarter notes a minute
    }

    // Position: base and increment at 120 BPM and 48 kHz; bar offset only for
    // bar cycles; the sync offset shifts by a fraction of the cycle.
    transport = playingAt(120.0, 9.5);
    transport.barPositionMusic = 8.0;
    plain[m::kDivision] = 1;
    plain[m::kSyncOffset] = 25.0f;
    begin();
    EXPECT_TRUE(engine.positionValid());
    EXPECT_DOUBLE_EQ(engine.positionIncrement(), 2.0 / 48000.0);
    EXPECT_DOUBLE_EQ(engine.positionBase(), 9.5 - 0.25);
    plain[m::kDivision] = 3;
    begin();
    EXPECT_DOUBLE_EQ(engine.positionBase(), 9.5 - 8.0 - 1.0);

    // Stopped, or no tempo: no position, the offset alone as base.
    transport.playing = false;
    begin();
    EXPECT_FALSE(engine.positionValid());
    EXPECT_EQ(engine.positionIncrement(), 0.0);
    EXPECT_DOUBLE_EQ(engine.positionBase(), -1.0);
    transport = playingAt(std::numeric_limits<double>::quiet_NaN(), 1.0);
    begin();
    EXPECT_FALSE(engine.positionValid());
    EXPECT_DOUBLE_EQ(engine.kickCycleDuration(), 2.0);  // 120 assumed
    // Any tempo above 0 is the host's, however slow; 0 is none.
    for (const auto& [tempo, duration] : {std::pair{0.05, 4.0 * 60.0 / 0.05}, std::pair{0.0, 2.0}}) {
        transport = playingAt(tempo, 1.0);
        begin();
        EXPECT_DOUBLE_EQ(engine.kickCycleDuration(), duration) << tempo;
    }
}

TEST_F(EngineTest, PatternFromPlainValues) {
    plain[m::kPatternEnabled] = 1;
    plain[m::kPatternCount] = 4;
    const float pts[4][3] = {{0, 50, 1}, {12.345f, 100.04f, 2}, {60, 33.33f, 0}, {80, 0, 1}};
    for (int j = 0; j < 4; ++j) {
        for (int f = 0; f < 3; ++f) plain[static_cast<std::size_t>(m::kPatternFirstPoint + 3 * j + f)] = pts[j][f];
    }
    begin();
    const auto& p = engine.settings().timing.pattern;
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.count, 4);
    EXPECT_NEAR(p.points[1].time, 0.1235f, 1e-7f);  // 0.01 % grid
    EXPECT_NEAR(p.points[1].cut, 1.0f, 1e-7f);      // 0.1 % grid, clamped to 100
    EXPECT_NEAR(p.points[2].cut, 0.333f, 1e-7f);
    EXPECT_EQ(p.points[3].time, 1.0f);  // the last used point is pinned to the cycle end
    EXPECT_EQ(p.points[2].segment, 0);
}

TEST_F(EngineTest, DefaultSyncPumpOverOneBeat) {
    // Default: SYNC, a quarter-note cycle, smooth shape, 24 dB.
    begin();
    std::vector<float> gains(24000);
    for (int i = 0; i < 24000; ++i) gains[static_cast<std::size_t>(i)] = engine.nextGain(0.0f, 0.0f, i, false, false);
    const float depthGain = std::pow(10.0f, -24.0f / 20.0f);
    // One beat is 24000 samples at 120 BPM and 48 kHz.
    struct Probe {
        double phase;
        float gain;
        float tolerance;
    };
    const Probe probes[] = {{0.0, 1.0f, 0.0f},
                            {0.03, depthGain, 1e-6f},
                            {0.07, depthGain, 1e-6f},
                            {0.395, std::pow(10.0f, -12.0f / 20.0f), 2e-3f},
                            {0.75, 1.0f, 1e-6f},
                            {0.99, 1.0f, 0.0f}};
    for (const auto& p : probes) {
        EXPECT_NEAR(gains[static_cast<std::size_t>(p.phase * 24000)], p.gain, p.tolerance) << p.phase;
    }
}

TEST_F(EngineTest, KickThresholdEnvelopeDucksAndRecovers) {
    plain[m::kMode] = 1;
    begin();
    EXPECT_EQ(run(2000, 0.0f), 1.0f);
    EXPECT_NEAR(run(480, 0.5f), std::pow(10.0f, -24.0f / 20.0f), 1e-6f);
    // The follower falls under the release level after ~41 ms, then the
    // 6 ms hold and the 100 ms recovery: unity again within 200 ms.
    EXPECT_LT(run(48000 / 1000 * 100, 0.0f), 1.0f);
    EXPECT_EQ(run(48000 / 1000 * 100, 0.0f), 1.0f);
}

TEST_F(EngineTest, KickCurveTriggersWithHysteresisAndRefractoryTime) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    begin();
    const float above = 0.1f;     // -20 dB, over the -30 dB threshold
    const float between = 0.02f;  // -34 dB: under the threshold, not 6 dB under
    const float under = 0.001f;   // -60 dB
    auto countKicks = [&](const std::vector<std::pair<int, float>>& script) {
        int kicks = 0, i = 0;
        for (const auto& [samples, key] : script) {
            for (int s = 0; s < samples; ++s, ++i) {
                engine.nextGain(key, 0.0f, i % 4096, false, false);
                if (engine.kick().startedHere) ++kicks;
            }
        }
        return kicks;
    };
    // Hovering between -6 dB under and the threshold never re-arms.
    EXPECT_EQ(countKicks({{10, above}, {2000, between}, {10, above}, {2000, between}, {10, above}}), 1);
    // Crossings 10 ms apart with a re-arm in between: the refractory time wins.
    engine.prepare(48000.0);
    begin();
    EXPECT_EQ(countKicks({{10, above}, {470, under}, {10, above}}), 1);
    // 25 ms apart, 6 ms under in between: two kicks.
    engine.prepare(48000.0);
    begin();
    EXPECT_EQ(countKicks({{10, above}, {1190, under}, {10, above}}), 2);
    // 25 ms apart but only 5 ms under before the second crossing: one.
    engine.prepare(48000.0);
    begin();
    EXPECT_EQ(countKicks({{10, above}, {950, between}, {240, under}, {10, above}}), 1);
    // Either side of the 6 ms under the re-arm level (288 samples), and of
    // the 20 ms refractory time (960 samples after the first kick).
    struct Timing {
        int under, kicks;
    };
    for (const Timing t : {Timing{280, 1}, Timing{296, 2}}) {
        engine.prepare(48000.0);
        begin();
        EXPECT_EQ(countKicks({{10, above}, {950, between}, {t.under, under}, {10, above}}), t.kicks) << t.under;
    }
    for (const Timing t : {Timing{900, 1}, Timing{1000, 2}}) {
        engine.prepare(48000.0);
        begin();
        EXPECT_EQ(countKicks({{10, above}, {t.under, under}, {10, above}}), t.kicks) << t.under;
    }
    // Either side of the re-arm level, 6 dB under the threshold (0.01585).
    for (const auto& [key, kicks] : {std::pair{0.0150f, 2}, std::pair{0.0168f, 1}}) {
        engine.prepare(48000.0);
        begin();
        EXPECT_EQ(countKicks({{10, above}, {1190, key}, {10, above}}), kicks) << key;
    }
}

TEST_F(EngineTest, KickCurvePlaysOneCycle) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    begin();
    engine.nextGain(1.0f, 1.0f, 0, false, false);
    ASSERT_TRUE(engine.kick().startedHere);
    EXPECT_DOUBLE_EQ(engine.kick().phaseIncrement, 1.0 / 24000.0);  // a quarter note at 120 BPM
    EXPECT_EQ(engine.kick().depth, 24.0f);
    float g = 1.0f;
    for (int i = 1; i < 24000 * 0.05; ++i) g = engine.nextGain(0.0f, 0.0f, i, false, false);
    EXPECT_NEAR(g, std::pow(10.0f, -24.0f / 20.0f), 1e-5f);  // in the hold
    for (int i = 0; i < 24000; ++i) g = engine.nextGain(0.0f, 0.0f, i, false, false);
    EXPECT_FALSE(engine.kick().running);
    EXPECT_EQ(g, 1.0f);
}

// A kick's gain glides to the curve's depth and lands on it exactly once
// within 1e-6 of it: the sample it lands on after a note, per depth.
TEST_F(EngineTest, KickCurveLandsExactlyOnItsDepth) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    for (const auto& [depth, sample] : {std::pair{6.0f, 156}, std::pair{24.0f, 159}}) {
        plain[m::kDepth] = depth;
        engine.prepare(48000.0);
        begin();
        const float target = std::pow(10.0f, -depth / 20.0f);
        int landed = -1;
        for (int i = 0; i < 1000 && landed < 0; ++i) {
            if (engine.nextGain(0.0f, 0.0f, i, true, i == 0) == target) landed = i;
        }
        EXPECT_EQ(landed, sample) << depth;
    }
}

// A kick takes the depth sanitised as the envelope does: 0 to 96 dB, and
// 24 dB for a value that is not a finite number.
TEST_F(EngineTest, KickCurveDepthIsSanitised) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    for (const auto& [given, used] : {std::pair{200.0f, 96.0f}, std::pair{-5.0f, 0.0f},
                                      std::pair{std::numeric_limits<float>::quiet_NaN(), 24.0f}}) {
        plain[m::kDepth] = given;
        begin();
        engine.nextGain(0.0f, 0.0f, 0, true, true);
        EXPECT_EQ(engine.kick().depth, used) << given;
    }
}

// The KICK curve's threshold is sanitised as the envelope's: -120 to 0 dB,
// and -30 dB for a value that is not a finite number. A key just over it
// starts a kick, one just under it does not.
TEST_F(EngineTest, KickCurveThresholdIsSanitised) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    struct Case {
        float threshold, key;
        bool kick;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{-200.0f, 1.2e-6f, true}, {-200.0f, 0.8e-6f, false}, {10.0f, 1.0f, true},
                          {10.0f, 0.99f, false},    {nan, 0.0320f, true},      {nan, 0.0310f, false}};
    for (const auto& c : cases) {
        plain[m::kThreshold] = c.threshold;
        engine.prepare(48000.0);
        begin();
        engine.nextGain(c.key, c.key, 0, false, false);
        EXPECT_EQ(engine.kick().startedHere, c.kick) << c.threshold << " " << c.key;
    }
}

// Without a musical position the SYNC position is the offset alone; a
// non-finite offset counts as none.
TEST_F(EngineTest, PositionWithoutTransportIsTheOffset) {
    transport.playing = false;
    plain[m::kSyncOffset] = 25;
    begin();
    EXPECT_FALSE(engine.positionValid());
    EXPECT_DOUBLE_EQ(engine.positionBase(), -0.25);  // a quarter-note cycle
    plain[m::kSyncOffset] = std::numeric_limits<float>::quiet_NaN();
    begin();
    EXPECT_EQ(engine.positionBase(), 0.0);
    EXPECT_EQ(engine.positionIncrement(), 0.0);
}

// A kick lasts one cycle at the host tempo, however short: an eighth at
// 480 BPM is 62.5 ms (3000 samples).
TEST_F(EngineTest, KickCurveLastsOneCycleAtFastTempos) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    plain[m::kDivision] = 0;
    transport = playingAt(480.0, 0.0);
    begin();
    EXPECT_DOUBLE_EQ(engine.kickCycleDuration(), 0.0625);
    engine.nextGain(0.0f, 0.0f, 0, true, true);
    ASSERT_TRUE(engine.kick().startedHere);
    EXPECT_DOUBLE_EQ(engine.kick().phaseIncrement, 1.0 / 3000.0);
}

TEST_F(EngineTest, MidiNotesReplaceTheKeyAsKickSource) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    begin();
    // A loud key starts nothing while MIDI triggering is on.
    for (int i = 0; i < 1000; ++i) {
        engine.nextGain(1.0f, 1.0f, i, true, false);
        EXPECT_FALSE(engine.kick().running);
    }
    // Each note starts a kick, also while one is running.
    engine.nextGain(0.0f, 0.0f, 0, true, true);
    EXPECT_TRUE(engine.kick().startedHere);
    for (int i = 1; i < 500; ++i) engine.nextGain(0.0f, 0.0f, i, true, false);
    EXPECT_GT(engine.kick().phase, 0.0);
    engine.nextGain(0.0f, 0.0f, 500, true, true);
    EXPECT_TRUE(engine.kick().startedHere);
    EXPECT_EQ(engine.kick().displayPhase, 0.0);
}

TEST_F(EngineTest, LiveFollowsTheKeyWithDepth) {
    plain[m::kLiveDucking] = 1;
    struct Case {
        float depth, key, gain;
    };
    const Case cases[] = {{100, 1.0f, 0.0f}, {50, 1.0f, 0.5f}, {100, 0.25f, 0.75f}, {0, 1.0f, 1.0f},
                          {100, 2.0f, 0.0f}, {50, 0.0f, 1.0f},  {5, 1.0f, 0.95f},    {5, 0.5f, 0.975f}};
    for (const auto& c : cases) {
        plain[m::kLiveDepth] = c.depth;
        begin();
        EXPECT_NEAR(run(10, c.key), c.gain, 1e-6f) << c.depth << " " << c.key;
    }
    // A level that is not a finite number reads as silence: no duck.
    plain[m::kLiveDepth] = 100;
    begin();
    run(10, 1.0f);
    EXPECT_EQ(engine.nextGainAt(std::numeric_limits<float>::quiet_NaN(), 0, false, false), 1.0f);
}

TEST_F(EngineTest, SwitchingLiveOffContinuesFromTheHeardGain) {
    plain[m::kLiveDucking] = 1;
    begin();
    const float ducked = std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_NEAR(run(10, 1.0f - ducked), ducked, 1e-6f);
    // LIVE off in KICK mode with a silent key: the envelope starts from the
    // LIVE gain and recovers from there, without a jump to unity.
    plain[m::kLiveDucking] = 0;
    plain[m::kMode] = 1;
    begin();
    const float first = engine.nextGain(0.0f, 0.0f, 0, false, false);
    const float fast = engine.ducking().fastCoefficient();
    EXPECT_NEAR(first, ducked + (1.0f - ducked) * fast, 1e-6f);
    EXPECT_GT(run(48000, 0.0f), 0.999f);
}

// While LIVE is on, its gain is the one heard, and switching it off starts
// the SYNC or KICK envelope afresh from that gain: what the key did under
// LIVE before its last samples leaves no trace afterwards (the envelope
// does not run under LIVE). Two engines that differ only there, one with a
// loud key and KICK behaviour switched on and off again, one with silence,
// play alike to the bit in every engine after LIVE.
TEST_F(EngineTest, LiveLeavesNoTraceInTheEnvelopes) {
    struct After {
        const char* name;
        float mode, kickBehavior;
    };
    for (const After after : {After{"SYNC", 0, 0}, After{"KICK envelope", 1, 0}, After{"KICK curve", 1, 1}}) {
        ProcessorEngine loud, quiet;
        loud.prepare(48000.0);
        quiet.prepare(48000.0);
        PlainValues values = plain;
        values[m::kMode] = 1;
        values[m::kLiveDucking] = 1;
        values[m::kLiveDepth] = 70;
        const auto begin = [&](ProcessorEngine& e) { e.beginSegment(values, transport); };
        begin(loud);
        begin(quiet);
        for (int i = 0; i < 3000; ++i) {
            if (i == 1000 || i == 2000) {
                values[m::kKickBehavior] = i == 1000 ? 1.0f : 0.0f;
                begin(loud);
            }
            loud.nextGain(0.9f * std::sin(0.01f * i), 0.5f, i, false, false);
            quiet.nextGain(0.0f, 0.0f, i, false, false);
        }
        values[m::kKickBehavior] = 0;
        begin(loud);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(loud.nextGain(0.3f, 0.3f, i, false, false), quiet.nextGain(0.3f, 0.3f, i, false, false));
        values[m::kLiveDucking] = 0;
        values[m::kMode] = after.mode;
        values[m::kKickBehavior] = after.kickBehavior;
        begin(loud);
        begin(quiet);
        for (int i = 0; i < 24000; ++i) {
            const float key = (i % 6000) < 300 ? 0.8f : 0.01f;
            ASSERT_EQ(loud.nextGain(key, key, i, false, false), quiet.nextGain(key, key, i, false, false))
                << after.name << " sample " << i;
        }
    }
}

TEST_F(EngineTest, SwitchingKickBehaviourHandsTheGainOver) {
    plain[m::kMode] = 1;
    begin();
    const float ducked = run(480, 1.0f);
    ASSERT_LT(ducked, 0.1f);
    plain[m::kKickBehavior] = 1;
    begin();
    EXPECT_EQ(engine.kick().gain, ducked);
    const float next = engine.nextGain(0.0f, 0.0f, 0, false, false);
    EXPECT_LT(next, 0.2f);  // smoothing from the handed-over gain, not a jump
}

TEST_F(EngineTest, BypassRampReachesUnityOnThe96thSample) {
    plain[m::kMode] = 1;
    begin();
    run(480, 1.0f);  // ducked
    plain[m::kLabBypass] = 1;
    begin();
    EXPECT_FLOAT_EQ(engine.bypassStep(), 1.0f / 96.0f);
    for (int i = 1; i <= 96; ++i) {
        const float g = engine.nextGain(1.0f, 1.0f, i, false, false);
        if (i < 96) {
            EXPECT_LT(g, 1.0f) << i;
        } else {
            EXPECT_EQ(g, 1.0f);
        }
    }
    // On the first segment after prepare the requested state holds at once.
    engine.prepare(48000.0);
    begin();
    EXPECT_EQ(engine.nextGain(1.0f, 1.0f, 0, false, false), 1.0f);
    plain[m::kLabBypass] = 0;
    engine.prepare(48000.0);
    begin();
    EXPECT_EQ(engine.bypassMix(), 1.0f);
}

TEST_F(EngineTest, PrepareSizesForTheRateOrFallsBack) {
    for (double rate : {0.0, 1000000.0}) {
        engine.prepare(rate);
        EXPECT_EQ(engine.ducking().holdLength(), 288) << rate;
        EXPECT_NEAR(engine.ducking().fastCoefficient(), 0.09035146f, 1e-7f);
    }
    // Any rate above 0 is the host's, however low.
    engine.prepare(0.05);
    EXPECT_EQ(engine.kick().sampleRate, 0.05);
    // There a kick's cycle is shorter than a sample: it lasts one.
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    begin();
    engine.nextGain(0.0f, 0.0f, 0, true, true);
    EXPECT_EQ(engine.kick().phaseIncrement, 1.0);
    plain = plainDefaults();
    engine.prepare(96000.0);
    EXPECT_EQ(engine.ducking().holdLength(), 576);
    EXPECT_EQ(engine.rmsWindow(), 960);
    // prepare clears what the detectors last measured.
    plain[m::kMode] = 1;
    plain[m::kKeyDetector] = 1;
    begin();
    run(300, 0.8f);
    ASSERT_GT(engine.detectorLevel(), 0.0f);
    ASSERT_GT(engine.ispDetector().lastIspEstimate(), 0.0f);
    engine.prepare(96000.0);
    EXPECT_EQ(engine.detectorLevel(), 0.0f);
    EXPECT_EQ(engine.ispDetector().lastIspEstimate(), 0.0f);
}

TEST_F(EngineTest, DetectorSelectionFollowsTheMode) {
    plain[m::kKeyDetector] = 2;
    begin();
    EXPECT_EQ(engine.detectorMode(), ProcessorEngine::kDetectorPeak);  // SYNC reads no key
    plain[m::kMode] = 1;
    begin();
    EXPECT_EQ(engine.detectorMode(), ProcessorEngine::kDetectorRms);
    plain[m::kMode] = 0;
    plain[m::kLiveDucking] = 1;
    plain[m::kKeyDetector] = 1;
    begin();
    EXPECT_EQ(engine.detectorMode(), ProcessorEngine::kDetectorIsp);
}

// Engines that share one key (the three bands of the private path) may
// take the level from one of them: every gain and level is then exactly
// what each engine gets from its own detectors, through detector changes.
TEST_F(EngineTest, EnginesSharingOneKeyMatchTheirOwnDetectors) {
    struct Case {
        const char* name;
        float mode, kickBehavior, live;
    };
    const Case cases[] = {{"KICK envelope", 1, 0, 0}, {"KICK curve", 1, 1, 0}, {"LIVE", 0, 0, 1}};
    for (const Case& c : cases) {
        ProcessorEngine own[2], shared[2];
        for (auto* e : {&own[0], &own[1], &shared[0], &shared[1]}) e->prepare(48000.0);
        for (int i = 0, segment = 0; i < 6000; ++i) {
            if (i % 1500 == 0) {  // a new segment with the next detector: peak, ISP, RMS, peak
                PlainValues p = plainDefaults();
                p[m::kMode] = c.mode;
                p[m::kKickBehavior] = c.kickBehavior;
                p[m::kLiveDucking] = c.live;
                p[m::kKeyDetector] = static_cast<float>(segment++ % 3);
                for (int b = 0; b < 2; ++b) {
                    p[m::kDepth] = b == 0 ? 12.0f : 30.0f;
                    p[m::kLiveDepth] = b == 0 ? 40.0f : 90.0f;
                    own[b].beginSegment(p, transport);
                    shared[b].beginSegment(p, transport);
                }
            }
            const double t = std::fmod(i, 2400.0) / 48000.0;
            const auto keyL = static_cast<float>(0.9 * std::exp(-30.0 * t) * std::sin(2.0 * 3.14159265 * 60.0 * t));
            const auto keyR = static_cast<float>(0.5 * std::sin(0.05 * i));
            const float level = shared[0].keyLevel(keyL, keyR);
            for (int b = 0; b < 2; ++b) {
                const float expected = own[b].nextGain(keyL, keyR, i, false, false);
                ASSERT_EQ(shared[b].nextGainAt(level, i, false, false), expected) << c.name << " " << b << " " << i;
                ASSERT_EQ(shared[b].detectorLevel(), own[b].detectorLevel()) << c.name << " " << b << " " << i;
            }
        }
    }
}

// keyLevels and gainsAt over runs of any length give what keyLevel and
// nextGainAt give sample by sample, to the bit, in every engine (LIVE at
// every depth with and without the kick envelope, SYNC, KICK), with the
// bypass ramp switched on and off across the runs and non-finite keys.
TEST_F(EngineTest, RunsGiveTheSamplesOfSingleSteps) {
    struct Case {
        const char* name;
        float mode, kickBehavior, live, detector, liveDepth;
    };
    const Case cases[] = {{"LIVE peak", 0, 0, 1, 0, 100}, {"LIVE ISP, depth 50", 0, 0, 1, 1, 50},
                          {"LIVE RMS, depth 0", 1, 0, 1, 2, 0}, {"LIVE over the kick curve", 1, 1, 1, 0, 70},
                          {"SYNC", 0, 0, 0, 0, 100},            {"KICK envelope, ISP", 1, 0, 0, 1, 100},
                          {"KICK curve", 1, 1, 0, 0, 100}};
    for (const Case& c : cases) {
        ProcessorEngine steps, runs;
        steps.prepare(48000.0);
        runs.prepare(48000.0);
        PlainValues values = plain;
        values[m::kMode] = c.mode;
        values[m::kKickBehavior] = c.kickBehavior;
        values[m::kLiveDucking] = c.live;
        values[m::kKeyDetector] = c.detector;
        values[m::kLiveDepth] = c.liveDepth;
        std::int64_t at = 0;
        int round = 0;
        for (const int length : {1, 5, 64, 96, 200, 33, 700}) {
            values[m::kLabBypass] = (round++ % 3 == 1) ? 1.0f : 0.0f;
            const Transport t = playingAt(120.0, static_cast<double>(at) / 24000.0);
            steps.beginSegment(values, t);
            runs.beginSegment(values, t);
            std::vector<float> keyL, keyR, levels(static_cast<std::size_t>(length)), gains(levels.size());
            for (int i = 0; i < length; ++i, ++at) {
                const float beat = static_cast<float>(at % 9000) / 48000.0f;
                keyL.push_back(at % 401 == 17 ? std::numeric_limits<float>::quiet_NaN()
                                              : 0.9f * std::exp(-25.0f * beat) * std::sin(600.0f * beat));
                keyR.push_back(0.3f * std::sin(0.07f * static_cast<float>(at)));
            }
            runs.keyLevels(keyL.data(), keyR.data(), length, levels.data());
            runs.gainsAt(levels.data(), 3, length, gains.data());
            for (int i = 0; i < length; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const float level = steps.keyLevel(keyL[k], keyR[k]);
                ASSERT_EQ(levels[k], level) << c.name << ", run of " << length << ", sample " << i;
                ASSERT_EQ(gains[k], steps.nextGainAt(level, 3 + i, false, false))
                    << c.name << ", run of " << length << ", sample " << i;
            }
            ASSERT_EQ(runs.detectorLevel(), steps.detectorLevel()) << c.name;
            ASSERT_EQ(runs.liveGain(), steps.liveGain()) << c.name;
            ASSERT_EQ(runs.bypassMix(), steps.bypassMix()) << c.name;
        }
    }
}

TEST_F(EngineTest, NonFiniteInputsNeverLatch) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-42f};
    for (int mode = 0; mode < 3; ++mode) {
        for (int detector = 0; detector < 3; ++detector) {
            plain = plainDefaults();
            plain[m::kMode] = mode == 1 ? 1.0f : 0.0f;
            plain[m::kLiveDucking] = mode == 2 ? 1.0f : 0.0f;
            plain[m::kKeyDetector] = static_cast<float>(detector);
            engine.prepare(48000.0);
            begin();
            for (int i = 0; i < 4000; ++i) {
                const float g = engine.nextGain(bad[i % 4], bad[(i + 1) % 4], i, false, false);
                ASSERT_TRUE(std::isfinite(g) && g >= 0.0f && g <= 1.0f) << mode << " " << detector << " " << i;
                ASSERT_TRUE(std::isfinite(engine.detectorLevel()));
            }
            // Garbage plain values too.
            PlainValues junk;
            junk.fill(std::numeric_limits<float>::quiet_NaN());
            engine.beginSegment(junk, transport);
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(engine.nextGain(0.5f, 0.5f, i, true, true)));
            // Then a clean segment recovers fully.
            begin();
            float g = 0.0f;
            for (int i = 0; i < 48000; ++i) g = engine.nextGain(0.0f, 0.0f, i, false, false);
            if (mode != 0) {
                EXPECT_EQ(g, 1.0f) << mode << " " << detector;
            }
        }
    }
}

// The KICK curve reads a level that is not a finite number as silence (no
// kick, unity gain); an engine prepared at a rate that is not a positive
// number plays the curve as at 48 kHz (its bypass ramp is one step); a
// tempo whose cycle lasts longer than a double holds plays the curve over
// half a second.
TEST_F(EngineTest, KickCurveTakesNonFiniteLevelsAsSilenceAndAnUnusableRateAs48kHz) {
    plain[m::kMode] = 1;
    plain[m::kKickBehavior] = 1;
    begin();
    for (int i = 0; i < 4800; ++i) {
        ASSERT_EQ(engine.nextGainAt(std::numeric_limits<float>::quiet_NaN(), i, false, false), 1.0f) << i;
        ASSERT_FALSE(engine.kick().running) << i;
    }
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        ProcessorEngine odd;
        ProcessorEngine at48k;
        odd.prepare(rate);
        at48k.prepare(48000.0);
        odd.beginSegment(plain, transport);
        at48k.beginSegment(plain, transport);
        float lowest = 1.0f;
        for (int i = 0; i < 48000; ++i) {
            const float key = (i % 12000) < 20 ? 0.5f : 0.0f;  // a kick every quarter second
            const float g = at48k.nextGain(key, key, i % 4096, false, false);
            ASSERT_EQ(odd.nextGain(key, key, i % 4096, false, false), g) << rate << " " << i;
            lowest = std::min(lowest, g);
        }
        EXPECT_LT(lowest, 0.1f) << rate;  // the curve ducked
        // The bypass ramp of such an engine is a single step.
        PlainValues bypassed = plain;
        bypassed[m::kLabBypass] = 1;
        odd.beginSegment(bypassed, transport);
        EXPECT_EQ(odd.bypassStep(), 1.0f) << rate;
    }
    // A tempo so slow that a cycle's duration is not a finite number plays
    // the curve over half a second.
    transport = playingAt(1e-310, 0.0);
    begin();
    engine.nextGainAt(1.0f, 0, false, false);
    ASSERT_TRUE(engine.kick().running);
    EXPECT_DOUBLE_EQ(engine.kick().phaseIncrement, 1.0 / 24000.0);
}

TEST_F(EngineTest, NeverAllocates) {
    vask::testing::ScopedAllocationCounter counter;
    for (int mode = 0; mode < 3; ++mode) {
        plain[m::kMode] = mode == 1 ? 1.0f : 0.0f;
        plain[m::kKickBehavior] = 1;
        plain[m::kLiveDucking] = mode == 2 ? 1.0f : 0.0f;
        plain[m::kKeyDetector] = 1;
        plain[m::kPatternEnabled] = 1;
        begin();
        for (int i = 0; i < 512; ++i) engine.nextGain(0.5f, -0.5f, i, false, i == 3);
    }
    engine.prepare(44100.0);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
