// A partial repaint drawn through a piece of the window (drawThroughPiece:
// the areas that changed, each with a margin, drawn in one pass, their
// insides copied) must leave the window byte for byte as a whole frame of
// the same drawing leaves it, whatever the areas cut.
//
// Each drawing below stands for a way Cairo's pixels can depend on the clip
// rather than on the drawing alone:
// - its scan converter decides for a whole pixel row whether to sum the
//   coverage of the row at once or sample it in sub-rows, from every edge of
//   the figure in that row (one beginning or ending inside the row, two
//   crossing): a clip edge that cuts a figure, or drops the edges beside
//   it, changes that decision for the pixels left inside the clip (a knob's
//   ring cut by the edge of a repainted area, strokes of curves, arcs);
// - a clip of several rectangles sends rectangles and outlines with edges
//   inside pixels, and antialiased figures, through a polygon intersection
//   of the figure with the rectangles (a repaint of several areas);
// - a gradient's colours step along each run of pixels from the run's first
//   pixel, and the run begins at the clip's edge;
// - an image drawn at another scale is sampled through a transform that
//   Cairo adjusts around the centre of what the clip lets it draw;
// - a rounded panel of which the areas show a sliver is filled cut to them
//   (clip_cut_shapes.h), which drops its far corners' edges from the rows.
// Texts, pictures copied 1:1 and curves drawn column by column are here too:
// they must stay exact. A long line of text through narrow strips has a
// test of its own.
#include "platform/clip_cut_shapes.h"
#include "platform/diff_painter.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vask::platform {
namespace {

constexpr int kPieceWidth = 480, kPieceHeight = 320;

struct PieceDrawing {
    const char* name;
    std::function<void(Canvas&)> draw;
};

// A picture with a pattern in every channel, for the image drawings.
Image patternImage() {
    Image image = Image::create(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::uint32_t v = static_cast<std::uint32_t>(x * 37 + y * 91) * 2654435761u;
            image.setPixel(x, y, 0xFF000000u | (v >> 8));
        }
    return image;
}

std::vector<PieceDrawing> drawings() {
    static const Image picture = patternImage();
    return {
        {"knob rings",
         [](Canvas& c) {
             for (int i = 0; i < 9; ++i) {
                 const RectF ring{14.3f + 52.7f * static_cast<float>(i), 40.6f + 23.1f * static_cast<float>(i % 4), 44.5f, 44.5f};
                 c.fillEllipse(ring, 0xFF2A2D33);
                 c.drawArc(ring, 135, 270, Pen{0xFF8A8F99, 3.0f});
                 c.drawArc(ring, 135, 40.0f + 25.0f * static_cast<float>(i), Pen{0xFFE0A030, 3.0f, LineCap::Round});
                 c.drawLine(ring.x + 22.25f, ring.y + 22.25f, ring.x + 22.25f + 15.0f * std::cos(0.7f * static_cast<float>(i)),
                            ring.y + 22.25f + 15.0f * std::sin(0.7f * static_cast<float>(i)), Pen{0xFFF0F0F0, 2.0f, LineCap::Round});
             }
         }},
        {"curve strokes",
         [](Canvas& c) {
             std::vector<PointF> points;
             for (int i = 0; i <= 90; ++i)
                 points.push_back({3.3f + 5.3f * static_cast<float>(i), 160.0f + 120.0f * std::sin(0.21f * static_cast<float>(i))});
             c.drawPolyline(points, Pen{0xFFE8E8E8, 1.5f});
             for (PointF& p : points) p.y = 320.0f - p.y;
             Pen round{0x90FF6040, 2.5f};
             round.join = LineJoin::Round;
             c.drawPolyline(points, round);
         }},
        {"filled figures",
         [](Canvas& c) {
             c.fillEllipse({40.3f, 20.7f, 300.2f, 250.9f}, 0xC04080E0);
             const std::vector<PointF> star{{240, 10}, {290, 300}, {120, 90}, {380, 110}, {170, 310}};
             c.fillPolygon(star, 0x9030C060, FillRule::Winding);
             c.fillPie({250.5f, 60.25f, 200, 200}, 20, 250, 0xA0E0E040);
         }},
        {"rectangles off the pixel grid",
         [](Canvas& c) {
             for (int i = 0; i < 24; ++i) {
                 const RectF r{3.3f + 19.1f * static_cast<float>(i), 10.25f + 11.3f * static_cast<float>(i), 40.6f, 52.3f};
                 c.fillRect(r, 0xB0D07030);
                 c.drawRect({r.x + 2.2f, r.y + 3.1f, 60.4f, 30.7f}, Pen{0xFFF0F0F0, 1.5f});
             }
         }},
        {"gradients",
         [](Canvas& c) {
             c.fillRect({0, 0, kPieceWidth, kPieceHeight}, Brush::vertical({0, 0, kPieceWidth, kPieceHeight}, 0xFF30343A, 0xFF101214));
             c.fillRect({10.5f, 20, 440, 120}, LinearGradient{{10.5f, 0}, {450.3f, 0}, 0xFF203040, 0xFFA0C0E0});
             c.fillRoundRect({30, 160, 400, 140}, 12, LinearGradient{{30, 160}, {430, 300}, 0xFF402010, 0xFFF0C080});
         }},
        {"rounded panels",
         [](Canvas& c) {
             const RectF panel{60.5f, 30.5f, 300, 260};
             if (!fillRoundRectCutToClip(c, panel, 10, 0xFF262A30)) c.fillRoundRect(panel, 10, 0xFF262A30);
             if (!strokeRoundRectCutToClip(c, panel, 10, Pen{0xFF505660, 1.0f})) c.drawRoundRect(panel, 10, Pen{0xFF505660, 1.0f});
             c.fillRoundRect({330.25f, 100.75f, 140, 200}, 16, Brush::vertical({330, 100, 140, 200}, 0xFF5FA8D8, 0x855FA8D8));
         }},
        {"images",
         [](Canvas& c) {
             ImageDrawOptions soft;
             soft.alpha = 0.8f;
             c.drawImage(picture.view(), {7.3f, 9.6f, 244, 207}, {0, 0, 40, 30}, soft);
             c.drawImage(picture.view(), {300, 40, 40, 30}, {0, 0, 40, 30});
             ImageDrawOptions tint;
             tint.useTint = true;
             tint.tint = 0xC0FFFFFF;
             c.drawImage(picture.view(), {260.5f, 150.25f, 200, 150}, {0, 0, 40, 30}, tint);
         }},
        {"texts and column curves",
         [](Canvas& c) {
             Path curve;
             std::vector<PointF> points;
             for (int i = 0; i <= 60; ++i)
                 points.push_back({4.0f + 7.7f * static_cast<float>(i), 200.0f + 80.0f * std::sin(0.15f * static_cast<float>(i))});
             curve.addLines(points);
             c.fillBelowCurve(curve, 300, 0x6040A0F0);
             c.strokeColumnCurve(curve, Pen{0xFFFFFFFF, 1.5f});
             for (int i = 0; i < 8; ++i)
                 c.drawText("Hold Solo 12.5 dB", {5.5f + 40.3f * static_cast<float>(i), 10.0f + 21.7f * static_cast<float>(i), 200, 20},
                            Font{"Segoe UI", 13.5f}, 0xFFF6F2F0);
         }},
    };
}

struct AreaSet {
    const char* name;
    std::vector<IRect> areas;
};

std::vector<AreaSet> areaSets() {
    return {
        // One area whose edges cut every kind of figure.
        {"one area", {{68, 44, 250, 200}}},
        // Areas apart, stacked, overlapping in their margins, in an L.
        {"two apart", {{40, 30, 60, 240}, {300, 60, 90, 180}}},
        {"two stacked", {{20, 20, 430, 60}, {20, 200, 430, 80}}},
        {"margins overlap", {{50, 50, 100, 100}, {153, 60, 120, 150}}},
        {"around a panel", {{0, 0, 480, 40}, {0, 40, 120, 240}, {360, 40, 120, 240}, {0, 280, 480, 40}}},
    };
}

// Where a repaint through a piece differs from the whole frame inside its areas.
struct Apart {
    long pixels = 0;
    int levels = 0;
};

Apart apartInside(const Image& shown, const Image& whole, const std::vector<IRect>& areas) {
    Apart apart;
    const ImageView shownView = shown.view(), wholeView = whole.view();
    for (int y = 0; y < kPieceHeight; ++y) {
        // A row whose pixels inside every area equal the whole frame's byte
        // for byte adds nothing; the others are weighed pixel by pixel.
        bool rowEqual = true;
        for (const IRect& area : areas) {
            const IRect r = intersect(area, {0, y, kPieceWidth, 1});
            if (!r.empty() && std::memcmp(shownView.row(y) + r.x, wholeView.row(y) + r.x, static_cast<std::size_t>(r.width) * 4) != 0)
                rowEqual = false;
        }
        if (rowEqual) continue;
        for (int x = 0; x < kPieceWidth; ++x) {
            bool inside = false;
            for (const IRect& a : areas) inside = inside || a.contains(x, y);
            if (!inside) continue;
            const std::uint32_t p = shown.pixel(x, y), q = whole.pixel(x, y);
            if (p == q) continue;
            ++apart.pixels;
            for (int shift = 0; shift < 32; shift += 8)
                apart.levels = std::max(apart.levels, std::abs(static_cast<int>((p >> shift) & 0xFFu) - static_cast<int>((q >> shift) & 0xFFu)));
        }
    }
    return apart;
}

TEST(PieceRepaint, EveryAreaHoldsTheWholeFramesPixelsWhateverItsEdgesCut) {
    const std::vector<PieceDrawing> table = drawings();
    const std::vector<AreaSet> sets = areaSets();
    std::ostringstream failures;
    // The window before each repaint, and the window repainted: made once
    // (making an image of this size is most of a repaint's time under the
    // sanitizers), given the pixels of `before` again for each repaint.
    Image before = Image::create(kPieceWidth, kPieceHeight), shown = Image::create(kPieceWidth, kPieceHeight);
    before.fill(0xFF101820);
    for (const float scale : {1.0f, 1.37f}) {
        for (const PieceDrawing& drawing : table) {
            const auto draw = [&](Canvas& c) {
                c.save();
                c.scale(scale, scale);
                drawing.draw(c);
                c.restore();
            };
            Image whole = Image::create(kPieceWidth, kPieceHeight);
            whole.fill(0xFF101820);
            {
                RasterCanvas c(whole);
                draw(c);
            }
            for (const AreaSet& set : sets) for (const bool keptFromALargerWindow : {false, true}) {
                // What the window showed before: anything but the new frame.
                std::memcpy(shown.pixels(), before.pixels(), static_cast<std::size_t>(kPieceWidth) * kPieceHeight * 4);
                // The piece is kept between repaints and only grows: after
                // the window shrank it is larger than the window.
                Image piece = keptFromALargerWindow ? Image::create(kPieceWidth + 160, kPieceHeight + 90) : Image();
                {
                    RasterCanvas target(shown);
                    drawThroughPiece(target, set.areas, {kPieceWidth, kPieceHeight}, piece, [&](Canvas& c, const IRect& clip) {
                        c.save();
                        c.clipRect({static_cast<float>(clip.x), static_cast<float>(clip.y), static_cast<float>(clip.width),
                                    static_cast<float>(clip.height)});
                        // What the window showed there before the repaint.
                        c.fillRect({0, 0, kPieceWidth, kPieceHeight}, 0xFF101820);
                        draw(c);
                        c.restore();
                    });
                }
                const Apart apart = apartInside(shown, whole, set.areas);
                if (apart.pixels != 0)
                    failures << "\n  " << drawing.name << " at " << scale << "x, " << set.name
                             << (keptFromALargerWindow ? " (piece larger than the window)" : "") << ": " << apart.pixels
                             << " pixels up to " << apart.levels << " levels apart";
            }
        }
    }
    EXPECT_TRUE(failures.str().empty()) << "repaints through a piece that differ from the whole frame:" << failures.str();
}

// A long line of text through strips of a piece, one at a time, anywhere
// along it (a wave strip under a hint line): Cairo leaves out the glyphs far
// from the clip, and whether it adds the line's glyphs into one mask before
// drawing or draws each over the last depends on the glyphs it drew; where
// two glyphs' pixels meet the two ways differ by several levels.
TEST(PieceRepaint, ALongLineOfTextThroughANarrowStripHoldsTheWholeFramesPixels) {
    constexpr int kWidth = 1002, kHeight = 40;
    const auto draw = [](Canvas& c) {
        c.fillRect({0, 0, kWidth, kHeight}, 0xFFE4E6DF);
        c.fillRoundRect({10, 8, 980, 22}, 3, 0xFFF8F3EE);
        c.drawText("Hold the cut longer, then lift near the end of each quarter. | Enter: preset list", {20, 9, 960, 20},
                   Font{"Segoe UI", 13.0f}, 0xFF253238);
    };
    Image whole = Image::create(kWidth, kHeight);
    {
        RasterCanvas c(whole);
        draw(c);
    }
    std::ostringstream failures;
    Image piece;
    for (int x = 0; x < kWidth; x += 3) {
        const std::vector<IRect> areas{{x, 0, 3, kHeight}};
        Image shown = Image::create(kWidth, kHeight);
        shown.fill(0xFF101820);
        {
            RasterCanvas target(shown);
            drawThroughPiece(target, areas, {kWidth, kHeight}, piece, [&](Canvas& c, const IRect&) { draw(c); });
        }
        for (int y = 0; y < kHeight; ++y)
            for (int dx = 0; dx < 3; ++dx)
                if (shown.pixel(x + dx, y) != whole.pixel(x + dx, y))
                    failures << "\n  (" << x + dx << ", " << y << "): " << std::hex << shown.pixel(x + dx, y) << " for "
                             << whole.pixel(x + dx, y) << std::dec;
    }
    EXPECT_TRUE(failures.str().empty()) << "pixels of strips apart from the whole frame:" << failures.str();
}

}  // namespace
}  // namespace vask::platform
