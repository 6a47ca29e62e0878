// The scope view's frame, scale and messages, its reader across editors,
// and the crossover display's top frequency.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

TEST(ScopeView, ScaleIsAWholeNumberOfAtLeastOne) {
    EditorRig rig;
    auto& scope = rig.probe().scope();
    scope.frame.columns = 4;
    scope.frame.count = 4;
    EXPECT_EQ(scope.scaleOf(), 1);  // silence
    scope.frame.points[2].outMin = -1.3f;
    EXPECT_EQ(scope.scaleOf(), 2);
    scope.sources[1] = false;  // the output is not drawn: it does not count
    EXPECT_EQ(scope.scaleOf(), 1);
    scope.frame.points[3].keyMax = 2.5f;
    scope.sources[2] = true;
    EXPECT_EQ(scope.scaleOf(), 1);  // no key in the frame
    scope.frame.keyAvailable = true;
    EXPECT_EQ(scope.scaleOf(), 3);
}

TEST(ScopeView, MessagesInsteadOfTraces) {
    EditorRig rig;
    auto& scope = rig.probe().scope();
    EXPECT_EQ(scope.emptyMessage(), "Waiting for audio data");
    scope.frozen = true;
    EXPECT_EQ(scope.emptyMessage(), "No captured audio in this frame");
    scope.frame.count = 10;
    scope.frame.columns = 10;
    EXPECT_EQ(scope.emptyMessage(), "");
    scope.sources = {false, false, true};
    EXPECT_EQ(scope.emptyMessage(), "External key unavailable");
    scope.sources = {false, false, false};
    EXPECT_EQ(scope.emptyMessage(), "Choose a signal to display");
}

// Frames come from the processor; frozen keeps the frame; an editor opened
// again continues with the newest frames.
TEST(ScopeView, FramesFollowTheAudioAcrossEditors) {
    EditorRig rig;
    auto probe = rig.probe();
    probe.setView(2);
    rig.process(8);
    probe.tick();
    const int count = probe.scope().frame.count;
    EXPECT_GT(count, 0);
    EXPECT_TRUE(probe.scope().frame.cycleAligned);
    testing::click(probe.freezeButton());
    EXPECT_TRUE(probe.scope().frozen);
    rig.process(8);
    probe.tick();
    EXPECT_EQ(probe.scope().frame.count, count);
    for (int round = 0; round < 3; ++round) {
        rig.editor.reset();
        rig.process(3);
        rig.editor.reset(rig.processor->createEditorIfNeeded());
        auto again = rig.probe();
        again.setView(2);
        EXPECT_GT(again.scope().frame.count, 0) << round;
        const auto owners = rig.processor->scope().slotOwners();
        EXPECT_NE(owners[0], owners[1]);
        EXPECT_NE(owners[0], owners[2]);
        EXPECT_NE(owners[1], owners[2]);
    }
}

TEST(ScopeView, KeyButtonIsEnabledOnlyWithAKeyOrWhenOn) {
    EditorRig rig;
    auto probe = rig.probe();
    probe.setView(2);
    rig.process(2);
    probe.tick();
    EXPECT_FALSE(probe.scopeSourceButton(2).isEnabled());
    EXPECT_TRUE(probe.scopeSourceButton(0).getToggleState());
    EXPECT_TRUE(probe.scopeSourceButton(1).getToggleState());
    EXPECT_FALSE(probe.scopeSourceButton(2).getToggleState());
    testing::click(probe.scopeSourceButton(0));
    EXPECT_FALSE(probe.scope().sources[0]);
}

TEST(ScopeView, TextsOfTheGridsAndTheCrossoverDisplay) {
    EXPECT_EQ(crossoverTopLabel(crossoverDisplayTop(44100.0f)), "20.00 kHz");
    EXPECT_EQ(crossoverTopLabel(crossoverDisplayTop(8000.0f)), "3.92 kHz");
    EXPECT_EQ(crossoverTopLabel(crossoverDisplayTop(100.0f)), "3.92 kHz");  // at least 8 kHz
    EXPECT_EQ(crossoverTopLabel(900.0), "900 Hz");
    EXPECT_EQ(scopeTimeLabel(0.0), "0");
    EXPECT_EQ(scopeTimeLabel(0.0025), "2.5 ms");
    EXPECT_EQ(scopeTimeLabel(0.5), "500 ms");
    EXPECT_EQ(scopeTimeLabel(1.0), "1.00 s");
}

}  // namespace
}  // namespace vask::orblen
