// The band-edit and active-depth exchanges end to end: the editor's
// requests through the controller's Delegate reach the processor through a
// host, change the processor's settings where the processor says (applied
// now, staged for the next activation, or the running depth), the next
// snapshot shows exactly the settings the controller predicted, and the host
// learns that the plug-in state changed (once per host habit, a host that
// delivers messages later included). Replies that do not match, arrive
// from another thread or session, or carry settings either side's one rule
// refuses, change nothing.
#include "lattis/controller/tests/linked_instance.h"

#include "foundation/byte_io.h"
#include "hosting/message.h"
#include "lattis/messages/settings_records.h"
#include "lattis/processor/private/curve_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_envelope_test::sameBytes;
using lattis_private::Settings;
using lattis_test::LinkedInstance;
using vask::hosting::Connection;
namespace editor = vask::lattiseditor;

namespace {

constexpr std::uint64_t kApplied = lattis_submit::kApplied;

editor::BandEditStatus status(LinkedInstance& li) { return li.editor().observePrivateBandEdit(); }
lattis_snapshot::Header header(LinkedInstance& li) { return status(li).snapshot.header; }

// The controller's answer to one edit, once the exchange stepped past it
// (the host's loop first: a host that delivers later hands the answer over there).
std::uint64_t outcome(LinkedInstance& li) {
    li.hostLoop();
    EXPECT_TRUE(li.editor().advancePrivateBandEdit());
    return status(li).status;
}

Settings threeSyncBands() {
    Settings s;
    s.mode = lattis_private::kSyncBands;
    for (int b = 0; b < 3; ++b) lattis_private::editSyncCurve(s, b, lattis_private::kCreateCurve, -1, 0.0f);
    return s;
}

}  // namespace

namespace {

// Band set-up and curve, node and depth edits from the editor: each reaches
// the processor as the controller predicted it and marks the state dirty;
// the staged bands play from the next activation. The host's loop runs
// after each request (a host that delivers later hands it over there).
void editsAreAppliedAsPredictedAndMarkTheStateDirty(LinkedInstance& li) {
    editor::Delegate& d = li.editor();
    lattismodule::Processor& p = li.processor();

    // Stage 1 -> 2: the first step starts the challenge.
    EXPECT_EQ(status(li).stage, 0);  // no exchange for this session yet
    ASSERT_TRUE(d.advancePrivateBandEdit());
    EXPECT_EQ(status(li).stage, 2);
    ASSERT_TRUE(li.advanceToSnapshot());
    const editor::BandEditStatus first = status(li);
    EXPECT_EQ(first.snapshot.state, 2);
    EXPECT_TRUE(first.canStage);
    EXPECT_FALSE(first.curveEditable);  // full band settings have no band curves to edit

    // Band set-up: three default curves, staged for the next activation.
    ASSERT_TRUE(d.requestPrivateBandSetup(first.snapshot.header));
    EXPECT_EQ(status(li).stage, 6);
    li.hostLoop();
    EXPECT_EQ(li.dirtyMarks(), 1u);
    EXPECT_EQ(li.handler().dirty(), std::optional<bool>(true));
    EXPECT_TRUE(p.privateSettingsStatus().stagedForActivation);
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(status(li).revision, p.privateSettingsRevision());
    EXPECT_EQ(status(li).stage, 1);
    ASSERT_TRUE(li.advanceToSnapshot());
    EXPECT_TRUE(sameBytes(status(li).snapshot.settings, threeSyncBands()));
    EXPECT_TRUE(status(li).canUnstage);
    EXPECT_TRUE(status(li).curveEditable);

    // Each edit: the controller's proposal is what the processor then holds.
    struct Edit {
        std::string name;
        std::function<bool(const lattis_snapshot::Header&)> request;
        std::function<void(Settings&)> predict;
    };
    const std::vector<Edit> edits = {
        {"insert a point",
         [&](const auto& h) { return d.requestPrivateSyncCurveEdit(h, 1, lattis_private::kInsertPoint, -1, 60.0f); },
         [](Settings& s) { lattis_private::editSyncCurve(s, 1, lattis_private::kInsertPoint, -1, 60.0f); }},
        {"remove a point",
         [&](const auto& h) { return d.requestPrivateSyncCurveEdit(h, 0, lattis_private::kRemovePoint, 3, 0.0f); },
         [](Settings& s) { lattis_private::editSyncCurve(s, 0, lattis_private::kRemovePoint, 3, 0.0f); }},
        {"move a node", [&](const auto& h) { return d.requestPrivateSyncNodeMove(h, 2, 4, 45.5f, 80.0f); },
         [](Settings& s) {
             s.sync.curve[2].values[lattis_private::curveTime(4)] = 45.5f;
             s.sync.curve[2].values[lattis_private::curveCut(4)] = 80.0f;
         }},
        {"cut a node", [&](const auto& h) { return d.requestPrivateSyncNodeCut(h, 2, 9, 25.0f); },
         [](Settings& s) { s.sync.curve[2].values[lattis_private::curveCut(9)] = 25.0f; }},
        {"band depth", [&](const auto& h) { return d.requestPrivateSyncBandDepth(h, 0, 30.5f); },
         [](Settings& s) { s.sync.depth[0] = 30.5f; }},
    };
    for (const Edit& e : edits) {
        ASSERT_TRUE(li.advanceToSnapshot()) << e.name;
        const editor::BandEditStatus before = status(li);
        Settings predicted = before.snapshot.settings;
        e.predict(predicted);
        const std::size_t marks = li.dirtyMarks();
        ASSERT_TRUE(e.request(before.snapshot.header)) << e.name;
        li.hostLoop();
        EXPECT_TRUE(sameBytes(p.privateSettings(), predicted)) << e.name;
        EXPECT_EQ(li.dirtyMarks(), marks + 1) << e.name;
        EXPECT_EQ(li.controller().submissionRecord().stamp, p.privateSettingsRevision()) << e.name;
        EXPECT_EQ(outcome(li), kApplied) << e.name;
        ASSERT_TRUE(li.advanceToSnapshot()) << e.name;
        EXPECT_TRUE(sameBytes(status(li).snapshot.settings, predicted)) << e.name;
        EXPECT_EQ(header(li).revision, p.privateSettingsRevision()) << e.name;
    }

    // The staged bands play from the next activation on.
    EXPECT_EQ(p.activeRuntimeMode(), 0);
    li.start();
    EXPECT_EQ(p.activeRuntimeMode(), 1);
    EXPECT_FALSE(p.privateSettingsStatus().stagedForActivation);
    li.block(256);
    EXPECT_EQ(li.lastResult, kResultOk);
    vask::core::StateSnapshot<lattis_private::BlockPeaks::kValues> peaks;
    EXPECT_TRUE(p.copyPrivateBlockPeaks(peaks));
}

}  // namespace

// As each host delivers (and otherwise drives) it.
class BandEditHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(BandEditHosts);

TEST_P(BandEditHosts, EditsAreAppliedAsPredictedAndMarkTheStateDirty) {
    LinkedInstance li(Connection::Mode::Direct, GetParam());
    editsAreAppliedAsPredictedAndMarkTheStateDirty(li);
}

// Through a host's proxies that forward at once.
TEST(BandEdit, EditsThroughHostProxiesAreAppliedAsPredicted) {
    LinkedInstance li(Connection::Mode::Proxy);
    editsAreAppliedAsPredictedAndMarkTheStateDirty(li);
}

TEST(BandEdit, StagedCurvesAndFullBandReturnWhileBandsRun) {
    LinkedInstance li;
    lattismodule::Processor& p = li.processor();
    editor::Delegate& d = li.editor();
    ASSERT_TRUE(p.usePrivateSettings(threeSyncBands()));
    li.start();
    ASSERT_TRUE(li.advanceToSnapshot());
    editor::BandEditStatus s = status(li);
    EXPECT_EQ(s.snapshot.state, 3);  // active: not replaceable
    EXPECT_TRUE(s.stagedEditable);
    EXPECT_FALSE(s.curveEditable);
    // Curve edits of a replaceable snapshot are refused on a running processor.
    EXPECT_FALSE(d.requestPrivateSyncNodeCut(s.snapshot.header, 0, 2, 20.0f));
    EXPECT_FALSE(d.requestPrivateSyncBandDepth(s.snapshot.header, 0, 20.0f));

    ASSERT_TRUE(d.requestPrivateStagedSyncCurve(s.snapshot.header, 0, lattis_private::kMovePoint, 2, 25.0f, 40.0f));
    EXPECT_EQ(outcome(li), kApplied);
    ASSERT_TRUE(li.advanceToSnapshot());
    EXPECT_EQ(header(li).pendingBands, 1u);  // band 0 waits for the next activation
    EXPECT_EQ(p.privateSettings().sync.curve[0].values[lattis_private::curveTime(2)], 25.0f);

    // Return to full band, then cancel it.
    ASSERT_TRUE(status(li).canReturnFullBand);
    ASSERT_TRUE(d.requestPrivateReturnFullBand(header(li), false));
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(p.privateSettings().mode, lattis_private::kFullBand);
    ASSERT_TRUE(li.advanceToSnapshot());
    EXPECT_TRUE(status(li).canCancelFullBand);
    EXPECT_FALSE(d.requestPrivateReturnFullBand(header(li), false));  // its flag is gone
    ASSERT_TRUE(d.requestPrivateReturnFullBand(header(li), true));
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(p.privateSettings().mode, lattis_private::kSyncBands);
    EXPECT_EQ(li.dirtyMarks(), 3u);
}

TEST(BandEdit, NextActivationStagingThroughTheEditor) {
    LinkedInstance li;
    lattismodule::Processor& p = li.processor();
    editor::Delegate& d = li.editor();
    ASSERT_TRUE(li.advanceToSnapshot());
    EXPECT_FALSE(d.requestPrivateNextSyncActivation(header(li), false));  // nothing staged
    ASSERT_TRUE(d.requestPrivateNextSyncActivation(header(li), true));
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(p.privateSettings().mode, lattis_private::kSyncBands);
    ASSERT_TRUE(li.advanceToSnapshot());
    ASSERT_TRUE(d.requestPrivateNextSyncActivation(header(li), false));
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(p.privateSettings().mode, lattis_private::kFullBand);
    EXPECT_FALSE(p.privateSettingsStatus().withSettings);
    EXPECT_EQ(p.privateSettingsRevision(), 2u);
}

TEST(BandEdit, RequestsTheControllerRefusesSendNothing) {
    LinkedInstance li;
    editor::Delegate& d = li.editor();
    ASSERT_TRUE(li.processor().usePrivateSettings(threeSyncBands()));
    ASSERT_TRUE(li.advanceToSnapshot());
    const lattis_snapshot::Header h = header(li);
    const std::size_t messages = li.host().messagesCreated();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        std::string name;
        std::function<bool()> request;
    };
    lattis_snapshot::Header older = h;
    older.request -= 1;
    lattis_snapshot::Header otherFlag = h;
    otherFlag.canStage = !otherFlag.canStage;
    const std::vector<Case> cases = {
        {"header of an older snapshot", [&] { return d.requestPrivateSyncBandDepth(older, 0, 20.0f); }},
        {"header differing in one flag", [&] { return d.requestPrivateSyncBandDepth(otherFlag, 0, 20.0f); }},
        {"depth 36.5", [&] { return d.requestPrivateSyncBandDepth(h, 0, 36.5f); }},
        {"depth NaN", [&] { return d.requestPrivateSyncBandDepth(h, 0, nan); }},
        {"band 3", [&] { return d.requestPrivateSyncBandDepth(h, 3, 20.0f); }},
        {"first point off 0", [&] { return d.requestPrivateSyncNodeMove(h, 0, 0, 1.0f, 0.0f); }},
        {"last point off 100", [&] { return d.requestPrivateSyncNodeMove(h, 0, 9, 99.0f, 0.0f); }},
        {"within 0.11 of a neighbour", [&] { return d.requestPrivateSyncNodeMove(h, 0, 2, 26.95f, 0.0f); }},
        {"across a neighbour", [&] { return d.requestPrivateSyncNodeMove(h, 0, 2, 40.0f, 0.0f); }},
        {"unchanged point", [&] { return d.requestPrivateSyncNodeMove(h, 0, 2, 23.0f, 0.0f); }},
        {"point 12", [&] { return d.requestPrivateSyncNodeMove(h, 0, 12, 50.0f, 0.0f); }},
        {"point beyond the count", [&] { return d.requestPrivateSyncNodeCut(h, 0, 10, 50.0f); }},
        {"unchanged cut", [&] { return d.requestPrivateSyncNodeCut(h, 0, 1, 100.0f); }},
        {"cut 101", [&] { return d.requestPrivateSyncNodeCut(h, 0, 1, 101.0f); }},
        {"staged edit of a replaceable snapshot",
         [&] { return d.requestPrivateStagedSyncCurve(h, 0, lattis_private::kMovePoint, 2, 30.0f, 40.0f); }},
        {"band set-up of band settings", [&] { return d.requestPrivateBandSetup(h); }},
        {"insert at an existing time",
         [&] { return d.requestPrivateSyncCurveEdit(h, 0, lattis_private::kInsertPoint, -1, 23.0f); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.request()) << c.name;
        EXPECT_EQ(status(li).stage, 5) << c.name;
        EXPECT_EQ(li.host().messagesCreated(), messages) << c.name;
    }
    // With the current depth it still submits.
    EXPECT_TRUE(d.requestPrivateSyncBandDepth(h, 0, 6.0f));
    EXPECT_EQ(outcome(li), kApplied);
    EXPECT_EQ(li.dirtyMarks(), 1u);
}

// The depth of a running band read and changed, once per host habit (the
// host's loop after each request).
TEST_P(BandEditHosts, ActiveDepthOfTheRunningBands) {
    LinkedInstance li(Connection::Mode::Direct, GetParam());
    lattismodule::Processor& p = li.processor();
    editor::Delegate& d = li.editor();
    EXPECT_FALSE(d.readPrivateActiveDepth(1));  // no correlation yet
    ASSERT_TRUE(p.usePrivateSettings(threeSyncBands()));
    li.start();
    ASSERT_TRUE(d.advancePrivateBandEdit());  // the challenge
    li.hostLoop();
    EXPECT_FALSE(d.readPrivateActiveDepth(3));
    ASSERT_TRUE(d.readPrivateActiveDepth(1));
    li.hostLoop();
    editor::ActiveDepthState read = d.observePrivateActiveDepth();
    ASSERT_TRUE(read.replied);
    EXPECT_EQ(read.packet.status, lattis_active_depth::kRead);
    EXPECT_TRUE(read.packet.editable);
    EXPECT_EQ(read.packet.depth, 12.0f);
    EXPECT_EQ(read.packet.epoch, 1u);

    lattis_active_depth::Packet changed = read.packet;
    changed.processorRevision += 1;
    EXPECT_FALSE(d.submitPrivateActiveDepth(changed, 20.0f));
    EXPECT_FALSE(d.submitPrivateActiveDepth(read.packet, 36.5f));
    ASSERT_TRUE(d.submitPrivateActiveDepth(read.packet, 20.0f));
    li.hostLoop();
    const editor::ActiveDepthState applied = d.observePrivateActiveDepth();
    EXPECT_EQ(applied.packet.status, lattis_active_depth::kApplied);
    EXPECT_EQ(applied.packet.depth, 20.0f);
    EXPECT_EQ(p.privateSettings().sync.depth[1], 20.0f);
    EXPECT_EQ(li.dirtyMarks(), 1u);
    li.block(64);
    EXPECT_EQ(li.lastAllocations, 0u);
    EXPECT_EQ(p.privateSettingsStatus().appliedDepthRevision, p.privateSettingsRevision());
    // A submit needs a fresh read reply.
    EXPECT_FALSE(d.submitPrivateActiveDepth(applied.packet, 21.0f));
    ASSERT_TRUE(d.readPrivateActiveDepth(1));
    li.hostLoop();
    EXPECT_EQ(d.observePrivateActiveDepth().packet.appliedRevision, p.privateSettingsRevision());

    // An accepted settings result uses up the correlation: the record reads empty.
    ASSERT_TRUE(li.advanceToSnapshot());
    ASSERT_TRUE(d.requestPrivateStagedSyncCurve(header(li), 2, lattis_private::kMovePoint, 3, 30.0f, 10.0f));
    li.hostLoop();
    EXPECT_FALSE(d.observePrivateActiveDepth().replied);
    EXPECT_EQ(d.observePrivateActiveDepth().packet, lattis_active_depth::Packet{});
}

TEST(BandEdit, OtherThreadsAndReconnectionsChangeNothing) {
    LinkedInstance li;
    editor::Delegate& d = li.editor();
    ASSERT_TRUE(li.advanceToSnapshot());
    const lattis_snapshot::Header h = header(li);
    const std::size_t messages = li.host().messagesCreated();
    bool advanced = true, read = true, edited = true;
    editor::BandEditStatus seen;
    seen.stage = 99;
    std::thread([&] {
        advanced = d.advancePrivateBandEdit();
        read = d.readPrivateActiveDepth(0);
        edited = d.requestPrivateSyncBandDepth(h, 0, 20.0f);
        seen = d.observePrivateBandEdit();
    }).join();
    EXPECT_FALSE(advanced);
    EXPECT_FALSE(read);
    EXPECT_FALSE(edited);
    EXPECT_EQ(seen.stage, 0);
    EXPECT_EQ(li.host().messagesCreated(), messages);
    EXPECT_EQ(status(li).stage, 5);

    // A reconnection hides the old snapshot and marks the exchange stale.
    Connection* c = li.instance()->connection();
    c->disconnect();
    auto again = Connection::connect(static_cast<IComponent*>(&li.processor()),
                                     static_cast<IEditController*>(&li.controller()), Connection::Mode::Direct);
    ASSERT_TRUE(again);
    EXPECT_EQ(status(li).stage, 0);
    EXPECT_FALSE(d.requestPrivateSyncBandDepth(h, 0, 20.0f));
    ASSERT_TRUE(d.advancePrivateBandEdit());
    EXPECT_EQ(status(li).stage, 2);
    EXPECT_EQ(status(li).status, lattis_submit::kStale);
    ASSERT_TRUE(li.advanceToSnapshot());
    EXPECT_EQ(li.processor().privateSettingsRevision(), 0u);
    again->disconnect();
}

// --- Fault injection through a tampering host ----------------------------------------------

namespace {

// Rewrites the binary record `key` of a message in place.
void rewrite(IMessage* m, const char* key, const std::function<void(std::vector<std::uint8_t>&)>& change) {
    const void* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(m->getAttributes()->getBinary(key, data, size), kResultOk);
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    change(bytes);
    m->getAttributes()->setBinary(key, bytes.data(), static_cast<uint32>(bytes.size()));
}

bool is(IMessage* m, const char* id) { return m->getMessageID() && std::string(m->getMessageID()) == id; }

}  // namespace

TEST(BandEditFaults, AResultWithAWrongStampLeavesTheSubmissionPending) {
    LinkedInstance li{LinkedInstance::Tampered{}};
    editor::Delegate& d = li.editor();
    ASSERT_TRUE(li.processor().usePrivateSettings(threeSyncBands()));
    ASSERT_TRUE(li.advanceToSnapshot());
    li.toController().hook = [](IMessage* m) {
        if (is(m, lattis_submit::replyId))
            rewrite(m, lattis_submit::attribute, [](auto& b) { vask::core::storeU64(b.data() + 56, 77); });
        return true;
    };
    EXPECT_FALSE(d.requestPrivateSyncBandDepth(header(li), 0, 20.0f));
    EXPECT_EQ(li.controller().submissionRecord().status, lattis_submit::kPending);
    EXPECT_EQ(li.dirtyMarks(), 0u);
    EXPECT_EQ(status(li).status, lattis_submit::kStale);
    EXPECT_EQ(status(li).stage, 1);
    // The next challenge turns the pending submission stale.
    li.toController().hook = nullptr;
    ASSERT_TRUE(d.advancePrivateBandEdit());
    EXPECT_EQ(li.controller().submissionRecord().status, lattis_submit::kStale);
    // With the right stamp the result is taken and the host told once.
    ASSERT_TRUE(li.advanceToSnapshot());
    ASSERT_TRUE(d.requestPrivateSyncBandDepth(header(li), 0, 21.0f));
    EXPECT_EQ(li.controller().submissionRecord().status, kApplied);
    EXPECT_EQ(li.dirtyMarks(), 1u);
}

TEST(BandEditFaults, ASnapshotForAnotherCorrelationIsRefused) {
    LinkedInstance li{LinkedInstance::Tampered{}};
    editor::Delegate& d = li.editor();
    li.toController().hook = [](IMessage* m) {
        if (is(m, lattis_snapshot::replyId))
            rewrite(m, lattis_snapshot::attribute, [](auto& b) { vask::core::storeU64(b.data() + 16, 999); });
        return true;
    };
    for (int i = 0; i < 6; ++i) d.advancePrivateBandEdit();
    EXPECT_EQ(status(li).stage, 0);  // the snapshot request failed
    EXPECT_EQ(status(li).snapshot.state, 0);
    EXPECT_FALSE(d.requestPrivateBandSetup(header(li)));
}

// One validity rule on both sides: every settings record the processor
// refuses in a submission, the controller refuses in a snapshot.
TEST(BandEditFaults, BothSidesRefuseTheSameInvalidSettings) {
    struct Invalid {
        std::string name;
        std::function<void(Settings&)> spoil;
    };
    const std::vector<Invalid> table = {
        {"mode 4", [](Settings& s) { s.mode = 4; }},
        {"sync depth 36.5", [](Settings& s) { s.sync.depth[2] = 36.5f; }},
        {"kick depth NaN", [](Settings& s) { s.kick.depth[0] = std::numeric_limits<float>::quiet_NaN(); }},
        {"live depth infinite", [](Settings& s) { s.liveDepth[1] = std::numeric_limits<float>::infinity(); }},
        {"curve starting after 0", [](Settings& s) { s.sync.curve[1].values[lattis_private::curveTime(0)] = 0.5f; }},
        {"curve times falling", [](Settings& s) { s.sync.curve[0].values[lattis_private::curveTime(3)] = 1.0f; }},
        {"kick curve count 1", [](Settings& s) {
             s.kick.curve[2] = {true, lattis_private::defaultBandCurve()};
             s.kick.curve[2].values[lattis_private::kCurveCount] = 1.0f;
         }},
    };
    for (const Invalid& inv : table) {
        Settings spoiled = threeSyncBands();
        inv.spoil(spoiled);
        ASSERT_FALSE(lattis_envelope_test::valid(spoiled)) << inv.name;
        const auto bytes = lattis_envelope_test::settingsBytes(spoiled);

        // Processor side: a submission carrying them is refused.
        {
            LinkedInstance li{LinkedInstance::Tampered{}};
            ASSERT_TRUE(li.processor().usePrivateSettings(threeSyncBands()));
            ASSERT_TRUE(li.advanceToSnapshot());
            li.toProcessor().hook = [&](IMessage* m) {
                if (is(m, lattis_submit::requestId))
                    rewrite(m, lattis_submit::attribute,
                            [&](auto& b) { std::copy(bytes.begin(), bytes.end(), b.begin() + 64); });
                return true;
            };
            ASSERT_TRUE(li.editor().requestPrivateSyncBandDepth(header(li), 0, 20.0f)) << inv.name;
            EXPECT_EQ(li.controller().submissionRecord().status, lattis_submit::kRefused) << inv.name;
            EXPECT_TRUE(sameBytes(li.processor().privateSettings(), threeSyncBands())) << inv.name;
            EXPECT_EQ(li.dirtyMarks(), 0u) << inv.name;
        }
        // Controller side: a snapshot carrying them is refused.
        {
            LinkedInstance li{LinkedInstance::Tampered{}};
            li.toController().hook = [&](IMessage* m) {
                if (is(m, lattis_snapshot::replyId))
                    rewrite(m, lattis_snapshot::attribute,
                            [&](auto& b) { std::copy(bytes.begin(), bytes.end(), b.begin() + 120); });
                return true;
            };
            for (int i = 0; i < 6; ++i) li.editor().advancePrivateBandEdit();
            EXPECT_EQ(status(li).stage, 0) << inv.name;
            EXPECT_EQ(status(li).snapshot.state, 0) << inv.name;
        }
    }
}
