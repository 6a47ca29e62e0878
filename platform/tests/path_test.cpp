#include "platform/path.h"

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

TEST(Path, ArcBeziersStayOnTheCircle) {
    Path path;
    path.arc({0, 0, 100, 100}, 30, 200);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.types()[0], Path::kStart);
    const PointF first = path.points().front();
    EXPECT_NEAR(first.x, 50 + 50 * std::cos(30 * 3.14159265 / 180), 1e-3);
    EXPECT_NEAR(first.y, 50 + 50 * std::sin(30 * 3.14159265 / 180), 1e-3);
    const PointF last = path.points().back();
    EXPECT_NEAR(last.x, 50 + 50 * std::cos(230 * 3.14159265 / 180), 1e-3);
    EXPECT_NEAR(last.y, 50 + 50 * std::sin(230 * 3.14159265 / 180), 1e-3);
    // 200 degrees need three Bézier segments of at most 90 degrees.
    EXPECT_EQ(path.points().size(), 1u + 3 * 3);
}

TEST(Path, EllipseArcAnglesAreMeasuredToThePointLikeGdiPlus) {
    Path path;
    path.arc({0, 0, 200, 100}, 45, 10);
    const PointF p = path.points().front();
    // The point at 45 degrees lies on the diagonal through the centre.
    EXPECT_NEAR(p.x - 100, p.y - 50, 1e-3);
}

TEST(Path, RoundRectIsFourArcsAndDoesNotClampTheRadius) {
    Path path;
    path.addRoundRect({0, 0, 20, 10}, 6);
    const auto pts = path.points();
    const auto types = path.types();
    // Start + 4 arcs of one Bézier each (3 points) + 3 joining lines.
    EXPECT_EQ(pts.size(), 1u + 4 * 3 + 3);
    EXPECT_TRUE(types.back() & Path::kCloseFlag);
    // The top-right arc ends at y = 6, below where the bottom-right arc
    // starts (y = 4): with diameter 12 > height 10 the arcs overlap.
    const PointF topRightEnd = pts[1 + 3 + 1 + 2];
    const PointF bottomRightStart = pts[1 + 3 + 1 + 3];
    EXPECT_NEAR(topRightEnd.x, 20, 1e-4);
    EXPECT_NEAR(topRightEnd.y, 6, 1e-4);
    EXPECT_NEAR(bottomRightStart.y, 4, 1e-4);
    Path sharp;
    sharp.addRoundRect({0, 0, 20, 10}, -3);
    EXPECT_EQ(sharp.points().size(), 4u);
}

TEST(Path, FiguresStartAfterCloseAndDegenerateArcsAddNothing) {
    Path path;
    path.addLine(0, 0, 10, 0);
    path.closeFigure();
    path.lineTo(5, 5);
    EXPECT_EQ(path.types()[2], Path::kStart);
    Path empty;
    empty.arc({0, 0, 0, 10}, 0, 90);
    empty.addEllipse({0, 0, 10, -1});
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(path.bounds().width, 10);
}

}  // namespace
}  // namespace vask::platform
