// The processor's Time handlers driven with hand-built records, and what
// reaches the audio: plans read, prepared (stopped and running) and
// staged; message triggers and "Time Trigger" edges landing a replay on the
// next beat or bar, sample-exactly, re-arranged by the slice map; edited
// previews admitted, auditioned and completed; every refusal of the
// handlers; and no allocation on the audio thread throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lattis/processor/tests/time_rig.h"

namespace {

using lattis_test::rearranged;
using lattis_test::rearrangedSource;
using lattis_test::timeInput;
using lattis_test::TimeRig;
namespace fc = lattis_fixed_control;
namespace ft = lattis_fixed_trigger;
namespace ep = lattis_edited_preview;

// The replay's output from the landing on: the capture that was ready at
// the landing (by default the beat before it; captures run back to back
// from the first tracked block), re-arranged, the four ramp frames of the
// second slice aside.
void expectRearrangedReplay(const TimeRig& rig, std::int64_t landing, std::int64_t captured = -1) {
    if (captured < 0) captured = landing - 24000;
    for (std::int64_t p = 0; p < 24000; ++p) {
        if (p >= 12000 && p < 12004) continue;
        ASSERT_EQ(rig.outAt(landing + p), timeInput(rearrangedSource(captured, p))) << "position " << p;
    }
    EXPECT_EQ(rig.outAt(landing + 24000), timeInput(landing + 24000));  // played once
    EXPECT_EQ(rig.outAt(landing - 1), timeInput(landing - 1));           // nothing before the landing
}

TEST(TimeState, ReadPrepareWhileStoppedAndItsRefusals) {
    TimeRig rig;
    auto state = rig.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, fc::kRead);
    EXPECT_EQ(state->installState, 1u);
    EXPECT_EQ(state->arrangement, 1u);
    EXPECT_EQ(state->planRevision, 0u);
    EXPECT_EQ(state->processRate, 48000.0);
    EXPECT_EQ(state->inactive, 1);
    EXPECT_EQ(state->processingEpoch, 0u);

    auto installed = rig.prepare(rearranged());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->status, fc::kInstalled);
    EXPECT_EQ(installed->revision, 1u);
    state = rig.read();
    EXPECT_EQ(state->installState, 2u);
    EXPECT_EQ(state->planRevision, state->revision);
    EXPECT_EQ(state->plan.map, rearranged().map);

    // One revision behind: refused, nothing changes.
    auto stale = rig.fixedRequest();
    stale.baseRevision = 0;
    stale.plan = rearranged();
    EXPECT_EQ(rig.fixed(fc::prepareId, stale)->status, fc::kRefused);
    // A plan made for 44.1 kHz on a 48 kHz processor.
    lattis_new_time::Plan other = rearranged();
    other.sampleRate = 44100;
    other.map.count = 1;
    other.map.slices[0] = {100, 0, 0, 1};
    EXPECT_EQ(rig.prepare(other)->status, fc::kRefused);
    // A plan validPlan refuses.
    lattis_new_time::Plan odd = rearranged();
    odd.tempo = 121.5;
    odd.mapped = 0;
    EXPECT_EQ(rig.prepare(odd)->status, fc::kRefused);
    EXPECT_EQ(rig.read()->revision, 1u);

    // While active a prepare is refused, however right the rest.
    rig.processor().setActive(true);
    EXPECT_EQ(rig.prepare(rearranged())->status, fc::kRefused);
    // prepareActive while not processing is refused too.
    auto running = rig.fixedRequest();
    running.baseRevision = 1;
    running.plan = rearranged();
    running.processingEpoch = 1;
    EXPECT_EQ(rig.fixed(fc::prepareActiveId, running)->status, fc::kRefused);
}

TEST(TimeState, RequestsOutsideTheCorrelationGetNoReply) {
    TimeRig rig;
    auto wrongToken = rig.fixedRequest();
    wrongToken.challengeToken = 999;
    EXPECT_FALSE(rig.fixed(fc::readId, wrongToken));
    auto wrongSession = rig.fixedRequest();
    wrongSession.processorSession += 1;
    EXPECT_FALSE(rig.fixed(fc::readId, wrongSession));
    auto withStatus = rig.fixedRequest();
    withStatus.status = 1;
    EXPECT_FALSE(rig.fixed(fc::readId, withStatus));
    // A reply ID sent to the processor, and an undecodable record.
    auto reply = TimeRig::message(fc::replyId);
    auto p = rig.fixedRequest();
    p.status = 1;
    fc::write(reply, p);
    EXPECT_EQ(rig.deliver(reply), Steinberg::kResultFalse);
    EXPECT_FALSE(rig.replied());
    auto junk = TimeRig::message(ft::readId);
    junk->attributes().setBinary(ft::attribute, "x", 1);
    EXPECT_EQ(rig.deliver(junk), Steinberg::kResultFalse);
    EXPECT_FALSE(rig.replied());
    // After a new challenge, requests of the old correlation go unanswered.
    auto old = rig.fixedRequest();
    ASSERT_TRUE(rig.challenge(0x99));
    EXPECT_FALSE(rig.fixed(fc::readId, old));
    EXPECT_TRUE(rig.read());
}

TEST(TimeTrigger, AMessageTriggerLandsOnTheNextBeatReArranged) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    EXPECT_EQ(rig.readTrigger()->status, ft::kAllowed);
    rig.run(30000);  // one beat captured
    auto accepted = rig.submitTrigger();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, ft::kAccepted);
    EXPECT_EQ(rig.readTrigger()->status, ft::kAccepted);  // posted, not yet taken
    rig.run(512);
    auto armed = rig.readTrigger();
    EXPECT_EQ(armed->status, ft::kArmed);
    // Armed in the block at 30000 (1.25 quarter notes): the next beat.
    EXPECT_EQ(armed->landingSample, 48000);
    EXPECT_EQ(armed->landedSample, -1);
    rig.run(48000);
    auto playing = rig.readTrigger();
    EXPECT_EQ(playing->status, ft::kReplaying);
    EXPECT_EQ(playing->landedSample, 48000);
    EXPECT_EQ(rig.firstReplayed(), 48000);
    expectRearrangedReplay(rig, 48000);
    EXPECT_EQ(rig.allocations, 0u);
}

// A host that rounds its song position to a tick grid (Ardour, 1920 ticks
// per quarter note) lands and replays as a host with exact positions: a
// message trigger and "Time Trigger" edges land on the next beat and play
// the capture, sample for sample.
TEST(TimeTrigger, TickGridHostsLandAndReplayAsExactOnes) {
    using Rounding = vask::hosting::Transport::TickRounding;
    for (const Rounding rounding : {Rounding::Down, Rounding::Nearest}) {
        SCOPED_TRACE(rounding == Rounding::Down ? "ticks down" : "nearest tick");
        TimeRig rig;
        rig.transport().setTickGrid(vask::hosting::Transport::kArdourTicksPerQuarterNote, rounding);
        ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
        rig.start();
        rig.run(30000);
        ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
        rig.run(512);
        const auto armed = rig.readTrigger();
        EXPECT_EQ(armed->status, ft::kArmed);
        EXPECT_EQ(armed->landingSample, 48000);
        rig.run(48000);
        const auto playing = rig.readTrigger();
        EXPECT_EQ(playing->status, ft::kReplaying);
        EXPECT_EQ(playing->landedSample, 48000);
        expectRearrangedReplay(rig, 48000);

        TimeRig edges;
        edges.transport().setTickGrid(vask::hosting::Transport::kArdourTicksPerQuarterNote, rounding);
        ASSERT_EQ(edges.stage(rearranged(), 2)->status, fc::kAccepted);
        edges.start();
        edges.run(75000, 512, {{1000, 1.0}, {2000, 0.0}, {30123, 1.0}, {30133, 0.0}});
        EXPECT_EQ(edges.firstReplayed(), 48000);
        expectRearrangedReplay(edges, 48000);
    }
}

// The host's bypass while a Time attempt is armed passes the input at unity
// gain, sample for sample.
TEST(TimeTrigger, HostBypassWhileArmedPassesTheInputAtUnity) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    rig.run(30000);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(512);
    ASSERT_EQ(rig.readTrigger()->status, ft::kArmed);
    const auto bypass = vask::lattislab::model::kLabBypass;
    rig.builder().inputChanges().addPoint(vask::lattislab::HostParameters::ids[bypass], 0,
                                          vask::lattislab::Parameters::normalized(bypass, 1.0f));
    const auto from = static_cast<std::int64_t>(rig.out.size());
    rig.run(24000);
    for (std::int64_t t = from; t < from + 24000; ++t) ASSERT_EQ(rig.outAt(t), timeInput(t)) << t;
}

TEST(TimeTrigger, ABarPlanInSixEightLandsOnTheNextBar) {
    TimeRig rig;
    rig.transport().setTimeSignature(6, 8);  // bars of three quarter notes (72000 samples)
    ASSERT_EQ(rig.prepare(rearranged(lattis_music::kBar))->status, fc::kInstalled);
    rig.start();
    rig.run(80000);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(100000);
    auto playing = rig.readTrigger();
    EXPECT_EQ(playing->status, ft::kReplaying);
    EXPECT_EQ(playing->landedSample, 144000);
    expectRearrangedReplay(rig, 144000);
}

TEST(TimeTrigger, SubmitsFollowTheOnePostedBeforeThem) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    rig.run(30000);
    // Stale activation epoch or plan revision: refused, the read still
    // allows a trigger.
    auto state = rig.readTrigger();
    auto staleEpoch = rig.triggerRequest();
    staleEpoch.planRevision = state->planRevision;
    staleEpoch.activationEpoch = state->activationEpoch + 1;
    EXPECT_EQ(rig.trigger(true, staleEpoch)->status, ft::kRefused);
    auto stalePlan = rig.triggerRequest();
    stalePlan.planRevision = state->planRevision + 1;
    stalePlan.activationEpoch = state->activationEpoch;
    EXPECT_EQ(rig.trigger(true, stalePlan)->status, ft::kRefused);
    EXPECT_EQ(rig.readTrigger()->status, ft::kAllowed);

    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(512);
    ASSERT_EQ(rig.readTrigger()->status, ft::kArmed);
    // A second trigger while the first is armed: refused.
    EXPECT_EQ(rig.submitTrigger()->status, ft::kRefused);
    // One naming another word than the posted one: refused.
    auto wrongWord = rig.triggerRequest();
    wrongWord.planRevision = state->planRevision;
    wrongWord.activationEpoch = state->activationEpoch;
    wrongWord.trigger = 0;
    EXPECT_EQ(rig.trigger(true, wrongWord)->status, ft::kRefused);
    rig.run(48000);
    ASSERT_EQ(rig.readTrigger()->status, ft::kReplaying);
    // Once it has replayed, the next is accepted and lands a beat later.
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(50000);
    auto second = rig.readTrigger();
    EXPECT_EQ(second->status, ft::kReplaying);
    EXPECT_EQ(second->landedSample, 96000);
    expectRearrangedReplay(rig, 96000);
}

// A trigger that lands while the previous slice-map replay still plays is
// refused at its landing (the bank is busy); the replay goes on untouched,
// and the refused trigger counts as over: the next trigger is accepted, and
// once the replay has ended it lands and plays.
TEST(TimeTrigger, ATriggerRefusedDuringALongReplayDoesNotBlockTheNext) {
    lattis_new_time::Plan plan = rearranged();
    plan.map.count = 2;
    plan.map.slices[0] = {24000, 0, 0, 1};      // the captured beat
    plan.map.slices[1] = {48000, 23999, 0, 0};  // then its last frame held for two beats
    TimeRig rig;
    ASSERT_EQ(rig.prepare(plan)->status, fc::kInstalled);
    rig.start();
    rig.run(30000);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(20000);  // lands at 48000; the replay runs until 120000
    ASSERT_EQ(rig.readTrigger()->status, ft::kReplaying);

    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(30000);  // to 80000: its landing at 72000 found the replay running
    auto refused = rig.readTrigger();
    EXPECT_EQ(refused->status, ft::kRefused);
    EXPECT_EQ(refused->landingSample, 72000);
    EXPECT_EQ(refused->landedSample, -1);

    // The refused trigger is over: the next one is accepted, and refused
    // again at 96000 while the replay still runs.
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(20000);
    auto again = rig.readTrigger();
    EXPECT_EQ(again->status, ft::kRefused);
    EXPECT_EQ(again->landingSample, 96000);

    // The first replay played on, whole, through both refusals.
    rig.run(21000);  // to 121000
    for (std::int64_t p = 0; p < 72000; ++p)
        ASSERT_EQ(rig.outAt(48000 + p), timeInput(24000 + std::min<std::int64_t>(p, 23999))) << "position " << p;
    EXPECT_EQ(rig.outAt(120000), timeInput(120000));

    // After the replay has ended a trigger lands and plays.
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(48000);
    auto playing = rig.readTrigger();
    EXPECT_EQ(playing->status, ft::kReplaying);
    EXPECT_EQ(playing->landedSample, 144000);
    EXPECT_EQ(rig.outAt(143999), timeInput(143999));
    for (std::int64_t p = 0; p < 24000; ++p) ASSERT_EQ(rig.outAt(144000 + p), timeInput(120000 + p)) << "position " << p;
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(TimeTrigger, AStoppedTransportDropsTheAttemptAndTheNextTriggerPlays) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    // The host processes with its transport stopped first (as DAWs do).
    rig.transport().setPlaying(false);
    rig.run(4096);
    EXPECT_EQ(rig.readTrigger()->status, ft::kUnavailable);
    rig.transport().setPlaying(true);
    rig.run(30000);
    EXPECT_EQ(rig.readTrigger()->status, ft::kAllowed);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(512);
    ASSERT_EQ(rig.readTrigger()->status, ft::kArmed);
    // The transport loops back before the landing: the attempt is dropped.
    rig.transport().jumpToSample(0);
    rig.run(512);
    EXPECT_EQ(rig.readTrigger()->status, ft::kUnavailable);
    rig.run(512);
    EXPECT_EQ(rig.readTrigger()->status, ft::kDropped);
    rig.run(24000);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(30000);
    auto playing = rig.readTrigger();
    EXPECT_EQ(playing->status, ft::kReplaying);
    EXPECT_EQ(playing->landedSample % 24000, 0);
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(TimeState, StampOnlyAfterTheHostClockWasObservedForTheCurrentPlan) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    auto before = rig.read();
    EXPECT_EQ(before->processingEpoch, 0u);
    EXPECT_EQ(rig.lastStamp.first, 0u);
    rig.run(512);
    auto after = rig.read();
    EXPECT_EQ(after->processingEpoch % 2, 1u);
    EXPECT_NE(rig.lastStamp.first, 0u);
    EXPECT_NE(rig.lastStamp.second, 0u);
    // A tempo that is not a whole number: the clock allows no fixed plan.
    rig.transport().setTempo(120.5);
    rig.run(512);
    EXPECT_EQ(rig.read()->processingEpoch, 0u);
    EXPECT_EQ(rig.lastStamp.first, 0u);
}

TEST(TimeState, PrepareWhileRunningIsAdoptedByTheAudioThread) {
    TimeRig rig;
    rig.start();
    rig.run(1024);
    auto prepared = rig.prepare(rearranged(), true);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->status, fc::kAccepted);
    EXPECT_EQ(rig.readTrigger()->status, ft::kPreparedWaiting);
    rig.run(512);
    EXPECT_EQ(rig.time().preparedState.load(), lattismodule::TimeState::kPreparedInUse);
    // Another prepareActive now: refused (a prepared plan is in use).
    EXPECT_EQ(rig.prepare(rearranged(), true)->status, fc::kRefused);
    rig.run(30000);
    EXPECT_EQ(rig.firstReplayed(), -1);  // the input passes while nothing was triggered
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(50000);
    auto playing = rig.readTrigger();
    ASSERT_EQ(playing->status, ft::kReplaying);
    // The prepared plan captured from the block that adopted it (1024).
    expectRearrangedReplay(rig, playing->landedSample, 1024);
    EXPECT_EQ(rig.allocations, 0u);
    // Deactivated, the prepared plan becomes the installed plan, not current.
    rig.stop();
    auto state = rig.read();
    EXPECT_EQ(state->plan.map, rearranged().map);
    EXPECT_EQ(state->planRevision, 0u);
}

TEST(TimeState, PrepareWhileRunningRefusals) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    rig.run(512);
    // An enabled plan is installed: refused.
    EXPECT_EQ(rig.prepare(rearranged(), true)->status, fc::kRefused);

    TimeRig other;
    other.start();
    other.transport().setTempo(100);  // the plan is made for 120 BPM
    other.run(512);
    EXPECT_EQ(other.prepare(rearranged(), true)->status, fc::kRefused);
    lattis_new_time::Plan off = rearranged();
    off.enabled = 0;
    other.transport().setTempo(120);
    other.run(512);
    EXPECT_EQ(other.prepare(off, true)->status, fc::kRefused);
    EXPECT_EQ(other.prepare(rearranged(), true)->status, fc::kAccepted);
}

TEST(TimeArrangement, HostTriggerEdgesLandOnTheNextBeat) {
    TimeRig rig;
    auto staged = rig.stage(rearranged(), 2);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->status, fc::kAccepted);
    EXPECT_EQ(staged->staged, 1);
    EXPECT_EQ(staged->arrangement, 2u);
    EXPECT_EQ(staged->arrangementRevision, 1u);
    rig.start();  // the activation installs it
    auto state = rig.read();
    EXPECT_EQ(state->arrangement, 2u);
    EXPECT_EQ(state->staged, 0);
    EXPECT_EQ(state->planRevision, state->revision);
    // A high value before any low one is no edge; 0.5 counts as high.
    const std::int64_t edge = 30000 + 123;
    rig.run(75000, 512, {{1000, 1.0}, {2000, 0.0}, {edge, 0.5}, {edge + 10, 0.0}});
    EXPECT_EQ(rig.firstReplayed(), 48000);
    expectRearrangedReplay(rig, 48000);
    // Two edges in one block: the second lands the replay of the next beat
    // after it once the first has played.
    rig.run(55000, 512, {{100000, 1.0}, {100001, 0.0}, {100005, 1.0}});
    EXPECT_EQ(rig.firstReplayed(100000), 120000);
    EXPECT_EQ(rig.time().edgeCount(), 0);  // the last block had no edge
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(TimeArrangement, StageRefusals) {
    TimeRig rig;
    lattis_new_time::Plan unmapped = rearranged();
    unmapped.mapped = 0;
    EXPECT_EQ(rig.stage(unmapped, 2)->status, fc::kRefused);
    lattis_new_time::Plan disabled = rearranged();
    disabled.enabled = 0;
    EXPECT_EQ(rig.stage(disabled, 2)->status, fc::kRefused);
    auto wrongRevision = rig.fixedRequest();
    wrongRevision.plan = rearranged();
    wrongRevision.inactive = 1;
    wrongRevision.arrangement = 1;
    wrongRevision.arrangementRevision = 5;
    EXPECT_EQ(rig.fixed(fc::stageArrangementId, wrongRevision)->status, fc::kRefused);
    auto wrongActivity = rig.fixedRequest();
    wrongActivity.plan = rearranged();
    wrongActivity.inactive = 0;  // the processor is inactive
    wrongActivity.arrangement = 1;
    EXPECT_EQ(rig.fixed(fc::stageArrangementId, wrongActivity)->status, fc::kRefused);
    // A staged arrangement blocks prepares until it is installed.
    ASSERT_EQ(rig.stage(rearranged(), 1)->status, fc::kAccepted);
    EXPECT_EQ(rig.prepare(rearranged())->status, fc::kRefused);
}

TEST(EditedPreview, AdmittedAuditionedAndCompleted) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    rig.run(30000);
    ASSERT_EQ(rig.submitTrigger()->status, ft::kAccepted);
    rig.run(50000);  // the installed map played from 48000 to 72000
    lattis_new_time::Plan edited = rearranged();
    edited.map.count = 1;
    edited.map.slices[0] = {24000, 23999, 0, -1};  // the whole beat backwards
    auto request = rig.previewRequest(edited);
    auto admitted = rig.preview(request);
    ASSERT_TRUE(admitted);
    ASSERT_EQ(admitted->status, ep::kAdmitted);
    EXPECT_NE(admitted->admission, 0u);
    // The same record again: refused (its edit sequence is not newer).
    EXPECT_EQ(rig.preview(request)->status, ep::kRefused);
    // A newer one while this one is pending: refused too.
    auto another = rig.previewRequest(edited);
    EXPECT_EQ(rig.preview(another)->status, ep::kRefused);
    EXPECT_EQ(rig.completion(*admitted)->status, ep::kNotLanded);

    const std::int64_t from = rig.transport().positionSamples();
    rig.run(80000);
    const std::int64_t landing = (from / 24000 + 1) * 24000;
    auto done = rig.completion(*admitted);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, ep::kLanded);
    EXPECT_EQ(done->landing, landing);
    for (std::int64_t p = 0; p < 24000; ++p) ASSERT_EQ(rig.outAt(landing + p), timeInput(landing - 1 - p));
    EXPECT_EQ(rig.outAt(landing + 24000), timeInput(landing + 24000));
    // The running plan keeps its own map.
    EXPECT_EQ(rig.time().timeAudition.plan.map, rearranged().map);
    // A repeated completion sequence gets no reply.
    lattis_edited_preview::Completion repeat;
    repeat.authority = admitted->authority;
    repeat.admission = admitted->admission;
    repeat.completionSequence = 1;
    auto m = TimeRig::message(ep::completionReadId);
    ep::writeCompletion(m, repeat);
    rig.deliver(m);
    EXPECT_FALSE(rig.replied());
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(EditedPreview, ProcessingStoppedBeforeItPlayedFails) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    rig.run(30000);
    auto admitted = rig.preview(rig.previewRequest(rearranged()));
    ASSERT_EQ(admitted->status, ep::kAdmitted);
    rig.processor().setProcessing(false);
    rig.processor().setProcessing(true);
    EXPECT_EQ(rig.completion(*admitted)->status, ep::kFailed);
}

TEST(EditedPreview, RefusedWithoutAStampOrForAnotherPlan) {
    TimeRig rig;
    ASSERT_EQ(rig.prepare(rearranged())->status, fc::kInstalled);
    rig.start();
    // No block yet: the read carries no stamp, so no valid request can be made.
    EXPECT_FALSE(rig.preview(rig.previewRequest(rearranged())));
    EXPECT_EQ(rig.lastStamp.first, 0u);
    rig.run(30000);
    // Another tempo than the running plan's.
    lattis_new_time::Plan other = rearranged();
    other.tempo = 100;
    auto refused = rig.preview(rig.previewRequest(other));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, ep::kRefused);
    // A new challenge invalidates the pending preview: it fails at the next block.
    auto admitted = rig.preview(rig.previewRequest(rearranged()));
    ASSERT_EQ(admitted->status, ep::kAdmitted);
    ASSERT_TRUE(rig.challenge(0x42));
    rig.run(512);
    EXPECT_EQ(rig.time().previewState.load(), lattismodule::TimeState::kPreviewIdle);
}

}  // namespace

// The KICK MIDI source cannot be switched on while a prepared Time plan is
// held, whether the audio thread already plays it, still waits for it, or
// refused it when processing stopped: that plan becomes the installed one
// at the next deactivation. Switching the source off stays possible.
TEST(TimeState, MidiSourceIsRefusedWhileAPreparedPlanIsHeld) {
    namespace midi = lattis_midi_control;
    TimeRig rig;
    rig.start();
    rig.run(1024);
    ASSERT_EQ(rig.prepare(rearranged(), true)->status, fc::kAccepted);
    ASSERT_EQ(rig.time().preparedState.load(), lattismodule::TimeState::kPreparedWaiting);
    EXPECT_EQ(rig.midi(true, rig.midiRequest(true, 9, 0))->status, midi::kRefused);
    rig.processor().setProcessing(false);
    ASSERT_EQ(rig.time().preparedState.load(), lattismodule::TimeState::kPreparedRefused);
    EXPECT_EQ(rig.midi(true, rig.midiRequest(true, 9, 0))->status, midi::kRefused);
    EXPECT_EQ(rig.midi(true, rig.midiRequest(false, 9, 0))->status, midi::kAcceptedActive);
    EXPECT_FALSE(rig.processor().midiSource().requestedEnabled);
}
