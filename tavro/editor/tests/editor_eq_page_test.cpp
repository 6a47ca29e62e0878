// The EQ page model inside two headless editor windows, each over its own
// TAVRO instance (processor and controller connected through our host):
// bands copied in one editor and pasted in the other through the
// process-wide clipboard, the selection and the band inspector's controls in
// the window's control list, undo and redo, "Reset zoom" and "Add band".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/vst_strings.h"
#include "platform/clipboard.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_tools.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

std::uint32_t slotId(std::int32_t band, std::uint32_t slot) { return EqPageModel::bandId(band, slot); }

struct EqEditorWindow {
    tavro::vst3::testing::ConnectedInstance instance;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;

    void open(vp::HeadlessWindowSystem& system) {
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                            {1120, 680}, &instance.host(), u"0.5.0", ViewCallbacks{});
        ASSERT_TRUE(window);
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
    }
    void close() {
        if (window && window->alive()) window->destroy();
    }
    double value(std::uint32_t id) { return instance.host().parameterValue(id); }
    const Control* control(ControlKind kind, std::u16string_view label) {
        controls = editor->currentControls();
        const auto it = std::find_if(controls.begin(), controls.end(),
                                     [&](const Control& c) { return c.kind == kind && c.label == label; });
        return it == controls.end() ? nullptr : &*it;
    }
    std::vector<Control> controls;
};

TEST(TavroEditorEqPage, BandsCopiedInOneEditorArePastedInAnotherAndUndoneThere) {
    vp::clipboard::clear();
    vp::HeadlessWindowSystem system;
    EqEditorWindow a, b;
    ASSERT_TRUE(a.instance.instance && b.instance.instance);
    a.open(system);
    b.open(system);
    ASSERT_NE(a.editor, nullptr);
    ASSERT_NE(b.editor, nullptr);

    // A: two bands written as one edit; the inspector of the first shows in A's control list.
    const EqBandRecord records[] = {makeEqBandRecord(0, {300.0, 5.0, 2.0, kEqShapeBell}),
                                    makeEqBandRecord(1, {6000.0, -4.0, 0.7, kEqShapeHighShelf})};
    ASSERT_TRUE(a.editor->eqPage().applyEqBands(records));
    EXPECT_EQ(a.editor->selectedBand(), 0);
    EXPECT_EQ(a.editor->bandSelectionMask(), 3u);
    const Control* frequency = a.control(ControlKind::knob, u"Frequency");
    ASSERT_NE(frequency, nullptr);
    EXPECT_TRUE(frequency->inspector);
    EXPECT_EQ(frequency->parameterId, slotId(0, 3));
    EXPECT_TRUE(a.editor->eqPage().handleShortcut('C', true, false, false));

    // B: one band in use already; the paste takes bands 1 and 2, selects them and shows band 1's inspector.
    ASSERT_TRUE(b.editor->eqPage().addBandAt(80.0, 3.0));
    EXPECT_EQ(b.editor->selectedBand(), 0);
    EXPECT_TRUE(b.editor->eqPage().handleShortcut('V', true, false, false));
    EXPECT_EQ(b.editor->selectedBand(), 1);
    EXPECT_EQ(b.editor->bandSelectionMask(), (1u << 1) | (1u << 2));
    for (std::uint32_t s = 0; s < 23; ++s) {
        EXPECT_NEAR(b.value(slotId(1, s)), a.value(slotId(0, s)), 1e-12) << s;
        EXPECT_NEAR(b.value(slotId(2, s)), a.value(slotId(1, s)), 1e-12) << s;
    }
    frequency = b.control(ControlKind::knob, u"Frequency");
    ASSERT_NE(frequency, nullptr);
    EXPECT_EQ(frequency->parameterId, slotId(1, 3));

    // Ctrl+Z in B takes the paste away as a whole; A keeps its bands.
    EXPECT_TRUE(b.editor->eqPage().handleShortcut('Z', true, false, false));
    EXPECT_EQ(b.value(slotId(1, 0)), 0.0);
    EXPECT_EQ(b.value(slotId(2, 0)), 0.0);
    EXPECT_EQ(b.value(slotId(0, 0)), 1.0);
    EXPECT_EQ(b.editor->selectedBand(), -1);
    EXPECT_EQ(b.control(ControlKind::knob, u"Frequency"), nullptr);  // no band, no inspector
    EXPECT_EQ(a.value(slotId(1, 0)), 1.0);
    EXPECT_TRUE(b.editor->eqPage().handleShortcut('Y', true, false, false));
    EXPECT_EQ(b.value(slotId(2, 0)), 1.0);

    a.close();
    b.close();
}

TEST(TavroEditorEqPage, ResetZoomAndAddBandActOnTheEqPageModel) {
    vp::HeadlessWindowSystem system;
    EqEditorWindow e;
    ASSERT_TRUE(e.instance.instance);
    e.open(system);
    ASSERT_NE(e.editor, nullptr);

    // Zoomed: "Reset zoom" appears and resets the view; "Add band" adds at the view's centre.
    e.editor->eqPage().setFrequencyView(0.5, 0.25);
    const Control* reset = e.control(ControlKind::resetZoom, u"Reset zoom");
    ASSERT_NE(reset, nullptr);
    const Control* add = e.control(ControlKind::addBand, u"Add band");
    ASSERT_NE(add, nullptr);
    e.editor->activateControl(*add, false);
    const double centre = 20.0 * std::pow(1000.0, 0.5 + 0.125);
    EXPECT_NEAR(params::toPlain(slotId(0, 3), e.value(slotId(0, 3))), centre, centre * 1e-9);
    EXPECT_EQ(e.editor->selectedBand(), 0);
    EXPECT_TRUE(e.editor->eqPageState().inspectorShown);
    reset = e.control(ControlKind::resetZoom, u"Reset zoom");
    ASSERT_NE(reset, nullptr);
    e.editor->activateControl(*reset, false);
    EXPECT_EQ(e.editor->eqPageState().viewSpan, 1.0);
    EXPECT_EQ(e.control(ControlKind::resetZoom, u"Reset zoom"), nullptr);
    e.close();
}

// Window point of a page point.
vp::PointF windowOf(vp::PointF q) {
    return {1 + (q.x - 1) * layout::pageScaleX, 62 + (q.y - 96) * layout::pageScaleY};
}

struct EqPointer : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(e.instance.instance);
        e.open(system);
        ASSERT_NE(e.editor, nullptr);
    }
    void TearDown() override { e.close(); }
    void press(vp::PointF q, vp::Modifiers mods = {}) { e.editor->onMouseDown(windowOf(q), mods); }
    void move(vp::PointF q, vp::Modifiers mods = {}) { e.editor->onMouseMove(windowOf(q), mods); }
    void release(vp::PointF q) { e.editor->onMouseUp(windowOf(q)); }
    void drag(vp::PointF from, vp::PointF to, vp::Modifiers mods = {}) {
        press(from, mods);
        move({(from.x + to.x) / 2, (from.y + to.y) / 2}, mods);
        move(to, mods);
        release(to);
    }
    // Bands written as one edit (selects them all, the first primary).
    void put(std::initializer_list<EqBandRecord> records) {
        ASSERT_TRUE(e.editor->eqPage().applyEqBands(std::vector<EqBandRecord>(records)));
    }
    double value(std::int32_t band, std::uint32_t slot) { return e.value(slotId(band, slot)); }
    vp::PointF handle(std::int32_t band) { return e.editor->eqPage().bandHandlePosition(band); }

    vp::HeadlessWindowSystem system;
    EqEditorWindow e;
};

TEST_F(EqPointer, ABandHandleDragMovesFrequencyAndGainByTheGraphsScale) {
    put({makeEqBandRecord(0, {1000.0, 0.0, 1.0, kEqShapeBell})});
    e.editor->eqPage().setBandSelection(0, -1);
    const double f0 = value(0, 3), g0 = value(0, 4);
    const vp::PointF h = handle(0);
    // 111.8 units right at full range is a tenth of the axis; 175 units up at +-12 dB is +12 dB.
    drag(h, {h.x + 111.8f, h.y - 175.0f});
    EXPECT_NEAR(value(0, 3), f0 + 0.1, 1e-5);
    EXPECT_NEAR(value(0, 4), g0 + 0.25, 1e-5);
    EXPECT_EQ(e.instance.calls(vask::hosting::ComponentHandler::Kind::BeginEdit, slotId(0, 3)), 1u);
    EXPECT_EQ(e.editor->parameterDrag().count, 0u);  // the gesture ended with the release

    // A press and release on the handle without moving shows the inspector and writes nothing.
    e.editor->eqPage().clearHover();
    EXPECT_FALSE(e.editor->eqPageState().inspectorShown);
    const double f1 = value(0, 3);
    press(handle(0));
    move({handle(0).x + 1.5f, handle(0).y});  // inside the dead zone
    release(handle(0));
    EXPECT_EQ(value(0, 3), f1);
    EXPECT_TRUE(e.editor->eqPageState().inspectorShown);
}

TEST_F(EqPointer, SelectedBandsMoveTogetherAndStopAtTheAxisEnd) {
    put({makeEqBandRecord(0, {200.0, 0.0, 1.0, kEqShapeBell}), makeEqBandRecord(1, {2000.0, 3.0, 1.0, kEqShapeBell}),
         makeEqBandRecord(2, {10000.0, 0.0, 1.0, kEqShapeLowCut})});
    ASSERT_EQ(e.editor->bandSelectionMask(), 7u);
    const double f0 = value(0, 3), f1 = value(1, 3), f2 = value(2, 3), g2 = value(2, 4);
    // Far right: the group stops when band 2 reaches 20 kHz; the cut's gain is not dragged.
    const vp::PointF h = handle(1);
    drag(h, {h.x + 900.0f, h.y - 20.0f});
    EXPECT_NEAR(value(2, 3), 1.0, 1e-12);
    EXPECT_NEAR(value(0, 3) - f0, 1.0 - f2, 1e-12);
    EXPECT_NEAR(value(1, 3) - f1, 1.0 - f2, 1e-12);
    EXPECT_EQ(value(2, 4), g2);
}

TEST_F(EqPointer, AWidthHandleDragSetsTheQOfTheSelection) {
    put({makeEqBandRecord(0, {1000.0, 0.0, 2.0, kEqShapeBell}), makeEqBandRecord(1, {4000.0, 0.0, 2.0, kEqShapeBell})});
    e.editor->eqPage().setBandSelection(1u, -1);  // band 0 alone
    const EqWidthHandles w = e.editor->eqPage().bandWidthHandles();
    ASSERT_TRUE(w.valid);
    const double q0 = value(0, 5), q1 = value(1, 5);
    drag(w.right, {w.right.x + 40.0f, w.right.y});
    const double want = widthDragValue(q0, slotId(0, 5), 40.0, +1.0, 1.0);
    EXPECT_NEAR(value(0, 5), want, 1e-6);
    EXPECT_LT(value(0, 5), q0);  // wider: a lower Q
    EXPECT_EQ(value(1, 5), q1);  // not selected
    // The left handle dragged left widens the same way.
    e.editor->eqPage().setBandSelection(1u, -1);
    const EqWidthHandles w2 = e.editor->eqPage().bandWidthHandles();
    const double q2 = value(0, 5);
    drag(w2.left, {w2.left.x - 40.0f, w2.left.y});
    EXPECT_NEAR(value(0, 5), widthDragValue(q2, slotId(0, 5), -40.0, -1.0, 1.0), 1e-6);
}

TEST_F(EqPointer, MarqueeAndCtrlClickSetTheSelection) {
    put({makeEqBandRecord(0, {100.0, 0.0, 1.0, kEqShapeBell}), makeEqBandRecord(1, {1000.0, 6.0, 1.0, kEqShapeBell}),
         makeEqBandRecord(2, {5000.0, -6.0, 1.0, kEqShapeBell})});
    e.editor->eqPage().setBandSelection(1u, -1);
    const vp::PointF h1 = handle(1), h2 = handle(2);
    drag({h1.x - 30, h1.y - 30}, {h2.x + 30, h2.y + 30});
    EXPECT_EQ(e.editor->bandSelectionMask(), 6u);
    EXPECT_FALSE(e.editor->marqueeActive());
    // Ctrl+click adds band 0 and makes it primary; Ctrl+click again takes it out.
    vp::Modifiers ctrl;
    ctrl.control = true;
    press(handle(0), ctrl);
    release(handle(0));
    EXPECT_EQ(e.editor->bandSelectionMask(), 7u);
    EXPECT_EQ(e.editor->selectedBand(), 0);
    press(handle(0), ctrl);
    release(handle(0));
    EXPECT_EQ(e.editor->bandSelectionMask(), 6u);
    // Shift keeps the saved selection and adds.
    vp::Modifiers shift;
    shift.shift = true;
    drag({handle(0).x - 20, handle(0).y - 20}, {handle(0).x + 20, handle(0).y + 20}, shift);
    EXPECT_EQ(e.editor->bandSelectionMask(), 7u);
    // A marquee of less than 3 units changes nothing; Esc restores the selection of the press.
    press({600, 450});
    move({601, 451});
    EXPECT_EQ(e.editor->bandSelectionMask(), 7u);
    move({100, 130});
    EXPECT_TRUE(e.editor->eqEscape());
    EXPECT_EQ(e.editor->bandSelectionMask(), 7u);
}

TEST_F(EqPointer, TheAxisStripPansAZoomedViewAndTheToolsPlaceBands) {
    e.editor->eqPage().setFrequencyView(0.3, 0.4);
    drag({500, 485}, {400, 485});
    EXPECT_NEAR(e.editor->eqPageState().viewStart, 0.3 + 0.4 * 100 / 1118.0, 1e-4);
    EXPECT_EQ(e.editor->viewPanMarker(), 0);
    e.editor->eqPage().setFrequencyView(0.0, 1.0);

    // Smart placement: a drag on empty graph places a band where it ends.
    ASSERT_TRUE(e.editor->eqPage().handleShortcut('G', false, false, false));
    auto eq = e.editor->eqPage();
    const vp::PointF at{static_cast<float>(eq.xForFrequency(2000.0)), static_cast<float>(eq.yForGain(6.0))};
    const EqBandSpec spec = eq.smartBandAt({at.x + 5, at.y});
    drag(at, {at.x + 5, at.y});
    EXPECT_NEAR(value(0, 3), params::toNormalized(slotId(0, 3), spec.frequency), 1e-12);
    EXPECT_NEAR(value(0, 4), params::toNormalized(slotId(0, 4), spec.gain), 1e-12);
    EXPECT_EQ(e.editor->selectedBand(), 0);
    // Hovering shows the placement preview.
    move({at.x, at.y + 60});
    EXPECT_TRUE(e.editor->eqPageState().toolPointSet);
}

TEST_F(EqPointer, TheWheelStepsTheQOfTheBandsUnderThePointerOrZooms) {
    put({makeEqBandRecord(0, {500.0, 3.0, 1.0, kEqShapeBell}), makeEqBandRecord(1, {3000.0, -3.0, 1.0, kEqShapeBell})});
    ASSERT_EQ(e.editor->bandSelectionMask(), 3u);
    e.editor->eqPage().clearHover();
    const double q0 = value(0, 5), q1 = value(1, 5);
    const std::size_t groups = e.instance.calls(vask::hosting::ComponentHandler::Kind::StartGroupEdit);
    // Half a notch does nothing yet; the second half makes one: both selected bands, one group.
    EXPECT_EQ(e.editor->eqWheel(windowOf(handle(1)), 60, false, false), std::optional<bool>(true));
    EXPECT_EQ(value(1, 5), q1);
    EXPECT_EQ(e.editor->eqWheel(windowOf(handle(1)), 60, false, false), std::optional<bool>(true));
    EXPECT_NEAR(value(0, 5), q0 + 1.0 / 24, 1e-12);
    EXPECT_NEAR(value(1, 5), q1 + 1.0 / 24, 1e-12);
    EXPECT_EQ(e.editor->selectedBand(), 1);  // the band under the pointer became primary
    EXPECT_EQ(e.instance.calls(vask::hosting::ComponentHandler::Kind::StartGroupEdit), groups + 1);
    // Shift: a quarter of the step, downwards.
    EXPECT_TRUE(*e.editor->eqWheel(windowOf(handle(0)), -120, true, false));
    EXPECT_NEAR(value(0, 5), q0 + 1.0 / 24 - 1.0 / 96, 1e-12);

    // Over empty graph the wheel zooms about the pointer: one notch up is 0.72 of the span.
    EXPECT_TRUE(*e.editor->eqWheel(windowOf({560, 440}), 120, false, false));
    EXPECT_NEAR(e.editor->eqPageState().viewSpan, 0.72, 1e-12);
    // Over the bottom bar (no knob there) the wheel is not the EQ page's.
    EXPECT_FALSE(e.editor->eqWheel({300, 660}, 120, false, false).has_value());
    // A marquee swallows it.
    press({700, 440});
    move({760, 460});
    EXPECT_TRUE(*e.editor->eqWheel(windowOf({560, 440}), 120, false, false));
    EXPECT_NEAR(e.editor->eqPageState().viewSpan, 0.72, 1e-12);
    release({760, 460});
}

TEST_F(EqPointer, ADoubleClickAddsABandAtThePointOrResetsTheZoom) {
    auto eq = e.editor->eqPage();
    const vp::PointF at{static_cast<float>(eq.xForFrequency(700.0)), static_cast<float>(eq.yForGain(-4.5))};
    EXPECT_TRUE(e.editor->eqDoubleClickWithoutControl(windowOf(at)));
    EXPECT_NEAR(params::toPlain(slotId(0, 3), value(0, 3)), 700.0, 0.01);
    EXPECT_NEAR(params::toPlain(slotId(0, 4), value(0, 4)), -4.5, 1e-3);
    EXPECT_EQ(e.editor->selectedBand(), 0);
    // On the band's handle: nothing more. With the sketch tool: nothing.
    EXPECT_TRUE(e.editor->eqDoubleClickWithoutControl(windowOf(handle(0))));
    ASSERT_TRUE(e.editor->eqPage().handleShortcut('K', false, false, false));
    EXPECT_TRUE(e.editor->eqDoubleClickWithoutControl(windowOf({900, 200})));
    EXPECT_EQ(value(1, 0), 0.0);
    // With smart placement the rule picks the shape: a high shelf at 8 kHz, +5 dB.
    ASSERT_TRUE(e.editor->eqPage().handleShortcut('G', false, false, false));
    const vp::PointF hs{static_cast<float>(eq.xForFrequency(8000.0)), static_cast<float>(eq.yForGain(5.0))};
    EXPECT_TRUE(e.editor->eqDoubleClickWithoutControl(windowOf(hs)));
    EXPECT_EQ(params::toPlain(slotId(1, 1), value(1, 1)), kEqShapeHighShelf);
    // The axis strip resets the zoom.
    e.editor->eqPage().setFrequencyView(0.2, 0.3);
    EXPECT_TRUE(e.editor->eqDoubleClickBeforeControls(windowOf({600, 485})));
    EXPECT_EQ(e.editor->eqPageState().viewSpan, 1.0);
    EXPECT_FALSE(e.editor->eqDoubleClickBeforeControls(windowOf({600, 300})));
}

// ---- the window's own events: presses, moves and releases through the window system ----

// The same editor driven as a user does, through the headless window system:
// the capture, focus and leave events come as they would from a display.
struct EqWindowInput : EqPointer {
    vp::Window& win() { return *e.window; }
    void down(vp::PointF q, vp::MouseButton button = vp::MouseButton::Left) {
        system.advance(600);  // never the second press of a double-click
        const vp::PointF w = windowOf(q);
        system.pointerDown(win(), w.x, w.y, button);
    }
    void moveTo(vp::PointF q) {
        const vp::PointF w = windowOf(q);
        system.pointerMove(win(), w.x, w.y);
    }
    void up(vp::PointF q, vp::MouseButton button = vp::MouseButton::Left) {
        const vp::PointF w = windowOf(q);
        system.pointerUp(win(), w.x, w.y, button);
    }
    // The page-space centre of the inspector's first control that `match` takes.
    std::optional<vp::PointF> inspectorControl(const std::function<bool(const Control&)>& match) {
        system.advance(40);  // a tick and a paint: the inspector's controls where it is drawn now
        for (const Control& c : e.editor->currentControls())
            if (c.inspector && match(c)) {
                const RectF r = controlDisplayRect(c, false);  // window space
                return vp::PointF{1 + (r.x + r.width / 2 - 1) / layout::pageScaleX,
                                  96 + (r.y + r.height / 2 - 62) / layout::pageScaleY};
            }
        return std::nullopt;
    }
    void save(const std::string& name) {
        e.window->invalidate();
        e.window->update();
        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(vp::savePng(e.window->backBuffer().view(), (folder / (name + ".png")).string()));
    }
};

// A control of the band inspector holds the inspector in place while it is
// used; once the click or the drag is over the inspector follows its band
// again, and after "··· Dynamics" it has the height of the dynamics rows (it
// used to keep the collapsed rectangle, the rows drawn over the graph).
TEST_F(EqWindowInput, TheInspectorIsReleasedWhenItsControlIsReleased) {
    put({makeEqBandRecord(0, {1000.0, 4.0, 1.0, kEqShapeBell})});
    down(handle(0));
    up(handle(0));  // a click on the handle shows the inspector
    ASSERT_TRUE(e.editor->eqPageState().inspectorShown);
    const float collapsed = e.editor->eqPage().placeBandInspector().height;
    ASSERT_GT(collapsed, 0.0f);
    struct Case {
        const char* name;
        std::function<bool(const Control&)> control;
        float dx;  // the pointer's travel before the release
        bool expanded;
    };
    const Case cases[] = {
        {"a click on the Dynamics toggle",
         [](const Control& c) { return c.kind == ControlKind::toggleBandDynamics && c.label == u"Dynamics"; }, 0, true},
        {"a drag of the Gain knob", [](const Control& c) { return c.kind == ControlKind::knob && c.parameterId == slotId(0, 4); },
         30, true},
        {"a click that collapses the dynamics again",
         [](const Control& c) { return c.kind == ControlKind::toggleBandDynamics && c.label == u"Dynamics"; }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<vp::PointF> at = inspectorControl(c.control);
        ASSERT_TRUE(at);
        down(*at);
        EXPECT_TRUE(e.editor->eqPageState().inspectorFrozen);  // held while pressed
        moveTo({at->x + c.dx, at->y});
        up({at->x + c.dx, at->y});
        EXPECT_FALSE(e.editor->eqPageState().inspectorFrozen);
        EXPECT_EQ(e.editor->inspectorDynamicsShown(), c.expanded);
        const float height = e.editor->eqPage().placeBandInspector().height;
        if (c.expanded) {
            EXPECT_GE(height, collapsed + 88.0f);  // the dynamics rows: at least 154 against 66
        } else {
            EXPECT_EQ(height, collapsed);
        }
        if (std::string(c.name) == "a click on the Dynamics toggle") save("tavro-editor-eq-inspector-dynamics");
    }
}

// The middle button pans a zoomed graph while it is held; at full range it
// does nothing.
TEST_F(EqWindowInput, TheMiddleButtonPansAZoomedGraph) {
    down({600, 300}, vp::MouseButton::Middle);
    moveTo({500, 300});
    up({500, 300}, vp::MouseButton::Middle);
    EXPECT_EQ(e.editor->eqPageState().viewStart, 0.0);
    EXPECT_EQ(e.editor->eqPageState().viewSpan, 1.0);

    e.editor->eqPage().setFrequencyView(0.3, 0.4);
    down({600, 300}, vp::MouseButton::Middle);
    EXPECT_EQ(e.editor->viewPanMarker(), 519);
    EXPECT_TRUE(win().hasCapture());
    moveTo({500, 300});
    EXPECT_NEAR(e.editor->eqPageState().viewStart, 0.3 + 0.4 * 100 / 1118.0, 1e-4);
    up({500, 300});  // the left button does not end it
    EXPECT_EQ(e.editor->viewPanMarker(), 519);
    up({500, 300}, vp::MouseButton::Middle);
    EXPECT_EQ(e.editor->viewPanMarker(), 0);
    EXPECT_FALSE(win().hasCapture());
    EXPECT_NEAR(e.editor->eqPageState().viewStart, 0.3 + 0.4 * 100 / 1118.0, 1e-4);
    EXPECT_EQ(e.editor->eqPageState().viewSpan, 0.4);
    save("tavro-editor-eq-middle-pan");
}

// The smart-placement preview follows the pointer over the graph and goes
// when the pointer leaves the editor.
TEST_F(EqWindowInput, ThePlacementPreviewGoesWhenThePointerLeaves) {
    ASSERT_TRUE(e.editor->eqPage().handleShortcut('G', false, false, false));
    moveTo({600, 300});
    ASSERT_TRUE(e.editor->eqPageState().toolPointSet);
    save("tavro-editor-eq-preview-shown");
    system.pointerLeave(win());
    EXPECT_FALSE(e.editor->eqPageState().toolPointSet);
    EXPECT_EQ(e.editor->eqPageState().hoveredNote, -1);
    save("tavro-editor-eq-preview-after-leave");
}

// A marquee or an EQ tool drag ends when the focus or the capture goes, or
// the host cancels the interaction: nothing is placed, and the keys reach
// the editor again (an open marquee swallowed every key but Esc).
TEST_F(EqWindowInput, AMarqueeOrToolDragEndsWhenItsInputIsTakenAway) {
    put({makeEqBandRecord(0, {200.0, 3.0, 1.0, kEqShapeBell}), makeEqBandRecord(1, {5000.0, -3.0, 1.0, kEqShapeBell})});
    struct Interruption {
        const char* name;
        std::function<void()> run;
    };
    const Interruption interruptions[] = {
        {"focus loss", [&] { system.focusOut(win()); }},
        {"capture taken", [&] { system.stealCapture(); }},
        {"host cancel", [&] { editorWindowServices()->sendCancelInteraction(win()); }},
    };
    for (const bool tool : {false, true}) {
        for (const Interruption& interruption : interruptions) {
            SCOPED_TRACE(std::string(tool ? "tool drag, " : "marquee, ") + interruption.name);
            if (tool != (e.editor->eqPageState().eqToolMode == kEqToolSmartPlacement)) {
                ASSERT_TRUE(e.editor->eqPage().handleShortcut('G', false, false, false));
            }
            down({600, 440});
            moveTo({700, 300});
            ASSERT_TRUE(tool ? e.editor->eqPageState().toolDragActive : e.editor->marqueeActive());
            interruption.run();
            EXPECT_FALSE(e.editor->marqueeActive());
            EXPECT_FALSE(e.editor->eqPageState().toolDragActive);
            EXPECT_FALSE(win().hasCapture());
            up({700, 300});  // the release that follows adds nothing
            EXPECT_EQ(value(2, 0), 0.0);
            // F1 (the hints) reaches the EQ page again.
            const bool hints = e.editor->eqPageState().hintsShown;
            system.keyDown(win(), vp::Key::F1);
            EXPECT_NE(e.editor->eqPageState().hintsShown, hints);
        }
    }
}

// Loading an EQ preset selects the bands it turns on: the selected band
// stays when it is one of them, else the lowest of them becomes primary.
TEST_F(EqWindowInput, LoadingAnEqPresetSelectsItsActiveBands) {
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-presets-test");
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "three-bands.tavro-eq").string();
    std::filesystem::remove(path);
    system.pickerResponder = [path](const vp::PickRequest&) { return vp::PickResult{vp::PickStatus::Ok, path, 0}; };
    put({makeEqBandRecord(0, {100.0, 2.0, 1.0, kEqShapeBell}), makeEqBandRecord(1, {1000.0, -2.0, 1.0, kEqShapeBell}),
         makeEqBandRecord(2, {8000.0, 3.0, 1.0, kEqShapeHighShelf})});
    e.editor->runPresetCommand(true, false);
    ASSERT_TRUE(std::filesystem::exists(path)) << vask::core::toUtf8(e.editor->statusLine().text);

    // Band 6 alone, selected; bands 1-3 off.
    for (std::int32_t b = 0; b < 3; ++b) e.editor->setParameter(slotId(b, 0), 0.0);
    put({makeEqBandRecord(5, {3000.0, 4.0, 1.0, kEqShapeBell})});
    e.editor->eqPage().setBandSelection(1u << 5, 5);
    ASSERT_EQ(e.editor->bandSelectionMask(), 1u << 5);
    ASSERT_EQ(e.editor->selectedBand(), 5);

    e.editor->runPresetCommand(false, false);
    EXPECT_EQ(vask::core::toUtf8(e.editor->statusLine().text), "EQ preset loaded");
    EXPECT_EQ(value(5, 0), 0.0);
    EXPECT_EQ(e.editor->bandSelectionMask(), 0x7u);
    EXPECT_EQ(e.editor->selectedBand(), 0);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavro::ui
