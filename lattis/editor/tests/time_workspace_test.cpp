// The Time workspace against the real LATTIS controller and processor
// (linked through hosting's PluginInstance, audio run block by block on a
// host transport at 150 BPM): opening reads the processor's Time state, the
// user prepares a slice map with presses and keys, a re-read makes an
// edited preview possible, and the preview replays the captured beat
// re-arranged on the next beat; a DAW-trigger arrangement is staged; an
// answer that comes after the workspace closed changes nothing; a refused
// re-read shows "Setup needed"; with a scripted controller, every way an
// exchange can end (refused, lost, not confirmed, timed out). Screenshots of the workspace land in
// <build>/lattis-editor-shots/time-*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lattis/controller/tests/time_instance.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/tests/fake_delegate.h"
#include "lattis/editor/virtual_keys.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
namespace act = vask::timeprepare::action;
namespace tp = vask::timeprepare;
namespace vk = vask::lattiseditor::vk;
using vask::lattiseditor::RackWindowsView;
using vask::platform::HeadlessViewProvider;
using vask::platform::HeadlessWindowSystem;
using Rect = vask::lattisrender::Rect;
using vask::platform::Key;

void* hostWindow() { return reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow); }

struct TimeWorkspace : ::testing::Test {
    lattis_test::TimeInstance rig;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;

    void SetUp() override {
        rig.transport().setTempo(150);
        rig.start();
        rig.record = false;
        rig.run(4096);
        view = new RackWindowsView(rig.editor(), provider);
        ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), Steinberg::kResultOk);
        sys().advance(700);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->release();
        }
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    const tp::State& time() { return view->timeState(); }
    // Refresh ticks (and a block of audio each) until `done` holds, at most 60.
    bool ticks(const std::function<bool()>& done) {
        for (int i = 0; i < 60; ++i) {
            if (done()) return true;
            rig.run(1024);
            sys().advance(34);
        }
        return done();
    }
    void release(Key key) { sys().keyUp(win(), key); }
    void press(const Rect& r) {
        sys().advance(700);  // no double click
        sys().click(win(), r.x + r.width / 2, r.y + r.height / 2);
    }
    void shot(const std::string& name) {
        view->invalidateFrame();
        sys().advance(34);
        const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
        fs::create_directories(shots);
        vask::platform::savePng(win().backBuffer().view(), (shots / ("time-" + name + ".png")).string());
    }
    // Opens the workspace and waits for the first read.
    void open() {
        view->timeAction(act::open);
        ASSERT_TRUE(time().open);
        ASSERT_TRUE(ticks([&] { return !time().working; }));
        ASSERT_EQ(time().record.status, 1u);
    }
    // From the first read to a map with Time on at 150 BPM.
    void prepareDraft() {
        EXPECT_TRUE(time().hasDraft);
        EXPECT_TRUE(time().draftEdited);
        EXPECT_EQ(time().draft.tempo, 120);
        EXPECT_EQ(time().draft.passThrough, 1);
        EXPECT_STREQ(tp::panelTexts(time()).status, "Draft");
        // "+" once with the pointer, three Shift+Right (x 10), one Left.
        press(tp::tempoPlus);
        EXPECT_EQ(time().focus, act::tempo);
        for (int i = 0; i < 3; ++i) view->keyDown(vk::right, true);
        view->keyDown(vk::left, false);
        ASSERT_EQ(time().draft.tempo, 150);
        press(tp::mapToggle);  // "Create map"
        ASSERT_TRUE(time().hasMap());
        EXPECT_EQ(time().draft.map.slices[0].length, 4800u);  // a quarter of 19200
        EXPECT_EQ(time().primaryCode(), act::timeOnOff);
        press(tp::prepare);  // "Enable Time"
        ASSERT_EQ(time().draft.enabled, 1);
        EXPECT_STREQ(tp::panelTexts(time()).prepareLabel, "Get ready");
    }
};

TEST_F(TimeWorkspace, CapturesAndReplaysABeatReArrangedOnTheNextBeat) {
    open();
    shot("read");
    prepareDraft();
    shot("draft");
    press(tp::prepare);  // "Get ready": sent while the processor runs
    EXPECT_TRUE(time().working);
    ASSERT_TRUE(ticks([&] { return !time().working; }));
    ASSERT_EQ(time().record.status, lattis_fixed_control::kAccepted);
    EXPECT_NE(time().activatedRevision, 0u);
    rig.run(8192);  // the audio thread adopts the prepared bank
    // "Check setup" re-reads; the live bank allows a preview.
    ASSERT_EQ(time().primaryCode(), act::reread);
    press(tp::prepare);
    ASSERT_TRUE(ticks([&] { return !time().working && time().canPreview(); }));
    EXPECT_STREQ(tp::panelTexts(time()).status, "Play briefly to capture.");
    // The slice map, then the preview of the edited plan.
    press(tp::optionsToggle);
    ASSERT_FALSE(time().optionsOpen);
    shot("map");
    view->keyDown(vk::escape, false);  // hidden panel: Escape closes the workspace
    EXPECT_FALSE(time().open);
    view->timeAction(act::open);
    ASSERT_TRUE(ticks([&] { return !time().working && time().canPreview(); }));
    // "Play briefly to capture.": a beat of audio fills the bank first.
    rig.run(24000);
    rig.record = true;
    press(tp::previewButton);
    EXPECT_EQ(time().previewPhase, 1);
    EXPECT_NE(view->previewClaim(), 0u);
    ASSERT_TRUE(ticks([&] { return time().previewPhase >= 3; }));
    ASSERT_EQ(time().previewPhase, 3);
    EXPECT_STREQ(tp::panelTexts(time()).status, "Last preview processed");
    shot("preview");
    const auto done = rig.editor().editedTimePreviewCompletion();
    ASSERT_TRUE(done);
    const std::int64_t landing = done->landing;
    ASSERT_GT(landing, 0);
    EXPECT_EQ(landing % 19200, 0) << "on a beat";
    // The default map replays a captured beat (from sample c on): its first
    // quarter forwards, then its sample c + 4799 held, then the first
    // quarter backwards (each slice ramps in over 64 samples).
    const auto sourceOf = [](float out) { return static_cast<std::int64_t>(std::lround(out * 1e6)) - 1; };
    const std::int64_t c = sourceOf(rig.outAt(landing + 64)) - 64;
    EXPECT_LE(c + 19200, landing) << "captured before the landing";
    EXPECT_EQ(rig.outAt(landing - 1), lattis_test::timeInput(landing - 1));
    for (std::int64_t p = 64; p < 4800; ++p) {
        ASSERT_EQ(rig.outAt(landing + p), lattis_test::timeInput(c + p)) << p;
        ASSERT_EQ(rig.outAt(landing + 4800 + p), lattis_test::timeInput(c + 4799)) << p;
        ASSERT_EQ(rig.outAt(landing + 9600 + p), lattis_test::timeInput(c + 4799 - p)) << p;
    }
    EXPECT_EQ(rig.allocations, 0u);
    // Closing gives the claim back.
    view->timeAction(act::close);
    EXPECT_EQ(view->previewClaim(), 0u);
    EXPECT_FALSE(rig.editor().editedTimePreviewReceipt());
}

TEST_F(TimeWorkspace, SliceEditsByKeysMenuAndDrag) {
    open();
    prepareDraft();
    view->keyDown(vk::escape, false);  // hides the panel
    ASSERT_FALSE(time().optionsOpen);
    ASSERT_TRUE(time().open);
    struct Case {
        const char* name;
        std::function<void()> input;
        std::function<bool(const tp::State&)> expect;
    };
    const std::vector<Case> cases = {
        {"a press selects slice 1", [&] { press({400, 300, 1, 1}); }, [](const tp::State& s) { return s.selected == 1; }},
        {"Right selects slice 2", [&] { view->keyDown(vk::right, false); }, [](const tp::State& s) { return s.selected == 2; }},
        {"End lengthens by 64", [&] { view->keyDown(vk::left, false); view->keyDown(vk::end, false); },
         [](const tp::State& s) { return s.draft.map.slices[1].length == 4864; }},
        {"a held End acts once", [&] { view->keyDown(vk::end, false); },
         [](const tp::State& s) { return s.draft.map.slices[1].length == 4864; }},
        {"Shift+F10 opens the menu, Enter shortens by 1",
         [&] {
             release(Key::End);
             view->keyDown(vk::f10, true);
             view->keyDown(vk::enter, false);
         },
         [](const tp::State& s) { return s.draft.map.slices[1].length == 4863; }},
        {"Delete removes the slice", [&] {
             release(Key::Return);
             view->keyDown(vk::del, false);
         },
         [](const tp::State& s) { return s.draft.map.count == 2 && s.selected == 1; }},
    };
    for (const Case& c : cases) {
        c.input();
        EXPECT_TRUE(c.expect(time())) << c.name;
    }
    // A drag of slice 0's start handle upwards stops at bank - length.
    release(Key::Delete);
    view->keyDown(vk::left, false);
    ASSERT_EQ(time().selected, 0);
    const tp::SliceHandles h = tp::sliceHandles(time());
    ASSERT_TRUE(h.valid);
    sys().advance(700);
    sys().pointerDown(win(), h.start.x + 22, h.start.y + 22);
    ASSERT_TRUE(view->timeDrag().active);
    sys().pointerMove(win(), h.start.x + 22, 140);
    shot("drag");
    sys().pointerUp(win(), h.start.x + 22, 140);
    EXPECT_FALSE(view->timeDrag().active);
    EXPECT_EQ(time().draft.map.slices[0].start, 19200u - 4800u);
    // Escape during a drag cancels it; the held Escape does not close the workspace.
    const tp::SliceHandles again = tp::sliceHandles(time());
    sys().advance(700);
    sys().pointerDown(win(), again.start.x + 22, again.start.y + 22);
    sys().pointerMove(win(), again.start.x + 22, 600);
    view->keyDown(vk::escape, false);
    view->keyDown(vk::escape, false);
    EXPECT_FALSE(view->timeDrag().active);
    EXPECT_EQ(time().draft.map.slices[0].start, 19200u - 4800u);
    EXPECT_TRUE(time().open);
    // A right press opens the slice menu at the clamped place.
    release(Key::Escape);
    sys().advance(700);
    sys().click(win(), 10, 500, vask::platform::MouseButton::Right);
    ASSERT_TRUE(view->sliceMenu().open);
    EXPECT_EQ(view->sliceMenu().area, (Rect{40, 366, 360, 252}));
    shot("menu");
}

// A slice drag ends without changing the map when the host resizes the view,
// the window loses the focus or another window takes the capture; the
// release that follows changes nothing either.
TEST_F(TimeWorkspace, ASliceDragEndsUncommittedWhenItsInputIsTakenAway) {
    open();
    prepareDraft();
    view->keyDown(vk::escape, false);  // hides the panel
    ASSERT_TRUE(time().open);
    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        {"the host resizes the view",
         [&] {
             Steinberg::ViewRect smaller(0, 0, 840, 582);
             ASSERT_EQ(view->onSize(&smaller), Steinberg::kResultOk);
         }},
        {"the focus goes", [&] { sys().focusOut(win()); }},
        {"the capture is taken", [&] { sys().stealCapture(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Steinberg::ViewRect design(0, 0, 1120, 776);
        ASSERT_EQ(view->onSize(&design), Steinberg::kResultOk);
        const std::uint32_t start = time().draft.map.slices[time().selected].start;
        const tp::SliceHandles h = tp::sliceHandles(time());
        ASSERT_TRUE(h.valid);
        sys().advance(700);
        sys().pointerDown(win(), h.start.x + 22, h.start.y + 22);
        ASSERT_TRUE(view->timeDrag().active);
        sys().pointerMove(win(), h.start.x + 22, 140);
        c.interrupt();
        EXPECT_FALSE(view->timeDrag().active);
        EXPECT_FALSE(win().hasCapture());
        sys().pointerUp(win(), h.start.x + 22, 140);
        EXPECT_EQ(time().draft.map.slices[time().selected].start, start);
    }
}

TEST_F(TimeWorkspace, AnArrangementIsStagedForTheNextActivation) {
    open();
    prepareDraft();
    press(tp::arrangementToggle);  // "DAW Trigger: On"
    ASSERT_TRUE(time().dawTrigger);
    EXPECT_STREQ(tp::panelTexts(time()).prepareLabel, "Save for activation");
    press(tp::prepare);
    EXPECT_TRUE(time().stagingSent);
    ASSERT_TRUE(ticks([&] { return !time().working; }));
    EXPECT_TRUE(time().savedForActivation);
    EXPECT_FALSE(time().arrangementDirty);
    EXPECT_STREQ(tp::panelTexts(time()).status, "Saved for next activation");
    EXPECT_EQ(rig.editor().observePrivateFixedTime().staged, 1);
}

TEST_F(TimeWorkspace, AnAnswerAfterClosingChangesNothing) {
    view->timeAction(act::open);
    EXPECT_TRUE(time().connecting);
    EXPECT_STREQ(tp::panelTexts(time()).status, "Connecting\u2026");
    view->keyDown(vk::escape, false);  // hides the panel
    view->keyDown(vk::escape, true);   // Shift+Escape: another key, closes
    EXPECT_FALSE(time().open);
    EXPECT_FALSE(time().connecting);
    for (int i = 0; i < 5; ++i) sys().advance(34);
    EXPECT_FALSE(time().hasDraft);
    EXPECT_EQ(time().record.status, 0u);
}

// ------------------------------------------- refusals and lost answers

// The exchanges' endings with a scripted controller: refused sends, failed
// steps, answers that do not confirm, preview receipts and completions
// that refuse or never come, and a restore while the workspace is busy.
struct Scripted {
    lattis_editor_test::FakeDelegate d;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;

    // The processor's answer to a re-read: running at 48 kHz with a
    // three-slice map at 150 BPM installed and live (revision 5).
    static lattis_fixed_control::Packet read() {
        lattis_fixed_control::Packet r;
        r.controllerSession = 1;
        r.processorSession = 2;
        r.challengeToken = 3;
        r.sequence = 4;
        r.revision = r.planRevision = 5;
        r.status = lattis_fixed_control::kRead;
        r.processRate = 48000;
        r.installState = 2;
        r.processingEpoch = 3;
        r.arrangement = 1;
        tp::State s;
        s.hasDraft = true;
        s.record = r;
        s.seenSampleRate = 48000;
        s.draft.musical = 1;
        s.draft.beats = 1;
        s.draft.tempo = 150;
        s.toggleMap();
        s.draft.enabled = 1;
        r.plan = s.draft;
        r.plan.onTrigger = 0;  // not carried by the record
        return r;
    }
    Scripted() {
        d.timeRefreshOk = true;
        d.timeAnswer = read();
    }
    ~Scripted() {
        if (!view) return;
        view->removed();
        view->release();
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    const tp::State& time() { return view->timeState(); }
    void open() {
        view = new RackWindowsView(d, provider);
        ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), Steinberg::kResultOk);
        view->timeAction(act::open);
        sys().advance(34);
    }
    lattis_edited_preview::Packet receipt(std::uint64_t status) {
        lattis_edited_preview::Packet p;
        p.authority.claimOwner = p.authority.claimToken = view->previewClaim();
        p.authority.editSequence = 9;
        p.status = status;
        p.admission = status == 1 ? 77 : 0;
        return p;
    }
};

TEST(TimeWorkspaceExchanges, RefusalsLostAnswersAndPreviewEndings) {
    struct Case {
        const char* name;
        std::function<void(Scripted&)> before;  // the controller's script before opening
        std::function<void(Scripted&)> act;     // what the user does after the first read
        std::uint64_t ms;                       // refresh time afterwards
        const char* status;                     // the panel's status text then
        std::function<bool(Scripted&)> check;
    };
    const auto none = [](Scripted&) {};
    const std::vector<Case> cases = {
        {"a read that cannot be sent", [](Scripted& t) { t.d.timeRefreshOk = false; }, none, 34, "Setup needed",
         [](Scripted& t) { return t.time().setupNeeded && !t.time().working && t.time().enabled(act::reread); }},
        {"a read whose step fails", [](Scripted& t) { t.d.timeAdvanceOk = false; }, none, 34, "Setup needed",
         [](Scripted& t) { return t.time().setupNeeded && !t.time().hasDraft; }},
        {"the first read", none, none, 34, "Play briefly to capture.",
         [](Scripted& t) { return t.time().hasMap() && t.time().canPreview() && !t.time().draftEdited; }},
        {"a prepare that cannot be sent",
         [](Scripted& t) { t.d.timeAnswer.plan.enabled = 0; },
         [](Scripted& t) {
             t.view->timeAction(act::timeOnOff);
             t.view->timeAction(act::prepare);
         },
         // With a map ready, the primary button offers "Check setup" and the
         // status asks for audio.
         34, "Play briefly to capture.",
         [](Scripted& t) { return t.time().setupNeeded && t.time().primaryCode() == act::reread; }},
        {"a staging refused when sent", none,
         [](Scripted& t) {
             t.view->timeAction(act::arrangement);
             t.view->timeAction(act::prepare);
         },
         34, "Play briefly to capture.",
         [](Scripted& t) { return t.time().saveNotConfirmed && !t.time().setupNeeded && t.time().arrangementDirty; }},
        {"a staging the processor does not confirm", none,
         [](Scripted& t) {
             t.d.timeStageOk = true;
             t.d.timeAnswer.status = lattis_fixed_control::kRefused;
             t.d.timeAnswer.sequence = 5;
             t.view->timeAction(act::arrangement);
             t.view->timeAction(act::prepare);
             t.view->timeAction(act::arrangement);  // refused while working: nothing
         },
         34, "Draft",
         [](Scripted& t) { return t.time().saveNotConfirmed && !t.time().savedForActivation && !t.time().working; }},
        {"a preview claim refused", none, [](Scripted& t) { t.view->timeAction(act::preview); }, 34,
         "Preview not confirmed", [](Scripted& t) { return t.time().previewPhase == 5; }},
        {"a preview the processor refuses", none,
         [](Scripted& t) {
             t.d.previewBeginOk = t.d.previewSendOk = true;
             t.view->timeAction(act::preview);
             t.d.previewReceipt = t.receipt(2);
         },
         34, "Preview did not run", [](Scripted& t) { return t.d.completionReads == 0; }},
        {"an admitted preview that never completes", none,
         [](Scripted& t) {
             t.d.previewBeginOk = t.d.previewSendOk = true;
             t.view->timeAction(act::preview);
             t.d.previewReceipt = t.receipt(1);
         },
         4200, "Preview not confirmed", [](Scripted& t) { return t.d.completionReads == 12; }},
        {"a preview not landed at first, then landed", none,
         [](Scripted& t) {
             t.d.previewBeginOk = t.d.previewSendOk = true;
             t.view->timeAction(act::preview);
             t.d.previewReceipt = t.receipt(1);
             lattis_edited_preview::Completion c;
             c.authority = t.d.previewReceipt->authority;
             c.admission = 77;
             c.status = 1;
             t.d.previewCompletion = c;
             t.sys().advance(700);
             t.d.previewCompletion->status = 2;
         },
         400, "Last preview processed", [](Scripted& t) { return t.d.completionReads >= 2; }},
        {"a restore while the draft is edited", none,
         [](Scripted& t) {
             t.view->timeAction(act::duplicate);
             t.d.restoredTime = {true, true, 1, Scripted::read().plan, false};
         },
         34, "Play briefly to capture.",
         [](Scripted& t) { return t.time().restoreConflict && !t.time().editable() && t.time().primaryCode() == act::reread; }},
    };
    for (const Case& c : cases) {
        Scripted t;
        c.before(t);
        t.open();
        c.act(t);
        t.sys().advance(c.ms);
        EXPECT_STREQ(tp::panelTexts(t.time()).status, c.status) << c.name;
        EXPECT_TRUE(c.check(t)) << c.name;
    }
}

}  // namespace
