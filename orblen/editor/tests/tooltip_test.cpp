// The tooltip window exists only while the mouse is over the editor: the
// framework's tooltip window asks the X server where the pointer is about
// 18 times a second for as long as it exists, so an editor left alone with
// the mouse elsewhere must not keep one.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

TEST(EditorTooltips, ExistOnlyWhileTheMouseIsOverTheEditor) {
    EditorRig rig;
    auto probe = rig.probe();
    // Opened with the mouse elsewhere: no tooltip window, and ticks make none.
    EXPECT_EQ(probe.tooltipWindows(), 0);
    probe.tick();
    EXPECT_EQ(probe.tooltipWindows(), 0);

    // The mouse enters a control (or the editor itself), moves on: one window.
    for (juce::Component* c : {static_cast<juce::Component*>(&probe.presetBox()), static_cast<juce::Component*>(&rig.orblen()),
                               static_cast<juce::Component*>(&probe.curve())}) {
        SCOPED_TRACE(c->getComponentID().toStdString());
        probe.pointerEnters(*c);
        probe.pointerMoves(probe.rateSlider());
        EXPECT_EQ(probe.tooltipWindows(), 1);
        // The framework has no component of the editor under the mouse (it
        // left): the next tick drops the window.
        probe.tick();
        EXPECT_EQ(probe.tooltipWindows(), 0);
    }

    // A move alone (the pointer was already inside when the window opened).
    probe.pointerMoves(probe.statusLabel());
    EXPECT_EQ(probe.tooltipWindows(), 1);
}

}  // namespace
}  // namespace vask::orblen
