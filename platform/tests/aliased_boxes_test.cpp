// The whole-pixel routes (Canvas::fillBoxesAliased, strokeRectilinearAliased
// on a RasterCanvas) against Cairo drawing the same boxes and polylines
// with antialiasing off: every pixel equal, under the scales and clips the
// editors draw with and odd ones, over a background of every kind of pixel.
#include "platform/aliased_boxes.h"
#include "platform/raster_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace vask::platform {
namespace aliased_routes {

// Bins side by side like a history wave's: boxes from each bin's left edge
// to its right, and the step outlines through their tops and bottoms.
// Widths vary (some zero, some under 1/256 of a pixel), levels repeat,
// some sit on half pixels.
struct Steps {
    std::vector<RectF> boxes;
    std::vector<PointF> upper, lower;
};

Steps steps(std::uint32_t seed, float x0, float span, int bins) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Steps s;
    float left = x0;
    float top = 0, bottom = 0;
    for (int i = 0; i < bins; ++i) {
        const float pick = unit(random);
        float width = span / static_cast<float>(bins) * (0.6f + 0.8f * unit(random));
        if (pick < 0.05f) width = 0;
        else if (pick < 0.08f) width = 0.001f;
        const float right = left + width;
        if (i == 0 || unit(random) > 0.1f) {
            top = 10 + 200 * unit(random);
            bottom = top + 180 * unit(random) * unit(random);
            if (unit(random) < 0.1f) top = std::round(top) + 0.5f;
            if (unit(random) < 0.05f) bottom = top + 0.002f;
        }
        if (right > left && bottom > top) s.boxes.push_back({left, top, right - left, bottom - top});
        s.upper.push_back({left, top});
        s.upper.push_back({right, top});
        s.lower.push_back({left, bottom});
        s.lower.push_back({right, bottom});
        left = right;
    }
    return s;
}

// Premultiplied pixels of every kind: transparent, opaque, in between.
Image background(int width, int height, std::uint32_t seed) {
    Image image = Image::create(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = (x + y) % 7 == 0 ? 0 : (x * 3 + y) % 5 == 0 ? 255 : random() % 256;
            const auto channel = [&] { return a == 0 ? 0u : static_cast<std::uint32_t>(random() % (a + 1)); };
            image.view().row(y)[x] = a << 24 | channel() << 16 | channel() << 8 | channel();
        }
    return image;
}

struct Scene {
    float scale;
    float dx, dy;
    std::function<void(Canvas&)> clip;  // under the scale
    IPoint origin;                      // the target's place in the device
};

int differing(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.view().at(x, y) != b.view().at(x, y);
    return n;
}

int inked(const Image& drawn, const Image& before) { return differing(drawn, before); }

// Draws the steps with `route` (true: the whole-pixel calls, which must
// take them; false: Cairo's fillPath and drawPolyline) and returns the pixels.
Image draw(const Scene& scene, const Steps& s, Argb fill, Argb line, float width, bool route, const Image& under) {
    Image image = copyImage(under.view());
    RasterCanvas canvas(image.view(), scene.origin);
    canvas.translate(scene.dx, scene.dy);
    canvas.scale(scene.scale, scene.scale);
    if (scene.clip) scene.clip(canvas);
    canvas.setAntialias(false);
    if (route) {
        EXPECT_TRUE(canvas.fillBoxesAliased(s.boxes, fill));
        EXPECT_TRUE(canvas.strokeRectilinearAliased(s.upper, line, width));
        EXPECT_TRUE(canvas.strokeRectilinearAliased(s.lower, line, width));
    } else {
        Path boxes;
        for (const RectF& r : s.boxes) boxes.addRect(r);
        canvas.fillPath(boxes, fill);
        canvas.drawPolyline(s.upper, Pen(line, width));
        canvas.drawPolyline(s.lower, Pen(line, width));
    }
    canvas.flush();
    return image;
}

// Eleven strips 1 to 29 device pixels wide across the device, as a union
// (winding rule), in device pixels.
void clipToColumns(Canvas& c) {
    c.save();
    c.resetTransform();
    Path columns;
    columns.setFillRule(FillRule::Winding);
    for (int k = 0; k < 11; ++k)
        columns.addRect({static_cast<float>(8 + 37 * k), 0, static_cast<float>(1 + (k * 11) % 29), 320});
    c.clipPath(columns);
    c.restore();
}

TEST(AliasedBoxes, StepsDrawnStraightIntoTheImageEqualCairosPixels) {
    const Scene scenes[] = {
        {1.0f, 0, 0, {}, {}},
        {0.75f, 0, 0, {}, {}},
        {1.5f, 0, 0, {}, {}},
        {1.3f, 0.25f, -0.5f, {}, {}},
        {2.0f, 0, 0, {}, {}},
        {1.1607143f, 3.7f, 1.1f, {}, {}},
        // A whole-pixel clip, as the history plot's at 1x and 1.5x.
        {1.5f, 0, 0, [](Canvas& c) { c.clipRect({6, 20, 200, 150}); }, {}},
        // An aliased clip through pixel centres takes whole pixels.
        {0.75f, 0, 0,
         [](Canvas& c) {
             c.setAntialias(false);
             c.clipRect({6.3f, 20.1f, 200, 150});
         },
         {}},
        // A piece of a frame: the device's pixels from (40, 30) on, clipped to its parts.
        {1.0f, 0, 0,
         [](Canvas& c) {
             c.save();
             c.resetTransform();
             Path parts;
             parts.addRect({50, 35, 120, 90});
             parts.addRect({200, 60, 60, 200});
             c.clipPath(parts);
             c.restore();
         },
         {40, 30}},
        // Columns of a moved picture drawn again: many narrow whole-pixel
        // strips side by side (the boxes and segments near each).
        {1.0f, 0, 0, [](Canvas& c) { clipToColumns(c); }, {}},
        {1.5f, 0, 0, [](Canvas& c) { clipToColumns(c); }, {12, 0}},
    };
    const Argb colours[] = {0x1A4D7A9Fu, 0x35C0392Bu, 0x40FFFFFFu, 0xA0123456u, 0xC0FF8000u, 0xFF2E6B3Cu, 0x01FFFFFFu};
    const Image under = background(420, 320, 7);
    int caseNumber = 0;
    for (const Scene& scene : scenes) {
        for (const float width : {0.65f, 1.0f / scene.scale, 1.0f, 2.5f}) {
            const Argb line = colours[caseNumber % std::size(colours)];
            const Argb fill = colours[(caseNumber + 3) % std::size(colours)];
            const Steps s = steps(static_cast<std::uint32_t>(100 + caseNumber), 3.3f, 250, 120);
            SCOPED_TRACE(::testing::Message() << "case " << caseNumber << " scale " << scene.scale << " width " << width);
            const Image cairo = draw(scene, s, fill, line, width, false, under);
            const Image own = draw(scene, s, fill, line, width, true, under);
            EXPECT_EQ(differing(cairo, own), 0);
            EXPECT_GT(inked(cairo, under), 2000);
            ++caseNumber;
        }
    }
}

// Polylines that turn back: a serpentine (several runs in one column, gaps
// between them), a path over its own track the other way, a closed square,
// steps down a stair and up again.
TEST(AliasedBoxes, PolylinesThatTurnBackEqualCairosPixels) {
    const std::vector<std::vector<PointF>> lines{
        {{10, 10}, {200, 10}, {200, 20.5f}, {10.5f, 20.5f}, {10.5f, 31}, {200, 31}, {200, 40.3f}, {30, 40.3f}},
        {{20, 60}, {150, 60}, {150, 90}, {150, 60.2f}, {40, 60.2f}, {40, 60}, {180, 60}},
        {{30, 120}, {120, 120}, {120, 200}, {30, 200}, {30, 120}},
        {{200, 100}, {210, 100}, {210, 110}, {220, 110}, {220, 120}, {230, 120}, {230, 105}, {240.5f, 105}, {240.5f, 95},
         {205, 95}, {205, 130}},
    };
    const Image under = background(300, 240, 11);
    for (const float scale : {1.0f, 1.5f, 0.75f, 1.3f}) {
        for (const float width : {0.65f, 1.0f, 3.0f}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " width " << width);
            const auto paint = [&](bool route) {
                Image image = copyImage(under.view());
                RasterCanvas canvas(image);
                canvas.scale(scale, scale);
                canvas.setAntialias(false);
                for (const auto& line : lines) {
                    if (route) EXPECT_TRUE(canvas.strokeRectilinearAliased(line, 0x90205080u, width));
                    else canvas.drawPolyline(line, Pen(0x90205080u, width));
                }
                canvas.flush();
                return image;
            };
            const Image cairo = paint(false), own = paint(true);
            EXPECT_EQ(differing(cairo, own), 0);
            EXPECT_GT(inked(cairo, under), 300);
        }
    }
}

// Where the routes cannot give Cairo's pixels they draw nothing and say so:
// an antialiased clip edge through pixels, a sloped segment, boxes that
// overlap, a rotation, a point off the plane (even far outside the clip).
TEST(AliasedBoxes, WhatTheRoutesCannotDrawIsLeftToCairo) {
    const Image under = background(120, 90, 3);
    Image image = copyImage(under.view());
    RasterCanvas canvas(image);
    const std::vector<RectF> boxes{{10, 10, 20, 30}, {30, 10, 5, 30}};
    const std::vector<PointF> steps{{10, 10}, {30, 10}, {30, 40}, {35, 40}};
    canvas.save();
    canvas.scale(0.75f, 0.75f);
    canvas.clipRect({6, 6, 100, 80});  // antialiased, 4.5 device pixels in
    EXPECT_FALSE(canvas.fillBoxesAliased(boxes, 0x80FF0000u));
    EXPECT_FALSE(canvas.strokeRectilinearAliased(steps, 0x80FF0000u, 1));
    canvas.restore();
    const std::vector<PointF> sloped{{10, 10}, {30, 12}};
    EXPECT_FALSE(canvas.strokeRectilinearAliased(sloped, 0x80FF0000u, 1));
    const std::vector<RectF> overlapping{{10, 10, 20, 30}, {25, 50, 5, 10}};
    EXPECT_FALSE(canvas.fillBoxesAliased(overlapping, 0x80FF0000u));
    const float far = std::numeric_limits<float>::infinity();
    const std::vector<PointF> endsOff{{10, 10}, {20, 10}, {20, 30}, {60, 30}, {60, 50}, {80, 50}, {80, 60}, {far, 60}};
    const std::vector<PointF> startsOff{{-far, 10}, {10, 10}, {10, 30}, {40, 30}, {40, 50}, {60, 50}, {60, 60}, {100, 60}};
    canvas.save();
    canvas.clipRect({0, 0, 30, 90});
    EXPECT_FALSE(canvas.strokeRectilinearAliased(endsOff, 0x80FF0000u, 1));
    canvas.restore();
    canvas.save();
    canvas.clipRect({70, 0, 50, 90});
    EXPECT_FALSE(canvas.strokeRectilinearAliased(startsOff, 0x80FF0000u, 1));
    canvas.restore();
    canvas.save();
    canvas.rotate(10);
    EXPECT_FALSE(canvas.fillBoxesAliased(boxes, 0x80FF0000u));
    canvas.restore();
    canvas.setCompositing(Compositing::SourceCopy);
    EXPECT_FALSE(canvas.fillBoxesAliased(boxes, 0x80FF0000u));
    canvas.flush();
    EXPECT_EQ(differing(image, under), 0);
}

}  // namespace aliased_routes
}  // namespace vask::platform
