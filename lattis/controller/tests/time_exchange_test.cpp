// The Time feature end to end through a host: the editor installs, stages
// and prepares plans through the controller's Delegate, triggers replays
// with messages and the host's "Time Trigger" parameter, and claims,
// submits, auditions and completes edited previews; each replay starts
// exactly on the beat, re-arranged by its slice map, with no allocation on
// the audio thread (once per host habit, a host that delivers messages
// later included). Then the controller's refusals and dropped replies.
#include <gtest/gtest.h>

#include "foundation/byte_io.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/controller/tests/time_instance.h"
#include "testsupport/host_habit_tests.h"

namespace {

using lattis_test::rearrangedBeat;
using lattis_test::rearrangedSource;
using lattis_test::timeInput;
using lattis_test::TimeInstance;
namespace fc = lattis_fixed_control;
namespace ft = lattis_fixed_trigger;
namespace ep = lattis_edited_preview;

void expectReplay(const TimeInstance& t, std::int64_t landing, std::int64_t captured) {
    EXPECT_EQ(t.outAt(landing - 1), timeInput(landing - 1));
    for (std::int64_t p = 0; p < 24000; ++p) {
        if (p >= 12000 && p < 12004) continue;  // the ramp into the backwards slice
        ASSERT_EQ(t.outAt(landing + p), timeInput(rearrangedSource(captured, p))) << "position " << p;
    }
    EXPECT_EQ(t.outAt(landing + 24000), timeInput(landing + 24000));
}

// The Time exchanges as each host delivers (and otherwise drives) them; the
// host's loop runs after each request before the editor looks again.
class TimeThroughAHost : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(TimeThroughAHost);

TEST_P(TimeThroughAHost, TheEditorInstallsAPlanAndAMessageTriggerLandsOnTheBeat) {
    TimeInstance t(GetParam());
    const auto state = t.readTime();
    ASSERT_EQ(state.status, fc::kRead);
    EXPECT_EQ(state.installState, 1u);
    EXPECT_EQ(state.inactive, 1);
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(state, rearrangedBeat()));
    t.hostLoop();
    const auto installed = t.editor().observePrivateFixedTime();
    EXPECT_EQ(installed.status, fc::kInstalled);
    EXPECT_EQ(installed.revision, state.revision + 1);

    t.start();
    t.run(30000);
    const auto allowed = t.readTrigger();
    ASSERT_EQ(allowed.status, ft::kAllowed);
    const auto accepted = t.submitTrigger();
    ASSERT_EQ(accepted.status, ft::kAccepted);
    EXPECT_NE(accepted.trigger, 0u);
    t.run(512);
    const auto armed = t.readTrigger();
    EXPECT_EQ(armed.status, ft::kArmed);
    EXPECT_EQ(armed.landingSample, 48000);
    t.run(48000);
    const auto playing = t.readTrigger();
    EXPECT_EQ(playing.status, ft::kReplaying);
    EXPECT_EQ(playing.landedSample, 48000);
    EXPECT_EQ(t.firstReplayed(), 48000);
    expectReplay(t, 48000, 24000);
    EXPECT_EQ(t.allocations, 0u);
}

TEST_P(TimeThroughAHost, APlanPreparedWhileRunningIsAdoptedAndTriggered) {
    TimeInstance t(GetParam());
    t.start();
    t.run(2048);
    const auto running = t.readTime();
    ASSERT_EQ(running.status, fc::kRead);
    EXPECT_EQ(running.inactive, 0);
    EXPECT_EQ(running.processingEpoch % 2, 1u);
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(running, rearrangedBeat()));  // prepareActive
    t.hostLoop();
    EXPECT_EQ(t.editor().observePrivateFixedTime().status, fc::kAccepted);
    EXPECT_EQ(t.readTrigger().status, ft::kPreparedWaiting);
    t.run(30000);
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);
    t.run(50000);
    const auto playing = t.readTrigger();
    ASSERT_EQ(playing.status, ft::kReplaying);
    EXPECT_EQ(playing.landedSample, 48000);
    expectReplay(t, 48000, 2048);  // captured from the block that adopted the plan
    EXPECT_EQ(t.allocations, 0u);
}

// The editor triggers again while a slice map longer than a beat still
// plays: that landing is refused (trigger status 8), and the editor may
// trigger once more; after the replay ends the trigger plays.
TEST_P(TimeThroughAHost, TriggeringAgainAfterALandingRefusedDuringALongReplay) {
    TimeInstance t(GetParam());
    lattis_new_time::Plan plan = rearrangedBeat();
    plan.map.count = 2;
    plan.map.slices[0] = {24000, 0, 0, 1};      // the captured beat
    plan.map.slices[1] = {48000, 23999, 0, 0};  // its last frame held for two beats: the replay ends at 120000
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(t.readTime(), plan));
    t.hostLoop();
    t.start();
    t.run(30000);
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);
    t.run(20000);
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);  // the first one is replaying
    t.run(30000);
    const auto refused = t.readTrigger();
    ASSERT_EQ(refused.status, ft::kRefused);
    EXPECT_EQ(refused.landingSample, 72000);
    ASSERT_TRUE(t.editor().submitPrivateFixedTrigger(refused));
    t.hostLoop();
    EXPECT_EQ(t.editor().observePrivateFixedTrigger().status, ft::kAccepted);
    t.run(41000);  // refused again at 96000; the replay ends at 120000
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);
    t.run(48000);
    const auto playing = t.readTrigger();
    EXPECT_EQ(playing.status, ft::kReplaying);
    EXPECT_EQ(playing.landedSample, 144000);
    EXPECT_EQ(t.outAt(96000), timeInput(47999));  // the first replay's held frame, uncut
    EXPECT_EQ(t.outAt(143999), timeInput(143999));
    EXPECT_EQ(t.outAt(144000), timeInput(120000));
    EXPECT_EQ(t.allocations, 0u);
}

TEST_P(TimeThroughAHost, TheHostTimeTriggerPlaysAStagedArrangement) {
    TimeInstance t(GetParam());
    const auto state = t.readTime();
    const std::size_t marks = t.dirtyMarks();
    ASSERT_TRUE(t.editor().stagePrivateArrangement(state, rearrangedBeat(), true));
    t.hostLoop();
    const auto staged = t.editor().observePrivateFixedTime();
    ASSERT_EQ(staged.status, fc::kAccepted);
    EXPECT_EQ(staged.staged, 1);
    EXPECT_EQ(staged.arrangement, 2u);
    EXPECT_EQ(t.dirtyMarks(), marks + 1);  // the host learns the state changed
    t.start();
    const auto installed = t.readTime();
    EXPECT_EQ(installed.arrangement, 2u);
    EXPECT_EQ(installed.staged, 0);
    // The host automates "Time Trigger": low, then high at 30123 (an edge),
    // back low; a second edge at 100000 after the first replay ended.
    t.run(150000, 512, {{2000, 0.0}, {30123, 1.0}, {30200, 0.0}, {100000, 1.0}, {100100, 0.0}});
    expectReplay(t, 48000, 24000);
    EXPECT_EQ(t.firstReplayed(72001), 120000);
    expectReplay(t, 120000, 96000);
    EXPECT_EQ(t.allocations, 0u);
    // The "Time Trigger" parameter is the host's: the controller lists it.
    EXPECT_TRUE(t.instance().findParameter("Time Trigger").has_value());
}

TEST_P(TimeThroughAHost, AnEditedPreviewIsClaimedSubmittedAuditionedAndCompleted) {
    TimeInstance t(GetParam());
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(t.readTime(), rearrangedBeat()));
    t.hostLoop();
    t.start();
    t.run(30000);
    ASSERT_TRUE(t.editor().beginEditedTimePreview(11, 22));
    EXPECT_FALSE(t.editor().beginEditedTimePreview(11, 22));  // the claim is taken
    const auto stamped = t.readTime();  // a read while running carries the admission stamp
    ASSERT_EQ(stamped.planRevision, stamped.revision);
    lattis_new_time::Plan edited = rearrangedBeat();
    edited.map.count = 1;
    edited.map.slices[0] = {24000, 23999, 0, -1};
    ASSERT_TRUE(t.editor().sendEditedTimePreview(11, 22, stamped, edited));
    t.hostLoop();
    const auto receipt = t.editor().editedTimePreviewReceipt();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, ep::kAdmitted);
    EXPECT_NE(receipt->admission, 0u);
    ASSERT_TRUE(t.editor().readEditedTimePreviewCompletion(11, 22));
    t.hostLoop();
    EXPECT_EQ(t.editor().editedTimePreviewCompletion()->status, ep::kNotLanded);

    t.run(60000);  // taken at the block at 30000, lands at 48000
    ASSERT_TRUE(t.editor().readEditedTimePreviewCompletion(11, 22));
    t.hostLoop();
    const auto done = t.editor().editedTimePreviewCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, ep::kLanded);
    EXPECT_EQ(done->landing, 48000);
    for (std::int64_t p = 0; p < 24000; ++p) ASSERT_EQ(t.outAt(48000 + p), timeInput(47999 - p));
    EXPECT_EQ(t.outAt(72000), timeInput(72000));
    // Landed: no further completion reads.
    EXPECT_FALSE(t.editor().readEditedTimePreviewCompletion(11, 22));
    EXPECT_EQ(t.allocations, 0u);

    // A trigger afterwards plays the installed map again.
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);
    t.run(31000);
    expectReplay(t, 96000, 72000);

    // Abandoning the claim empties the preview records.
    EXPECT_FALSE(t.editor().abandonEditedTimePreview(11, 23, false));
    EXPECT_TRUE(t.editor().editedTimePreviewReceipt().has_value());
    EXPECT_TRUE(t.editor().abandonEditedTimePreview(11, 22, true));
    EXPECT_FALSE(t.editor().editedTimePreviewReceipt());
    EXPECT_FALSE(t.editor().editedTimePreviewCompletion());
}

TEST(ControllerTimeRefusals, TimeStateExchange) {
    TimeInstance t;
    auto& e = t.editor();
    // Without a read there is nothing to change against.
    EXPECT_FALSE(e.preparePrivateFixedTime({}, rearrangedBeat()));
    const auto state = t.readTime();
    ASSERT_EQ(state.status, fc::kRead);
    // An invalid plan, an older observation, a staged plan that is no
    // arrangement: refused, and each refusal resets the cache.
    lattis_new_time::Plan bad = rearrangedBeat();
    bad.tempo = 120.5;
    EXPECT_FALSE(e.preparePrivateFixedTime(state, bad));
    EXPECT_EQ(e.observePrivateFixedTime(), fc::Packet{});
    const auto again = t.readTime();
    auto older = again;
    older.sequence -= 1;
    EXPECT_FALSE(e.preparePrivateFixedTime(older, rearrangedBeat()));
    const auto third = t.readTime();
    lattis_new_time::Plan notArrangement = rearrangedBeat();
    notArrangement.mapped = 0;
    EXPECT_FALSE(e.stagePrivateArrangement(third, notArrangement, false));
    // A refused prepare (the processor has moved on) leaves the reply.
    const auto fourth = t.readTime();
    ASSERT_TRUE(e.preparePrivateFixedTime(fourth, rearrangedBeat()));
    ASSERT_EQ(e.observePrivateFixedTime().status, fc::kInstalled);
    // Changing against the install reply itself works (status 2)...
    auto installed = e.observePrivateFixedTime();
    ASSERT_TRUE(e.preparePrivateFixedTime(installed, rearrangedBeat()));
    // ...but a refused reply (status 3) is no base for a change.
    lattis_new_time::Plan rate = rearrangedBeat();
    rate.sampleRate = 96000;
    rate.map.count = 1;
    rate.map.slices[0] = {100, 0, 0, 1};
    ASSERT_TRUE(e.preparePrivateFixedTime(e.observePrivateFixedTime(), rate));
    EXPECT_EQ(e.observePrivateFixedTime().status, fc::kRefused);
    EXPECT_FALSE(e.preparePrivateFixedTime(e.observePrivateFixedTime(), rearrangedBeat()));
}

TEST(ControllerTimeRefusals, RepliesThatDoNotMatchAreDropped) {
    lattis_test::LinkedInstance t{lattis_test::LinkedInstance::Tampered{}};
    auto& e = t.editor();
    ASSERT_TRUE(e.refreshPrivateFixedTime());
    ASSERT_EQ(e.observePrivateFixedTime().status, fc::kRead);
    // A reply whose sequence is not the request's: dropped, still pending.
    t.toController().hook = [](Steinberg::Vst::IMessage* m) {
        if (std::string(m->getMessageID()) != fc::replyId) return true;
        const void* data = nullptr;
        Steinberg::uint32 size = 0;
        m->getAttributes()->getBinary(fc::attribute, data, size);
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + size);
        vask::core::storeU64(bytes.data() + 32, vask::core::loadU64(bytes.data() + 32) + 1);
        m->getAttributes()->setBinary(fc::attribute, bytes.data(), size);
        return true;
    };
    const auto observed = e.observePrivateFixedTime();
    EXPECT_FALSE(e.preparePrivateFixedTime(observed, rearrangedBeat()));  // the processor's reply was dropped
    EXPECT_EQ(e.observePrivateFixedTime(), fc::Packet{});               // ...and a failed change resets
    // A read whose reply the host loses fails and leaves the default record.
    t.toController().hook = [](Steinberg::Vst::IMessage* m) { return std::string(m->getMessageID()) != fc::replyId; };
    EXPECT_FALSE(e.refreshPrivateFixedTime());
    EXPECT_EQ(e.observePrivateFixedTime(), fc::Packet{});
    t.toController().hook = nullptr;
    ASSERT_TRUE(e.refreshPrivateFixedTime());
    EXPECT_EQ(e.observePrivateFixedTime().status, fc::kRead);

    // A stage reply with an arrangement revision that is not one more: dropped.
    t.toController().hook = [](Steinberg::Vst::IMessage* m) {
        if (std::string(m->getMessageID()) != fc::replyId) return true;
        const void* data = nullptr;
        Steinberg::uint32 size = 0;
        m->getAttributes()->getBinary(fc::attribute, data, size);
        if (size < 24) return true;
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + size);
        const std::size_t revision = size - 16;
        vask::core::storeU64(bytes.data() + revision, vask::core::loadU64(bytes.data() + revision) - 1);
        m->getAttributes()->setBinary(fc::attribute, bytes.data(), size);
        return true;
    };
    const std::size_t marks = t.dirtyMarks();
    EXPECT_FALSE(e.stagePrivateArrangement(e.observePrivateFixedTime(), rearrangedBeat(), false));
    EXPECT_EQ(t.dirtyMarks(), marks);
    t.toController().hook = nullptr;
}

TEST(ControllerTimeRefusals, ReconnectingClearsEveryCache) {
    TimeInstance t;
    auto& e = t.editor();
    ASSERT_TRUE(e.preparePrivateFixedTime(t.readTime(), rearrangedBeat()));
    t.start();
    t.run(2048);
    ASSERT_EQ(t.readTrigger().status, ft::kAllowed);
    ASSERT_TRUE(e.beginEditedTimePreview(1, 2));
    const auto stamped = t.readTime();
    ASSERT_TRUE(e.sendEditedTimePreview(1, 2, stamped, rearrangedBeat()));
    ASSERT_TRUE(e.editedTimePreviewReceipt());
    // The host reconnects the pair.
    auto* connection = t.instance().connection();
    ASSERT_NE(connection, nullptr);
    connection->disconnect();
    EXPECT_EQ(e.observePrivateFixedTime(), fc::Packet{});
    EXPECT_EQ(e.observePrivateFixedTrigger(), ft::Packet{});
    EXPECT_FALSE(e.editedTimePreviewReceipt());
    EXPECT_FALSE(e.editedTimePreviewCompletion());
}

// A disconnect drops the edited-preview claim and records first, whatever
// the link answers: here the host names a connection point that is not the
// controller's peer, and the link keeps its connection.
TEST(ControllerTimeRefusals, DisconnectDropsTheEditedPreviewFirst) {
    TimeInstance t;
    auto& e = t.editor();
    ASSERT_TRUE(e.preparePrivateFixedTime(t.readTime(), rearrangedBeat()));
    t.start();
    t.run(2048);
    ASSERT_TRUE(e.beginEditedTimePreview(1, 2));
    ASSERT_TRUE(e.sendEditedTimePreview(1, 2, t.readTime(), rearrangedBeat()));
    ASSERT_TRUE(e.editedTimePreviewReceipt());
    auto* notPeer = static_cast<Steinberg::Vst::IConnectionPoint*>(&t.controller());  // its own point
    EXPECT_EQ(t.controller().disconnect(notPeer), Steinberg::kInvalidArgument);
    EXPECT_FALSE(e.editedTimePreviewReceipt());
    EXPECT_FALSE(e.editedTimePreviewCompletion());
    // The claim went with it: the old owner cannot send, a new one can claim.
    EXPECT_FALSE(e.sendEditedTimePreview(1, 2, t.readTime(), rearrangedBeat()));
    EXPECT_TRUE(e.beginEditedTimePreview(3, 4));
}

TEST(ControllerTimeRefusals, EditedPreviewClaimsAndSubmissions) {
    TimeInstance t;
    auto& e = t.editor();
    EXPECT_FALSE(e.beginEditedTimePreview(0, 2));
    EXPECT_FALSE(e.beginEditedTimePreview(1, 0));
    ASSERT_TRUE(e.preparePrivateFixedTime(t.readTime(), rearrangedBeat()));
    t.start();
    t.run(2048);
    ASSERT_TRUE(e.beginEditedTimePreview(1, 2));
    // No stamp: the last Time reply was the prepare's.
    auto observed = e.observePrivateFixedTime();
    EXPECT_FALSE(e.sendEditedTimePreview(1, 2, observed, rearrangedBeat()));
    const auto stamped = t.readTime();
    // Another claim, a passThrough plan: refused without sending.
    EXPECT_FALSE(e.sendEditedTimePreview(1, 3, stamped, rearrangedBeat()));
    lattis_new_time::Plan through = rearrangedBeat();
    through.passThrough = 1;
    EXPECT_FALSE(e.sendEditedTimePreview(1, 2, stamped, through));
    EXPECT_FALSE(e.editedTimePreviewReceipt());
    // No completion read before an admitted receipt.
    EXPECT_FALSE(e.readEditedTimePreviewCompletion(1, 2));
    // A plan for another tempo is refused by the processor: the receipt says so.
    lattis_new_time::Plan other = rearrangedBeat();
    other.tempo = 100;
    ASSERT_TRUE(e.sendEditedTimePreview(1, 2, stamped, other));
    ASSERT_TRUE(e.editedTimePreviewReceipt());
    EXPECT_EQ(e.editedTimePreviewReceipt()->status, ep::kRefused);
    EXPECT_FALSE(e.readEditedTimePreviewCompletion(1, 2));
}

TEST(ControllerTimeRefusals, AnEditedPreviewReplyWithAnotherPlanIsDropped) {
    lattis_test::LinkedInstance t{lattis_test::LinkedInstance::Tampered{}};
    auto& e = t.editor();
    ASSERT_TRUE(e.refreshPrivateFixedTime());
    ASSERT_TRUE(e.preparePrivateFixedTime(e.observePrivateFixedTime(), rearrangedBeat()));
    t.start();
    for (int i = 0; i < 4; ++i) t.block(512);
    ASSERT_TRUE(e.refreshPrivateFixedTime());
    const auto stamped = e.observePrivateFixedTime();
    ASSERT_NE(stamped.processingEpoch, 0u);
    ASSERT_TRUE(e.beginEditedTimePreview(1, 2));
    t.toController().hook = [](Steinberg::Vst::IMessage* m) {
        if (std::string(m->getMessageID()) != ep::replyId) return true;
        const void* data = nullptr;
        Steinberg::uint32 size = 0;
        m->getAttributes()->getBinary(ep::attribute, data, size);
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + size);
        const std::size_t fade = 8 * (21 + 4 * 3 + 2);  // the fade of slice 3, beyond the count
        vask::core::storeU64(bytes.data() + fade, 1);
        m->getAttributes()->setBinary(ep::attribute, bytes.data(), size);
        return true;
    };
    EXPECT_FALSE(e.sendEditedTimePreview(1, 2, stamped, rearrangedBeat()));
    EXPECT_FALSE(e.editedTimePreviewReceipt());
    t.toController().hook = nullptr;
}

}  // namespace
