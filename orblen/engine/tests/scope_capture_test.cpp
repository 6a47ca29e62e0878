#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "orblen/engine/scope_capture.h"

namespace vask::orblen {
namespace {

// Feeds samples with the phase of a sample counter over a cycle length.
struct Feeder {
    ScopeCapture& scope;
    double cycleSamples;
    double position = 0.0;  // in samples
    void jumpTo(double phase) { position = phase * cycleSamples; }
    void run(int samples, float level = 0.5f, bool withKey = false) {
        for (int n = 0; n < samples; ++n) {
            const double phase = std::fmod(position, cycleSamples) / cycleSamples;
            scope.track({level, -level}, {level * 0.5f, 0.0f}, withKey ? Stereo{0.2f, 0.1f} : Stereo{}, phase, false);
            position += 1.0;
        }
    }
};

TEST(ScopeCapture, ShortCycleGivesOneColumnPerSample) {
    ScopeCapture s;
    s.configure(48000.0, 200.0 / 48000.0, true, false);
    Feeder f{s, 200.0};
    f.run(200 + 1);  // one full cycle and the wrap
    ScopeFrame frame;
    ASSERT_TRUE(s.takeFrame(frame));
    EXPECT_EQ(frame.columns, 200);
    EXPECT_EQ(frame.count, 200);
    EXPECT_TRUE(frame.cycleAligned);
    EXPECT_FALSE(frame.keyAvailable);
    EXPECT_FLOAT_EQ(frame.points[10].inMin, -0.5f);
    EXPECT_FLOAT_EQ(frame.points[10].inMax, 0.5f);
    EXPECT_FLOAT_EQ(frame.points[10].outMax, 0.25f);
    EXPECT_EQ(frame.points[10].keyMin, 0.0f);
    EXPECT_EQ(frame.points[10].keyMax, 0.0f);
    EXPECT_NEAR(frame.cycleSeconds, 200.0 / 48000.0, 1e-9);
    EXPECT_FALSE(s.takeFrame(frame));  // nothing new
}

TEST(ScopeCapture, FreeRunFrameIsShownProgressivelyThenOnlyWhole) {
    ScopeCapture s;
    s.configure(48000.0, 1.0, false, true);
    Feeder f{s, 48000.0};
    ScopeFrame frame;
    int partials = 0;
    for (int block = 0; block < 48; ++block) {  // one second in 1000-sample steps
        f.run(1000, 0.5f, true);
        if (s.takeFrame(frame)) ++partials;
    }
    EXPECT_GE(partials, 25);  // about 30 a second
    EXPECT_LT(frame.count, frame.columns);
    EXPECT_TRUE(frame.keyAvailable);
    f.run(1000, 0.5f, true);  // wraps: the whole frame
    ASSERT_TRUE(s.takeFrame(frame));
    EXPECT_EQ(frame.count, 384);
    EXPECT_FLOAT_EQ(frame.points[0].keyMax, 0.2f);
    f.run(24000, 0.5f, true);  // half of the next cycle: no partial updates now
    EXPECT_FALSE(s.takeFrame(frame));
}

TEST(ScopeCapture, PositionJumpDropsTheFrame) {
    ScopeCapture s;
    s.configure(48000.0, 0.01, true, false);  // 480 samples a cycle
    Feeder f{s, 480.0};
    f.run(481);  // full frame published
    ScopeFrame frame;
    ASSERT_TRUE(s.takeFrame(frame));
    f.run(200);
    EXPECT_TRUE(s.capturing());
    f.jumpTo(0.9);  // the host jumped
    f.run(1);
    EXPECT_FALSE(s.capturing());
    f.run(47);  // up to the next cycle start
    EXPECT_FALSE(s.takeFrame(frame));
    f.run(2);
    EXPECT_TRUE(s.capturing());
}

TEST(ScopeCapture, TempoChangeAbandonsAndSettingChangeClears) {
    ScopeCapture s;
    s.configure(48000.0, 0.01, true, false);
    Feeder f{s, 480.0};
    f.run(100);
    EXPECT_TRUE(s.capturing());
    s.configure(48000.0, 0.01 * 1.004, true, false);  // within 0.5 %
    EXPECT_TRUE(s.capturing());
    s.configure(48000.0, 0.01 * 1.01, true, false);
    EXPECT_FALSE(s.capturing());
    // Losing the sync clears the display with an empty frame.
    ScopeFrame frame;
    while (s.takeFrame(frame)) {
    }
    s.configure(48000.0, 0.01, false, false);
    ASSERT_TRUE(s.takeFrame(frame));
    EXPECT_EQ(frame.count, 0);
    EXPECT_EQ(frame.cycleSeconds, 0.0f);
}

// A reader that comes back (an editor closed and opened again) continues
// from the slot the capture kept for it: each take gets the newest frame,
// which the writer never touches until the reader hands its slot back.
TEST(ScopeCapture, ReaderSlotIsKeptAcrossReaders) {
    ScopeCapture s;
    s.configure(48000.0, 8.0 / 48000.0, true, false);  // 8 columns, one per sample
    Feeder f{s, 8.0};
    ScopeFrame frame;
    auto level = [](int round) { return 0.05f * static_cast<float>(round); };
    for (int round = 1; round <= 12; ++round) {
        // One whole cycle at this round's level; its first sample wraps and
        // publishes the cycle of the round before.
        f.run(8, level(round));
        if (round == 1) continue;
        ScopeFrame fresh;  // a new reader each round
        ASSERT_TRUE(s.takeFrame(fresh)) << round;
        EXPECT_EQ(fresh.count, 8);
        for (int c = 0; c < 8; ++c)
            EXPECT_FLOAT_EQ(fresh.points[static_cast<std::size_t>(c)].inMax, level(round - 1)) << round;
        EXPECT_FALSE(s.takeFrame(frame));
        const auto owners = s.slotOwners();
        EXPECT_NE(owners[0], owners[1]);
        EXPECT_NE(owners[0], owners[2]);
        EXPECT_NE(owners[1], owners[2]);
    }
}

// Two readers on their own threads while the audio thread publishes frames
// of one level each: no frame they take mixes two levels.
TEST(ScopeCapture, ConcurrentReadersNeverSeeTornFrames) {
    ScopeCapture s;
    s.configure(48000.0, 64.0 / 48000.0, true, false);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, taken{0};
    auto reader = [&] {
        ScopeFrame frame;
        while (!done.load()) {
            if (!s.takeFrame(frame)) continue;
            taken.fetch_add(1);
            for (int c = 1; c < frame.count; ++c)
                if (frame.points[static_cast<std::size_t>(c)].inMax != frame.points[0].inMax) {
                    torn.fetch_add(1);
                    break;
                }
        }
    };
    std::thread a(reader), b(reader);
    Feeder f{s, 64.0};
    for (int cycle = 0; cycle < 20000; ++cycle) f.run(64, static_cast<float>(cycle % 97) / 97.0f);
    done.store(true);
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(taken.load(), 0);
}

}  // namespace
}  // namespace vask::orblen
