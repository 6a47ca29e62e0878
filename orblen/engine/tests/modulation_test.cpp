#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orblen/engine/tests/engine_harness.h"
#include "orblen/engine/tests/modulation_tables.h"

namespace vask::orblen {
namespace {

using testing::Harness;

// The first rows of the clock's tables (modulation_tables.h); the other rows
// are in orblen_engine_rows_tests (slow, the Release tree).
TEST(ModulationClock, HostSyncCurveValuesPerStepAndCycle) { hostSyncRows(0, 4); }

TEST(ModulationClock, CycleMsFollowsTempoAndCycle) { cycleMsRows(0, 3); }

TEST(ModulationClock, TickGridPositionsAreContinuousPlay) { tickGridRows({{false, 512}}); }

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
