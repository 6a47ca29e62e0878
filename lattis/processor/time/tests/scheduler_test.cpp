// The musical scheduler: where the next beat or bar falls, to the sample,
// for the tempos, meters and positions of a table; and which clocks and
// blocks arm, continue or lose it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "lattis/processor/time/scheduler.h"

namespace {

using lattis_music::Clock;
using lattis_music::Request;
using lattis_music::Scheduler;

// Builds a playing, valid clock as the block start would report it: `music` quarter notes at
// project sample `samples`, a 4/4 meter with the bar at 0 unless given. At 48 kHz and 120 BPM one
// quarter note is 48000 * 60 / 120 = 24000 frames, the figure most cases below build on.
Clock clockAt(double rate, double tempo, double music, std::int64_t samples, std::int32_t num = 4,
              std::int32_t den = 4, double bar = 0.0) {
    Clock c;
    c.playing = 1;
    c.valid = 1;
    c.sampleRate = rate;
    c.tempo = tempo;
    c.projectTimeMusic = music;
    c.barPositionMusic = bar;
    c.numerator = num;
    c.denominator = den;
    c.projectTimeSamples = samples;
    return c;
}

// One arming case: `boundary` is the expected landingMusic and `distance` the expected
// landingSample minus the clock's projectTimeSamples. When `distance` is -1 the arm must fail with
// kRejected and `boundary` is not checked.
struct LandingCase {
    const char* what;
    Clock clock;
    std::int32_t landing;
    double boundary;         // quarter notes
    std::int64_t distance;   // frames from the block start; -1: refused
};

TEST(Scheduler, LandsOnTheNextBeatOrBarToTheSample) {
    // Worked rows: 44.1 kHz at 110 BPM gives 24054.545... frames per quarter note, so the 0.7
    // quarter notes from 0.3 to 1.0 are 16838.18 frames, rounded up to 16839. A 7/8 bar is 3.5
    // quarter notes, so the bar after 7.0 starts at 10.5; 0.5 quarter notes at 140 BPM is 10285.7
    // frames, giving 10286. The tolerance rows show that a distance up to 1e-7 frame above a whole
    // frame counts as that frame. Past that it rounds up.
    const LandingCase cases[] = {
        {"48 kHz 120 BPM beat from 3.5", clockAt(48000, 120, 3.5, 1000), 0, 4.0, 12000},
        {"4/4 bar from 3.5", clockAt(48000, 120, 3.5, 1000, 4, 4, 0.0), 1, 4.0, 12000},
        {"6/8 bar of three quarters", clockAt(48000, 120, 1.0, 0, 6, 8, 0.0), 1, 3.0, 48000},
        {"exactly on a beat lands a beat later", clockAt(48000, 120, 4.0, 96000), 0, 5.0, 24000},
        {"exactly on a bar lands a bar later", clockAt(48000, 120, 4.0, 96000, 4, 4, 4.0), 1, 8.0, 96000},
        {"44.1 kHz 110 BPM rounds up", clockAt(44100, 110, 0.3, 0), 0, 1.0, 16839},
        {"within 1e-7 of a whole frame", clockAt(48000, 120, 0.5 + 0.4e-7 / 24000.0, 0), 0, 1.0, 12000},
        {"0.95e-7 past a whole frame rounds to it", clockAt(48000, 120, 0.5 - 0.95e-7 / 24000.0, 0), 0, 1.0, 12000},
        {"1.05e-7 past a whole frame rounds up", clockAt(48000, 120, 0.5 - 1.05e-7 / 24000.0, 0), 0, 1.0, 12001},
        {"3/4 at 96 kHz 90 BPM", clockAt(96000, 90, 5.25, 500000, 3, 4, 3.0), 1, 6.0, 48000},
        {"7/8 bar", clockAt(48000, 140, 10.0, 0, 7, 8, 7.0), 1, 10.5, 10286},
        {"30 BPM beat", clockAt(8000, 30, 0.0, 0), 0, 1.0, 16000},
        {"300 BPM beat at 384 kHz", clockAt(384000, 300, 0.75, 7), 0, 1.0, 19200},
        {"the longest bar: 32/1 at 30 BPM and 384 kHz", clockAt(384000, 30, 128.0, 0, 32, 1, 128.0), 1, 256.0,
         98304000},
        {"position of 0.95e9 quarter notes", clockAt(48000, 120, 0.95e9, 0), 0, 0.95e9 + 1.0, 24000},
        {"bar position ahead of the position", clockAt(48000, 120, 3.5, 0, 4, 4, 3.6), 1, 0.0, -1},
        {"bar position 0.95e-9 ahead", clockAt(48000, 120, 4.0, 0, 4, 4, 4.0 + 0.95e-9), 1, 4.0 + 0.95e-9, 1},
        {"bar position 1.05e-9 ahead", clockAt(48000, 120, 4.0, 0, 4, 4, 4.0 + 1.05e-9), 1, 0.0, -1},
        {"a bar and 0.95e-9 behind", clockAt(48000, 120, 8.0 + 0.95e-9, 0, 4, 4, 4.0), 1, 12.0, 96000},
        {"a bar and 1.05e-9 behind", clockAt(48000, 120, 8.0 + 1.05e-9, 0, 4, 4, 4.0), 1, 0.0, -1},
        {"bar position more than a bar behind", clockAt(48000, 120, 9.0, 0, 4, 4, 4.0), 1, 0.0, -1},
        {"tempo 29", clockAt(48000, 29, 0.0, 0), 0, 0.0, -1},
        {"tempo 301", clockAt(48000, 301, 0.0, 0), 0, 0.0, -1},
        {"rate 7999", clockAt(7999, 120, 0.0, 0), 0, 0.0, -1},
        {"rate 384001", clockAt(384001, 120, 0.0, 0), 0, 0.0, -1},
        {"numerator 33", clockAt(48000, 120, 0.0, 0, 33, 4), 0, 0.0, -1},
        {"denominator 3", clockAt(48000, 120, 0.0, 0, 4, 3), 0, 0.0, -1},
        {"negative sample position", clockAt(48000, 120, 0.0, -1), 0, 0.0, -1},
        {"position of 1e9 quarter notes", clockAt(48000, 120, 1e9, 0), 0, 0.0, -1},
    };
    // Each case gets a fresh scheduler. The Request's first field picks the boundary: 0 for a
    // beat, 1 for a bar.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scheduler s;
        // Landing exactly on the current position is not allowed: a clock sitting on a beat or bar
        // lands on the next one.
        const bool armed = s.arm(c.clock, Request{c.landing, 0, 0}, false);
        if (c.distance < 0) {
            EXPECT_FALSE(armed);
            EXPECT_EQ(s.state, Scheduler::kRejected);
            continue;
        }
        ASSERT_TRUE(armed);
        EXPECT_EQ(s.state, Scheduler::kArmed);
        EXPECT_DOUBLE_EQ(s.landingMusic, c.boundary);
        EXPECT_EQ(s.landingSample, c.clock.projectTimeSamples + c.distance);
    }
}

// Each refusal below leaves the state at kRejected.
TEST(Scheduler, RefusesWhatCannotLand) {
    Clock stopped = clockAt(48000, 120, 0.5, 0);
    stopped.playing = 0;
    Clock invalid = clockAt(48000, 120, 0.5, 0);
    invalid.valid = 0;
    for (const Clock& c : {stopped, invalid}) {
        Scheduler s;
        EXPECT_FALSE(s.arm(c, {}, false));
        EXPECT_EQ(s.state, Scheduler::kRejected);
    }
    Scheduler s;
    // The first two arms refuse an offset of 64 and a landing kind of 2. The third refuses because
    // its last argument is true.
    EXPECT_FALSE(s.arm(clockAt(48000, 120, 0.5, 0), Request{0, 64, 0}, false));
    EXPECT_FALSE(s.arm(clockAt(48000, 120, 0.5, 0), Request{2, 0, 0}, false));
    EXPECT_FALSE(s.arm(clockAt(48000, 120, 0.5, 0), Request{}, true));
    // A landing that would overflow the sample count.
    EXPECT_FALSE(s.arm(clockAt(48000, 120, 0.5, std::numeric_limits<std::int64_t>::max() - 100), {}, false));
    EXPECT_EQ(s.state, Scheduler::kRejected);
    // A rejected scheduler arms again.
    EXPECT_TRUE(s.arm(clockAt(48000, 120, 0.5, 0), Request{0, 63, 1}, false));
    EXPECT_EQ(s.landingOffset, 63u);
    EXPECT_EQ(s.landingReverse, 1);
}

// A second arm on an armed scheduler returns false. It leaves the state and the landing sample
// exactly as the first arm set them.
TEST(Scheduler, ArmingAnArmedSchedulerKeepsTheFirstLanding) {
    Scheduler s;
    ASSERT_TRUE(s.arm(clockAt(48000, 120, 3.5, 0), {}, false));
    const Scheduler before = s;
    EXPECT_FALSE(s.arm(clockAt(48000, 120, 0.1, 0), {}, false));
    EXPECT_EQ(s.state, Scheduler::kArmed);
    EXPECT_EQ(s.landingSample, before.landingSample);
}

// One block sequence: blocks of `block` frames on a transport that follows
// the armed tempo line unless a case bends it; the frame loop applies the
// landing rule; where did it land or get lost?
struct RunCase {
    const char* what;
    std::int32_t block;
    std::function<Clock(const Clock& onLine, int blockIndex)> bend;  // may change the block's clock
    std::int64_t landsAt;  // absolute sample, -1: lost
};

// Places a clock on the tempo line through `armed`: music moves by the sample difference times
// tempo / (rate * 60). For armedAt below, sample 112000 maps to 3.5 + 12000 / 24000 = 4.0, the
// landing beat.
Clock onLine(const Clock& armed, std::int64_t samples) {
    Clock c = armed;
    c.projectTimeSamples = samples;
    c.projectTimeMusic = armed.projectTimeMusic + static_cast<double>(samples - armed.projectTimeSamples) *
                                                      armed.tempo / (armed.sampleRate * 60.0);
    return c;
}

TEST(Scheduler, FollowsBlocksToTheLandingOrLosesIt) {
    // Blocks of 32768 frames or fewer keep the landing. One block of 32769 loses it at begin.
    const Clock armedAt = clockAt(48000, 120, 3.5, 100000);  // lands at 112000
    // Drift is measured in quarter notes against the armed tempo line: up to 1e-7 is followed,
    // more loses the landing. A sample jump loses it even when the musical position stays
    // consistent, as in the forward relocation.
    const RunCase cases[] = {
        {"steady blocks of 512", 512, nullptr, 112000},
        {"one block of 32768 holds it", 32768, nullptr, 112000},
        {"steady blocks of 1", 1, nullptr, 112000},
        {"a loop jump back", 512,
         [](const Clock& c, int i) { return i == 5 ? onLine(c, c.projectTimeSamples - 48000) : c; }, -1},
        {"a relocation forward", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 3) j.projectTimeSamples += 1;
             return j;
         }, -1},
        {"a tempo change", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 4) j.tempo = 121;
             return j;
         }, -1},
        {"a meter change", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 2) j.numerator = 3;
             return j;
         }, -1},
        {"the transport stops", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 6) j.playing = 0;
             return j;
         }, -1},
        {"drift of 2e-7 quarter notes", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 7) j.projectTimeMusic += 2e-7;
             return j;
         }, -1},
        {"drift within 1e-7 is followed", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 7) j.projectTimeMusic += 0.5e-7;
             return j;
         }, 112000},
        {"drift of 0.95e-7 is followed", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 7) j.projectTimeMusic -= 0.95e-7;
             return j;
         }, 112000},
        {"drift of 1.05e-7 loses it", 512, [](const Clock& c, int i) {
             Clock j = c;
             if (i == 7) j.projectTimeMusic -= 1.05e-7;
             return j;
         }, -1},
        {"a block of 32769 frames", 32769, nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scheduler s;
        ASSERT_TRUE(s.arm(armedAt, {}, false));
        std::int64_t position = armedAt.projectTimeSamples;
        std::int64_t landed = -1;
        bool lost = false;
        // For blocks of 1 frame the landing comes after 12000 blocks, so the cap of 20000 only
        // stops a scheduler that never lands or loses.
        for (int i = 0; i < 20000 && landed < 0 && !lost; ++i) {
            Clock clock = onLine(armedAt, position);
            if (c.bend) clock = c.bend(clock, i);
            // begin checks the whole block's clock before any frame is asked about. A refusal must
            // leave the state at kLost.
            if (!s.begin(clock, c.block, false)) {
                lost = true;
                EXPECT_EQ(s.state, Scheduler::kLost);
                break;
            }
            for (std::int32_t f = 0; f < c.block; ++f) {
                // Frames of a block that begin accepted must give Nothing or Land, never Lost.
                // Lost is only expected when begin itself fails.
                const auto r = s.landingAt(clock.projectTimeSamples + f);
                if (r == Scheduler::Frame::Land) {
                    landed = clock.projectTimeSamples + f;
                    break;
                }
                ASSERT_NE(r, Scheduler::Frame::Lost);
            }
            // The next block starts where this clock's block ended. A bent sample position
            // therefore carries into every later block instead of snapping back to the line.
            position = clock.projectTimeSamples + c.block;
        }
        if (c.landsAt < 0) {
            EXPECT_TRUE(lost);
        } else {
            EXPECT_EQ(landed, c.landsAt);
            EXPECT_EQ(s.state, Scheduler::kLanded);
        }
    }
}

// Each edge works on a copy of the same armed scheduler, so one case that loses the landing cannot
// affect the next.
TEST(Scheduler, BlockChecksAtTheEdges) {
    const Clock armedAt = clockAt(48000, 120, 3.5, 0);  // lands at 12000
    Scheduler s;
    // begin before arming: refused, nothing changes.
    EXPECT_FALSE(s.begin(armedAt, 64, false));
    EXPECT_EQ(s.state, Scheduler::kIdle);
    ASSERT_TRUE(s.arm(armedAt, {}, false));
    // 0 frames reports armed and changes nothing.
    EXPECT_TRUE(s.begin(armedAt, 0, false));
    // A zero-frame block does not advance nextSample, so the next real block must still start at
    // sample 0.
    EXPECT_EQ(s.nextSample, 0);
    // A block that starts on the landing sample is accepted.
    Scheduler on = s;
    // Setting nextSample stands for the earlier blocks having run up to sample 12000. A block
    // starting exactly there is accepted, one starting at 12001 has skipped the landing.
    on.nextSample = 12000;
    EXPECT_TRUE(on.begin(onLine(armedAt, 12000), 64, false));
    EXPECT_EQ(on.landingAt(12000), Scheduler::Frame::Land);
    // One that starts after it is lost.
    Scheduler after = s;
    after.nextSample = 12001;
    EXPECT_FALSE(after.begin(onLine(armedAt, 12001), 64, false));
    EXPECT_EQ(after.state, Scheduler::kLost);
    // A negative count, and the extra flag, lose it.
    Scheduler negative = s;
    EXPECT_FALSE(negative.begin(armedAt, -1, false));
    EXPECT_EQ(negative.state, Scheduler::kLost);
    Scheduler extra = s;
    EXPECT_FALSE(extra.begin(armedAt, 64, true));
    // The landing rule: a frame outside the announced block is lost, and a
    // lost scheduler stays lost.
    Scheduler frames = s;
    // The announced block covers samples 0..63, so 64 is outside it. Once lost, even 11, inside
    // the block, reports Lost.
    ASSERT_TRUE(frames.begin(armedAt, 64, false));
    EXPECT_EQ(frames.landingAt(10), Scheduler::Frame::Nothing);
    EXPECT_EQ(frames.landingAt(64), Scheduler::Frame::Lost);
    EXPECT_EQ(frames.landingAt(11), Scheduler::Frame::Lost);
    EXPECT_EQ(frames.state, Scheduler::kLost);
    // A lost scheduler arms again.
    EXPECT_TRUE(frames.arm(armedAt, {}, false));
}

TEST(Scheduler, AdvancedClockKeepsTheTempoLineAndMovesTheBar) {
    const Clock c = clockAt(48000, 120, 3.5, 1000, 4, 4, 0.0);
    // 24000 frames is one quarter note, so 3.5 moves to 4.5. kBar also moves the bar start to the
    // last 4/4 bar at or before 4.5, which is 4.0. kBeat leaves the bar position at 0.0.
    const Clock later = lattis_music::advanceClock(c, 24000, lattis_music::kBar);
    EXPECT_EQ(later.projectTimeSamples, 25000);
    EXPECT_DOUBLE_EQ(later.projectTimeMusic, 4.5);
    EXPECT_DOUBLE_EQ(later.barPositionMusic, 4.0);
    const Clock beat = lattis_music::advanceClock(c, 24000, lattis_music::kBeat);
    EXPECT_DOUBLE_EQ(beat.barPositionMusic, 0.0);
    Scheduler s;
    // Armed on that advanced clock for a bar, the next bar is 8.0. That is 3.5 quarter notes, or
    // 84000 frames, after sample 25000.
    ASSERT_TRUE(s.arm(later, Request{1, 0, 0}, false));
    EXPECT_EQ(s.landingSample, 25000 + 84000);  // bar 8.0 is 3.5 quarter notes on
}

// The bar moves forward by whole bars of numerator x 4 / denominator
// quarter notes, for every meter, the shortest (1/64) included.
TEST(Scheduler, AdvancedClockMovesTheBarByWholeBarsOfItsMeter) {
    // At 24000 frames per quarter note, 31200 frames is 1.3 quarter notes. The bar is numerator *
    // 4 / denominator quarter notes long: 3/16 gives 0.75, so the last bar start is 0.75. 7/64
    // gives 0.4375, so it is 2 * 0.4375 = 0.875, since 1.3125 is already past 1.3.
    struct Case {
        std::int32_t num, den;
        double bar;  // expected bar start after 1.3 quarter notes from 0
    };
    for (const Case c : {Case{4, 4, 0.0}, Case{1, 4, 1.0}, Case{3, 8, 0.0}, Case{3, 16, 0.75}, Case{1, 16, 1.25}, Case{1, 32, 1.25},
                         Case{1, 64, 1.25}, Case{7, 64, 0.875}}) {
        const Clock start = clockAt(48000, 120, 0.0, 0, c.num, c.den, 0.0);
        const Clock later = lattis_music::advanceClock(start, 31200, lattis_music::kBar);  // 1.3 quarter notes
        EXPECT_DOUBLE_EQ(later.projectTimeMusic, 1.3) << c.num << "/" << c.den;
        EXPECT_DOUBLE_EQ(later.barPositionMusic, c.bar) << c.num << "/" << c.den;
    }
}

}  // namespace
