// Keys and wheel headless: Esc reverts a knob drag, steps back from the
// add-module popup, closes a shown band inspector and leaves fullscreen; Tab, Enter and the arrows act on
// the focused control; the wheel steps the knob under the pointer with
// partial notches carried over and scrolls the rack strip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;

struct FullscreenView {
    bool fullscreen = false;
    int toggles = 0;
    ViewCallbacks callbacks() {
        ViewCallbacks cb;
        cb.view = this;
        cb.toggleFullscreen = [](void* v) {
            auto* self = static_cast<FullscreenView*>(v);
            ++self->toggles;
            self->fullscreen = !self->fullscreen;
            return true;
        };
        cb.isFullscreen = [](void* v) { return static_cast<FullscreenView*>(v)->fullscreen; };
        return cb;
    }
};

class TavroEditorKeys : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openEditor({1120, 680}, view.callbacks()));
        editor->showStage(PageKind::Gate, false);
    }
    std::int32_t indexOf(std::uint32_t id, ControlKind kind) {
        const auto controls = editor->currentControls();
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].parameterId == id && controls[i].kind == kind) return static_cast<std::int32_t>(i);
        return -1;
    }
    void focus(std::uint32_t id, ControlKind kind) {
        const std::int32_t target = indexOf(id, kind);
        ASSERT_GE(target, 0);
        for (int i = 0; i < 200 && editor->focusedControl() != target; ++i) system.keyDown(*window, vp::Key::Tab);
        ASSERT_EQ(editor->focusedControl(), target);
    }

    FullscreenView view;
};

TEST_F(TavroEditorKeys, EscRevertsAKnobDragAndOtherKeysWaitForTheRelease) {
    host.values[818] = 0.5;
    const vp::PointF p = knobCentre(818);
    system.pointerDown(*window, p.x, p.y);
    system.pointerMove(*window, p.x + 48, p.y);
    EXPECT_NEAR(host.values[818], 0.75, 1e-9);
    host.log.clear();
    system.keyDown(*window, vp::Key::Up);  // ignored during the drag
    EXPECT_EQ(host.log, Log{});
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(host.log, (Log{"perform 818 0.5", "end 818"}));
    EXPECT_FALSE(window->hasCapture());
    host.log.clear();
    system.pointerUp(*window, p.x + 48, p.y);  // the release after Esc does nothing more
    EXPECT_EQ(host.log, Log{});
}

TEST_F(TavroEditorKeys, EscStepsBackThroughOverlaysThenLeavesFullscreen) {
    editor->setOverlayMode(OverlayMode::AddModule);
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(editor->overlay(), OverlayMode::Rack);
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(editor->overlay(), OverlayMode::None);
    view.fullscreen = true;
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_FALSE(view.fullscreen);
    system.keyDown(*window, vp::Key::Escape);  // not fullscreen: nothing to leave
    EXPECT_EQ(view.toggles, 1);
}

// In fullscreen, Esc first closes a band inspector that is shown; the next
// Esc leaves fullscreen.
TEST_F(TavroEditorKeys, EscInFullscreenClosesAShownBandInspectorFirst) {
    editor->showStage(PageKind::Eq, false);
    host.values[EqPageModel::bandId(0, 0)] = 1.0;  // band 1 on, at its default frequency
    editor->eqPage().selectBand(0, true, false);     // selected with its inspector shown
    ASSERT_FALSE(editor->eqPage().placeBandInspector().empty());
    view.fullscreen = true;
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_TRUE(editor->eqPage().placeBandInspector().empty());
    EXPECT_TRUE(view.fullscreen);
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_FALSE(view.fullscreen);
    EXPECT_EQ(view.toggles, 1);
}

TEST_F(TavroEditorKeys, FocusedControlsTakeEnterArrowsHomeAndEnd) {
    focus(817, ControlKind::choiceButton);  // the "Gate" mode button
    EXPECT_TRUE(editor->focusCueShown());
    host.setPlain(817, 1);
    host.log.clear();
    system.keyDown(*window, vp::Key::Return);
    EXPECT_EQ(host.log, (Log{"begin 817", "perform 817 0", "end 817"}));

    focus(818, ControlKind::knob);
    host.values[818] = 0.5;
    system.keyDown(*window, vp::Key::Up);
    EXPECT_NEAR(host.values[818], 0.51, 1e-12);
    vp::Modifiers shift;
    shift.shift = true;
    system.keyDown(*window, vp::Key::Left, 0, shift);
    EXPECT_NEAR(host.values[818], 0.5075, 1e-12);
    system.keyDown(*window, vp::Key::End);
    EXPECT_EQ(host.values[818], 1.0);

    focus(824, ControlKind::knob);  // Gate Hysteresis runs the other way
    system.keyDown(*window, vp::Key::Home);
    EXPECT_EQ(host.values[824], 1.0);
    system.keyDown(*window, vp::Key::End);
    EXPECT_EQ(host.values[824], 0.0);

    // Enter on a knob opens its value entry.
    system.keyDown(*window, vp::Key::Return);
    EXPECT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(editor->valueEntryParameter(), 824u);
}

TEST_F(TavroEditorKeys, WheelStepsTheKnobUnderThePointerCarryingPartialNotches) {
    host.values[818] = 0.5;
    const vp::PointF p = knobCentre(818);
    EXPECT_TRUE(system.wheel(*window, p.x, p.y, 40));
    EXPECT_TRUE(system.wheel(*window, p.x, p.y, 40));
    EXPECT_EQ(host.values[818], 0.5);
    EXPECT_TRUE(system.wheel(*window, p.x, p.y, 40));  // three 40s make a notch
    EXPECT_NEAR(host.values[818], 0.51, 1e-12);
    EXPECT_TRUE(system.wheel(*window, p.x, p.y, -240));
    EXPECT_NEAR(host.values[818], 0.49, 1e-12);
    vp::Modifiers shift;
    shift.shift = true;
    EXPECT_TRUE(system.wheel(*window, p.x, p.y, 120, shift));
    EXPECT_NEAR(host.values[818], 0.4925, 1e-12);
    // Over nothing that takes it, the host gets the wheel.
    EXPECT_FALSE(system.wheel(*window, 600, 300, 120));
    EXPECT_FALSE(editorWindowServices()->sendWheelToEditor(*window, 120));
}

TEST_F(TavroEditorKeys, WheelOverTheRackStripScrollsIt) {
    host.rackConnected = true;
    for (std::int32_t i = 1; i <= 14; ++i) host.rack.push_back({i, 816, 1, 0, 0});
    editor->setOverlayMode(OverlayMode::Rack);
    const float y = layout::rackStrip.y + 40;
    EXPECT_TRUE(system.wheel(*window, 500, y, -240));  // wheel down scrolls right
    EXPECT_EQ(editor->state().rackScrollOffset, 2);
    EXPECT_TRUE(system.wheel(*window, 500, y, 60));
    EXPECT_TRUE(system.wheel(*window, 500, y, 60));
    EXPECT_EQ(editor->state().rackScrollOffset, 1);
    EXPECT_TRUE(system.wheel(*window, 500, 200, 120));  // elsewhere under the rack: swallowed
    EXPECT_EQ(editor->state().rackScrollOffset, 1);
}

}  // namespace
}  // namespace tavro::ui
