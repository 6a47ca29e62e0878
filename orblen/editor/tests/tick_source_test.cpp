// Where the refresh ticks come from: the 30 Hz timer until the window's
// first vertical blank, then every blank that is due, 30 ticks a second on
// average whatever the display's rate, with no gap longer than a tick
// period and a frame, and no burst after a stall.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

TEST(EditorTickSource, TheTimerTicksUntilTheFirstBlankThenTheBlanksDo) {
    EditorRig rig;
    auto probe = rig.probe();
    EXPECT_TRUE(probe.timerRunning());
    EXPECT_EQ(probe.timerInterval(), 33);
    EXPECT_TRUE(probe.vblankTick(5000.0));
    EXPECT_FALSE(probe.timerRunning());
    EXPECT_FALSE(probe.vblankTick(5010.0));
}

TEST(EditorTickSource, BlanksOfEveryDisplayRateTick30TimesASecond) {
    for (double hz : {50.0, 60.0, 75.0, 100.0, 120.0, 144.0, 240.0}) {
        SCOPED_TRACE(hz);
        EditorRig rig;
        auto probe = rig.probe();
        const double frame = 1000.0 / hz, start = 1000.0;
        int ticks = 0;
        double last = 0.0, longestGap = 0.0;
        for (int i = 0; start + i * frame < start + 4000.0; ++i) {
            const double now = start + i * frame;
            if (!probe.vblankTick(now)) continue;
            if (ticks++ > 0) longestGap = std::max(longestGap, now - last);
            last = now;
        }
        EXPECT_GE(ticks, 118);  // 4 s at 30 a second, give or take two
        EXPECT_LE(ticks, 122);
        EXPECT_LE(longestGap, 1000.0 / 30.0 + frame + 1e-9);
    }
}

TEST(EditorTickSource, AStallStartsANewScheduleWithoutABurst) {
    EditorRig rig;
    auto probe = rig.probe();
    for (double t = 0.0; t < 200.0; t += 10.0) probe.vblankTick(t);
    // Half a second without blanks, then blanks at 100 Hz again: one tick,
    // then the next only a tick period later.
    EXPECT_TRUE(probe.vblankTick(700.0));
    for (double t = 710.0; t < 730.0; t += 10.0) EXPECT_FALSE(probe.vblankTick(t)) << t;
    EXPECT_TRUE(probe.vblankTick(730.0));
}

}  // namespace
}  // namespace vask::orblen
