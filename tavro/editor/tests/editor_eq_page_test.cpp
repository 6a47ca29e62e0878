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

}  // namespace
}  // namespace tavro::ui
