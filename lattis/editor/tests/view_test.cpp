// The editor view on the platform's headless window system against a real
// LATTIS processor and controller linked through a host: the view's two
// interfaces and its lifetime, attach/remove/re-attach sequences, sizes and
// the corner grip, the editor session (stored width, restored state), the
// host's keys, the saved appearance at attach, frame composition (knobs,
// texts, rail, curve), live display data, and the painted frame at three
// widths (PNGs in <build>/lattis-editor-shots/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hosting/memory_stream.h"
#include "hosting/plug_frame.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/factory_presets.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/render/appearance_files.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"
#include "platform/vst3_keys.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace lattis_editor_test;

// ----------------------------------------------------------- the view object

TEST_F(ViewTest, InterfacesReferencesAndTheControllerLease) {
    // The fixture's controllerRefs() adds a reference and releases it at once, so it reads the
    // controller's count without changing it; this is the baseline before any view exists.
    const Steinberg::uint32 before = controllerRefs();
    view = make();
    EXPECT_EQ(controllerRefs(), before + 1) << "the view holds one lease on the controller";

    // Each case names an interface id and the result queryInterface must give; the edit controller
    // case expects kNoInterface, so the view answers only for its own interfaces.
    struct Case {
        const char* what;
        const TUID& iid;
        tresult result;
    } cases[] = {
        {"IPlugView", IPlugView::iid, kResultOk},
        {"FUnknown", FUnknown::iid, kResultOk},
        {"diagnostics", vask::lattisui::Access::iid, kResultOk},
        {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid, kResultOk},
        {"an edit controller", Vst::IEditController::iid, kNoInterface},
    };
    for (const Case& c : cases) {
        // The out pointer starts as a non-null sentinel, so a refused query is seen to write
        // nullptr rather than leave the pointer alone.
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(view->queryInterface(c.iid, &obj), c.result) << c.what;
        if (c.result == kResultOk) {
            ASSERT_NE(obj, nullptr);
            // The view starts with one reference from make(), the query adds one and this probe a
            // third, so addRef returns 3; both releases that follow bring it back to 1 before the
            // next case.
            EXPECT_EQ(view->addRef(), 3u) << c.what << ": one reference per successful query";
            view->release();
            // This drops the reference the successful query added, so the counts in the next case
            // start from the same place.
            static_cast<FUnknown*>(obj)->release();
        } else {
            EXPECT_EQ(obj, nullptr) << c.what;
        }
    }
    // A null out pointer is rejected with kInvalidArgument instead of being written through.
    EXPECT_EQ(view->queryInterface(IPlugView::iid, nullptr), kInvalidArgument);

    struct Type {
        const char* type;
        tresult result;
    } types[] = {{"X11EmbedWindowID", kResultTrue}, {"HWND", kResultFalse}, {"", kResultFalse}, {nullptr, kResultFalse}};
    // Only the X11 embed type is accepted; HWND, the empty string and a null pointer all give
    // kResultFalse.
    for (const Type& t : types) EXPECT_EQ(view->isPlatformTypeSupported(t.type), t.result) << (t.type ? t.type : "null");
    EXPECT_EQ(view->canResize(), kResultTrue);
    // Wheel events are declined with kResultFalse, which leaves them to the host.
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);

    // Released without removed(): the view cleans up and gives the lease back.
    attach();
    // The view is released while still attached, so its own teardown must close the window and
    // return the controller lease; clearing the pointer keeps TearDown from calling removed() and
    // release() on a destroyed object.
    view->release();
    view = nullptr;
    EXPECT_EQ(controllerRefs(), before);
}

TEST_F(ViewTest, CreateViewHandsOutTheEditor) {
    // createView needs an installed factory to build an editor; the factory is reset to nullptr at
    // the end so it does not outlive this test.
    lattismodule::installEditorViewFactory(&vask::lattiseditor::createEditorView);
    IPlugView* editor = controller().createView("editor");
    ASSERT_NE(editor, nullptr);
    // createView hands the caller one reference, so the first extra addRef returns 2.
    EXPECT_EQ(editor->addRef(), 2u);
    editor->release();
    // The view name is compared exactly: "Editor" with a capital letter and a null name both yield
    // no view.
    EXPECT_EQ(controller().createView("Editor"), nullptr);
    EXPECT_EQ(controller().createView(nullptr), nullptr);
    ViewRect size;
    EXPECT_EQ(editor->getSize(&size), kResultOk);
    // With an empty data folder and no stored width, the default size is 1120 x 776.
    EXPECT_EQ(size.getWidth(), 1120);
    EXPECT_EQ(size.getHeight(), 776);
    // Releasing the caller's reference returns 0, so nothing else keeps this view alive.
    EXPECT_EQ(editor->release(), 0u);
    lattismodule::installEditorViewFactory(nullptr);
}

TEST_F(ViewTest, AttachRemoveAndAttachAgain) {
    view = make();
    // Each step is an action with its expected result, whether a window must exist afterwards, and
    // whether windowGeneration must stay the same (0) or grow (1); any non-zero delta is only
    // checked as strictly greater.
    struct Step {
        const char* what;
        std::function<tresult(ViewTest&)> act;
        tresult result;
        bool window;
        int generationDelta;
    } steps[] = {
        {"remove before any attach", [](ViewTest& t) { return t.view->removed(); }, kResultOk, false, 1},
        {"wrong platform type", [](ViewTest& t) { return t.view->attached(hostWindow(), "HWND"); }, kInvalidArgument, false, 0},
        {"null type", [](ViewTest& t) { return t.view->attached(hostWindow(), nullptr); }, kInvalidArgument, false, 0},
        {"null parent", [](ViewTest& t) { return t.view->attached(nullptr, kX11); }, kInvalidArgument, false, 0},
        {"attach", [](ViewTest& t) { return t.view->attached(hostWindow(), kX11); }, kResultOk, true, 1},
        // Refused before anything changes: same window, same generation.
        {"second attach", [](ViewTest& t) { return t.view->attached(hostWindow(), kX11); }, kInvalidArgument, true, 0},
        {"remove", [](ViewTest& t) { return t.view->removed(); }, kResultOk, false, 1},
        {"remove again", [](ViewTest& t) { return t.view->removed(); }, kResultOk, false, 1},
        {"attach again", [](ViewTest& t) { return t.view->attached(hostWindow(), kX11); }, kResultOk, true, 1},
    };
    for (const Step& s : steps) {
        // Generation and window handle are taken before each action so that refused actions can be
        // shown to change neither.
        const std::uint64_t generation = view->windowGeneration();
        vask::platform::Window* window = view->windowHandle();
        EXPECT_EQ(s.act(*this), s.result) << s.what;
        EXPECT_EQ(view->windowHandle() != nullptr, s.window) << s.what;
        // A refused call must leave both the generation and the exact window pointer untouched.
        if (s.generationDelta == 0) {
            EXPECT_EQ(view->windowGeneration(), generation) << s.what;
            EXPECT_EQ(view->windowHandle(), window) << s.what;
        } else {
            EXPECT_GT(view->windowGeneration(), generation) << s.what;
        }
    }
    // The attached window runs the 33 ms refresh and paints.
    const int paints = sys().paintCount(win());
    EXPECT_GE(paints, 0);
    // 100 ms of simulated time covers three of the 33 ms refresh periods, so at least one more
    // paint must have run.
    sys().advance(100);
    EXPECT_GT(sys().paintCount(win()), paints);
    EXPECT_TRUE(view->frameValid());

    // The host destroys its window first: the view forgets it, a later
    // removed() only releases what is left, and the view attaches again.
    const std::uint64_t generation = view->windowGeneration();
    // The host destroys its window without calling removed(); the view must notice by itself, drop
    // its handle and move to a new generation.
    sys().destroyFromOutside(win());
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_GT(view->windowGeneration(), generation);
    EXPECT_EQ(view->removed(), kResultOk);
    attach();
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(view->frameValid());
    // After removed() the canvas resources are released with the window, so the first brand image
    // has no width.
    EXPECT_EQ(view->canvasResources().brand[0].width(), 0) << "resources go with the window";
    // Attached without removed() after the host destroyed its window.
    attach();
    // After an outside destroy the view holds no window, so the next attach() must succeed even
    // though removed() was never called; a second attach while a window exists would be refused.
    sys().destroyFromOutside(win());
    attach();
}

// --------------------------------------------------------------------- sizes

TEST_F(ViewTest, SizeConstraintsKeepTheAspectRatio) {
    view = make();
    // checkSizeConstraint keeps left and top, clamps the width to 560..1680 and derives the height
    // from the width alone: 300 becomes 560 x 388, a width of 1990 becomes 1680 x 1164, 1000 gives
    // 1000 × 776 / 1120 ≈ 692.9, so 693, and 561 gives ≈ 388.7, so 389.
    struct Constraint {
        ViewRect in, out;
    } constraints[] = {
        {{0, 0, 300, 100}, {0, 0, 560, 388}},
        {{10, 20, 2000, 900}, {10, 20, 1690, 1184}},
        {{0, 0, 1000, 1}, {0, 0, 1000, 693}},
        {{0, 0, 1120, 0}, {0, 0, 1120, 776}},
        {{0, 0, 1680, 5}, {0, 0, 1680, 1164}},
        {{0, 0, 561, 0}, {0, 0, 561, 389}},
    };
    for (const Constraint& c : constraints) {
        ViewRect r = c.in;
        EXPECT_EQ(view->checkSizeConstraint(&r), kResultOk);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right) << c.in.right;
        EXPECT_EQ(r.bottom, c.out.bottom) << c.in.right;
        // The height is computed back from the width with a 1.5 px tolerance, because the rounding
        // in the table above can move the ratio by part of a pixel.
        EXPECT_LE(std::abs(r.getHeight() * 1120.0 / r.getWidth() - 776.0), 1.5);
    }
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);

    attach();
    // Sizes for onSize: a width of 1000 accepts heights 692 to 694 but not 691, so the height may
    // sit only close to the 692.9 that the ratio gives; widths 559 and 1681 fall outside
    // 560..1680.
    struct Size {
        int w, h;
        tresult result;
    } sizes[] = {
        {1000, 692, kResultOk}, {1000, 693, kResultOk}, {1000, 694, kResultOk}, {1000, 691, kInvalidArgument},
        {559, 387, kInvalidArgument}, {1681, 1164, kInvalidArgument}, {560, 388, kResultOk}, {1680, 1164, kResultOk},
    };
    for (const Size& s : sizes) {
        const ViewRect before = view->viewRect();
        ViewRect r(0, 0, s.w, s.h);
        EXPECT_EQ(view->onSize(&r), s.result) << s.w << " x " << s.h;
        if (s.result == kResultOk) {
            // An accepted size resizes the window itself and is written to the editor settings,
            // which is where the next view reads its width from.
            EXPECT_EQ(win().size(), (vask::platform::ISize{s.w, s.h}));
            EXPECT_EQ(view->settings().width, s.w);
        } else {
            // A refused size leaves the view rectangle exactly as it was before the call.
            EXPECT_EQ(view->viewRect().getWidth(), before.getWidth());
            EXPECT_EQ(view->viewRect().getHeight(), before.getHeight());
        }
    }
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    // The window's back buffer follows the size.
    ViewRect r(0, 0, 1400, 970);
    ASSERT_EQ(view->onSize(&r), kResultOk);
    // The back buffer takes on the new size only once a frame has been painted, so time is
    // advanced before it is checked.
    sys().advance(50);
    EXPECT_EQ(win().backBuffer().width(), 1400);
    EXPECT_EQ(win().backBuffer().height(), 970);
}

TEST_F(ViewTest, TheStoredWidthComesBackInTheNextView) {
    view = make();
    ViewRect size;
    // In a fresh session the size is the default 1120 x 776.
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1120);
    EXPECT_EQ(size.getHeight(), 776);
    attach();
    ViewRect r(0, 0, 1400, 970);
    ASSERT_EQ(view->onSize(&r), kResultOk);
    view->removed();
    view->release();
    // The new view is built on the same controller and picks up the stored width 1400, with the
    // height from the ratio (1400 × 776 / 1120 = 970 exactly).
    view = make();
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1400);
    EXPECT_EQ(size.getHeight(), 970);
    // A state restored with another width asks the host to resize on the next refresh.
    auto frame = vask::hosting::PlugFrame::create();
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    attach();
    {
        // A second view on the same controller stores the width 900 (900 × 776 / 1120 ≈ 623.6, so
        // 624), so the state read next carries 900 while this view is still 1400 wide.
        IPlugView* other = make();
        ASSERT_EQ(other->attached(hostWindow(), kX11), kResultOk);
        ViewRect small(0, 0, 900, 624);
        ASSERT_EQ(other->onSize(&small), kResultOk);
        other->removed();
        other->release();
    }
    auto stream = vask::hosting::MemoryStream::create();
    ASSERT_EQ(controller().getState(stream.get()), kResultOk);
    // The stream is rewound after getState wrote to it; otherwise setState would start reading at
    // the end.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller().setState(stream.get()), kResultOk);
    // The request count is taken first, so exactly one new request is shown to come from the
    // refresh after the restore.
    const std::size_t requests = frame->requests().size();
    view->refresh();
    ASSERT_EQ(frame->requests().size(), requests + 1);
    EXPECT_EQ(frame->requests().back().getWidth(), 900);
    EXPECT_EQ(frame->requests().back().getHeight(), 624);
    EXPECT_EQ(view->viewRect().getWidth(), 900) << "the frame granted it through onSize";
    // The frame is detached while it is still alive, so the view holds no frame when TearDown
    // removes and releases it.
    view->setFrame(nullptr);
}

TEST_F(ViewTest, CornerGripResizesThroughTheHost) {
    view = make();
    auto frame = vask::hosting::PlugFrame::create();
    // The frame only records requests and does not call onSize, so the view stays 1120 wide and
    // every request width comes from the drag alone.
    frame->setCallOnSize(false);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    attach();
    // The point (1110, 770) lies in the bottom-right corner of the 1120 x 776 window, where the
    // grip shows the diagonal resize cursor.
    sys().pointerMove(win(), 1110, 770);
    EXPECT_EQ(win().cursor(), vask::platform::Cursor::ResizeNWSE);
    sys().pointerMove(win(), 500, 300);
    EXPECT_EQ(win().cursor(), vask::platform::Cursor::Arrow);
    sys().pointerDown(win(), 1110, 770);
    ASSERT_TRUE(view->resizing());
    sys().pointerMove(win(), 1210, 770);
    ASSERT_FALSE(frame->requests().empty());
    // Moving 100 px to the right asks for 1170 wide, not 1220, and the height follows the ratio:
    // 1170 × 776 / 1120 ≈ 810.6, so 811.
    EXPECT_EQ(frame->requests().back().getWidth(), 1170);
    EXPECT_EQ(frame->requests().back().getHeight(), 811);
    sys().pointerMove(win(), 2800, 770);
    // A drag far past the edge is clamped to the 1680 maximum width.
    EXPECT_EQ(frame->requests().back().getWidth(), 1680);
    sys().pointerUp(win(), 2800, 770);
    EXPECT_FALSE(view->resizing());
    // Escape ends a resize drag, as a key code or as the character 27 (with
    // Shift too, but not with Ctrl); a null frame ends it as well.
    struct Escape {
        char16 character;
        int16 code, modifiers;
        tresult result;
    } escapes[] = {{0, keys::kEscape, 0, kResultOk},
                   {27, 0, 0, kResultOk},
                   {0, keys::kEscape, keys::kShiftKey, kResultOk},
                   {0, keys::kEscape, keys::kControlKey, kResultFalse}};
    // Each case starts a fresh drag at the grip, sends a key and ends with pointerUp, so a drag
    // the key did not end does not carry over into the next case.
    for (const Escape& e : escapes) {
        sys().pointerDown(win(), 1110, 770);
        ASSERT_TRUE(view->resizing());
        EXPECT_EQ(view->onKeyDown(e.character, e.code, e.modifiers), e.result);
        // The drag keeps running only when the key was refused, here Escape with Ctrl.
        EXPECT_EQ(view->resizing(), e.result != kResultOk);
        sys().pointerUp(win(), 1110, 770);
    }
    sys().pointerDown(win(), 1110, 770);
    // Dropping the frame in the middle of a drag ends the drag as well.
    view->setFrame(nullptr);
    EXPECT_FALSE(view->resizing());
    // Without a frame the grip shows no resize cursor and starts nothing.
    sys().pointerMove(win(), 1110, 770);
    // With no frame to ask for a resize, the grip area keeps the arrow cursor and a press there
    // starts no drag.
    EXPECT_EQ(win().cursor(), vask::platform::Cursor::Arrow);
    sys().pointerDown(win(), 1110, 770);
    EXPECT_FALSE(view->resizing());
}

TEST_F(ViewTest, HostKeys) {
    view = make();
    attach();
    struct Case {
        const char* what;
        char16 character;
        int16 code;
        int16 modifiers;
    } refused[] = {
        {"Ctrl", 0, keys::kTab, keys::kControlKey},
        {"Alt", 0, keys::kTab, keys::kAlternateKey},
        {"Shift+Ctrl", 0, keys::kTab, keys::kShiftKey | keys::kControlKey},
        {"F5 is not taken from the host", 0, keys::kF5, 0},
        {"a letter", 'a', 0, 0},
    };
    // Every key in the table is returned to the host with kResultFalse, including Tab with any
    // modifier set, F5 and plain letters.
    for (const Case& c : refused) EXPECT_EQ(view->onKeyDown(c.character, c.code, c.modifiers), kResultFalse) << c.what;
    // Key releases are also left to the host, even for Escape.
    EXPECT_EQ(view->onKeyUp(0, keys::kEscape, 0), kResultFalse);
    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_EQ(view->onFocus(false), kResultOk);
    // Key and focus calls by themselves produce no painted frame, because no simulated time has
    // passed since attach.
    EXPECT_FALSE(view->frameValid());
}

// ---------------------------------------------------------- session, theme

TEST_F(ViewTest, ComparisonSlotsGoThroughTheSession) {
    view = make();
    attach();
    setValue(model::kDepth, 12.0f);
    // copySlot stores the current values, depth 12, in the comparison slot; depth 30 then stays in
    // the active slot.
    view->copySlot();
    setValue(model::kDepth, 30.0f);
    // Selecting slot 1 writes its stored values back to the controller, which is why depth reads
    // 12 afterwards.
    view->selectSlot(1);
    EXPECT_EQ(view->comparisonSlot(), 1);
    // Values are read back from the controller and turned into plain units, so the tolerance
    // allows for the round trip through normalised values.
    EXPECT_NEAR(Parameters::plain(model::kDepth, values()[model::kDepth]), 12.0f, 0.05f);
    EXPECT_TRUE(view->currentSessionContext());
    view->selectSlot(0);
    EXPECT_EQ(view->comparisonSlot(), 0);
    EXPECT_NEAR(Parameters::plain(model::kDepth, values()[model::kDepth]), 30.0f, 0.05f);
}

TEST_F(ViewTest, TheSavedAppearanceIsLoadedAtAttach) {
    view = make();
    attach();
    // The data folder is empty, so nothing is loaded and the first preset recipe is used.
    EXPECT_FALSE(view->appearanceLoaded());
    EXPECT_EQ(view->appliedRecipe(), vask::appearance::presetRecipe(0));
    view->removed();
    // store writes into the test's own data folder; the view reads it only at the next attach, so
    // the view is removed first.
    ASSERT_TRUE(vask::appearance::files::store(vask::appearance::presetRecipe(1)));
    attach();
    EXPECT_TRUE(view->appearanceLoaded());
    EXPECT_EQ(view->appliedRecipe(), vask::appearance::presetRecipe(1));
    // Time is advanced so that a frame with the new palette is painted before the header pixel is
    // sampled.
    sys().advance(40);
    // The graphite surface fills the header.
    EXPECT_TRUE(vask::platform::testing::near(vask::platform::testing::colourAt(win().backBuffer(), 1100, 5),
                                              vask::appearance::graphitePalette.surface, 6));
}

// ------------------------------------------------------- frame composition

TEST_F(ViewTest, KnobsOfEachEngine) {
    view = make();
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> plain;  // model index, plain value
        std::vector<int> parameters;
        std::vector<std::string> labels;
    } cases[] = {
        {"SYNC", {}, {model::kDepth}, {"Depth"}},
        {"LIVE", {{model::kLiveDucking, 1}}, {model::kLiveDepth}, {"Depth"}},
        {"KICK Follow", {{model::kMode, 1}}, {model::kDepth, model::kThreshold, model::kRecovery}, {"Depth", "Threshold", "Recovery"}},
        {"KICK Curve", {{model::kMode, 1}, {model::kKickBehavior, 1}},
         {model::kDepth, model::kThreshold, model::kSyncHold, model::kSyncReturn}, {"Depth", "Threshold", "Hold", "Return"}},
        {"SYNC pattern, point 1 of 10", {{model::kPatternEnabled, 1}}, {model::kDepth, 20, 21}, {"Depth", "Time", "Cut"}},
        {"SYNC pattern of 2, node 1 (the last)", {{model::kPatternEnabled, 1}, {model::kPatternCount, 2}},
         {model::kDepth, 21}, {"Depth", "Cut"}},
        {"KICK Curve pattern", {{model::kMode, 1}, {model::kKickBehavior, 1}, {model::kPatternEnabled, 1}},
         {model::kDepth, model::kThreshold, 20, 21}, {"Depth", "Threshold", "Time", "Cut"}},
    };
    // Knob i is centred at x = centres[i] on the row at y 688 with radius 22, and its 86 x 21
    // value box is centred under it (x from cx - 43).
    const float centres[] = {56, 166, 274, 382, 436};
    for (const Case& c : cases) {
        auto v = Parameters::defaults();
        // Only the listed parameters are changed from the defaults; each plain value is normalised
        // as the controller would store it.
        for (auto [index, plain] : c.plain) v[static_cast<std::size_t>(index)] = Parameters::normalized(index, plain);
        const auto list = view->knobs(v);
        // The knob count follows the engine and options: with a pattern of two points, the last
        // node has a Cut knob but no Time knob.
        ASSERT_EQ(list.size(), c.parameters.size()) << c.what;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].parameter, c.parameters[i]) << c.what;
            EXPECT_EQ(list[i].label, c.labels[i]) << c.what;
            EXPECT_EQ(list[i].cx, centres[i]) << c.what;
            EXPECT_EQ(list[i].cy, 688) << c.what;
            EXPECT_EQ(list[i].radius, 22) << c.what;
            EXPECT_EQ(list[i].valueBox, (vask::lattisrender::Rect{centres[i] - 43, 721, 86, 21})) << c.what;
        }
    }
}

TEST_F(ViewTest, ValueTextsAndGestureValues) {
    view = make();
    auto v = Parameters::defaults();
    struct Text {
        int parameter;
        float plain;
        const char* text;
    } texts[] = {
        {model::kThreshold, -30, "-30.0 dBFS"}, {model::kDepth, 24, "24.0 dB"},  {model::kRecovery, 100, "100.0 ms"},
        {model::kLiveRelease, 12.5f, "12.5 ms"}, {model::kSyncOffset, 0, "0.0 %"}, {model::kSyncOffset, -0.04f, "0.0 %"},
        {model::kLiveDepth, 100, "100.0 %"},    {model::kSyncHold, 7, "7.0 %"},
    };
    for (const Text& t : texts) {
        v[static_cast<std::size_t>(t.parameter)] = Parameters::normalized(t.parameter, t.plain);
        // The values build up in the same vector; each case sets only its own parameter before
        // formatting it, and -0.04 % comes out as "0.0 %" with no minus sign.
        EXPECT_EQ(view->formatted(v, t.parameter), t.text) << t.parameter;
    }
    // Time gestures of a pattern: the ends are fixed, middle points stay
    // 0.11 % inside their neighbours.
    v = Parameters::defaults();
    v[model::kPatternEnabled] = 1.0f;  // ten points at 0, 2, 23, 27, ...
    // Point k's time sits at index 17 + 3k (index 20 is point 1's Time), so 17 is the first point
    // and 44 the tenth; both ends keep their fixed values whatever the gesture is.
    EXPECT_EQ(view->knobValue(v, 17, 0.7f), 0.0f);
    EXPECT_EQ(view->knobValue(v, 17 + 3 * 9, 0.2f), 1.0f);
    // Point 1 lies between 0 and 23: a gesture to 0.9 is held at 23 - 0.11 = 22.89, a gesture to 0
    // at 0 + 0.11, and 0.01 gives a plain 1.0 that lies inside both limits and passes unchanged.
    EXPECT_NEAR(Parameters::plain(20, view->knobValue(v, 20, 0.9f)), 22.89f, 0.006f);
    EXPECT_NEAR(Parameters::plain(20, view->knobValue(v, 20, 0.0f)), 0.11f, 0.006f);
    EXPECT_NEAR(Parameters::plain(20, view->knobValue(v, 20, 0.01f)), 1.0f, 0.006f);
    // Neighbours closer than 0.22 %: the value does not change.
    v[20] = Parameters::normalized(20, 0.05f);
    v[23] = Parameters::normalized(23, 0.1f);
    EXPECT_EQ(view->knobValue(v, 20, 0.5f), v[20]);
    // Other parameters snap to their step.
    EXPECT_NEAR(Parameters::plain(model::kDepth, view->knobValue(v, model::kDepth, 0.50123f)), 18.0f, 0.051f);
    // The notice joins its parts with " | "; an empty last argument leaves its part out, a filled
    // one is added at the end.
    EXPECT_EQ(vask::lattisrender::mismatchNotice("unknown", "LIVE", ""),
              "Read: unknown | Request: LIVE | SYNC edits unavailable");
    EXPECT_EQ(vask::lattisrender::mismatchNotice("audio inactive", "KICK Curve", "Desired bands"),
              "Read: audio inactive | Request: KICK Curve | SYNC edits unavailable | Desired bands");
}

TEST_F(ViewTest, SnapshotOfAFrame) {
    view = make();
    attach();
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> plain;
        int mode;
        bool curve;
        const char* strip3;
        std::vector<int> active;
        const char* status;
    } cases[] = {
        {"SYNC", {}, 0, true, "Curve", {0}, "Waiting for processed display data"},
        {"KICK Follow", {{model::kMode, 1}}, 1, false, "Curve", {1, 4}, "Waiting for processed display data"},
        {"KICK Curve", {{model::kMode, 1}, {model::kKickBehavior, 1}}, 1, true, "Curve", {1, 3},
         "Waiting for processed display data"},
        {"LIVE ISP", {{model::kLiveDucking, 1}, {model::kKeyDetector, 1}}, 2, false, "ISP", {2}, "Waiting for processed display data"},
        {"LIVE RMS bypassed", {{model::kLiveDucking, 1}, {model::kKeyDetector, 2}, {model::kLabBypass, 1}}, 2, false, "RMS",
         {2}, "Bypassed"},
    };
    for (const Case& c : cases) {
        auto v = Parameters::defaults();
        for (auto [index, plain] : c.plain) v[static_cast<std::size_t>(index)] = Parameters::normalized(index, plain);
        vask::lattisrender::Snapshot s;
        view->composeSnapshot(s, v);
        EXPECT_EQ(s.mode, c.mode) << c.what;
        EXPECT_EQ(s.curveVisible, c.curve) << c.what;
        EXPECT_EQ(s.rail[3].label, c.strip3) << c.what;
        // The rail has 15 items, and each must be active exactly when its index is listed for the
        // case.
        for (int i = 0; i < 15; ++i) {
            const bool active = std::find(c.active.begin(), c.active.end(), i) != c.active.end();
            EXPECT_EQ(s.rail[static_cast<std::size_t>(i)].active, active) << c.what << " item " << i;
        }
        EXPECT_EQ(s.displayStatus, c.status) << c.what;
        // A visible curve always has 969 points, running from x 6 to x 1114, with every y inside
        // the plot band from 138 to 616.
        EXPECT_EQ(s.curvePoints.size(), c.curve ? 969u : 0u) << c.what;
        if (c.curve) {
            EXPECT_FLOAT_EQ(s.curvePoints.front().x, 6.0f);
            EXPECT_FLOAT_EQ(s.curvePoints.back().x, 1114.0f);
            for (const auto& p : s.curvePoints) EXPECT_TRUE(p.y >= 138.0f && p.y <= 616.0f) << c.what;
        }
        // Rail item 5 is disabled and items 0, 1, 2 and 14 are enabled in every one of these
        // engines.
        EXPECT_FALSE(s.rail[5].enabled);
        EXPECT_TRUE(s.rail[0].enabled && s.rail[1].enabled && s.rail[2].enabled && s.rail[14].enabled);
        // The restored state's bands are known (state word 1 or 3): a bypass says so.
        EXPECT_EQ(s.rail[14].label, std::string(c.status) == "Bypassed" ? "Bypassed" : "No data") << c.what;
        // The band area is shown only in mode 0.
        EXPECT_EQ(s.bandArea, c.mode == 0);
        EXPECT_TRUE(s.globalCommandsEnabled);
        EXPECT_FALSE(s.customPalette);
        EXPECT_EQ(s.palette, vask::appearance::creamPalette);
    }
    // Rail texts of the controls.
    auto v = Parameters::defaults();
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, v);
    EXPECT_EQ(s.rail[6].label, "Single");
    EXPECT_EQ(s.rail[7].label, "Free");
    EXPECT_EQ(s.rail[8].label, "Segment");
    EXPECT_FALSE(s.rail[8].enabled);
    EXPECT_FALSE(s.rail[9].enabled);
    EXPECT_EQ(s.curveNodes.size(), 2u);  // hold and return
    v[model::kPatternEnabled] = 1.0f;
    vask::lattisrender::Snapshot p;
    view->composeSnapshot(p, v);
    // With the pattern on, item 6 shows the point count and item 8 the segment of the selected
    // point, here the second node, and becomes enabled.
    EXPECT_EQ(p.rail[6].label, "Points: 10");
    EXPECT_EQ(p.rail[8].label, "Smooth");  // point 2's segment
    EXPECT_TRUE(p.rail[8].enabled);
    EXPECT_EQ(p.curveNodes.size(), 10u);
    EXPECT_TRUE(p.curveNodes[1].selected);
    EXPECT_TRUE(p.patternCurve);
    v[model::kLiveDucking] = 1.0f;
    vask::lattisrender::Snapshot l;
    view->composeSnapshot(l, v);
    // With live ducking on, item 6 shows "2 s" instead of the point count.
    EXPECT_EQ(l.rail[6].label, "2 s");
    view->setHistoryFrozen(true);
    vask::lattisrender::Snapshot f;
    v[model::kLabBypass] = 1.0f;
    view->composeSnapshot(f, v);
    EXPECT_EQ(f.rail[6].label, "Frozen");
    // The frozen history wins both on the rail and in the status line, even though bypass is also
    // set.
    EXPECT_EQ(f.displayStatus, "Frozen display; processing unchanged") << "frozen wins over bypassed";
}

TEST_F(ViewTest, PresetLabelFollowsTheFactoryPresets) {
    view = make();
    auto v = Parameters::defaults();
    // factoryPresetValues fills v with the values of the fourth factory preset, and the label must
    // then be that preset's name.
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(3, v));
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, v);
    EXPECT_EQ(s.presetLabel, vask::lattisFactoryPresets[3].name);
    // Depth is moved by a single float step, the smallest change possible, and that alone turns
    // the label into "Modified", so the values are matched exactly.
    v[model::kDepth] = std::nextafter(v[model::kDepth], 0.0f);
    vask::lattisrender::Snapshot m;
    view->composeSnapshot(m, v);
    EXPECT_EQ(m.presetLabel, "Modified");
}

TEST_F(ViewTest, ReferenceCurveOfTheOtherSlot) {
    view = make();
    attach();
    setValue(model::kDepth, 12.0f);
    view->copySlot();  // the comparison store holds depth 12
    setValue(model::kDepth, 36.0f);
    // The settings are copied, showReference is set on the copy and the copy is handed back
    // through the session with the current revision; the view picks it up at the next refresh.
    auto settings = view->settings();
    vask::lattisrender::Snapshot none;
    view->composeSnapshot(none, values());
    EXPECT_TRUE(none.referenceCurve.empty());
    settings.showReference = 1;
    ASSERT_EQ(view->sessionAccess()->editorSettings(&settings, view->sessionRevision()), kResultOk);
    view->refresh();
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, values());
    ASSERT_EQ(s.referenceCurve.size(), 969u);
    // Full duck at the start: the reference is drawn at depth 12 of 36.
    EXPECT_NEAR(s.referenceCurve[10].y, 138 + 478 * (12.0f / 36.0f), 1.0f);
    // Without reference the plot spans 478 px from 138; at full depth 36 the curve reaches the
    // bottom, 616, while the reference at depth 12 sits at 138 + 478 / 3 ≈ 297.3.
    EXPECT_NEAR(s.curvePoints[10].y, 138 + 478 * 1.0f, 1.0f);
}

// ------------------------------------------------------------- live data

TEST_F(ViewTest, LiveDisplayDataFromTheProcessor) {
    view = make();
    attach();
    linked.start();
    // 40 blocks of 512 samples are processed so that the display data from the processor can reach
    // the view.
    for (int i = 0; i < 40; ++i) linked.block(512);
    view->refresh();
    // A single refresh fills the scope cache, the level readout and the freshness flag from the
    // processor's data.
    EXPECT_TRUE(view->scopeCached());
    EXPECT_TRUE(view->levelReadoutValid());
    EXPECT_TRUE(view->visualSourceFresh());
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, values());
    EXPECT_EQ(s.displayStatus, "Receiving display data");
    EXPECT_GT(s.scope.count, 0u);
    EXPECT_TRUE(s.syncWaveValid);
    // Without new blocks nothing changes and nothing is repainted.
    sys().paintPending();
    view->refresh();
    // After the pending paint has run, a refresh with no new block must leave no area to repaint.
    EXPECT_TRUE(win().invalidArea().empty());
    // One more processed block brings new display data, so the next refresh marks part of the
    // window for repainting.
    linked.block(512);
    view->refresh();
    EXPECT_FALSE(win().invalidArea().empty());
    linked.stop();
}

// -------------------------------------------------------------- the frame

TEST_F(ViewTest, TheFrameAtThreeWidths) {
    view = make();
    attach();
    linked.start();
    for (int i = 0; i < 40; ++i) linked.block(512);
    // The PNGs go to a folder in the build tree that is created if it is missing.
    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    const auto cream = vask::appearance::creamPalette;
    using vask::platform::testing::colourAt;
    using vask::platform::testing::near;
    // The frame is checked at the minimum, the default and the maximum width.
    for (const int width : {560, 1120, 1680}) {
        // heightForWidth gives the height that matches the width, so each size passes onSize.
        ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), kResultOk);
        view->refresh();
        sys().advance(40);
        const vask::platform::Image& frame = win().backBuffer();
        ASSERT_EQ(frame.width(), width);
        // The guard keeps the painted frame under a name of its own if a check in this pass fails.
        vask::platform::testing::KeepImageOnFailure keep(frame, "lattis-frame-" + std::to_string(width));
        vask::platform::savePng(frame.view(), (shots / ("frame-" + std::to_string(width) + ".png")).c_str());
        // The points below are given for the 1120 layout and scaled by k, so at 560 wide (k = 0.5)
        // the sample at (600, 8) is read at (300, 4).
        const float k = static_cast<float>(width) / 1120.0f;
        auto at = [&](float x, float y) {
            return colourAt(frame, static_cast<int>(x * k), static_cast<int>(y * k));
        };
        // Header: the preset box is dark in every theme; the strip's SYNC
        // button is selected (target colour); the plot above the curve is
        // the canvas colour; the rail is the surface colour.
        EXPECT_TRUE(near(at(600, 8), 0xFF1C2328, 8)) << width;
        EXPECT_TRUE(near(at(20, 80), cream.target, 8)) << width;
        EXPECT_TRUE(near(at(200, 250), cream.canvas, 12)) << width;
        EXPECT_TRUE(near(at(600, 770), cream.surface, 8)) << width;
        // The wordmark's letters are drawn in the text colour.
        const long wordmarkInk = [&] {
            long n = 0;
            for (int y = static_cast<int>(18 * k); y < static_cast<int>(52 * k); ++y)
                for (int x = static_cast<int>(100 * k); x < static_cast<int>(210 * k); ++x)
                    if (near(colourAt(frame, x, y), cream.text, 30)) ++n;
            return n;
        }();
        // The limit of 60 ink pixels in the wordmark box is scaled by the area factor k², so it is
        // 15 at 560 wide and 135 at 1680 wide.
        EXPECT_GT(wordmarkInk, static_cast<long>(60 * k * k)) << width;
    }
    // Processing is stopped before the fixture tears down the view and the linked instance.
    linked.stop();
}

}  // namespace
