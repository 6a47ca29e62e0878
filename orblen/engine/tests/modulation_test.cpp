#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orblen/engine/tests/engine_harness.h"

namespace vask::orblen {
namespace {

using testing::Harness;

HostTransport playingAt(double ppq, double barStart, int numerator = 4, int denominator = 4, double bpm = 120) {
    HostTransport t;
    t.hasPosition = true;
    t.bpm = bpm;
    t.timeSignatureNumerator = numerator;
    t.timeSignatureDenominator = denominator;
    t.ppqPosition = ppq;
    t.ppqLastBarStart = barStart;
    t.playing = true;
    return t;
}

// The curve value the volume lane reads at the first sample of a one-sample
// block at a host position: with depth 100 % its modulation is curve - 1.
float curveAt(Harness& h, const HostTransport& t) {
    h.run({Stereo{0.1f, 0.1f}}, 1, nullptr, [&](int) { return t; });
    return h.engine->getLaneStatus(module_index::kVolume, -1).modulation + 1.0f;
}

struct SyncCase {
    const char* name;
    int cycle;
    bool hold;
    double ppq, barStart;
    int numerator;
    float want;
};

TEST(ModulationClock, HostSyncCurveValuesPerStepAndCycle) {
    const SyncCase cases[] = {
        {"bar start", 4, false, 0.0, 0.0, 4, 0.5f},
        {"quarter into the bar", 4, false, 1.0, 0.0, 4, 1.0f},
        {"half way through step 1", 4, false, 0.125, 0.0, 4, 0.595f},
        {"hold keeps step 1", 4, true, 0.125, 0.0, 4, 0.5f},
        {"mid bar", 4, false, 2.0, 0.0, 4, 0.5f},
        {"three quarters", 4, false, 3.0, 0.0, 4, 0.0f},
        {"second bar counts from its start", 4, false, 5.0, 4.0, 4, 1.0f},
        {"1/16 cycle", 0, false, 0.125, 0.0, 4, 0.5f},
        {"1/4 cycle", 2, false, 7.75, 4.0, 4, 0.0f},
        {"2 bars from an odd bar start one bar earlier", 5, false, 6.0, 4.0, 4, 0.0f},
        {"2 bars from an even bar", 5, false, 10.0, 8.0, 4, 1.0f},
        {"3/4 bar", 4, false, 0.75, 0.0, 3, 1.0f},
        // A bar start up to a millionth of a bar short of a whole bar counts
        // as that bar (bar 1: odd); more than that short, as the bar before.
        {"bar start a hair short of bar 1", 5, false, 6.0, 4.0 - 4 * 0.95e-6, 4, 0.0f},
        {"bar start further short of bar 1", 5, false, 6.0, 4.0 - 4 * 1.05e-6, 4, 1.0f},
        {"2 bars from bar 3 (odd)", 5, false, 14.0, 12.0, 4, 0.0f},
        // A position a rounding under a cycle start has a phase that rounds
        // to 1: it reads as the cycle start.
        {"a rounding before the start", 0, false, -1e-18, 0.0, 4, 0.5f},
    };
    for (const auto& c : cases) {
        Harness h;
        h.set("volume_on", 1);
        h.set("volume_depth", 100);
        h.set("cycle", static_cast<float>(c.cycle));
        h.set("curve_interp", c.hold ? 1.0f : 0.0f);
        ASSERT_TRUE(h.prepare());
        EXPECT_NEAR(curveAt(h, playingAt(c.ppq, c.barStart, c.numerator)), c.want, 1e-4f) << c.name;
    }
}

// The tempo cycle the delay's sync modes and the editor's delay read-out
// use: cycle quarters x 60 / bpm, at most 12 s; 2000 ms before any block.
TEST(ModulationClock, CycleMsFollowsTempoAndCycle) {
    struct {
        int cycle;
        double bpm;
        int numerator, denominator;
        float want;
    } const cases[] = {
        {4, 120, 4, 4, 2000.0f},    // 1 bar of 4/4 at 120
        {3, 120, 4, 4, 1000.0f},    // 1/2
        {0, 90, 4, 4, 166.66667f},  // 1/16 at 90
        {4, 120, 3, 4, 1500.0f},    // a 3/4 bar
        {5, 20, 4, 4, 12000.0f},    // 2 bars at 20 BPM (24 s) is capped
        {0, 10, 4, 4, 750.0f},      // a tempo under 20 BPM plays as 20
        {0, 900, 4, 4, 25.0f},      // one over 600 as 600
        {0, std::nan(""), 4, 4, 125.0f},  // a tempo that is not a number as 120
        {4, 120, 1, 32, 125.0f},    // a bar under a quarter of a quarter note plays as one
        {4, 600, 64, 4, 3200.0f},   // a bar over 32 quarter notes plays as 32
    };
    for (const auto& c : cases) {
        Harness h;
        EXPECT_FLOAT_EQ(h.engine->cycleMs(), 2000.0f);
        h.set("cycle", static_cast<float>(c.cycle));
        ASSERT_TRUE(h.prepare());
        h.run({Stereo{}}, 1, nullptr, [&](int) { return playingAt(0.0, 0.0, c.numerator, c.denominator, c.bpm); });
        EXPECT_NEAR(h.engine->cycleMs(), c.want, 0.01f) << c.cycle << " " << c.bpm;
    }
}

TEST(ModulationClock, StoppedHostHoldsThePhaseAndFreeRunAdvances) {
    Harness h;
    h.set("volume_on", 1);
    h.set("volume_depth", 100);
    ASSERT_TRUE(h.prepare());
    HostTransport stopped = playingAt(1.0, 0.0);
    stopped.playing = false;
    std::vector<Stereo> block(4800, Stereo{0.1f, 0.1f});
    h.run(block, 4800, nullptr, [&](int) { return stopped; });
    EXPECT_NEAR(h.engine->getLaneStatus(4, -1).phase, 0.25f, 1e-6f);

    Harness f;
    f.set("volume_on", 1);
    f.set("volume_depth", 100);
    f.set("clock", 2);  // Free Run at 1 Hz
    f.set("rate", 1.0f);
    ASSERT_TRUE(f.prepare());
    f.run(std::vector<Stereo>(12000, Stereo{0.1f, 0.1f}), 480);
    EXPECT_NEAR(f.engine->getLaneStatus(4, -1).phase, 0.25f, 1e-4f);
    EXPECT_NEAR(curveAt(f, HostTransport{}), 1.0f, 1e-3f);

    // The slowest Free Run, 0.02 Hz: 1 % of a cycle in half a second.
    Harness slow;
    slow.set("clock", 2);
    slow.set("rate", 0.02f);
    ASSERT_TRUE(slow.prepare());
    slow.run(std::vector<Stereo>(24000, Stereo{}), 480);
    EXPECT_NEAR(slow.engine->getLaneStatus(4, -1).phase, 0.01f, 1e-6f);
}

TEST(ModulationClock, AudioTriggerRearmsBelowHalfTheThresholdAfterTheHold) {
    Harness h;
    h.set("clock", 1);  // Audio In, threshold -24 dB, hold 70 ms
    ASSERT_TRUE(h.prepare());
    auto burst = [](int n, float level) { return std::vector<Stereo>(static_cast<std::size_t>(n), Stereo{level, level}); };
    h.run(burst(2000, 0.0f), 256);
    LaneStatus s = h.engine->getLaneStatus(0, -1);
    EXPECT_TRUE(s.waitingForTrigger);
    EXPECT_EQ(s.triggerCount, 0);
    EXPECT_EQ(s.phase, 0.0f);
    h.run(burst(1000, 0.5f), 256);  // crosses once; staying loud does not retrigger
    s = h.engine->getLaneStatus(0, -1);
    EXPECT_EQ(s.triggerCount, 1);
    EXPECT_FALSE(s.waitingForTrigger);
    EXPECT_GT(s.phase, 0.0f);
    h.run(burst(2000, 0.0f), 256);  // 42 ms quiet: re-armed, but the 70 ms hold still runs
    h.run(burst(500, 0.5f), 256);   // this crossing only consumes the arming
    EXPECT_EQ(h.engine->getLaneStatus(0, -1).triggerCount, 1);
    h.run(burst(4800, 0.0f), 256);  // 100 ms quiet
    h.run(burst(500, 0.5f), 256);
    EXPECT_EQ(h.engine->getLaneStatus(0, -1).triggerCount, 2);
    h.run(burst(500, 0.02f), 256);  // below the threshold
    EXPECT_EQ(h.engine->getLaneStatus(0, -1).triggerCount, 2);
}

// Audio In at a -20 dB threshold (0.1) and the shortest hold; the trigger
// count after a loud start, a stretch at `level`, and loud again.
int triggersAfterADipTo(float level, int dipSamples) {
    Harness h;
    h.set("clock", 1);
    h.set("trigger_threshold", -20);
    h.set("trigger_hold", 10);
    EXPECT_TRUE(h.prepare());
    auto steady = [](int n, float v) { return std::vector<Stereo>(static_cast<std::size_t>(n), Stereo{v, -v}); };
    h.run(steady(2400, 0.5f), 240);
    h.run(steady(dipSamples, level), 240);
    h.run(steady(480, 0.5f), 240);
    return h.engine->getLaneStatus(0, -1).triggerCount;
}

TEST(ModulationClock, AudioTriggerRearmsBelowExactlyHalfTheThreshold) {
    // The envelope settles on the dip's level: 0.047 re-arms (below 0.05),
    // 0.053 does not.
    EXPECT_EQ(triggersAfterADipTo(0.047f, 4800), 2);
    EXPECT_EQ(triggersAfterADipTo(0.053f, 4800), 1);
}

TEST(ModulationClock, TriggerEnvelopeReleasesWithA12msTimeConstant) {
    // From 0.5 in silence the envelope reaches half the threshold (0.05)
    // after 12 ms x ln 10 = 27.6 ms = 1326 samples.
    EXPECT_EQ(triggersAfterADipTo(0.0f, 1300), 1);
    EXPECT_EQ(triggersAfterADipTo(0.0f, 1350), 2);
}

TEST(ModulationClock, TriggerHoldCountsWholeSamples) {
    // Hold 20 ms = 960 samples. A first trigger at sample 0 just above the
    // threshold re-arms within 400 samples; a crossing 959 samples later is
    // only consumed, 960 samples later it triggers.
    for (const auto& [at, want] : {std::pair{959, 1}, std::pair{960, 2}}) {
        Harness h;
        h.set("clock", 1);
        h.set("trigger_threshold", -20);
        h.set("trigger_hold", 20);
        ASSERT_TRUE(h.prepare());
        std::vector<Stereo> in(2000);
        in[0] = {0.1001f, 0.0f};
        in[static_cast<std::size_t>(at)] = {0.0f, 0.2f};
        h.run(in, 100);
        EXPECT_EQ(h.engine->getLaneStatus(0, -1).triggerCount, want) << at;
    }
}

// Two 480-sample blocks at 120 BPM on a 1/16 cycle: the second reports its
// position `drift` quarters-per-sample after the first one's start.
float phaseAfterSecondBlock(double drift, std::int64_t secondTime) {
    Harness h;
    h.set("cycle", 0);
    EXPECT_TRUE(h.prepare());
    const double qps = 120.0 / (60.0 * 48000.0);
    HostTransport t = playingAt(1.0, 0.0);
    t.timeInSamples = 0;
    h.run(std::vector<Stereo>(480), 480, nullptr, [&](int) { return t; });
    t.ppqPosition = 1.0 + drift * qps;
    t.timeInSamples = secondTime;
    h.run(std::vector<Stereo>(480), 480, nullptr, [&](int) { return t; });
    return h.engine->getLaneStatus(0, -1).phase;
}

TEST(ModulationClock, StalePositionGuardPredictsWithinAQuarterOfASample) {
    // A host that repeats (almost) the previous position while its sample
    // time moved on as expected: the clock runs on from its prediction (two
    // blocks of 0.02 quarters on a 0.25-quarter cycle: phase 0.16). A
    // position that moved by more, or a sample time that jumped, is taken
    // as it is (phase 0.08 after the second block).
    EXPECT_NEAR(phaseAfterSecondBlock(0.0, 480), 0.16f, 1e-5f);
    EXPECT_NEAR(phaseAfterSecondBlock(0.24, 480), 0.16f, 1e-5f);
    EXPECT_NEAR(phaseAfterSecondBlock(0.26, 480), 0.08f, 1e-4f);
    EXPECT_NEAR(phaseAfterSecondBlock(0.0, 481), 0.08f, 1e-5f);
}

// Where a host that keeps musical time on a 1920-tick grid (Ardour) reports
// the block starting at `sample` (48 kHz, 120 BPM, 4/4): the tick at or
// before the play position, or the nearest tick, in quarter notes and
// samples alike (up to 12.5 samples off).
HostTransport onTickGrid(std::int64_t sample, bool nearest) {
    const double ticks = static_cast<double>(sample) / 24000.0 * 1920.0;
    const double q = (nearest ? std::round(ticks) : std::floor(ticks + 1e-6)) / 1920.0;
    HostTransport t = playingAt(q, std::floor(q / 4.0 + 1e-9) * 4.0);
    t.timeInSamples = std::llround(q * 24000.0);
    return t;
}

HostTransport exactAt(std::int64_t sample) {
    const double q = static_cast<double>(sample) / 24000.0;
    HostTransport t = playingAt(q, std::floor(q / 4.0 + 1e-9) * 4.0);
    t.timeInSamples = sample;
    return t;
}

// On a tick-grid host the clock runs as on an exact one and the scope shows
// whole cycles (one bar, 2 s): the grid's rounding is not a jump.
TEST(ModulationClock, TickGridPositionsAreContinuousPlay) {
    for (const bool nearest : {false, true}) {
        for (const int block : {512, 441}) {
            SCOPED_TRACE(std::string(nearest ? "nearest tick" : "tick at or before") + ", block " + std::to_string(block));
            Harness grid, exact;
            ASSERT_TRUE(grid.prepare());
            ASSERT_TRUE(exact.prepare());
            const auto signal = testing::testSignal(5 * 48000);
            grid.run(signal, block, nullptr, [&](int start) { return onTickGrid(start, nearest); });
            exact.run(signal, block, nullptr, [&](int start) { return exactAt(start); });
            ScopeFrame frame;
            ASSERT_TRUE(grid.engine->scope().takeFrame(frame));
            EXPECT_EQ(frame.count, frame.columns);
            EXPECT_NEAR(frame.cycleSeconds, 2.0f, 1e-3f);
            EXPECT_NEAR(grid.engine->getLaneStatus(0, -1).phase, exact.engine->getLaneStatus(0, -1).phase, 1e-6f);
        }
    }
}

// A loop back, a locate by a beat and one by 30 samples (more than a tick
// and its margin) are still jumps on a tick-grid host: the clock takes the
// new position at once and the scope's frame in progress starts again.
TEST(ModulationClock, ALocateOnATickGridHostIsStillAJump) {
    for (const std::int64_t jump : {std::int64_t{-96000}, std::int64_t{24000}, std::int64_t{30}}) {
        SCOPED_TRACE("jump by " + std::to_string(jump));
        Harness h;
        ASSERT_TRUE(h.prepare());
        std::int64_t offset = 0;
        const auto transport = [&](int start) { return onTickGrid(start + offset, false); };
        h.run(testing::testSignal(150016), 512, nullptr, transport);  // 1.56 cycles: a frame in progress
        ASSERT_TRUE(h.engine->scope().capturing());
        offset = jump;
        h.run(testing::testSignal(512), 512, nullptr, [&](int start) { return transport(start + 150016); });
        EXPECT_FALSE(h.engine->scope().capturing());
        const double reported = *onTickGrid(150016 + jump, false).ppqPosition;
        const double cycles = (reported + 512.0 / 24000.0) / 4.0;
        EXPECT_NEAR(h.engine->getLaneStatus(0, -1).phase, cycles - std::floor(cycles), 1e-5);
    }
}

// A tempo ramp on a host with exact positions: the host moves each block by
// the ramp's mean tempo, not the tempo it reports at the block's start, and
// the clock follows the host's positions instead of its own prediction.
TEST(ModulationClock, TempoRampsFollowTheHostsPositions) {
    Harness h;
    ASSERT_TRUE(h.prepare());
    double q = 0.0, bpm = 120.0;
    HostTransport last;
    for (int block = 0; block < 100; ++block) {
        const double next = bpm + 0.06;
        last = playingAt(q, std::floor(q / 4.0 + 1e-9) * 4.0, 4, 4, bpm);
        h.run(std::vector<Stereo>(512), 512, nullptr, [&](int) { return last; });
        q += 512.0 * 0.5 * (bpm + next) / (60.0 * 48000.0);
        bpm = next;
    }
    const double end = (*last.ppqPosition + 512.0 * *last.bpm / (60.0 * 48000.0)) / 4.0;
    EXPECT_NEAR(h.engine->getLaneStatus(0, -1).phase, end - std::floor(end), 1e-6);
}

TEST(ModulationClock, MidiResetTriggersOnNoteOnsOnly) {
    Harness h;
    h.set("clock", 4);
    ASSERT_TRUE(h.prepare());
    const std::vector<testing::MidiEvent> events = {
        {10, {0x80, 60, 64}},  // note-off
        {20, {0x90, 60, 0}},   // note-on with velocity 0
        {30, {0xB0, 1, 100}},  // controller
        {40, {0x91, 62}},      // too short
        {100, {0x92, 64, 90}}, // note-on: trigger
        {200, {0x90, 65, 1}},  // another
    };
    testing::VectorMidi midi(events);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* ch[2] = {l.data(), r.data()};
    h.engine->process({ch, 2, nullptr, 0, 150}, {}, &midi);
    EXPECT_EQ(h.engine->getLaneStatus(0, -1).triggerCount, 1);
    // The phase restarted at sample 100 and ran 50 samples of a 2 s bar.
    EXPECT_NEAR(h.engine->getLaneStatus(0, -1).phase, 50.0 / 96000.0, 1e-7);
}

struct LaneCase {
    const char* name;
    int module;
    float curve;  // every global step
    float depth;
    float want;
};

TEST(ModulationLanes, ModulationFromCurveAndDepth) {
    const LaneCase cases[] = {
        {"volume curve 1", module_index::kVolume, 1.0f, 100, 0.0f},
        {"volume curve 0", module_index::kVolume, 0.0f, 100, -1.0f},
        {"volume curve 0.5 half depth", module_index::kVolume, 0.5f, 50, -0.25f},
        {"filter curve 0", module_index::kFilter, 0.0f, 100, -1.0f},
        {"filter curve 0.5", module_index::kFilter, 0.5f, 100, 0.0f},
        {"filter curve 1", module_index::kFilter, 1.0f, 100, 1.0f},
        {"reverb depth 0", module_index::kReverb, 1.0f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        Harness h;
        const std::string id = moduleTable[c.module].id;
        h.set(id + "_on", 1);
        h.set(id + "_depth", c.depth);
        for (int n = 1; n <= 16; ++n) h.set("step_" + std::to_string(n), c.curve);
        ASSERT_TRUE(h.prepare());
        h.run(std::vector<Stereo>(64, Stereo{0.1f, 0.1f}), 64);
        const LaneStatus s = h.engine->getLaneStatus(c.module, -1);
        EXPECT_NEAR(s.modulation, c.want, 1e-6f) << c.name;
        if (c.depth == 0) {
            EXPECT_NEAR(s.amount, 0.30f, 1e-6f) << c.name;  // reverb "a" = 30 %
        }
        EXPECT_TRUE(s.laneActive);
    }
}

TEST(ModulationLanes, FollowerAddsTheEnvelopeAmount) {
    Harness h;
    h.set("filter_on", 1);
    h.set("filter_env_source", 1);
    h.set("filter_env_amount", -55);
    h.set("filter_env_attack", 1);
    ASSERT_TRUE(h.prepare());
    h.run(std::vector<Stereo>(48000, Stereo{1.0f, -1.0f}), 512);
    const LaneStatus s = h.engine->getLaneStatus(module_index::kFilter, -1);
    EXPECT_NEAR(s.follower, 1.0f, 1e-4f);
    EXPECT_NEAR(s.modulation, -0.55f, 1e-4f);
    // A custom lane curve replaces the shared one.
    Harness c;
    c.set("pan_on", 1);
    c.set("pan_depth", 100);
    c.set("pan_curve", 1);
    for (int n = 1; n <= 16; ++n) c.set("pan_step_" + std::to_string(n), 1.0f);
    for (int n = 1; n <= 16; ++n) c.set("step_" + std::to_string(n), 0.0f);
    ASSERT_TRUE(c.prepare());
    c.run(std::vector<Stereo>(64, Stereo{0.1f, 0.1f}), 64);
    EXPECT_NEAR(c.engine->getLaneStatus(module_index::kPan, -1).modulation, 1.0f, 1e-6f);
}

TEST(ModulationLanes, LaneStatusClampsItsArguments) {
    Harness h;
    h.set("reverb_on", 1);
    h.set("reverb_multiband", 1);
    h.set("reverb_high_enabled", 1);
    ASSERT_TRUE(h.prepare());
    h.run(std::vector<Stereo>(64, Stereo{0.25f, 0.1f}), 64);
    const LaneStatus s = h.engine->getLaneStatus(-3, 7);  // module 0, lane row 3
    EXPECT_TRUE(s.laneActive);
    EXPECT_GT(s.lanePeakDb, -120.0f);
    EXPECT_EQ(s.blockCount, 1);
    EXPECT_FALSE(h.engine->getLaneStatus(0, -1).laneActive);  // the full lane is not sounding
    EXPECT_NEAR(s.inputPeakDb, 20.0f * std::log10(0.25f), 1e-4f);
    const auto [lo, hi] = h.engine->getCrossovers(99);
    EXPECT_EQ(lo, 180.0f);
    EXPECT_EQ(hi, 3200.0f);
}

TEST(ModulationLanes, MultibandWithEveryBandOffPassesTheInputExactly) {
    Harness h;
    h.set("filter_on", 1);
    h.set("filter_multiband", 1);
    for (const char* b : {"low", "mid", "high"}) h.set(std::string("filter_") + b + "_enabled", 0);
    ASSERT_TRUE(h.prepare());
    const auto in = testing::testSignal(4096);
    const auto out = h.run(in, 128);
    for (std::size_t n = 0; n < in.size(); ++n) {
        ASSERT_EQ(out[n].left, in[n].left) << n;
        ASSERT_EQ(out[n].right, in[n].right) << n;
    }
}

TEST(ModulationLanes, BandsOfAnIdentityModuleSumFlat) {
    // Three volume bands at 0 dB: the split adds back to the input.
    Harness h;
    h.set("volume_on", 1);
    h.set("volume_multiband", 1);
    h.set("volume_cross_low", 300);
    h.set("volume_cross_high", 5000);
    ASSERT_TRUE(h.prepare());
    const auto in = testing::testSignal(8192);
    const auto out = h.run(in, 256);
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_NEAR(out[n].left, in[n].left, 2e-6f) << n;
}

}  // namespace
}  // namespace vask::orblen
