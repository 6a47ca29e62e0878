// Slice maps: every refusal of the validity rule, and the capture ring and
// the map replay at the edges of a capture.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/capture_reader.h"
#include "lattis/processor/time/slice_map.h"

namespace {

using original_ready::Frame;
using original_time_map::Map;
using original_time_map::Plan;
using original_time_map::Slice;

Plan mapOf(std::initializer_list<Slice> slices) {
    Plan p;
    std::size_t i = 0;
    for (const Slice& s : slices) p.slices[i++] = s;
    p.count = slices.size();
    return p;
}

TEST(SliceMap, ValidityRuleAndEveryRefusal) {
    struct Case {
        const char* what;
        Plan map;
        std::uint64_t bank;
        bool valid;
    };
    Plan eight;
    for (auto& s : eight.slices) s = {96000, 0, 1, 0};  // held frame 0, fade 1 each
    eight.count = 8;
    Plan eightPlusOne = eight;
    eightPlusOne.slices[7].length = 96001;
    Plan nine = eight;
    nine.count = 9;
    Plan none = mapOf({{10, 0, 0, 1}});
    none.count = 0;
    Plan staleBeyondCount = mapOf({{10, 0, 0, 1}});
    staleBeyondCount.slices[3] = {0, 99999, 999, 7};
    const Case cases[] = {
        {"one forward slice over the whole bank", mapOf({{100, 0, 0, 1}}), 100, true},
        {"forward slice past the end", mapOf({{100, 1, 0, 1}}), 100, false},
        {"two slices, the second continuing from the previous end frame", mapOf({{100, 0, 0, 1}, {1, 99, 0, 1}}), 200,
         true},
        {"the second starting on the next frame without a ramp", mapOf({{100, 0, 0, 1}, {10, 100, 0, 1}}), 200, false},
        {"the same with a ramp of one frame", mapOf({{100, 0, 0, 1}, {10, 100, 1, 1}}), 200, true},
        {"backwards from 99 for 100", mapOf({{100, 99, 0, -1}}), 100, true},
        {"backwards from 98 for 100", mapOf({{100, 98, 0, -1}}), 100, false},
        {"hold frame 5 for 1000", mapOf({{1000, 5, 0, 0}}), 100, true},
        {"direction 2", mapOf({{10, 0, 0, 2}}), 100, false},
        {"direction -2", mapOf({{10, 50, 0, -2}}), 100, false},
        {"start outside the bank", mapOf({{1, 100, 0, 0}}), 100, false},
        {"length 0", mapOf({{0, 0, 0, 1}}), 100, false},
        {"length 768001", mapOf({{768001, 0, 0, 0}}), 100, false},
        {"fade 257 on a long slice", mapOf({{1000, 0, 257, 0}}), 100, false},
        {"fade 256 on a long slice", mapOf({{1000, 0, 256, 0}}), 100, true},
        {"fade 3 on a slice of 2", mapOf({{2, 0, 3, 1}}), 100, false},
        {"eight slices of 96000 frames", eight, 96000, true},
        {"one frame more in total", eightPlusOne, 96000, false},
        {"count 9", nine, 96000, false},
        {"count 0", none, 100, false},
        {"a bank of 1 frame", mapOf({{1, 0, 0, 1}}), 1, false},
        {"a bank of 768001 frames", mapOf({{1, 0, 0, 1}}), 768001, false},
        {"slices after the count are not looked at", staleBeyondCount, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Map::valid(c.map, c.bank), c.valid);
    }
}

Frame f(double v) { return {v, -v}; }

TEST(CaptureReader, RecordsWithoutPauseAndKeepsTheLatestCapture) {
    original_ready::Reader<4> r;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.step(f(i), false), f(i));  // nothing loops: the input passes
    EXPECT_EQ(r.ready, 0);
    EXPECT_EQ(r.writing, 1);
    for (int i = 4; i < 8; ++i) r.step(f(i), false);
    EXPECT_EQ(r.ready, 1);    // buffer 0 was freed...
    EXPECT_EQ(r.writing, 0);  // ...and, the first free one, records again
    EXPECT_TRUE(r.isFree(2));
    r.clear();
    EXPECT_EQ(r.writing, 0);
    EXPECT_EQ(r.ready, -1);
    EXPECT_EQ(r.writePos, 0u);
}

TEST(CaptureReader, RunTimeLengthBounds) {
    EXPECT_THROW(original_ready::Reader<0>(1), std::invalid_argument);
    EXPECT_THROW(original_ready::Reader<0>(96001), std::invalid_argument);
    try {
        original_ready::Reader<0> bad(1);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "private Time bank length");
    }
    original_ready::Reader<0> ok(2);
    EXPECT_EQ(ok.length(), 2u);
    EXPECT_EQ(original_ready::Reader<0>(96000).length(), 96000u);
}

// A typed bank of length L captured with frames 0..L-1, then committed.
template <std::size_t N>
std::vector<double> loopFrom(std::uint32_t offset, bool reverse, int frames) {
    lattis_new_time::Audition::TypedBank<N> bank;
    for (std::size_t i = 0; i < N; ++i) bank.step(f(static_cast<double>(i)), false);
    EXPECT_EQ(bank.commit(reverse, offset), lattis_new_time::Audition::kCommitStarted);
    std::vector<double> out;
    for (int i = 0; i < frames; ++i) out.push_back(bank.step(f(1000.0), false).left);
    return out;
}

TEST(CaptureReader, LoopsWrapAtTheCaptureEdges) {
    EXPECT_EQ(loopFrom<64>(63, false, 3), (std::vector<double>{63, 0, 1}));
    EXPECT_EQ(loopFrom<64>(0, true, 3), (std::vector<double>{0, 63, 62}));
    EXPECT_EQ(loopFrom<64>(10, false, 2), (std::vector<double>{10, 11}));
    EXPECT_EQ(loopFrom<64>(10, true, 2), (std::vector<double>{10, 9}));
    // The loop repeats the captured beat endlessly.
    const auto cycles = loopFrom<64>(0, false, 130);
    EXPECT_EQ(cycles[64], 0.0);
    EXPECT_EQ(cycles[129], 1.0);
}

TEST(CaptureReader, TypedCommitRefusals) {
    lattis_new_time::Audition::TypedBank<0> bank(8);
    EXPECT_EQ(bank.commit(false, 8), lattis_new_time::Audition::kCommitInvalid);
    EXPECT_EQ(bank.commit(false, 0), lattis_new_time::Audition::kCommitNothingCaptured);
    for (int i = 0; i < 8; ++i) bank.step(f(i), false);
    EXPECT_EQ(bank.commit(false, 7), lattis_new_time::Audition::kCommitStarted);
    // The one-frame transition is still pending until the next step.
    EXPECT_EQ(bank.commit(false, 0), lattis_new_time::Audition::kCommitBusy);
    EXPECT_EQ(bank.step(f(100), false).left, 7.0);
}

// Map replays over a capture of frames 0..L-1 of value i (right channel -i).
template <std::size_t N>
struct Mapped {
    explicit Mapped(const Plan& map) : owned(std::make_unique<lattis_new_time::Audition::MappedBank<N>>(map)) {
        for (std::size_t i = 0; i < N; ++i) bank.step(f(static_cast<double>(i)), false);
    }
    std::vector<double> play(int frames, double input = 1000.0) {
        std::vector<double> out;
        for (int i = 0; i < frames; ++i) out.push_back(bank.step(f(input), false).left);
        return out;
    }
    std::unique_ptr<lattis_new_time::Audition::MappedBank<N>> owned;  // too large for the stack
    lattis_new_time::Audition::MappedBank<N>& bank = *owned;
};

TEST(MapReplay, OnceSampleForSampleThenTheInput) {
    Mapped<9600> m(mapOf({{9600, 0, 0, 1}}));
    ASSERT_TRUE(m.bank.mapReady());
    ASSERT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitStarted);
    EXPECT_TRUE(m.bank.mapActive());
    const auto out = m.play(9602);
    for (int i = 0; i < 9600; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<double>(i));
    EXPECT_EQ(out[9600], 1000.0);
    EXPECT_FALSE(m.bank.mapActive());
    EXPECT_EQ(m.bank.reader().held, -1);  // released in the frame the replay ended
}

TEST(MapReplay, RampsReversesHoldsAtTheEdges) {
    // Fade 4 from the live input (1000): 1/4, 2/4, 3/4, 4/4 of the way to
    // frames 0..3; then backwards from the last frame; then frame 5 held
    // and ramped from the previous slice's last output.
    Mapped<9600> m(mapOf({{4, 0, 4, 1}, {3, 9599, 0, -1}, {2, 5, 2, 0}}));
    // The backwards slice must continue from frame 3 without a ramp: it
    // does not, so the map is refused at the commit.
    EXPECT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitInvalid);
    Mapped<9600> ok(mapOf({{4, 0, 4, 1}, {3, 9599, 1, -1}, {2, 5, 2, 0}}));
    ASSERT_EQ(ok.bank.commit(false, 0), lattis_new_time::Audition::kCommitStarted);
    const auto out = ok.play(10);
    EXPECT_DOUBLE_EQ(out[0], 1000.0 + (0.0 - 1000.0) * 0.25);
    EXPECT_DOUBLE_EQ(out[1], 1000.0 + (1.0 - 1000.0) * 0.5);
    EXPECT_DOUBLE_EQ(out[2], 1000.0 + (2.0 - 1000.0) * 0.75);
    EXPECT_DOUBLE_EQ(out[3], 3.0);
    EXPECT_DOUBLE_EQ(out[4], 3.0 + (9599.0 - 3.0) * 1.0);  // fade 1: full weight at once
    EXPECT_DOUBLE_EQ(out[5], 9598.0);
    EXPECT_DOUBLE_EQ(out[6], 9597.0);
    EXPECT_DOUBLE_EQ(out[7], 9597.0 + (5.0 - 9597.0) * 0.5);
    EXPECT_DOUBLE_EQ(out[8], 5.0);
    EXPECT_DOUBLE_EQ(out[9], 1000.0);
}

TEST(MapReplay, BusyWhileReplayingAndCapturesOnMeanwhile) {
    Mapped<9600> m(mapOf({{20000, 0, 0, 0}}));
    EXPECT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitStarted);
    EXPECT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitBusy);
    m.play(9600, 7.0);  // a whole new capture is recorded while the replay runs
    EXPECT_TRUE(m.bank.mapReady());
    m.play(10400, 7.0);
    EXPECT_FALSE(m.bank.mapActive());
    // A new staged map plays from the newest capture.
    m.bank.installMappedPreview(mapOf({{1, 0, 0, 1}}));
    ASSERT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitStarted);
    EXPECT_EQ(m.play(1)[0], 7.0);
    // clear ends the replay and the capture.
    m.bank.clear();
    EXPECT_FALSE(m.bank.mapActive());
    EXPECT_FALSE(m.bank.mapReady());
    EXPECT_EQ(m.bank.commit(false, 0), lattis_new_time::Audition::kCommitNothingCaptured);
}

}  // namespace
