// The audition: capture lengths and banks, its statuses, and a replay that
// lands on the next beat sample-exactly, looped or through a slice map,
// driven block by block the way the process loop drives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/plan_rules.h"
#include "testsupport/allocation_counter.h"

namespace {

using lattis_new_time::Audition;
using lattis_new_time::BlockPosition;
using TimePlan = lattis_new_time::Plan;
using original_ready::Frame;

TEST(CaptureLength, FromRateTempoAndBeats) {
    struct Case {
        double rate, tempo, beats;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {48000, 120, 1, 24000},  {44100, 120, 0.5, 11025}, {44100, 180, 0.5, 7350}, {96000, 60, 1, 96000},
        {44100, 110, 1, 24055},  {48000, 120.5, 1, 0},     {48000, 120, 0.75, 0},   {32000, 120, 1, 0},
        {48000, 59, 1, 0},       {48000, 181, 1, 0},       {48000, 120, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lattis_new_time::captureBankFrames(c.rate, c.tempo, c.beats), c.frames)
            << c.rate << " " << c.tempo << " " << c.beats;
    }
}

TimePlan typedPlan(double rate = 48000, double tempo = 120, double beats = 1) {
    TimePlan p;
    p.enabled = 1;
    p.musical = 1;
    p.sampleRate = rate;
    p.tempo = tempo;
    p.beats = beats;
    return p;
}

TimePlan mappedPlan(const original_time_map::Plan& map, double rate = 48000, double tempo = 120, double beats = 1) {
    TimePlan p = typedPlan(rate, tempo, beats);
    p.mapped = 1;
    p.map = map;
    return p;
}

original_time_map::Plan wholeCapture(std::uint64_t frames) {
    original_time_map::Plan m;
    m.slices[0] = {frames, 0, 0, 1};
    m.count = 1;
    return m;
}

TEST(AuditionPrepare, BuildsTheBankThePlanNeeds) {
    Audition a;
    ASSERT_TRUE(a.prepare(typedPlan(44100, 120, 0.5)));
    EXPECT_NE(dynamic_cast<Audition::TypedBank<11025>*>(a.bank.get()), nullptr);
    ASSERT_TRUE(a.prepare(mappedPlan(wholeCapture(11025), 44100, 120, 0.5)));
    EXPECT_NE(dynamic_cast<Audition::MappedBank<11025>*>(a.bank.get()), nullptr);
    ASSERT_TRUE(a.prepare(typedPlan(44100, 110, 1)));
    auto* runTime = dynamic_cast<Audition::TypedBank<0>*>(a.bank.get());
    ASSERT_NE(runTime, nullptr);
    EXPECT_EQ(runTime->length(), 24055u);
    ASSERT_TRUE(a.prepare(typedPlan(48000, 120, 0)));
    EXPECT_NE(dynamic_cast<Audition::TypedBank<64>*>(a.bank.get()), nullptr);

    // Refusals keep the previous bank.
    Audition::Bank* before = a.bank.get();
    EXPECT_FALSE(a.prepare(mappedPlan(wholeCapture(64), 48000, 120, 0)));  // mapped with beats 0
    EXPECT_FALSE(a.prepare(typedPlan(48000, 120.5, 1)));
    EXPECT_FALSE(a.prepare(mappedPlan(wholeCapture(24001), 48000, 120, 1)));  // map past the capture
    EXPECT_EQ(a.bank.get(), before);

    // A disabled plan releases the bank.
    TimePlan off = typedPlan();
    off.enabled = 0;
    EXPECT_TRUE(a.prepare(off));
    EXPECT_EQ(a.bank, nullptr);
}

TEST(AuditionStatus, ResetRequestAndCancel) {
    Audition a;
    TimePlan p = typedPlan();
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    EXPECT_EQ(a.status, Audition::kArmed);
    p.onTrigger = 1;
    a.reset(p);
    EXPECT_EQ(a.status, Audition::kWaiting);
    a.reset(p, false);
    EXPECT_EQ(a.status, Audition::kOff);
    TimePlan off = p;
    off.enabled = 0;
    a.reset(off);
    EXPECT_EQ(a.status, Audition::kOff);
    EXPECT_FALSE(a.request());  // not enabled

    a.reset(p);
    EXPECT_TRUE(a.request());  // 6 -> 1
    EXPECT_EQ(a.status, Audition::kArmed);
    EXPECT_FALSE(a.request());  // armed
    a.cancel();
    EXPECT_EQ(a.status, Audition::kCancelled);
    EXPECT_FALSE(a.request());  // cancelled
    EXPECT_EQ(a.tracking, 0);

    // A trigger re-arms from every status that ended an attempt: replayed,
    // missed, bypassed, waiting, and a commit refused at its landing.
    for (std::int32_t status = Audition::kOff; status <= Audition::kRefused; ++status) {
        a.reset(p);
        a.status = status;
        const bool ended = status == Audition::kReplaying || status == Audition::kMissed ||
                           status == Audition::kBypassed || status == Audition::kWaiting ||
                           status == Audition::kRefused;
        EXPECT_EQ(a.request(), ended) << "status " << status;
        EXPECT_EQ(a.status, ended ? Audition::kArmed : status) << "status " << status;
    }
}

// Drives an Audition the way the process loop does: blocks on a playing
// 4/4 transport at the plan's rate and tempo, a block tracking call, then
// one frame step per frame; records the output's left channel.
struct Drive {
    explicit Drive(Audition& audition) : a(audition) {}
    Audition& a;
    double rate = 48000.0;
    double tempo = 120.0;
    std::int64_t position = 0;  // project sample of the next block
    double startMusic = 0.0;    // quarter notes at sample 0
    bool playing = true;
    bool bypass = false;
    std::vector<double> out;

    BlockPosition at(std::int64_t sample) const {
        BlockPosition b;
        b.context = true;
        b.playing = playing;
        b.sampleRate = rate;
        b.projectTimeSamples = sample;
        b.clock.playing = playing;
        b.clock.valid = 1;
        b.clock.sampleRate = rate;
        b.clock.tempo = tempo;
        b.clock.projectTimeMusic = startMusic + static_cast<double>(sample) * tempo / (rate * 60.0);
        b.clock.projectTimeSamples = sample;
        return b;
    }
    static double input(std::int64_t t) { return static_cast<double>(t % 100000) + 1.0; }

    void block(std::int32_t frames, const std::function<void(std::int32_t)>& beforeFrame = {}) {
        a.trackBlock(at(position), frames, rate);
        for (std::int32_t i = 0; i < frames; ++i) {
            if (beforeFrame) beforeFrame(i);
            const std::int64_t t = position + i;
            out.push_back(a.stepFrame(t, Frame{input(t), -input(t)}, bypass).left);
        }
        position += frames;
    }
    void run(std::int64_t frames, std::int32_t blockSize = 512) {
        while (frames > 0) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, frames));
            block(n);
            frames -= n;
        }
    }
};

TEST(AuditionReplay, TypedLoopLandsOnTheNextBeatWithItsOffsetAndDirection) {
    struct Case {
        const char* what;
        std::uint32_t offset;
        bool reverse;
    };
    for (const Case c : {Case{"forwards", 0, false}, Case{"offset 10", 10, false}, Case{"offset 10 backwards", 10, true}}) {
        SCOPED_TRACE(c.what);
        Audition a;
        TimePlan p = typedPlan();  // 24000-frame capture
        p.onTrigger = 1;
        p.offset = c.offset;
        p.reverse = c.reverse;
        ASSERT_TRUE(a.prepare(p));
        a.reset(p);
        Drive d(a);
        d.run(30000);  // one whole beat captured (frames 0..23999), 6000 more into the next
        ASSERT_TRUE(a.request());
        d.run(48000);
        // Armed at the block starting at 30000 (after the request): the next
        // beat is 48000.
        ASSERT_EQ(a.status, Audition::kReplaying);
        EXPECT_EQ(a.landedSample, 48000);
        // Before the landing the input passes; from it on the capture that
        // was ready at the landing plays (frames 24000..47999), from the
        // offset, forwards or backwards with wrap-around.
        EXPECT_EQ(d.out[47999], Drive::input(47999));
        const std::int64_t first = 24000 + c.offset;
        EXPECT_EQ(d.out[48000], Drive::input(first));
        const std::int64_t second = c.reverse ? first - 1 : first + 1;
        EXPECT_EQ(d.out[48001], Drive::input(second));
        if (c.reverse && c.offset == 10) {
            EXPECT_EQ(d.out[48011], Drive::input(47999));  // wrapped to the last frame
        }
    }
}

TEST(AuditionReplay, MissedPassThroughBypassAndRetrigger) {
    // Nothing captured for a whole beat yet at the landing: missed, and the
    // output stays the input.
    {
        Audition a;
        TimePlan p = typedPlan();
        ASSERT_TRUE(a.prepare(p));
        a.reset(p);  // armed at once (no onTrigger)
        Drive d(a);
        d.startMusic = 0.5;  // the next beat is half a beat away
        d.run(30000);
        EXPECT_EQ(a.status, Audition::kMissed);
        EXPECT_EQ(d.out[12000], Drive::input(12000));
    }
    // passThrough: lands, but the input passes.
    {
        Audition a;
        TimePlan p = typedPlan();
        p.onTrigger = 1;
        p.passThrough = 1;
        ASSERT_TRUE(a.prepare(p));
        a.reset(p);
        Drive d(a);
        d.run(24000);
        ASSERT_TRUE(a.request());
        d.run(30000);
        EXPECT_EQ(a.status, Audition::kReplaying);
        for (std::size_t i = 0; i < d.out.size(); ++i) ASSERT_EQ(d.out[i], Drive::input(static_cast<std::int64_t>(i)));
    }
    // Bypass on while armed: status 4, the input passes; a later trigger
    // re-arms.
    {
        Audition a;
        TimePlan p = typedPlan();
        p.onTrigger = 1;
        ASSERT_TRUE(a.prepare(p));
        a.reset(p);
        Drive d(a);
        d.run(24000);
        ASSERT_TRUE(a.request());
        d.bypass = true;
        d.run(512);
        EXPECT_EQ(a.status, Audition::kBypassed);
        d.bypass = false;
        EXPECT_TRUE(a.request());
        EXPECT_EQ(a.status, Audition::kArmed);
        d.run(24000);
        EXPECT_EQ(a.status, Audition::kReplaying);
    }
}

TEST(AuditionReplay, ABrokenClockCancelsTheAttemptAndAFreshRunWaitsAgain) {
    Audition a;
    TimePlan p = typedPlan();
    p.onTrigger = 1;
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.run(24576);
    ASSERT_TRUE(a.request());
    d.run(512);
    ASSERT_EQ(a.status, Audition::kArmed);
    // A loop jump back: the armed attempt is cancelled.
    d.position = 0;
    d.run(512);
    EXPECT_EQ(a.status, Audition::kCancelled);
    EXPECT_FALSE(a.request());
    // The next block of a running clock brings the plan back to waiting for
    // a trigger (captures start over).
    d.run(512);
    EXPECT_EQ(a.status, Audition::kWaiting);
    // A stopped transport cancels too, and playing again waits again.
    d.playing = false;
    d.run(512);
    EXPECT_EQ(a.status, Audition::kCancelled);
    d.playing = true;
    d.run(24000 + 512);
    EXPECT_EQ(a.status, Audition::kWaiting);
    ASSERT_TRUE(a.request());
    d.run(30000);
    EXPECT_EQ(a.status, Audition::kReplaying);
    EXPECT_EQ(a.landedSample % 24000, 0);
}

TEST(AuditionReplay, TempoOrRateOtherThanThePlanCancels) {
    Audition a;
    TimePlan p = typedPlan();
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.tempo = 121;
    d.run(512);
    EXPECT_EQ(a.status, Audition::kCancelled);
    Audition b;
    ASSERT_TRUE(b.prepare(p));
    b.reset(p);
    Drive e(b);
    b.trackBlock(e.at(0), 512, 44100.0);  // the processor runs at another rate
    EXPECT_EQ(b.status, Audition::kCancelled);
}

// A block whose musical position leaves the tempo line of the first one by
// more than 1e-7 quarter notes ends the attempt; within it, it goes on.
TEST(AuditionReplay, APositionOffTheTempoLineCancels) {
    for (const auto& [bend, cancelled] : {std::pair{0.95e-7, false}, std::pair{1.05e-7, true}}) {
        Audition a;
        TimePlan p = typedPlan();
        p.onTrigger = 1;
        ASSERT_TRUE(a.prepare(p));
        a.reset(p);
        Drive d(a);
        d.run(512);
        d.startMusic += bend;
        d.run(512);
        EXPECT_EQ(a.status == Audition::kCancelled, cancelled) << bend;
    }
}

// A plan without a capture length in beats is not tied to a tempo or rate.
TEST(AuditionReplay, APlanWithoutBeatsFollowsAnyTempo) {
    Audition a;
    TimePlan p = typedPlan(48000, 120, 0);
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.tempo = 97;
    d.run(2048);
    EXPECT_NE(a.status, Audition::kCancelled);
    EXPECT_EQ(a.tracking, 1);
}

TEST(AuditionReplay, NonMusicalPlanLandsOnItsTargetSample) {
    Audition a;
    TimePlan p = typedPlan();
    p.musical = 0;
    p.targetSample = 30001;
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.run(40000);
    EXPECT_EQ(a.status, Audition::kReplaying);
    EXPECT_EQ(a.landedSample, 30001);
    EXPECT_EQ(d.out[30001], Drive::input(0));
}

TEST(AuditionMapped, RequestAtAFrameLandsOnTheNextBeatAfterIt) {
    original_time_map::Plan map;
    map.slices[0] = {12000, 12000, 0, 1};  // second half of the beat first
    map.slices[1] = {12000, 0, 1, 1};      // then the first half
    map.count = 2;
    TimePlan p = mappedPlan(map);
    p.onTrigger = 1;
    ASSERT_TRUE(lattis_fixed_control::validPlan(p));
    Audition a;
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.run(24000 * 2);  // captured beat 1 (frames 24000..47999) is ready
    // Not before a capture and a tracked block: refused.
    Audition empty;
    EXPECT_FALSE(empty.requestMappedAt(d.at(0).clock, 0, 512, [] {}));
    int calls = 0;
    bool armed = false;
    d.block(512, [&](std::int32_t i) {
        if (i == 100) armed = a.requestMappedAt(d.at(d.position).clock, 100, 512, [&] { ++calls; });
    });
    ASSERT_TRUE(armed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(a.scheduler.landingSample, 72000);
    d.run(24000 + 24000);
    EXPECT_EQ(a.landedSample, 72000);
    // The capture ready at the landing (frames 48000..71999), re-arranged.
    EXPECT_EQ(d.out[72000], Drive::input(48000 + 12000));
    EXPECT_EQ(d.out[72000 + 11999], Drive::input(71999));
    EXPECT_EQ(d.out[72000 + 12000], Drive::input(48000));
    EXPECT_EQ(d.out[72000 + 24000], Drive::input(96000));  // played once, then the input
    EXPECT_FALSE(a.bank->mapActive());
    // Refused while armed or cancelled, and outside the block.
    EXPECT_FALSE(a.requestMappedAt(d.at(d.position).clock, 512, 512, [] {}));
}

TEST(AuditionMapped, PreviewReplacesOnlyTheMap) {
    TimePlan p = mappedPlan(wholeCapture(24000));
    p.onTrigger = 1;
    Audition a;
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.run(24576);
    lattis_new_time::PreviewAdmission ok{3, 7, 2, 3, 7, 2, 1, 1, 1, 1};
    TimePlan edited = p;
    edited.map.slices[0] = {100, 23999, 0, -1};
    // Another tempo, offset or landing: refused.
    for (auto change : {+[](TimePlan& e) { e.tempo = 121; }, +[](TimePlan& e) { e.offset = 1; }, +[](TimePlan& e) { e.landing = 1; },
                        +[](TimePlan& e) { e.passThrough = 1; }}) {
        TimePlan other = edited;
        change(other);
        EXPECT_FALSE(a.replaceMappedPreviewAtBlock(other, d.at(d.position).clock, 512, ok));
    }
    lattis_new_time::PreviewAdmission stale = ok;
    stale.planRevision = 3;
    EXPECT_FALSE(a.replaceMappedPreviewAtBlock(edited, d.at(d.position).clock, 512, stale));
    lattis_new_time::PreviewAdmission even = ok;
    even.processingEpoch = even.expectedProcessingEpoch = 4;
    EXPECT_FALSE(a.replaceMappedPreviewAtBlock(edited, d.at(d.position).clock, 512, even));
    EXPECT_EQ(a.plan.map, p.map);

    // At the start of a tracked block.
    bool replaced = false;
    d.block(512, [&](std::int32_t i) {
        if (i == 0) replaced = a.replaceMappedPreviewAtBlock(edited, d.at(d.position).clock, 512, ok);
    });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(a.plan.map, edited.map);
    EXPECT_EQ(a.status, Audition::kArmed);
    d.run(24000);
    EXPECT_EQ(a.status, Audition::kReplaying);
    EXPECT_EQ(a.landedSample, 48000);
    EXPECT_EQ(d.out[48000], Drive::input(24000 + 23999));
}

TEST(AuditionRealTime, NoAllocationWhileCapturingArmingLandingAndReplaying) {
    original_time_map::Plan map;
    map.slices[0] = {6000, 6000, 0, 1};
    map.count = 1;
    TimePlan p = mappedPlan(map);
    p.onTrigger = 1;
    Audition a;
    ASSERT_TRUE(a.prepare(p));
    a.reset(p);
    Drive d(a);
    d.out.reserve(200000);
    vask::testing::ScopedAllocationCounter counter;
    d.run(24576);
    a.request();
    d.run(48000);
    a.cancel();
    d.run(30000);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(a.status, Audition::kWaiting);
}

}  // namespace
