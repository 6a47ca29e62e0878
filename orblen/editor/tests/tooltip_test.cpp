// The tooltip window exists only while the mouse is over the editor: the
// framework's tooltip window asks the X server where the pointer is about
// 8 times a second for as long as it exists (and the desktop 10 times more
// while it is a global mouse listener), so an editor left alone with the
// mouse elsewhere must not keep one, and no global listener is kept.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

// Whether the desktop's global-mouse timer runs (it asks the X server
// where the pointer is 10 times a second while the desktop has any global
// mouse listener). Timer is a private base of juce::Desktop; a C-style
// cast is the one conversion that reaches it.
bool desktopPollsTheMouse() {
    auto& timer = (juce::Timer&)juce::Desktop::getInstance();
    return timer.isTimerRunning();
}

TEST(EditorTooltips, ExistOnlyWhileTheMouseIsOverTheEditor) {
    EditorRig rig;
    auto probe = rig.probe();
    // Opened with the mouse elsewhere: no tooltip window, and ticks make none.
    EXPECT_EQ(probe.tooltipWindows(), 0);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 0);
    EXPECT_FALSE(desktopPollsTheMouse());

    // The mouse enters a control (or the editor itself), moves on: one window.
    for (juce::Component* c : {static_cast<juce::Component*>(&probe.presetBox()), static_cast<juce::Component*>(&rig.orblen()),
                               static_cast<juce::Component*>(&probe.curve())}) {
        SCOPED_TRACE(c->getComponentID().toStdString());
        probe.pointerEnters(*c);
        probe.pointerMoves(probe.rateSlider());
        EXPECT_EQ(probe.tooltipWindows(), 1);
        // The window is no global mouse listener (the editor passes it its
        // events), so the desktop does not poll the pointer for it.
        EXPECT_FALSE(desktopPollsTheMouse());
        // The framework has no component of the editor under the mouse (it
        // left): the next tick drops the window.
        probe.tick();
        EXPECT_EQ(probe.tooltipWindows(), 0);
    }

    // A move alone (the pointer was already inside when the window opened).
    probe.pointerMoves(probe.statusLabel());
    EXPECT_EQ(probe.tooltipWindows(), 1);
}

// With the mouse resting over the editor the window goes once it has had
// time to show the tip under the pointer (it asked the X server where the
// pointer is 8 times a second for as long as the editor stayed open); a tip
// on show keeps it, and any mouse event brings it back.
TEST(EditorTooltips, GoOnceTheMouseRestsOverTheEditorWithNoTipShowing) {
    EditorRig rig;
    auto probe = rig.probe();
    probe.mouseStaysOverEditor();
    const double rest = OrblenEditorProbe::tooltipRestMs();
    // The rest is longer than the tip delay and two of the window's polls.
    EXPECT_GE(rest, 650.0 + 2 * 123.0);

    probe.pointerMoves(probe.rateSlider());
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 1);
    probe.pointerRestedFor(rest - 200.0);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 1) << "dropped before the tip could show";
    probe.pointerRestedFor(rest);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 0) << "the window polls on under a resting mouse";

    // A click with no move (the tip may show again after it) and a move
    // each bring the window back.
    probe.pointerPresses(probe.statusLabel());
    EXPECT_EQ(probe.tooltipWindows(), 1);
    probe.pointerRestedFor(rest);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 0);
    probe.pointerMoves(probe.statusLabel());
    ASSERT_EQ(probe.tooltipWindows(), 1);

    // A tip on show stays however long the mouse rests; once hidden, the
    // window goes at the next tick.
    probe.tooltipWindow()->displayTip(probe.statusLabel().getScreenPosition(), "tip");
    ASSERT_TRUE(probe.tooltipWindow()->isVisible());
    probe.pointerRestedFor(10 * rest);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 1);
    probe.tooltipWindow()->hideTip();
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 0);
}

}  // namespace
}  // namespace vask::orblen
