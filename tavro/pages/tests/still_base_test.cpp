// The still parts under a live graph through kept pixels, in a repaint of
// areas apart (the window's partial repaints draw through a piece).
#include <gtest/gtest.h>

#include <vector>

#include "platform/diff_painter.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/pages/still_base.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

// Still parts: a gradient panel over everything, a line above the graph
// and a label beside it.
void drawStill(const Canvas& c) {
    c.fillGradientRoundRect({10, 10, 300, 180}, 6, 0xFF202224, 0xFF303236, 0xFF505256, 1);
    c.drawLine({40, 25.5f}, {260, 25.5f}, 0x60DED8D0, 1);
    c.drawText({4, 60, 30, 16}, u"0 dB", 12, 0xFFB0B0B0, kAlignRight, kFontRegular, u"Segoe UI");
}

// Repaints showing only areas inside the kept box draw none of the still
// parts around it (the piece's margins are never copied) and show exactly
// the frame's pixels; an area reaching out of the box draws them.
TEST(TavroStillBase, StillPartsAroundTheBoxAreDrawnOnlyWhereShown) {
    const RectF graph{40.3f, 40.6f, 200, 100};  // box 40..241 x 40..141 at 1x
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const vp::ISize size{static_cast<int>(340 * scale), static_cast<int>(220 * scale)};
        StillBase base;
        int around = 0;
        const vp::Canvas* frameCanvas = nullptr;
        const auto paint = [&](vp::Canvas& g) {
            frameCanvas = &g;
            g.save();
            g.scale(scale, scale);
            ASSERT_TRUE(paintStillOverBase(Canvas{&g, 1.0f, nullptr}, base, graph, 0, [&](const Canvas& c) {
                if (c.graphics == frameCanvas) ++around;
                drawStill(c);
            }));
            g.restore();
        };
        vp::Image whole = vp::Image::create(size.width, size.height);
        {
            vp::RasterCanvas canvas(whole);
            paint(canvas);
        }
        ASSERT_EQ(base.builds, 1);
        ASSERT_EQ(around, 1);
        const vp::IRect box = base.box;
        struct Case {
            std::vector<vp::IRect> areas;
            int around;
        };
        const Case cases[] = {
            {{{box.x + 20, box.y + 10, 60, 30}, {box.x + 120, box.y + 50, 40, box.height - 50}}, 0},  // inside
            {{{box.x + 20, box.y, box.width - 20, 8}}, 0},                                          // its top rows
            {{{box.x - 1, box.y + 10, 30, 30}}, 1},   // one column left of it
            {{{box.x + 30, box.y - 1, 30, 10}}, 1},   // one row above it
            {{{box.x + 30, box.bottom() - 5, 30, 6}}, 1},  // one row below it
            {{{2, 2, 30, 30}, {box.x + 30, box.y + 30, 20, 20}}, 1},  // elsewhere and inside
        };
        for (const Case& c : cases) {
            vp::Image shown = vp::copyImage(whole.view());
            vp::Image piece;
            around = 0;
            {
                vp::RasterCanvas target(shown);
                vp::drawThroughPiece(target, c.areas, size, piece, [&](vp::Canvas& g, const vp::IRect&) { paint(g); });
            }
            EXPECT_EQ(around, c.around) << c.areas[0].x << "," << c.areas[0].y;
            // (The panel's gradient drawn through a piece may round a level
            // apart along the piece's edges; the kept pixels are copied as they are.)
            long apart = 0, differ = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    differ += shown.pixel(x, y) != whole.pixel(x, y);
                    apart += !vp::testing::near(shown.pixel(x, y), whole.pixel(x, y), 2);
                }
            EXPECT_EQ(apart, 0) << c.areas[0].x << "," << c.areas[0].y << " " << c.areas[0].width;
            if (c.around == 0) {
                EXPECT_EQ(differ, 0) << c.areas[0].x << "," << c.areas[0].y;
            }
        }
        EXPECT_EQ(base.builds, 1);
    }
}

}  // namespace
}  // namespace tavro::ui
