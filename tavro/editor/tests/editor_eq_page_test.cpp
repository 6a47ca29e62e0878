// The EQ page model inside two headless editor windows, each over its own
// TAVRO instance (processor and controller connected through our host):
// bands copied in one editor and pasted in the other through the
// process-wide clipboard, the selection and the band inspector's controls in
// the window's control list, undo and redo, "Reset zoom" and "Add band".
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clipboard.h"
#include "platform/headless_window_system.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_tools.h"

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

}  // namespace
}  // namespace tavro::ui
