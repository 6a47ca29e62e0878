// The controller's states: the editor session record ("VLU1") with every
// rule of its codec, the session and A/B comparison saved and restored into
// another controller, earlier documents as controller state, and the mirror
// of the processor's component state (values, session, private settings,
// Time plan) with its freshness rules.
#include "lattis/controller/controller.h"
#include "lattis/controller/session_record.h"
#include "lattis/state/component_layers.h"
#include "lattis/state/tests/layered_state.h"

#include "foundation/byte_io.h"
#include "foundation/crc32.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::ComponentHandler;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using Bytes = std::vector<std::uint8_t>;
using lattis_state_test::vll1;
using Codec = vask::lattissession::Codec;
using Kind = ComponentHandler::Kind;

namespace {

// Model index the tests use for Depth: the XML document's depth attributes land at this index of
// modelValues and of the comparison store, and HostParameters::ids maps it to the host id.
constexpr int kDepthStateMirror = 3;

// Encodes into an array of Codec::kSize bytes and returns them whether or not encode succeeded; a
// failed encode is reported through EXPECT_TRUE, so a test goes on with whatever the array holds.
Bytes encoded(const vask::lattissession::Data& data) {
    std::array<std::uint8_t, Codec::kSize> out{};
    EXPECT_TRUE(Codec::encode(data, out));
    return Bytes(out.begin(), out.end());
}

// Recomputes the trailing CRC32 after a field was edited, so the decoder rejects the record for
// the edited value rather than for its checksum. For 280 bytes the CRC of bytes 0..275 goes to
// 276; for 276 bytes the CRC of 0..271 goes to 272. The record needs at least 4 bytes.
Bytes resealed(Bytes record) {
    const std::size_t covered = record.size() - 4;
    vask::core::storeU32(record.data() + covered, vask::core::crc32(record.data(), covered));
    return record;
}

// Each test gets a controller initialized with the shared host and with its own handler; a second
// controller (`other`) is made only by tests that restore into another instance.
struct MirrorFixture : ::testing::Test {
    void SetUp() override { controller = make(handler); }
    void TearDown() override {
        // Terminates only the controllers that were made; `other` stays null unless a test called
        // make for it.
        for (auto* c : {&controller, &other})
            if (*c) (*c)->terminate();
    }
    // Initializes before installing the handler, and assigns the new handler through the reference
    // `h`, so the fixture's handler or otherHandler field ends up holding it.
    IPtr<lattismodule::Controller> make(IPtr<ComponentHandler>& h) {
        auto c = vask::hosting::owned(new lattismodule::Controller());
        EXPECT_EQ(c->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        h = ComponentHandler::create();
        EXPECT_EQ(c->setComponentHandler(h), kResultOk);
        h->setEcho(c);
        return c;
    }
    // The snapshot carries the session data together with the stateEpoch it was read at;
    // editorSettings is later given that epoch.
    vask::lattissession::Snapshot session(lattismodule::Controller& c) {
        vask::lattissession::Snapshot s;
        EXPECT_EQ(c.editorSession(&s), kResultOk);
        return s;
    }
    Bytes controllerState(lattismodule::Controller& c) {
        auto stream = MemoryStream::create();
        EXPECT_EQ(c.getState(stream), kResultOk);
        return stream->bytes();
    }

    IPtr<vask::hosting::HostApplication> host = vask::hosting::HostApplication::create();
    IPtr<ComponentHandler> handler, otherHandler;
    IPtr<lattismodule::Controller> controller, other;
};

}  // namespace

TEST(SessionRecord, CodecRules) {
    vask::lattissession::Data data;
    data.comparison.fill(0.25f);
    // Width 600 is below what encode writes, so the record holds 840 and the decoded data only
    // matches after the test also raises its own copy to 840.
    data.settings = {600, 8, 16, 1000, 1, 3, 4, 11};
    data.comparisonSlot = true;
    data.comparisonLiveDepth = 0.5f;
    const Bytes record = encoded(data);
    ASSERT_EQ(record.size(), 280u);
    EXPECT_EQ(vask::core::loadI32(record.data() + 236), 840);  // width written as at least 840
    vask::lattissession::Data back;
    ASSERT_TRUE(Codec::decode(record, back));
    EXPECT_EQ(back.settings.width, 840);
    data.settings.width = 840;
    EXPECT_EQ(back, data);

    // Version 1: 276 bytes, no LIVE Depth comparison (reads as 1.0).
    Bytes v1(record.begin(), record.begin() + 276);
    // Version sits at offset 4 after the magic at 0. Cutting to 276 bytes and resealing puts the
    // CRC at 272, where a version 2 record keeps the LIVE Depth comparison, so decode must default
    // that value to 1.0.
    vask::core::storeU32(v1.data() + 4, 1);
    v1 = resealed(v1);
    ASSERT_TRUE(Codec::decode(v1, back));
    EXPECT_EQ(back.comparisonLiveDepth, 1.0f);

    // Each helper changes one 4-byte field of the valid 280-byte record and reseals it, so that
    // field's range rule is the only reason for a refusal.
    const auto field = [&](std::size_t offset, std::uint32_t v) {
        Bytes b = record;
        vask::core::storeU32(b.data() + offset, v);
        return resealed(b);
    };
    const auto floatField = [&](std::size_t offset, float v) {
        Bytes b = record;
        vask::core::storeF32(b.data() + offset, v);
        return resealed(b);
    };
    // The length must match the version: 276 bytes marked version 2 and 280 bytes marked version 1
    // are both refused. badCrc is left unsealed, so only its checksum is wrong.
    Bytes v2Short = v1;
    vask::core::storeU32(v2Short.data() + 4, 2);
    Bytes v1Long = record;
    vask::core::storeU32(v1Long.data() + 4, 1);
    Bytes badCrc = record;
    badCrc[100] ^= 1;
    // Field offsets used below: 0 magic, 8 onward the comparison floats (4 bytes each), 236 width,
    // 240 snap, 248 scopeMs, 264 selectedPoint, 268 slot, 272 LIVE Depth comparison.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"276 bytes of version 2", resealed(v2Short)},
        {"280 bytes of version 1", resealed(v1Long)},
        {"a damaged byte", badCrc},
        {"scopeMs 750", field(248, 750)},
        {"snap 2", field(240, 2)},
        {"selectedPoint 12", field(264, 12)},
        {"width 559", field(236, 559)},
        {"width above 2000", field(236, 2001)},
        {"slot 2", field(268, 2)},
        {"comparison 1.5", floatField(8 + 4 * 7, 1.5f)},
        {"comparison NaN", floatField(8, std::nanf(""))},
        {"LIVE Depth comparison -0.5", floatField(272, -0.5f)},
        {"wrong magic", field(0, vask::core::fourCC("VLU2"))},
    };
    // A refused decode must leave its output untouched, checked through a snap value of 4 preset
    // before each decode.
    for (const Case& c : cases) {
        vask::lattissession::Data untouched;
        untouched.settings.snap = 4;
        EXPECT_FALSE(Codec::decode(c.bytes, untouched)) << c.name;
        EXPECT_EQ(untouched.settings.snap, 4) << c.name;
    }
    // Decode accepts 560 but refuses 559, while encode raised 600 to 840, so the lowest width
    // decode accepts and the lowest width encode writes differ.
    EXPECT_TRUE(Codec::decode(field(236, 560), back));  // 560 is read as it is
    EXPECT_EQ(back.settings.width, 560);

    // Encode applies rules of its own: an out-of-range scopeMs or a NaN comparison value makes it
    // fail.
    std::array<std::uint8_t, Codec::kSize> out{};
    data.settings.scopeMs = 750;
    EXPECT_FALSE(Codec::encode(data, out));
    data.settings.scopeMs = 500;
    data.comparison[3] = std::nanf("");
    EXPECT_FALSE(Codec::encode(data, out));
}

TEST_F(MirrorFixture, SessionAndComparisonTravelToAnotherController) {
    // Slot A holds the current values, slot B the stored comparison.
    controller->setParamNormalized(HostParameters::ids[kDepthStateMirror], 0.2);
    // copyComparison stores the current 0.2 as the comparison, so the later select has a different
    // value to swap in.
    ASSERT_EQ(controller->copyComparison(), kResultOk);
    controller->setParamNormalized(HostParameters::ids[kDepthStateMirror], 0.8);
    ASSERT_EQ(controller->selectComparison(1), kResultOk);  // recalls 0.2, stores 0.8
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], Parameters::clean(kDepthStateMirror, 0.2f));
    auto mine = session(*controller);
    vask::lattissession::Settings s = mine.data.settings;
    s.width = 1400;
    s.waveform = 5;
    s.selectedPoint = 0;
    // The settings are applied against the epoch of the snapshot just read, and the session is
    // then read again so `mine` holds the saved values.
    ASSERT_EQ(controller->editorSettings(&s, mine.stateEpoch), kResultOk);
    mine = session(*controller);
    EXPECT_TRUE(mine.data.comparisonSlot);

    const Bytes saved = controllerState(*controller);
    other = make(otherHandler);
    const Parameters::Values before = other->modelValues();
    const std::uint64_t epoch = other->stateEpoch();
    ASSERT_EQ(other->setState(MemoryStream::create(saved)), kResultOk);
    EXPECT_EQ(session(*other).data, mine.data);
    // A restore of controller state bumps the epoch by exactly one. The state saved back from
    // `other` must match the loaded bytes exactly.
    EXPECT_EQ(other->stateEpoch(), epoch + 1);
    EXPECT_EQ(other->modelValues(), before);  // a session record sets no parameter
    EXPECT_EQ(controllerState(*other), saved);

    // Switching back on the other controller recalls the stored comparison.
    other->setParamNormalized(HostParameters::ids[kDepthStateMirror], Parameters::clean(kDepthStateMirror, 0.2f));
    // Selecting slot 0 swaps again: the stored 0.8 is recalled and the current 0.2 becomes the
    // comparison.
    ASSERT_EQ(other->selectComparison(0), kResultOk);
    EXPECT_FLOAT_EQ(other->modelValues()[kDepthStateMirror], Parameters::clean(kDepthStateMirror, 0.8f));
    EXPECT_FALSE(session(*other).data.comparisonSlot);
    EXPECT_FLOAT_EQ(session(*other).data.comparison[kDepthStateMirror], Parameters::clean(kDepthStateMirror, 0.2f));

    // Refused states change nothing.
    const auto now = session(*other);
    // Three refusals: a flipped byte under the checksum, 33021 bytes of spaces, and a null stream.
    // Neither the session data nor its epoch may move.
    Bytes damaged = saved;
    damaged[50] ^= 1;
    EXPECT_EQ(other->setState(MemoryStream::create(damaged)), kResultFalse);
    EXPECT_EQ(other->setState(MemoryStream::create(Bytes(33021, ' '))), kResultFalse);
    EXPECT_EQ(other->setState(nullptr), kResultFalse);
    EXPECT_EQ(session(*other).data, now.data);
    EXPECT_EQ(session(*other).stateEpoch, now.stateEpoch);
}

TEST_F(MirrorFixture, EarlierDocumentAsControllerStateSetsValuesAndSession) {
    const std::string doc =
        "<LATTIS><PARAM id='depth' value='18'/><EDITOR version='1' width='300' snap='16' scopeMs='500'/>"
        "<COMPARISON version='1' active='B' syncHold='0.1' syncReturn='0.2' shape='0.5' division='0.3' depth='0.4'"
        " recovery='0.5' threshold='0.6' customShape='1' mode='1'/></LATTIS>";
    // The old document is accepted as controller state: depth 18 reads as model 0.5, width 300 is
    // raised to 560, active='B' selects the comparison slot, and comparison depth 0.4 lands in the
    // comparison store.
    ASSERT_EQ(controller->setState(MemoryStream::create(Bytes(doc.begin(), doc.end()))), kResultOk);
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.5f);
    const auto s = session(*controller);
    EXPECT_EQ(s.data.settings.width, 560);  // below the minimum
    EXPECT_EQ(s.data.settings.snap, 16);
    EXPECT_EQ(s.data.settings.scopeMs, 500);
    EXPECT_EQ(s.data.settings.selectedPoint, 1);
    EXPECT_TRUE(s.data.comparisonSlot);
    EXPECT_FLOAT_EQ(s.data.comparison[kDepthStateMirror], 0.4f);
}

TEST_F(MirrorFixture, ComponentStateIsMirroredForTheEditor) {
    // Nothing mirrored yet.
    EXPECT_EQ(controller->observePrivateBands().status, 0);
    EXPECT_FALSE(controller->observePrivateRestoredTime().valid);

    // A layered state: settings in band mode, an arrangement, a MIDI source.
    lattis_private::Settings settings;
    settings.mode = lattis_private::kSyncBands;
    settings.sync.depth = {3.0f, 6.0f, 9.0f};
    lattis_new_time::Plan plan;
    plan.enabled = plan.mapped = plan.musical = plan.onTrigger = 1;
    plan.beats = 1.0;
    plan.map.count = 1;
    plan.map.slices[0] = {24000, 0, 0, 1};
    Parameters::Values values = Parameters::defaults();
    values[kDepthStateMirror] = 0.25f;
    Bytes vmb1, lft1, mid1;
    // Each encode wraps the previous bytes in one more layer: plain values, then settings (vmb1),
    // then the Time plan (lft1), then the MIDI source on channel 4 (mid1).
    ASSERT_TRUE(lattis_component_state::encode(vll1(values), settings, true, vmb1));
    ASSERT_TRUE(lattis_authored_time::encode(vmb1, plan, true, lft1, true));
    ASSERT_TRUE(lattis_midi_state::encode(lft1, true, true, 4, mid1));

    // The Time trigger is set before the restore so the test can show that a component restore
    // clears it.
    controller->setParamNormalized(lattismodule::Controller::kTimeTriggerId, 1.0);
    const std::uint64_t epoch = controller->stateEpoch();
    ASSERT_EQ(controller->setComponentState(MemoryStream::create(mid1)), kResultOk);
    EXPECT_FALSE(controller->timeTrigger());
    EXPECT_EQ(controller->stateEpoch(), epoch + 1);
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.25f);
    const auto bands = controller->observePrivateBands();
    // Status values seen here: 0 nothing mirrored, 1 a bare values block, 2 band-mode settings.
    // restoreCount counts accepted component restores.
    EXPECT_EQ(bands.status, 2);  // band mode
    EXPECT_EQ(bands.restoreCount, 1u);
    EXPECT_TRUE(lattis_envelope_test::sameBytes(bands.settings, settings));
    const auto time = controller->observePrivateRestoredTime();
    EXPECT_TRUE(time.valid && time.hasPlan && time.arrangement);
    EXPECT_EQ(time.plan, plan);
    EXPECT_EQ(time.restoreCount, 1u);
    // The session follows the state: its own values in the comparison store.
    const auto s = session(*controller);
    EXPECT_FLOAT_EQ(s.data.comparison[kDepthStateMirror], 0.25f);
    // A component restore also resets the session: the comparison store takes the restored values,
    // width comes back as 1120, and slot A is selected.
    EXPECT_EQ(s.data.settings.width, 1120);
    EXPECT_FALSE(s.data.comparisonSlot);

    // A bare block: full-band defaults, status 1, no plan.
    ASSERT_EQ(controller->setComponentState(MemoryStream::create(vll1(Parameters::defaults()))), kResultOk);
    EXPECT_EQ(controller->observePrivateBands().status, 1);
    EXPECT_EQ(controller->observePrivateBands().restoreCount, 2u);
    EXPECT_FALSE(controller->observePrivateRestoredTime().hasPlan);

    // A damaged state changes nothing.
    Bytes damaged = mid1;
    // After a refused state, values remain those of the last accepted one (the bare defaults
    // block), and restoreCount stays at 2.
    damaged[30] ^= 4;
    EXPECT_EQ(controller->setComponentState(MemoryStream::create(damaged)), kResultFalse);
    EXPECT_EQ(controller->observePrivateBands().restoreCount, 2u);
    EXPECT_EQ(controller->modelValues(), Parameters::defaults());
}

TEST_F(MirrorFixture, AStateGivesWayToEditsMadeWhileItIsApplied) {
    // A begun editor edit is ended first.
    ASSERT_TRUE(controller->beginEditorEdit(kDepthStateMirror).valid());
    Parameters::Values values = Parameters::defaults();
    values[kDepthStateMirror] = 0.5f;
    ASSERT_EQ(controller->setComponentState(MemoryStream::create(vll1(values))), kResultOk);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.5f);

    // A host whose endEdit changes a parameter: the state is refused.
    ASSERT_TRUE(controller->beginEditorEdit(kDepthStateMirror).valid());
    // The host's endEdit changes another parameter while the restore is being applied, so the
    // state is refused: depth keeps 0.5, and the epoch and restoreCount stay as they were.
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::EndEdit) controller->setParamNormalized(HostParameters::ids[4], 0.9);
        return kResultOk;
    };
    values[kDepthStateMirror] = 0.75f;
    const auto before = session(*controller);
    EXPECT_EQ(controller->setComponentState(MemoryStream::create(vll1(values))), kResultFalse);
    handler->script = nullptr;
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.5f);
    EXPECT_EQ(session(*controller).stateEpoch, before.stateEpoch);
    EXPECT_EQ(controller->observePrivateBands().restoreCount, 1u);
}

// A host may hand over states from a thread other than the one that
// initialized the controller; the editor's reads stay on that first thread,
// and a restore never runs inside another one.
TEST_F(MirrorFixture, HostThreadsRestoreAndTheEditorReadsOnItsOwn) {
    Parameters::Values values = Parameters::defaults();
    values[kDepthStateMirror] = 0.5f;
    tresult mirrored = kResultFalse, restored = kResultFalse;
    int bandsFromHostThread = -1;
    const Bytes editorState = controllerState(*controller);
    // Both restores succeed from a thread other than the one that initialized the controller, but
    // observePrivateBands read on that thread returns status 0.
    std::thread([&] {
        mirrored = controller->setComponentState(MemoryStream::create(vll1(values)));
        restored = controller->setState(MemoryStream::create(editorState));
        bandsFromHostThread = controller->observePrivateBands().status;
    }).join();
    EXPECT_EQ(mirrored, kResultOk);
    EXPECT_EQ(restored, kResultOk);
    EXPECT_EQ(bandsFromHostThread, 0);  // not the editor's thread
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.5f);
    EXPECT_EQ(controller->observePrivateBands().restoreCount, 1u);

    // A restore from another thread while one runs here waits until the one
    // running has been applied, then is applied after it (never inside it,
    // and never refused for it).
    auto stream = MemoryStream::create(vll1(Parameters::defaults()));
    tresult overlapping = kResultFalse;
    std::atomic<bool> calling{false}, returned{false};
    bool returnedDuringRestore = true;
    std::thread other;
    // The hook runs while this thread's restore reads the stream; only the first read starts the
    // competing restore, since later calls see `other` already joinable.
    stream->faults().onAccess = [&] {
        if (other.joinable()) return;
        other = std::thread([&] {
            calling = true;
            overlapping = controller->setComponentState(MemoryStream::create(vll1(values)));
            returned = true;
        });
        while (!calling) std::this_thread::yield();
        // Held for longer than a short wait would last: the other restore
        // must neither overlap this one nor give up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // If the competing restore had already returned here, it would have run while this restore
        // was still reading its stream.
        returnedDuringRestore = returned.load();
    };
    EXPECT_EQ(controller->setComponentState(stream), kResultOk);
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_FALSE(returnedDuringRestore) << "a restore from another thread ran inside this one";
    EXPECT_EQ(overlapping, kResultOk);
    // Three accepted restores: the host thread's, this one with defaults, then the competing one.
    // Depth 0.5 shows the competing restore was applied after the defaults, not before them.
    EXPECT_EQ(controller->observePrivateBands().restoreCount, 3u);
    EXPECT_FLOAT_EQ(controller->modelValues()[kDepthStateMirror], 0.5f);
}
