#include "platform/clip_cut_shapes.h"
#include "platform/raster_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vask::platform {
namespace {

constexpr int kWidth = 520, kHeight = 400;

struct Shape {
    const char* name;
    RectF rect;
    float radius;
    Brush brush;
    float pen = 0;  // an outline of this width over the fill (0: none)
};

struct Transform {
    float scale, dx, dy;
};

void background(Canvas& c) {
    c.fillRect({0, 0, kWidth, kHeight}, Brush::vertical({0, 0, kWidth, kHeight}, 0xFF30343A, 0xFF101214));
    for (int i = 0; i < 30; ++i)
        c.drawLine(0, 6.5f + 13.1f * i, kWidth, 40.0f + 11.3f * i, Pen(0xFF8FD0C0, 1.3f));
}

void drawWhole(Canvas& c, const Shape& s) {
    Path path;
    path.addRoundRect(s.rect, s.radius);
    c.fillPath(path, s.brush);
    if (s.pen > 0) c.drawPath(path, Pen(0xC05A5C60, s.pen));
}

// A panel drawn through a clip of a few whole-pixel rectangles (the areas a
// repaint beside it reaches) has, inside them, the pixels of the panel drawn
// whole (within a level), and outside them what lay there; the cut is taken
// only where the clip shows little of the panel.
TEST(ClipCutShapes, APanelCutToTheClipHasThePixelsOfThePanelDrawnWhole) {
    const Shape shapes[] = {
        {"opaque panel", {60.3f, 40.6f, 232, 246}, 7, Brush(0xFF2E2F31)},
        {"translucent shadow", {60.3f, 45.6f, 232, 246}, 7, Brush(0x6C0E0E0F)},
        {"square strip", {1, 180, 400, 98}, 0, Brush(0xFF262729)},
        {"translucent band", {1, 172, 400, 8}, 0, Brush(0x3A0E0E0F)},
        {"large corners", {40, 30, 300, 200}, 12, Brush(0xC0202122)},
        {"radius past half the height", {30.5f, 250.25f, 380, 20}, 14, Brush(0xFF405060)},
        {"gradient panel", {60.3f, 40.6f, 232, 246}, 7, Brush::vertical({60.3f, 40.6f, 232, 246}, 0xFF2E2F31, 0xFF1C1D1F)},
        {"gradient strip", {1, 180, 400, 98}, 0, Brush::vertical({1, 180, 400, 98}, 0xFF262729, 0xFF151617)},
        {"gradient shadow band", {1, 172, 400, 8}, 0, Brush::vertical({1, 172, 400, 8}, 0x000E0E0F, 0x6C0E0E0F)},
        {"popup with its outline", {60.3f, 40.6f, 232, 246}, 7, Brush::vertical({60.3f, 40.6f, 232, 246}, 0xFF2E2F31, 0xFF1C1D1F), 1},
        {"tile with a thin outline", {40, 30, 300, 200}, 5, Brush(0xFF202122), 0.75f},
    };
    const Transform transforms[] = {{1, 0, 0}, {1.5f, 3, 7}, {2, -11, -5}, {0.932f, 0.5f, 0.25f}, {1.25f, 13.37f, 2.61f}};
    // Clip rectangles in device pixels, disjoint; the shapes' edges, corners,
    // insides and outsides.
    const std::vector<std::vector<IRect>> clips = {
        {{40, 60, 31, 300}, {280, 50, 40, 300}},
        {{50, 30, 120, 20}, {300, 200, 100, 80}},
        {{70, 90, 6, 6}},
        {{0, 170, 60, 120}, {430, 0, 60, 380}, {200, 270, 40, 40}},
        {{120, 20, 9, 380}, {140, 20, 9, 380}, {160, 20, 9, 380}},
        {{0, 0, 30, 30}},
    };
    // The background alone, drawn once: each case starts its images from a
    // copy of it (the same pixels a canvas drawing it first would hold).
    Image under = Image::create(kWidth, kHeight);
    {
        RasterCanvas c(under);
        background(c);
        c.flush();
    }
    // Images made once and given the background's pixels again for each
    // case (making an image of this size is most of a case's time under the
    // sanitizers).
    Image whole = Image::create(kWidth, kHeight), cut = Image::create(kWidth, kHeight),
          uncut = Image::create(kWidth, kHeight);
    const auto startFromUnder = [&under](Image& image) {
        std::memcpy(image.pixels(), under.pixels(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    };
    int cuts = 0;
    long levelApart = 0, uncutLevelApart = 0, uncutWrong = 0;
    for (const Transform& t : transforms)
        for (const Shape& s : shapes) {
            const Matrix m{t.scale, 0, 0, t.scale, t.dx, t.dy};
            // The shape drawn whole, once for every clip.
            startFromUnder(whole);
            {
                RasterCanvas c(whole);
                c.setTransform(m);
                drawWhole(c, s);
                c.flush();
            }
            for (const std::vector<IRect>& clip : clips) {
                SCOPED_TRACE(::testing::Message() << s.name << " at scale " << t.scale << " clip " << clip[0].x << ","
                                                << clip[0].y);
                startFromUnder(cut);
                startFromUnder(uncut);
                Path rects;
                rects.setFillRule(FillRule::Winding);
                for (const IRect& r : clip)
                    rects.addRect({static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                                   static_cast<float>(r.height)});
                bool taken = false;
                {
                    RasterCanvas c(cut);
                    c.clipPath(rects);
                    c.setTransform(m);
                    taken = fillRoundRectCutToClip(c, s.rect, s.radius, s.brush);
                    if (!taken) {
                        Path path;
                        path.addRoundRect(s.rect, s.radius);
                        c.fillPath(path, s.brush);
                    }
                    if (s.pen > 0) {
                        const bool outlineTaken = strokeRoundRectCutToClip(c, s.rect, s.radius, Pen(0xC05A5C60, s.pen));
                        EXPECT_EQ(outlineTaken, taken);
                        if (!outlineTaken) {
                            Path path;
                            path.addRoundRect(s.rect, s.radius);
                            c.drawPath(path, Pen(0xC05A5C60, s.pen));
                        }
                    }
                    c.flush();
                }
                {
                    // The shape drawn whole through the same clip.
                    RasterCanvas c(uncut);
                    c.clipPath(rects);
                    c.setTransform(m);
                    drawWhole(c, s);
                    c.flush();
                }
                cuts += taken;
                long wrong = 0;
                const ImageView wholeView = whole.view(), underView = under.view(), cutView = cut.view(),
                                uncutView = uncut.view();
                // Each row in runs of pixels inside one clip rectangle or
                // outside all: a run whose pixels, cut and uncut, equal the
                // expected ones byte for byte adds nothing to the counts; the
                // others are weighed pixel by pixel.
                const auto weigh = [&](int y, int from, int to, const ImageView& expectedView) {
                    const std::size_t bytes = static_cast<std::size_t>(to - from) * 4;
                    if (std::memcmp(cutView.row(y) + from, expectedView.row(y) + from, bytes) == 0 &&
                        std::memcmp(uncutView.row(y) + from, expectedView.row(y) + from, bytes) == 0)
                        return;
                    for (int x = from; x < to; ++x) {
                        const std::uint32_t expected = expectedView.at(x, y);
                        const std::uint32_t got = cutView.at(x, y);
                        int apart = 0;
                        for (int shift = 0; shift < 32; shift += 8)
                            apart = std::max(apart, std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                                             static_cast<int>((expected >> shift) & 0xFF)));
                        wrong += apart > 1;
                        levelApart += taken && apart == 1;
                        const std::uint32_t old = uncutView.at(x, y);
                        int oldApart = 0;
                        for (int shift = 0; shift < 32; shift += 8)
                            oldApart = std::max(oldApart, std::abs(static_cast<int>((old >> shift) & 0xFF) -
                                                                   static_cast<int>((expected >> shift) & 0xFF)));
                        uncutLevelApart += taken && oldApart == 1;
                        uncutWrong += oldApart > 1;
                    }
                };
                for (int y = 0; y < kHeight; ++y) {
                    // The clip's rectangles (disjoint) this row crosses, left to right.
                    std::vector<IRect> crossing;
                    for (const IRect& r : clip)
                        if (y >= r.y && y < r.bottom()) crossing.push_back(r);
                    std::sort(crossing.begin(), crossing.end(), [](const IRect& a, const IRect& b) { return a.x < b.x; });
                    int x = 0;
                    for (const IRect& r : crossing) {
                        const int from = std::clamp(r.x, 0, kWidth), to = std::clamp(r.right(), 0, kWidth);
                        if (from > x) weigh(y, x, from, underView);
                        if (to > from) weigh(y, from, to, wholeView);
                        x = std::max(x, to);
                    }
                    if (x < kWidth) weigh(y, x, kWidth, underView);
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    // Most placements of the rounded shapes take the cut (the rest show too
    // much of the shape or are too small to be worth it; squares never do).
    EXPECT_GT(cuts, 100);
    // A level apart here and there: Cairo rounds a gradient's colours with
    // the drawing's extent, and its sampled coverage of a curve crossing a
    // pixel may move by a level with the figure's other edges. The shape
    // drawn whole through the same clips (what a partial repaint did before)
    // is a level apart as often or more.
    EXPECT_EQ(uncutWrong, 0);
    // (Here: one pixel against two.)
    EXPECT_LE(levelApart, uncutLevelApart);
    EXPECT_LE(levelApart, 4);
}

// A shape of which the clip shows much, a small one, one turned and one on a
// canvas without such a clip are filled whole.
TEST(ClipCutShapes, LargeShowingsSmallShapesAndTurnedOnesAreFilledWhole) {
    Image image = Image::create(kWidth, kHeight);
    RasterCanvas c(image);
    Path thin;
    thin.setFillRule(FillRule::Winding);
    thin.addRect({40, 60, 31, 300});
    thin.addRect({280, 50, 40, 300});
    c.clipPath(thin);
    const RectF panel{60.3f, 40.6f, 232, 246};
    EXPECT_TRUE(fillRoundRectCutToClip(c, panel, 7, Brush(0xFF2E2F31)));
    EXPECT_TRUE(fillRoundRectCutToClip(c, panel, 7, Brush::vertical(panel, 0xFF2E2F31, 0xFF1C1D1F)));
    EXPECT_FALSE(fillRoundRectCutToClip(c, {60, 60, 20, 20}, 3, Brush(0xFF2E2F31)));  // small
    EXPECT_FALSE(fillRoundRectCutToClip(c, panel, 0, Brush(0xFF2E2F31)));               // square
    EXPECT_TRUE(strokeRoundRectCutToClip(c, panel, 7, Pen(0xFF5A5C60, 1)));
    EXPECT_FALSE(strokeRoundRectCutToClip(c, panel, 7, Pen(0xFF5A5C60, 2.5f)));  // wider than a unit
    {
        RasterCanvas pieces(image);
        Path many;
        many.setFillRule(FillRule::Winding);
        for (int k = 0; k < 5; ++k) many.addRect({static_cast<float>(62 + 40 * k), 40, 6, 300});
        pieces.clipPath(many);
        EXPECT_FALSE(fillRoundRectCutToClip(pieces, panel, 7, Brush(0xFF2E2F31)));  // too many pieces
    }
    c.save();
    c.rotate(10);
    EXPECT_FALSE(fillRoundRectCutToClip(c, panel, 7, Brush(0xFF2E2F31)));
    c.restore();
    RasterCanvas open(image);
    EXPECT_FALSE(fillRoundRectCutToClip(open, panel, 7, Brush(0xFF2E2F31)));  // the clip shows it all
}

// The cut keeps a side and its corners wherever the cut line falls within
// the corner's curve, and squares the corners only past it.
TEST(ClipCutShapes, ACutSquaresOnlyTheCornersItPassesBeyond) {
    const RectF r{10, 20, 100, 50};
    const auto box = [](const Path& p) { return p.bounds(); };
    Path whole, left, inCorner, nothing;
    ASSERT_TRUE(cutRoundRect(r, 8, -100, -100, 1000, 1000, whole));
    Path expected;
    expected.addRoundRect(r, 8);
    ASSERT_EQ(whole.points().size(), expected.points().size());
    for (std::size_t i = 0; i < whole.points().size(); ++i) {
        EXPECT_EQ(whole.points()[i].x, expected.points()[i].x);
        EXPECT_EQ(whole.points()[i].y, expected.points()[i].y);
    }
    ASSERT_TRUE(cutRoundRect(r, 8, 40, -100, 1000, 1000, left));
    // The cut edge leans a unit outward (the figure stays a rounded one).
    EXPECT_FLOAT_EQ(box(left).x, 39);
    EXPECT_FLOAT_EQ(box(left).right(), 110);
    ASSERT_TRUE(cutRoundRect(r, 8, 14, -100, 1000, 1000, inCorner));  // within the left corners' curves
    EXPECT_FLOAT_EQ(box(inCorner).x, 10);
    EXPECT_FALSE(cutRoundRect(r, 8, 80, -100, 60, 1000, nothing));
}

}  // namespace
}  // namespace vask::platform
