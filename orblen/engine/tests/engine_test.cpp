#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "orblen/engine/tests/engine_harness.h"
#include "orblen/engine/tests/engine_tables.h"
#include "testsupport/allocation_counter.h"

namespace vask::orblen {
namespace {

using testing::Harness;

// The ring's block pushes against push(), on odd lengths, with runs of
// one value (held) and changing values.
TEST(DelayRing, BlockPushesEqualSinglePushes) {
    DelayRing<Stereo> a, b;
    a.resize(20, Stereo{});
    b.resize(20, Stereo{});
    std::vector<Stereo> in, out;
    int held = 0;
    for (int round = 0; round < 40; ++round) {
        const int n = 1 + (round * 37) % 45;
        const bool same = round % 3 != 0;  // runs of one value, long enough to fill the ring
        in.assign(static_cast<std::size_t>(n), Stereo{});
        for (int i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i)] = same ? Stereo{0.25f, -1.0f} : Stereo{static_cast<float>(round), static_cast<float>(i)};
        out.assign(in.size(), Stereo{9.0f, 9.0f});
        if (same) {
            if (a.pushSameIfHeld(in[0], n)) {
                ++held;
                for (auto& o : out) o = in[0];
            } else {
                a.pushSame(in[0], out.data(), n);
            }
        } else {
            a.pushBlock(in.data(), out.data(), n);
        }
        for (int i = 0; i < n; ++i) {
            const Stereo want = b.push(in[static_cast<std::size_t>(i)]);
            ASSERT_EQ(out[static_cast<std::size_t>(i)].left, want.left) << round << " " << i;
            ASSERT_EQ(out[static_cast<std::size_t>(i)].right, want.right) << round << " " << i;
        }
    }
    EXPECT_GT(held, 3);
}

TEST(Engine, UnpreparedBlockPassesTheDryInputWithoutNonFiniteSamples) {
    Harness h;
    std::vector<Stereo> in = testing::testSignal(64);
    in[5].left = std::numeric_limits<float>::quiet_NaN();
    const auto out = h.run(in, 64);
    for (std::size_t n = 0; n < in.size(); ++n) {
        EXPECT_EQ(out[n].left, n == 5 ? 0.0f : in[n].left);
        EXPECT_EQ(out[n].right, in[n].right);
    }
    EXPECT_FALSE(h.engine->prepared());
}

TEST(Engine, MixZeroIsDryAndLatencyModeDelaysEverythingByTheReportedLatency) {
    struct Case {
        bool latency;
        float mix;
        bool timeOn;
        int delay;
    };
    for (const Case c : {Case{false, 0, false, 0}, Case{false, 100, false, 0}, Case{true, 0, false, 1280},
                         Case{true, 100, false, 1280}, Case{true, 100, true, 1280}}) {
        Harness h;
        h.set("mix", c.mix);
        if (c.timeOn) {
            h.set("time_on", 1);
            h.set("time_a", 100);  // Pitch mode, no shift, no formant: a pure delay
        }
        ASSERT_TRUE(h.prepare(48000.0, c.latency));
        const auto out = h.run(impulse(4096, 100), 256);
        for (int n = 0; n < 4096; ++n) {
            const Stereo want = n == 100 + c.delay ? Stereo{1.0f, -0.5f} : Stereo{};
            ASSERT_EQ(out[n].left, want.left) << c.latency << " " << c.mix << " at " << n;
            ASSERT_EQ(out[n].right, want.right) << n;
        }
    }
}

// The first rows of the tables in engine_tables.h; the other rows are in
// orblen_engine_rows_tests (slow, the Release tree).
TEST(Engine, LatencyFollowsTheSampleRate) { latencyRows({{44100.0, 1280}}); }

TEST(Engine, OutputDoesNotDependOnTheBlockSize) { blockSizeRows({false}); }

TEST(Engine, TailLengthKnownAnswers) { tailLengthRows(0, 4); }

TEST(Engine, PrepareWorksAt44kForRatesItCannotUse) {
    for (const double rate : {0.0, 999.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        Harness h;
        ASSERT_TRUE(h.prepare(rate, true)) << rate;
        EXPECT_EQ(h.engine->sampleRate(), 44100.0) << rate;
        EXPECT_EQ(h.engine->getLaneStatus(module_index::kFilter, -1).sampleRate, 44100.0f) << rate;
    }
    // 1 kHz is the lowest rate it uses.
    Harness low;
    ASSERT_TRUE(low.prepare(1000.0, true));
    EXPECT_EQ(low.engine->sampleRate(), 1000.0);
}

TEST(Engine, MonoMainBusAveragesTheTwoOutputs) {
    for (const bool referenceLoop : {false, true}) {
        Harness h;
        h.set("pan_on", 1);
        h.set("pan_a", 100);  // balance fully right: left output 0
        h.engine->setReferenceLoop(referenceLoop);
        ASSERT_TRUE(h.prepare());
        std::vector<float> mono(64, 0.5f);
        float* ch[1] = {mono.data()};
        h.engine->process({ch, 1, nullptr, 0, 64}, {}, nullptr);
        for (float v : mono) EXPECT_FLOAT_EQ(v, 0.25f) << referenceLoop;
    }
}

TEST(Engine, NonFiniteInputIsTakenAsZeroAndNeverLatches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const bool latency : {false, true}) {
        Harness dirty, clean;
        testing::allModulesOn(dirty, true);
        testing::allModulesOn(clean, true);
        ASSERT_TRUE(dirty.prepare(48000.0, latency));
        ASSERT_TRUE(clean.prepare(48000.0, latency));
        auto in = testing::testSignal(12000);
        auto zeroed = in;
        for (int n = 1000; n < 1400; n += 3) {
            in[n] = {n % 2 ? nan : inf, -inf};
            zeroed[n] = {0.0f, 0.0f};
        }
        const auto a = dirty.run(in, 128, &in);
        const auto b = clean.run(zeroed, 128, &zeroed);
        for (std::size_t n = 0; n < a.size(); ++n) {
            ASSERT_TRUE(std::isfinite(a[n].left) && std::isfinite(a[n].right)) << n;
            ASSERT_EQ(a[n].left, b[n].left) << latency << " at " << n;
            ASSERT_EQ(a[n].right, b[n].right) << n;
        }
    }
}

TEST(Engine, DenormalInputProducesNoDenormalOutput) {
    Harness h;
    testing::allModulesOn(h, true);
    ASSERT_TRUE(h.prepare());
    std::vector<Stereo> in(20000, Stereo{1e-40f, -3e-39f});
    const auto out = h.run(in, 256, &in);
    for (const Stereo& s : out) {
        ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right));
        ASSERT_NE(std::fpclassify(s.left), FP_SUBNORMAL);
        ASSERT_NE(std::fpclassify(s.right), FP_SUBNORMAL);
    }
}

TEST(Engine, ProcessNeverAllocates) {
    for (const bool latency : {false, true}) {
        Harness h;
        testing::allModulesOn(h, true);
        h.set("clock", 4);
        ASSERT_TRUE(h.prepare(48000.0, latency));
        std::vector<float> l(512, 0.3f), r(512, -0.2f), kl(512, 0.1f), kr(512, 0.1f);
        float* main[2] = {l.data(), r.data()};
        const float* key[2] = {kl.data(), kr.data()};
        const std::vector<testing::MidiEvent> events = {{3, {0x90, 60, 100}}, {300, {0x90, 61, 100}}};
        HostTransport t;
        t.hasPosition = true;
        t.bpm = 128;
        t.ppqPosition = 3.3;
        t.ppqLastBarStart = 0;
        t.timeInSamples = 1000;
        vask::testing::ScopedAllocationCounter counter;
        for (int block = 0; block < 50; ++block) {
            testing::VectorMidi midi(events);
            h.engine->process({main, 2, key, 2, 512}, t, &midi);
            h.store.set("filter_a", 1000.0f + block);  // parameter changes on the way
            if (block == 20) h.engine->order().moveModule(3, 1);
        }
        h.engine->reset();
        EXPECT_EQ(counter.count(), 0u) << "latency " << latency;
    }
}

// Output of a constant input through volume -6 dB; the mix changes at 4096.
std::vector<float> mixChangeRun(bool latency, bool holdWrite) {
    Harness h;
    h.set("volume_on", 1);
    h.set("volume_a", -6.0206f);
    EXPECT_TRUE(h.prepare(48000.0, latency));
    std::vector<Stereo> ones(256, Stereo{1.0f, 1.0f});
    std::vector<float> out;
    for (int block = 0; block < 48; ++block) {
        if (block == 16) {
            if (holdWrite) h.engine->snapshotSequence().fetch_add(1);
            h.set("mix", 0);
        }
        if (holdWrite && block == 24) h.engine->snapshotSequence().fetch_add(1);
        for (const Stereo& s : h.run(ones, 256)) out.push_back(s.left);
    }
    return out;
}

TEST(Engine, TrimAndBypassKnownAnswers) {
    // Trim at -100 dB or below is a gain of 0 (the host's range stops at
    // -24 dB; the rule holds for any value that reaches the engine), 0 dB
    // is 1; bypass makes the mix 0 whatever "mix" holds.
    struct Case {
        float trim;
        bool bypass;
        float gain;  // of the output against the input
    };
    for (const Case c : {Case{-100.0f, false, 0.0f}, Case{-120.0f, false, 0.0f}, Case{0.0f, false, 1.0f},
                         Case{-6.0206f, false, 0.5f}, Case{-100.0f, true, 1.0f}}) {
        Harness h;
        h.set("trim", c.trim);
        h.set("bypass", c.bypass ? 1.0f : 0.0f);
        ASSERT_TRUE(h.prepare());
        const auto out = h.run(std::vector<Stereo>(256, Stereo{0.8f, -0.4f}), 256);
        EXPECT_NEAR(out.back().left, 0.8f * c.gain, 1e-6f) << c.trim << " " << c.bypass;
        EXPECT_NEAR(out.back().right, -0.4f * c.gain, 1e-6f) << c.trim << " " << c.bypass;
    }
}

TEST(Engine, ParameterChangesRampOver15ms) {
    const auto out = mixChangeRun(false, false);
    EXPECT_NEAR(out[4095], 0.5f, 1e-4f);
    EXPECT_NEAR(out[4096 + 359], 0.75f, 2e-3f);
    EXPECT_LT(out[4096 + 718], 1.0f);
    EXPECT_EQ(out[4096 + 719], 1.0f);  // 720 samples at 48 kHz
}

TEST(Engine, LatencyModeAppliesTheMixWithTheAudioItBelongsTo) {
    const auto out = mixChangeRun(true, false);
    EXPECT_NEAR(out[4096 + 1279], 0.5f, 1e-4f);
    EXPECT_NEAR(out[4096 + 1280 + 359], 0.75f, 2e-3f);
    EXPECT_EQ(out[4096 + 1280 + 719], 1.0f);
}

TEST(Engine, OpenStateWriteKeepsThePreviousSnapshot) {
    const auto out = mixChangeRun(false, true);
    EXPECT_NEAR(out[24 * 256 - 1], 0.5f, 1e-4f);  // the write was open until block 24
    EXPECT_NEAR(out[24 * 256 + 359], 0.75f, 2e-3f);
    EXPECT_EQ(out[24 * 256 + 719], 1.0f);
}

TEST(Engine, ResetGenerationResetsTheDspAtTheNextBlock) {
    Harness h;
    h.set("delay_on", 1);
    h.set("delay_a", 100);
    h.set("delay_b", 10);
    h.set("delay_c", 90);
    ASSERT_TRUE(h.prepare());
    h.run(impulse(2000, 0), 256);
    h.engine->resetGeneration().fetch_add(1);
    const auto after = h.run(std::vector<Stereo>(2000), 256);
    for (const Stereo& s : after) ASSERT_EQ(s.left, 0.0f);  // the echoes were cleared
}

TEST(Engine, ResetClearsTheReadOutsAndAnIdleLaneShowsNoModulation) {
    Harness h;
    h.set("filter_on", 1);
    h.set("filter_depth", 80);
    h.set("filter_env_source", 1);
    h.set("filter_env_amount", 50);
    h.set("filter_multiband", 1);
    h.set("filter_mid_depth", 70);
    h.set("filter_high_enabled", 0);
    h.set("clock", 1);  // Audio In
    ASSERT_TRUE(h.prepare());
    h.run(testing::testSignal(4800, 0.8f), 480);
    LaneStatus mid = h.engine->getLaneStatus(module_index::kFilter, 1);
    EXPECT_NE(mid.modulation, 0.0f);
    EXPECT_NE(mid.amount, 0.0f);
    EXPECT_GT(mid.lanePeakDb, -120.0f);
    EXPECT_GT(mid.inputMeterDb, -120.0f);
    EXPECT_EQ(mid.triggerCount, 1);
    EXPECT_EQ(h.engine->getLaneStatus(module_index::kFilter, 2).modulation, 0.0f);  // switched off
    EXPECT_EQ(h.engine->getLaneStatus(module_index::kFilter, -1).modulation, 0.0f);  // full lane not sounding

    h.engine->reset();
    for (int band = -1; band <= 2; ++band) {
        const LaneStatus s = h.engine->getLaneStatus(module_index::kFilter, band);
        EXPECT_EQ(s.follower, 0.0f) << band;
        EXPECT_EQ(s.modulation, 0.0f) << band;
        EXPECT_EQ(s.amount, 0.0f) << band;
        EXPECT_EQ(s.lanePeakDb, -120.0f) << band;
        EXPECT_EQ(s.phase, 0.0f);
        EXPECT_EQ(s.inputPeakDb, -120.0f);
        EXPECT_EQ(s.keyPeakDb, -120.0f);
        EXPECT_EQ(s.inputMeterDb, -120.0f);
        EXPECT_EQ(s.changeMeterDb, -120.0f);
        EXPECT_EQ(s.triggerCount, 0);
        EXPECT_FALSE(s.waitingForTrigger);
    }
}

TEST(Engine, LanePeaksAreThePeaksOfTheLastBlock) {
    for (const bool latency : {false, true}) {
        Harness h;
        h.set("volume_on", 1);  // at 0 dB: every module hears the input
        ASSERT_TRUE(h.prepare(48000.0, latency));
        std::vector<Stereo> loud(512, Stereo{0.5f, -0.25f});
        h.run(loud, 512);
        EXPECT_NEAR(h.engine->getLaneStatus(module_index::kVolume, -1).lanePeakDb, -6.0206f, 1e-3f) << latency;
        EXPECT_NEAR(h.engine->getLaneStatus(module_index::kDelay, -1).lanePeakDb, -6.0206f, 1e-3f) << "idle module";
        h.run(std::vector<Stereo>(512), 512);  // (modules after the time module hear silence from the start)
        for (int m = 0; m < kModuleCount; ++m)
            EXPECT_EQ(h.engine->getLaneStatus(m, -1).lanePeakDb, -120.0f) << latency << " module " << m;
        // A quiet block reads its level; one under -120 dB reads -120.
        for (const auto& [level, db] : {std::pair{0.05f, -26.0206f}, std::pair{1e-7f, -120.0f}}) {
            h.run(std::vector<Stereo>(1536, Stereo{level, 0.0f}), 512);
            EXPECT_NEAR(h.engine->getLaneStatus(module_index::kVolume, -1).lanePeakDb, db, 1e-3f) << latency << " " << level;
        }
    }
}

// The input and change meters hold a block's peak and fall 30 dB a second.
TEST(Engine, MetersFallThirtyDecibelsASecond) {
    Harness h;
    h.set("volume_on", 1);
    h.set("volume_a", -96);  // the output all but silent: the change is the input
    ASSERT_TRUE(h.prepare());
    h.run(std::vector<Stereo>(480, Stereo{0.5f, -0.5f}), 480);
    EXPECT_NEAR(h.engine->getLaneStatus(0, -1).inputMeterDb, -6.0206f, 1e-3f);
    h.run(std::vector<Stereo>(48000), 480);
    const LaneStatus s = h.engine->getLaneStatus(0, -1);
    EXPECT_NEAR(s.inputMeterDb, -36.0206f, 1e-2f);
    EXPECT_NEAR(s.changeMeterDb, -36.0206f, 1e-2f);
}

TEST(Engine, SwitchingAModuleOffClearsItsLanesModulation) {
    for (const bool latency : {false, true}) {
        Harness h;
        h.set("pan_on", 1);
        h.set("pan_depth", 100);
        h.set("pan_multiband", 1);
        h.set("pan_low_depth", 90);
        ASSERT_TRUE(h.prepare(48000.0, latency));
        h.run(testing::testSignal(2400), 240);
        ASSERT_NE(h.engine->getLaneStatus(module_index::kPan, 0).modulation, 0.0f);
        h.set("pan_on", 0);
        h.run(testing::testSignal(4800), 240);  // past the fade (and the latency)
        for (int band = -1; band <= 2; ++band)
            EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, band).modulation, 0.0f) << latency << " " << band;
    }
}

// Moving between full band and three bands leaves the lanes that stop
// with no modulation and an empty follower (a band switched back on starts
// its envelope from silence).
TEST(Engine, SwitchingBetweenFullBandAndBandsClearsTheLanesThatStop) {
    for (const bool latency : {false, true}) {
        Harness h;
        h.set("pan_on", 1);
        h.set("pan_depth", 100);
        h.set("pan_low_depth", 90);
        for (const char* lane : {"pan", "pan_low"}) {
            h.set(std::string(lane) + "_env_source", 1);
            h.set(std::string(lane) + "_env_amount", 50);
        }
        ASSERT_TRUE(h.prepare(48000.0, latency));
        h.run(testing::testSignal(2400), 240);
        ASSERT_GT(h.engine->getLaneStatus(module_index::kPan, -1).follower, 0.0f);
        h.set("pan_multiband", 1);
        h.run(testing::testSignal(4800), 240);  // past the fade (and the latency)
        EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, -1).modulation, 0.0f) << latency;
        EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, -1).follower, 0.0f) << latency;
        EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, -1).lanePeakDb, -120.0f) << latency;
        ASSERT_GT(h.engine->getLaneStatus(module_index::kPan, 0).follower, 0.0f);
        h.set("pan_multiband", 0);
        h.run(testing::testSignal(4800), 240);
        for (int band = 0; band <= 2; ++band) {
            EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, band).modulation, 0.0f) << latency << " " << band;
            EXPECT_EQ(h.engine->getLaneStatus(module_index::kPan, band).follower, 0.0f) << latency << " " << band;
        }
    }
}

// Free Run feeds the scope one cycle per 1 / rate, starting at the first
// sample: a frame in progress is handed over every 1/30 s (1600 samples),
// so after 0.1 s of a 0.25 s cycle the newest one holds 3201 samples.
TEST(Engine, FreeRunScopeFrameFollowsTheRateFromTheFirstSample) {
    for (const bool latency : {false, true}) {
        Harness h;
        h.set("clock", 2);
        h.set("rate", 4.0f);
        ASSERT_TRUE(h.prepare(48000.0, latency));
        h.run(testing::testSignal(4800 + (latency ? 1280 : 0)), 480);
        ScopeFrame frame;
        ASSERT_TRUE(h.engine->scope().takeFrame(frame)) << latency;
        EXPECT_EQ(frame.cycleSeconds, 0.25f) << latency;
        EXPECT_EQ(frame.columns, 384) << latency;
        EXPECT_NEAR(frame.count, 3201 * 384 / 12000.0, 1.0) << latency;
    }
}

TEST(Engine, ModuleOrderAppliesAtOnceOrAfterArmAndReset) {
    // Drive (hard clip, +30 dB) then volume -20 dB gives 0.1; the other
    // way round gives 1.
    auto level = [](Harness& h) { return h.run(std::vector<Stereo>(512, Stereo{0.5f, 0.5f}), 512).back().left; };
    for (const bool latency : {false, true}) {
        Harness h;
        h.set("drive_on", 1);
        h.set("drive_a", 30);
        h.set("drive_mode", 1);
        h.set("drive_c", 100);
        h.set("drive_b", 50);
        h.set("volume_on", 1);
        h.set("volume_a", -20);
        ASSERT_TRUE(h.prepare(48000.0, latency));
        for (int i = 0; i < 8; ++i) level(h);
        EXPECT_NEAR(level(h), 1.0f, 0.02f);  // volume (4) runs first: 0.05 driven into the clip
        ASSERT_TRUE(h.engine->order().moveModule(module_index::kVolume, +3));  // after drive
        for (int i = 0; i < 8; ++i) level(h);
        if (!latency) {
            EXPECT_NEAR(level(h), 0.1f, 0.01f);
            continue;
        }
        EXPECT_NEAR(level(h), 1.0f, 0.02f);  // queued only
        ASSERT_TRUE(h.engine->order().arm());
        for (int i = 0; i < 8; ++i) level(h);
        EXPECT_NEAR(level(h), 1.0f, 0.02f);  // armed, waits for the reset
        h.engine->reset();
        for (int i = 0; i < 8; ++i) level(h);
        EXPECT_NEAR(level(h), 0.1f, 0.01f);
        EXPECT_FALSE(h.engine->order().load().armed());
    }
}

TEST(Engine, PrepareWaitsForAShortHolderAndDefersOnlyPastTheLimit) {
    Harness h;
    {
        OrderBusyGuard holder(h.engine->order());
        EXPECT_FALSE(h.engine->prepare(48000.0, false, 0));
        EXPECT_TRUE(h.engine->prepareDeferred());
        EXPECT_FALSE(h.engine->prepared());
    }
    std::thread t([&] {
        OrderBusyGuard holder(h.engine->order());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(h.engine->prepare(48000.0, false));
    t.join();
    EXPECT_FALSE(h.engine->prepareDeferred());
    EXPECT_TRUE(h.engine->prepared());
}

TEST(Engine, PrepareAppliesAnArmedOrderInLatencyModeOnly) {
    for (const bool latency : {false, true}) {
        Harness h;
        std::uint32_t rank = 0;
        ASSERT_TRUE(encodeOrder({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, rank));
        h.engine->order().word().store(OrderWord::make(0, rank, true, true).bits);
        ASSERT_TRUE(h.prepare(48000.0, latency));
        const OrderWord w = h.engine->order().load();
        EXPECT_EQ(w.sounding(), latency ? rank : 0u);
        EXPECT_EQ(w.queued(), latency ? rank : 0u);
        EXPECT_EQ(w.queueMode(), latency);
        EXPECT_FALSE(w.armed());
        EXPECT_FALSE(w.busy());
        EXPECT_EQ(h.engine->liveSnapshot().order[0], latency ? 10 : 0);
    }
}

}  // namespace
}  // namespace vask::orblen
