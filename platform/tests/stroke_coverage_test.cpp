// Rectangles stroked through the levels read from Cairo (RasterCanvas's
// drawRect in an opaque pen) against Cairo stroking them itself: every
// pixel equal, on first use and from the kept levels, under the scales and
// clips the editors draw with and odd ones, over every kind of pixel.
#include "platform/raster_canvas.h"
#include "platform/stroke_coverage.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vask::platform {
namespace {

Image everyKind(int width, int height, std::uint32_t seed) {
    Image image = Image::create(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = (x + 2 * y) % 9 == 0 ? 0 : (x + y) % 3 == 0 ? 255 : random() % 256;
            const auto channel = [&] { return a == 0 ? 0u : static_cast<std::uint32_t>(random() % (a + 1)); };
            image.view().row(y)[x] = a << 24 | channel() << 16 | channel() << 8 | channel();
        }
    return image;
}

struct Case {
    const char* name;
    float scale, dx, dy;
    RectF rect;
    float width;
    Argb colour;
    std::function<void(Canvas&)> clip;  // in device pixels
    IPoint origin;
    bool throughLevels = true;  // false: Cairo strokes it (a clip or pen the levels do not serve)
};

Image stroke(const Case& c, const Image& under, bool keep) {
    RasterCanvas::keepStrokeLevelsForTesting(keep);
    Image image = copyImage(under.view());
    {
        RasterCanvas canvas(image.view(), c.origin);
        if (c.clip) c.clip(canvas);
        canvas.translate(c.dx, c.dy);
        canvas.scale(c.scale, c.scale);
        canvas.drawRect(c.rect, Pen(c.colour, c.width));
        canvas.flush();
    }
    RasterCanvas::keepStrokeLevelsForTesting(true);
    return image;
}

int differing(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.view().at(x, y) != b.view().at(x, y);
    return n;
}

TEST(StrokeCoverage, RectangleStrokesThroughKeptLevelsEqualCairos) {
    const RectF plot{6, 138, 308, 160};
    const auto columns = [](Canvas& c) {
        Path path;
        path.setFillRule(FillRule::Winding);
        for (int k = 0; k < 7; ++k) path.addRect({static_cast<float>(3 + 53 * k), 0, static_cast<float>(9 + 5 * k), 400});
        c.clipPath(path);
    };
    const Case cases[] = {
        {"plot outline at 1x", 1.0f, 0, 0, plot, 1.0f, 0xFFD8CFC2, {}, {}},
        {"plot outline at 1.5x", 1.5f, 0, 0, {6, 100, 200, 120}, 1.0f, 0xFF3A4650, {}, {}},
        {"at 0.75x", 0.75f, 0, 0, plot, 1.0f, 0xFFD8CFC2, {}, {}},
        {"odd scale and offset", 1.3f, 0.25f, -0.5f, {20.3f, 11.7f, 160.4f, 90.2f}, 1.5f, 0xFF101010, {}, {}},
        {"wide pen", 1.1607143f, 3.7f, 1.1f, {30, 40, 120, 70}, 2.5f, 0xFFFFFFFF, {}, {}},
        {"thin pen", 2.0f, 0, 0, {10.1f, 10.6f, 50, 30}, 0.3f, 0xFF806040, {}, {}},
        {"whole-pixel clip", 1.0f, 0, 0, plot, 1.0f, 0xFFD8CFC2, [](Canvas& c) { c.clipRect({0, 132, 320, 90}); }, {}},
        {"clip of strips", 1.5f, 0, 0, {6, 100, 200, 120}, 1.5f, 0xFF3A4650, columns, {}, false},
        {"clip through pixels", 1.0f, 0, 0, plot, 1.0f, 0xFFD8CFC2, [](Canvas& c) { c.clipRect({0.5f, 130.3f, 300, 90}); },
         {}, false},
        {"a piece of the device", 1.0f, 0, 0, plot, 1.0f, 0xFFD8CFC2, {}, {4, 120}},
        {"translucent pen", 1.0f, 0, 0, plot, 1.0f, 0x80C04020, {}, {}, false},
    };
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image under = everyKind(340, 320, static_cast<std::uint32_t>(seed++));
        const Image cairo = stroke(c, under, false);
        ASSERT_GT(differing(cairo, under), 0);
        // First use reads the levels, the next is made from those kept.
        const std::uint64_t before = RasterCanvas::strokesThroughLevels();
        for (int use = 0; use < 2; ++use) EXPECT_EQ(differing(stroke(c, under, true), cairo), 0) << "use " << use;
        EXPECT_EQ(RasterCanvas::strokesThroughLevels() - before, c.throughLevels ? 2u : 0u);
    }
}

TEST(StrokeCoverage, LevelsBlendAsCairoRoundsAndRefuseOtherDrawings) {
    // Each product rounded with +127: 1 x 128 / 255 comes to 0 (+128 would give 1).
    EXPECT_EQ(coverage::lerp(0xFF010101u, 128, 0xFF000000u), 0xFF000000u);
    EXPECT_EQ(coverage::lerp(0xFFFFFFFFu, 128, 0xFF000000u), 0xFF808080u);
    EXPECT_EQ(coverage::lerp(0xFF204060u, 255, 0x80402010u), 0xFF204060u);
    EXPECT_EQ(coverage::lerp(0xFF204060u, 0, 0x80402010u), 0x80402010u);
    // Levels are read from opaque greys only.
    Image pixels = Image::create(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) pixels.view().row(y)[x] = 0xFF000000u;
    pixels.view().row(1)[1] = 0xFF404040u;
    coverage::Levels levels;
    ASSERT_TRUE(coverage::read(pixels.view(), {10, 20}, levels));
    ASSERT_EQ(levels.runs.size(), 1u);
    EXPECT_EQ(levels.runs[0].x, 11);
    EXPECT_EQ(levels.runs[0].y, 21);
    EXPECT_EQ(levels.runs[0].level, 0x40u);
    EXPECT_EQ(levels.runs[0].rows, 1);
    // A run alike in the row below (a side) is the same run; one of
    // another level or place is not.
    pixels.view().row(0)[1] = 0xFF404040u;
    pixels.view().row(0)[2] = 0xFF202020u;
    pixels.view().row(1)[2] = 0xFF303030u;
    ASSERT_TRUE(coverage::read(pixels.view(), {10, 20}, levels));
    ASSERT_EQ(levels.runs.size(), 3u);
    EXPECT_EQ(levels.runs[0].y, 20);
    EXPECT_EQ(levels.runs[0].rows, 2);
    EXPECT_EQ(levels.runs[1].rows, 1);
    EXPECT_EQ(levels.runs[2].y, 21);
    EXPECT_EQ(levels.runs[2].x, 12);
    pixels.view().row(0)[2] = 0xFF404041u;
    EXPECT_FALSE(coverage::read(pixels.view(), {10, 20}, levels));
    pixels.view().row(0)[2] = 0xFE404040u;
    EXPECT_FALSE(coverage::read(pixels.view(), {10, 20}, levels));
}

}  // namespace
}  // namespace vask::platform
