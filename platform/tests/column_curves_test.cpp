// Curves drawn column by column (Canvas::fillBelowCurve, strokeColumnCurve)
// against the general path rasterizer, and a piece of a frame drawn through
// clip rectangles against the whole frame.
#include "platform/column_curves.h"
#include "platform/digest_canvas.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vask::platform {
namespace {

// A trace like the analyzer's: smooth monotone segments (control points a
// third of the way), peaks, steep flanks, then a gap and a lone
// two-point figure.
Path traceCurve() {
    const PointF points[] = {{6, 70}, {14, 62}, {20, 30}, {24, 12}, {28, 40}, {33, 75}, {40, 78},
                             {46, 50}, {50, 49}, {58, 66}, {64, 20}, {70, 68}, {80, 60}};
    Path path;
    path.startFigure();
    path.moveTo(points[0].x, points[0].y);
    for (std::size_t i = 0; i + 1 < std::size(points); ++i) {
        const PointF a = points[i], b = points[i + 1];
        const float h = b.x - a.x;
        const float m0 = i == 0 ? (b.y - a.y) / h : (b.y - points[i - 1].y) / (b.x - points[i - 1].x);
        const float m1 = i + 2 < std::size(points) ? (points[i + 2].y - a.y) / (points[i + 2].x - a.x) : (b.y - a.y) / h;
        path.bezierTo(a.x + h / 3, a.y + m0 * h / 3, b.x - h / 3, b.y - m1 * h / 3, b.x, b.y);
    }
    path.startFigure();
    path.moveTo(86, 40);
    path.lineTo(88, 40);
    return path;
}

// An envelope of slow decays with steep rises every fifteen points.
Path steepEnvelope() {
    Path envelope;
    float level = 10;
    for (int i = 0; i < 46; ++i) {
        const float x = 4 + 2 * static_cast<float>(i);
        if (i % 15 == 7) level = 84;
        else level = 10 + (level - 10) * 0.82f;
        if (i == 0) envelope.moveTo(x, level);
        else envelope.lineTo(x, level);
    }
    return envelope;
}

// A gain trace: flat, a sharp drop, a release, flat again (long flat
// stretches whose columns have the same spans).
Path flatDrops() {
    const PointF points[] = {{4, 14}, {30, 14}, {31.5f, 70}, {36, 52}, {44, 30}, {52, 18}, {58, 14}, {80, 14},
                             {81, 66}, {90, 40}, {96, 14}};
    Path path;
    path.moveTo(points[0].x, points[0].y);
    for (std::size_t i = 1; i < std::size(points); ++i) path.lineTo(points[i].x, points[i].y);
    return path;
}

struct Drawn {
    Image column, general;
};

// The same drawing on a dark opaque background, column by column and as a path.
template <class Draw>
Drawn drawBoth(float scaleX, float scaleY, Draw&& draw) {
    Drawn d{Image::create(160, 140), Image::create(160, 140)};
    for (int general = 0; general < 2; ++general) {
        Image& image = general ? d.general : d.column;
        image.fill(premultiply(0xFF1C1C1D));
        RasterCanvas c(image);
        c.translate(3.25f, 2.5f);
        c.scale(scaleX, scaleY);
        c.clipRect({2, 4, 96, 88});
        draw(c, general != 0);
        c.flush();
    }
    return d;
}

struct Difference {
    int most = 0;        // largest channel difference
    double mean = 0;     // mean channel difference over the pixels that differ
    long differing = 0;  // pixels that differ
    long inked = 0;      // pixels either drawing changed
    double weight = 0;   // ink of the first over ink of the second (channel differences from the background)
};

Difference compare(const Image& a, const Image& b) {
    Difference d;
    const std::uint32_t background = premultiply(0xFF1C1C1D);
    double sum = 0, inkA = 0, inkB = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const std::uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int s = 0; s < 32; s += 8) {
                const int base = static_cast<int>((background >> s) & 0xff);
                inkA += std::abs(static_cast<int>((p >> s) & 0xff) - base);
                inkB += std::abs(static_cast<int>((q >> s) & 0xff) - base);
            }
            if (p != background || q != background) ++d.inked;
            if (p == q) continue;
            ++d.differing;
            for (int s = 0; s < 32; s += 8) {
                const int diff = std::abs(static_cast<int>((p >> s) & 0xff) - static_cast<int>((q >> s) & 0xff));
                d.most = std::max(d.most, diff);
                sum += diff;
            }
        }
    d.mean = d.differing ? sum / (4.0 * static_cast<double>(d.differing)) : 0.0;
    d.weight = inkB > 0 ? inkA / inkB : 0.0;
    return d;
}

TEST(ColumnCurves, LookLikeTheGeneralRasterizersCurvesWithinAFewLevelsAlongTheirEdges) {
    const Path curve = traceCurve();
    const Brush gradient = Brush::vertical({2, 4, 96, 88}, 0x2855D6A0, 0x0655D6A0, GradientWrap::Clamp);
    Pen pen(0xDC55D6A0, 1.6f);
    pen.join = LineJoin::Round;
    struct Scale {
        float x, y;
    };
    for (const Scale s : {Scale{1, 1}, Scale{1.5f, 1.5f}, Scale{1.5f, 1.43f}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s.x << " x " << s.y);
        const Drawn fill = drawBoth(s.x, s.y, [&](RasterCanvas& c, bool general) {
            if (general) c.Canvas::fillBelowCurve(curve, 92, gradient);
            else c.fillBelowCurve(curve, 92, gradient);
        });
        const Difference f = compare(fill.column, fill.general);
        KeepImageOnFailure keepFill(fill.column, testName() + "-fill");
        EXPECT_GT(f.inked, 2500);
        EXPECT_LE(f.most, 4);  // the gradient's colours and the edge coverage, a few levels
        EXPECT_LT(f.differing, f.inked / 4);
        EXPECT_NEAR(f.weight, 1.0, 0.005);

        const Drawn line = drawBoth(s.x, s.y, [&](RasterCanvas& c, bool general) {
            if (general) c.drawPath(curve, pen);
            else c.strokeColumnCurve(curve, pen);
        });
        const Difference l = compare(line.column, line.general);
        KeepImageOnFailure keepLine(line.column, testName() + "-line");
        EXPECT_GT(l.inked, 300);
        EXPECT_LE(l.mean, 12.0);  // along the edges, on average
        EXPECT_LT(l.differing, l.inked);
        EXPECT_NEAR(l.weight, 1.0, 0.03);  // the same line weight
    }
}

// A gain envelope as LATTIS's history draws it: a polyline of straight
// pieces two units apart (no Béziers), a flat pen with miter joins, slow
// recoveries and drops of most of the height within one piece. The columns
// join the pieces smoothly where the pen would miter (no spikes under the
// drops) and draw a drop as wide as its piece, not as the pen: the narrow
// line keeps its weight within a tenth, the wide translucent halo within a
// quarter (its drops are thinner), and both stay where the pen's line is.
TEST(ColumnCurves, APolylineEnvelopeWithSteepDropsKeepsThePensWeight) {
    Path envelope;
    float level = 10;
    for (int i = 0; i < 46; ++i) {
        const float x = 4 + 2 * static_cast<float>(i);
        if (i % 15 == 7) level = 84;              // a kick: most of the height at once
        else level = 10 + (level - 10) * 0.82f;  // the recovery
        if (i == 0) envelope.moveTo(x, level);
        else envelope.lineTo(x, level);
    }
    struct Case {
        float scale, width;
        Argb colour;
        double weight;  // how far the ink may be from the pen's
    };
    for (const Case k : {Case{1, 2, 0xFFE07B39, 0.1}, Case{1.5f, 2, 0xFFE07B39, 0.1}, Case{0.75f, 2, 0xFFE07B39, 0.1},
                         Case{1, 5, 0x20E07B39, 0.25}, Case{1.5f, 5, 0x20E07B39, 0.25}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << k.scale << " width " << k.width);
        const Pen pen(k.colour, k.width);
        const Drawn line = drawBoth(k.scale, k.scale, [&](RasterCanvas& c, bool general) {
            if (general) c.drawPath(envelope, pen);
            else c.strokeColumnCurve(envelope, pen);
        });
        const Difference l = compare(line.column, line.general);
        KeepImageOnFailure keepLine(line.column, testName() + "-line");
        EXPECT_GT(l.inked, 600);
        EXPECT_NEAR(l.weight, 1.0, k.weight);
        EXPECT_LT(l.mean, 16.0);  // along the edges and corners, on average
    }
}

// A halo and its line drawn as one call (the curve sampled once for both
// pens) leave the pixels of drawing them one after the other: under every
// scale, over a clip of several rectangles, on a smooth curve, on an
// envelope with steep drops and on a trace with long flat stretches (whose
// columns take their rows' coverage from the column before), with pens that
// draw nothing among them.
TEST(ColumnCurves, PensOfOneCurveDrawnTogetherEqualThemDrawnInTurn) {
    const Path envelope = steepEnvelope();
    const Pen pens[] = {Pen(0x20E07B39, 5), Pen(0x00FFFFFF, 3), Pen(0xFFE07B39, 2), Pen(0x80304050, 0.7f)};
    const Path smooth = traceCurve(), drops = flatDrops();
    for (const Path* curve : {static_cast<const Path*>(&envelope), &smooth, &drops}) {
        for (const float scale : {1.0f, 1.5f, 0.75f, 1.3f}) {
            for (const bool strips : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "scale " << scale << " strips " << strips);
                const auto paint = [&](bool together) {
                    Image image = Image::create(160, 140);
                    image.fill(premultiply(0xFF1C1C1D));
                    RasterCanvas c(image);
                    if (strips) {
                        Path columns;
                        columns.setFillRule(FillRule::Winding);
                        for (int k = 0; k < 7; ++k)
                            columns.addRect({static_cast<float>(5 + 21 * k), 3, static_cast<float>(2 + (k * 5) % 13), 130});
                        c.clipPath(columns);
                    }
                    c.translate(3.25f, 2.5f);
                    c.scale(scale, scale);
                    c.clipRect({2, 4, 96, 88});
                    if (together) c.strokeColumnCurves(*curve, pens);
                    else
                        for (const Pen& pen : pens) c.strokeColumnCurve(*curve, pen);
                    c.flush();
                    return image;
                };
                const Image together = paint(true), inTurn = paint(false);
                long apart = 0, inked = 0;
                for (int y = 0; y < 140; ++y)
                    for (int x = 0; x < 160; ++x) {
                        apart += together.view().at(x, y) != inTurn.view().at(x, y);
                        inked += inTurn.view().at(x, y) != premultiply(0xFF1C1C1D);
                    }
                EXPECT_EQ(apart, 0);
                EXPECT_GT(inked, 150);
            }
        }
    }
}

// The pixels of a halo, its line and a thin translucent pen stroked column
// by column, pinned as a hash of every pixel: a curve with steep drops and
// a smooth one, at three scales, through a clip that cuts pixels, over a
// background of every alpha; each drawn into a target whose first row is
// row 0 and into one whose rows start above row 0 (the same picture 20
// rows down). A faster stroke must leave these bytes as they are.
TEST(ColumnCurves, StrokesKeepTheirKnownPixels) {
    const auto strokedHash = [](const Path& curve, float scale, int originY) {
        Image image = Image::create(160, 140);
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 160; ++x) {
                const auto a = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
                image.setPixel(x, y, premultiply(argb(a, static_cast<std::uint8_t>(x * 5),
                                                      static_cast<std::uint8_t>(y * 9), 0xA0)));
            }
        const columns::Target target{image.view(), {-4, originY}};
        const columns::ClipBox clip{-1.5, originY + 3.25, 150.5, originY + 131.75};
        const columns::AxisTransform m{scale, 3.25, scale, 2.5 + originY};
        const Pen pens[] = {Pen(0x20E07B39, 5), Pen(0xFFE07B39, 2), Pen(0x80304050, 0.7f)};
        columns::strokes(target, clip, m, curve, pens);
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 160; ++x) {
                hash ^= image.pixel(x, y);
                hash *= 0x100000001b3ull;
            }
        return hash;
    };
    const Path envelope = steepEnvelope();
    const Path smooth = traceCurve();
    struct Known {
        const Path* curve;
        float scale;
        std::uint64_t hash;
    };
    const Known known[] = {
        {&envelope, 1.0f, 0xd72b5c982e6fd00cull}, {&envelope, 1.5f, 0xe7b24a42896b797dull},
        {&envelope, 0.75f, 0x1052f1b404c25c32ull}, {&smooth, 1.0f, 0xb80e8da5ce823871ull},
        {&smooth, 1.5f, 0x01fbc94381ead177ull},    {&smooth, 0.75f, 0xdf4d0a94b1351efcull},
    };
    for (const Known& k : known)
        for (const int originY : {0, -20}) {
            SCOPED_TRACE(::testing::Message() << (k.curve == &envelope ? "envelope" : "smooth") << " scale " << k.scale
                                              << " first row " << originY);
            EXPECT_EQ(strokedHash(*k.curve, k.scale, originY), k.hash);
        }
}

// A floor line the curve crosses: the area between them is filled on both
// sides of the floor, as the path fill does (the columns only draw a curve
// that stays on the floor's upper side).
TEST(ColumnCurves, ACurveCrossingTheFloorIsFilledOnBothSidesOfIt) {
    const Path curve = traceCurve();
    const Brush solid(0xC055D6A0);
    const Drawn fill = drawBoth(1.5f, 1.5f, [&](RasterCanvas& c, bool general) {
        if (general) c.Canvas::fillBelowCurve(curve, 50, solid);
        else c.fillBelowCurve(curve, 50, solid);
    });
    const Difference f = compare(fill.column, fill.general);
    KeepImageOnFailure keep(fill.column, testName());
    EXPECT_GT(f.inked, 2500);
    EXPECT_EQ(f.differing, 0);

    // The digest's areas hold every pixel the fill inks, below the floor too.
    auto draw = [&](Canvas& c, bool withFill) {
        c.translate(3.25f, 2.5f);
        c.scale(1.5f, 1.5f);
        c.clipRect({2, 4, 96, 88});
        if (withFill) c.fillBelowCurve(curve, 50, solid);
    };
    DigestCanvas bare({160, 140}), filled({160, 140});
    draw(bare, false);
    draw(filled, true);
    const IRect changed = DigestCanvas::changedArea(bare.calls(), filled.calls());
    IRect inked;
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 160; ++x)
            if (fill.column.pixel(x, y) != premultiply(0xFF1C1C1D)) inked = unite(inked, IRect{x, y, 1, 1});
    ASSERT_FALSE(inked.empty());
    EXPECT_EQ(intersect(changed, inked), inked);
}

TEST(ColumnCurves, APieceDrawnThroughClipRectanglesHasTheWholeFramesPixels) {
    const Path curve = traceCurve();
    const Brush gradient = Brush::vertical({2, 4, 96, 88}, 0x2855D6A0, 0x0655D6A0, GradientWrap::Clamp);
    const Pen pen(0xBE8FB2E0, 1.25f);
    auto draw = [&](Canvas& c) {
        c.save();
        c.translate(3.25f, 2.5f);
        c.scale(1.5f, 1.43f);
        c.clipRect({2, 4, 96, 88.5f});
        c.fillBelowCurve(curve, 92.5f, gradient);
        c.strokeColumnCurve(curve, pen);
        c.restore();
    };
    Image whole = Image::create(160, 140);
    whole.fill(premultiply(0xFF1C1C1D));
    {
        RasterCanvas c(whole);
        draw(c);
    }
    // Two overlapping rectangles and one apart; then thirty narrow strips
    // (a moving trace's repaint: more rectangles than a clip's short list
    // held once, when the curves went to the general rasterizer and shaded
    // their edges apart). Each drawn into a piece of the device from
    // (20, 10) on, as a window's partial repaint draws.
    std::vector<IRect> strips;
    for (int i = 0; i < 30; ++i) strips.push_back({22 + 4 * i, 12 + (i % 3) * 5, 3, 110});
    const std::vector<std::vector<IRect>> cases = {{{24, 14, 50, 60}, {60, 40, 40, 90}, {110, 100, 30, 30}}, strips};
    for (const std::vector<IRect>& areas : cases) {
        Image piece = Image::create(130, 130);
        piece.fill(premultiply(0xFF1C1C1D));
        {
            RasterCanvas c(piece.view(), {20, 10});
            Path clip;
            clip.setFillRule(FillRule::Winding);
            for (const IRect& a : areas)
                clip.addRect({static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.width),
                              static_cast<float>(a.height)});
            c.clipPath(clip);
            draw(c);
        }
        KeepImageOnFailure keep(piece, testName());
        long compared = 0;
        for (const IRect& a : areas)
            for (int y = a.y; y < std::min(a.bottom(), 140); ++y)
                for (int x = a.x; x < a.right(); ++x) {
                    ASSERT_EQ(piece.pixel(x - 20, y - 10), whole.pixel(x, y)) << x << ", " << y << " of " << areas.size();
                    ++compared;
                }
        EXPECT_GT(compared, 5000);
    }
}

// A kick wave's band: the maxima and the minima of 2-unit bins of a
// decaying sine, the minima 0.3 below where the bin holds one value.
struct Band {
    std::vector<PointF> upper, lower;
};
Band kickBand(int moved = -1) {
    Band b;
    for (int i = 0; i < 44; ++i) {
        const float x = 4 + 2.1f * static_cast<float>(i);
        const float v = 38 * std::exp(-static_cast<float>(i) / 20) * std::sin(0.45f * static_cast<float>(i));
        const float spread = i == moved ? 9.0f : 2.5f + 1.5f * static_cast<float>(i % 3);
        b.upper.push_back({x, 48 - v - spread});
        b.lower.push_back({x, 48 - v + spread + 0.3f});
    }
    return b;
}

// The band between two polylines drawn column by column looks like the
// polygon the general rasterizer fills (a few levels along its edges, the
// same ink); drawn through clip rectangles of columns it has the whole
// band's pixels there; and where one bin moved, the columns of its two
// pieces (and a little more) drawn again over the old picture give the new
// band's pixels everywhere.
TEST(ColumnCurves, ABandBetweenTwoPolylinesIsDrawnByItsColumnsAlone) {
    const Argb colour = 0x5C55D6A0;
    struct Scale {
        float x, y;
    };
    for (const Scale s : {Scale{1, 1}, Scale{1.5f, 1.5f}, Scale{0.75f, 0.75f}, Scale{1.1607f, 1.1598f}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s.x << " x " << s.y);
        const Band band = kickBand();
        const Drawn d = drawBoth(s.x, s.y, [&](RasterCanvas& c, bool general) {
            if (general) c.Canvas::fillBetweenPolylines(band.upper, band.lower, colour);
            else c.fillBetweenPolylines(band.upper, band.lower, colour);
        });
        const Difference f = compare(d.column, d.general);
        KeepImageOnFailure keep(d.column, testName() + "-band");
        // A narrow band is mostly edges; inside it the colour is Cairo's own.
        EXPECT_GT(f.inked, 500);
        EXPECT_LE(f.most, 8);  // steep edges sampled four times a column
        EXPECT_LE(f.mean, 1.0);
        EXPECT_LT(f.differing, f.inked / 2);
        EXPECT_NEAR(f.weight, 1.0, 0.003);  // the same ink

        // The new band (one bin moved) drawn whole, and the old one drawn
        // whole then again in the moved bin's columns through a clip.
        const Band moved = kickBand(20);
        const auto draw = [&](Canvas& c, const Band& b) {
            c.save();
            c.translate(3.25f, 2.5f);
            c.scale(s.x, s.y);
            c.fillBetweenPolylines(b.upper, b.lower, colour);
            c.restore();
        };
        Image whole = Image::create(160, 140), kept = Image::create(160, 140);
        const std::uint32_t background = premultiply(0xFF1C1C1D);
        whole.fill(background);
        kept.fill(background);
        {
            RasterCanvas c(whole);
            draw(c, moved);
        }
        {
            RasterCanvas c(kept);
            draw(c, band);
        }
        // Bins 19..21: device columns around them, and a narrow strip apart.
        const int c0 = static_cast<int>(std::floor(3.25 + s.x * (4 + 2.1 * 19))) - 1;
        const int c1 = static_cast<int>(std::ceil(3.25 + s.x * (4 + 2.1 * 21))) + 1;
        const IRect strips[] = {{c0, 0, c1 - c0, 140}, {c1 + 9, 0, 3, 140}};
        for (const IRect& r : strips)
            for (int y = r.y; y < r.bottom(); ++y)
                for (int x = r.x; x < r.right(); ++x) kept.view().row(y)[x] = background;
        {
            RasterCanvas c(kept);
            Path clip;
            clip.setFillRule(FillRule::Winding);
            for (const IRect& r : strips)
                clip.addRect({static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                              static_cast<float>(r.height)});
            c.clipPath(clip);
            draw(c, moved);
        }
        KeepImageOnFailure keepPiece(kept, testName() + "-strips");
        int apart = 0;
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 160; ++x) apart += kept.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(apart, 0);
    }
}

TEST(ColumnCurves, AClipOrTransformTheColumnsCannotFollowDrawsThePath) {
    const Path curve = traceCurve();
    const Pen pen(0xFFE0E0E0, 2);
    const Brush brush(0x8055D6A0);
    struct Case {
        const char* what;
        void (*setUp)(Canvas&);
    };
    const Case cases[] = {
        {"rotated", [](Canvas& c) { c.rotate(10); }},
        {"ellipse clip",
         [](Canvas& c) {
             Path ellipse;
             ellipse.addEllipse({10, 10, 70, 60});
             c.clipPath(ellipse);
         }},
        {"aliased", [](Canvas& c) { c.setAntialias(false); }},
    };
    for (const Case& k : cases) {
        Image column = Image::create(120, 110), general = Image::create(120, 110);
        for (int g = 0; g < 2; ++g) {
            RasterCanvas c(g ? general : column);
            k.setUp(c);
            if (g) {
                c.Canvas::fillBelowCurve(curve, 90, brush);
                c.drawPath(curve, pen);
            } else {
                c.fillBelowCurve(curve, 90, brush);
                c.strokeColumnCurve(curve, pen);
            }
        }
        EXPECT_EQ(compare(column, general).differing, 0) << k.what;
    }
}

TEST(ColumnCurves, DisjointUnionCoversEachPixelOfTheRectanglesOnce) {
    const IRect rects[] = {{0, 0, 10, 10}, {5, 5, 10, 10}, {20, 0, 5, 30}, {2, 2, 3, 3}};
    const std::vector<IRect> out = columns::disjointUnion(rects);
    for (int y = -1; y < 32; ++y)
        for (int x = -1; x < 27; ++x) {
            int in = 0, covering = 0;
            for (const IRect& r : rects) in |= x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
            for (const IRect& r : out) covering += x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
            ASSERT_EQ(covering, in) << x << ", " << y;
        }
}

}  // namespace
}  // namespace vask::platform

namespace vask::platform {
namespace {

// A trace across the device; `bump` raises the point near x = 320.
Path wideTrace(float bump, int at = 15) {
    Path path;
    path.startFigure();
    float px = 10, py = 120;
    path.moveTo(px, py);
    for (int i = 1; i <= 31; ++i) {
        const float x = 10 + 20.0f * i;
        const float y = 120 + 25 * std::sin(i * 0.7f) - (i == at ? bump : 0.0f);
        const float h = x - px;
        path.bezierTo(px + h / 3, py, x - h / 3, y, x, y);
        px = x;
        py = y;
    }
    return path;
}

// The fill's whole rows go eight pixels at a time where the processor has
// AVX2 and four at a time otherwise: the same pixels either way, at every
// column offset (clip edges that cut the groups anywhere).
TEST(ColumnCurves, TheFillsWholeRowsAreTheSameWithAndWithoutAvx2) {
    const Brush gradient = Brush::vertical({0, 0, 640, 200}, 0xC0D65570, 0x0655D6A0, GradientWrap::Clamp);
    auto draw = [&](bool wide, float left) {
        columns::allowWideKernelsForTesting(wide);
        Image image = Image::create(660, 200);
        image.fill(premultiply(0xFF1C1C1D));
        RasterCanvas c(image);
        c.clipRect({left, 0, 640 - left, 200});
        c.fillBelowCurve(wideTrace(30), 190, gradient);
        c.flush();
        columns::allowWideKernelsForTesting(true);
        return image;
    };
    for (const float left : {0.0f, 3.0f, 5.5f, 13.0f}) {
        const Image wide = draw(true, left), narrow = draw(false, left);
        KeepImageOnFailure keep(wide, testName());
        long drawn = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 660; ++x) {
                ASSERT_EQ(wide.pixel(x, y), narrow.pixel(x, y)) << x << ", " << y << " from " << left;
                drawn += wide.pixel(x, y) != premultiply(0xFF1C1C1D);
            }
        EXPECT_GT(drawn, 40000);
    }
}

TEST(ColumnCurves, AMovedCurveChangesOnlyTheStripsItMovedInAndThoseHoldEveryChangedPixel) {
    const Brush gradient = Brush::vertical({0, 0, 640, 200}, 0x4055D6A0, 0x0655D6A0, GradientWrap::Clamp);
    const Pen pen(0xDC55D6A0, 1.6f);
    auto draw = [&](Canvas& c, float bump) {
        c.save();
        c.clipRect({0, 10, 640, 180});
        c.fillBelowCurve(wideTrace(bump), 190, gradient);
        c.strokeColumnCurve(wideTrace(bump), pen);
        c.restore();
    };
    DigestCanvas before({640, 200}), after({640, 200});
    draw(before, 0);
    draw(after, 30);
    const IRect changed = DigestCanvas::changedArea(before.calls(), after.calls());
    ASSERT_FALSE(changed.empty());
    EXPECT_LT(changed.width, 640 / 2);  // the strips around the moved point, not the whole trace
    EXPECT_LT(changed.y, 100);          // the raised part and what lies under it...
    EXPECT_GT(changed.x, 100);

    Image a = Image::create(640, 200), b = Image::create(640, 200);
    for (Image* image : {&a, &b}) {
        image->fill(premultiply(0xFF1C1C1D));
        RasterCanvas c(*image);
        draw(c, image == &a ? 0.0f : 30.0f);
    }
    IRect differs;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) differs = unite(differs, IRect{x, y, 1, 1});
    ASSERT_FALSE(differs.empty());
    EXPECT_EQ(intersect(changed, differs), differs);
}

// The trace begins and ends inside a strip (x 10 and 630): a move near its
// ends changes the cells it passes through there, not the cells under it,
// whose fill only depends on where the trace begins and ends.
TEST(ColumnCurves, ACurveMovedInTheStripsItBeginsAndEndsInChangesOnlyTheCellsItPasses) {
    const Brush gradient = Brush::vertical({0, 0, 640, 200}, 0xFF2A3A34, 0xFF101412, GradientWrap::Clamp);
    const Pen pen(0xDC55D6A0, 1.6f);
    for (const int at : {1, 31}) {
        SCOPED_TRACE(at);
        auto draw = [&](Canvas& c, float bump) {
            c.save();
            c.clipRect({0, 10, 640, 180});
            c.fillBelowCurve(wideTrace(bump, at), 190, gradient);
            c.strokeColumnCurve(wideTrace(bump, at), pen);
            c.restore();
        };
        DigestCanvas before({640, 200}), after({640, 200});
        draw(before, 0);
        draw(after, 30);
        const IRect changed = DigestCanvas::changedArea(before.calls(), after.calls());
        ASSERT_FALSE(changed.empty());
        EXPECT_LE(changed.bottom(), 160);  // the curve reaches 146 there; the floor is at 190

        Image a = Image::create(640, 200), b = Image::create(640, 200);
        for (Image* image : {&a, &b}) {
            image->fill(premultiply(0xFF1C1C1D));
            RasterCanvas c(*image);
            draw(c, image == &a ? 0.0f : 30.0f);
        }
        IRect differs;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 640; ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) differs = unite(differs, IRect{x, y, 1, 1});
        ASSERT_FALSE(differs.empty());
        EXPECT_EQ(intersect(changed, differs), differs);
    }
}

}  // namespace
}  // namespace vask::platform

namespace vask::platform {
namespace {

TEST(RasterCanvasOneToOne, AnImageDrawnPixelForPixelEqualsCairosDrawingOverAndCopied) {
    // A translucent picture with transparent (whole rows of it too), opaque
    // and partial pixels.
    Image picture = Image::create(90, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const std::uint32_t a = x < 10 || y < 12 ? 0 : x > 80 ? 255 : static_cast<std::uint32_t>((x * 7 + y * 13) % 256);
            picture.setPixel(x, y, premultiply(argb(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(x * 2),
                                                     static_cast<std::uint8_t>(y * 3), 0x40)));
        }
    // Under a clip of whole pixels, and one whose edges cut pixels of the picture.
    // The blend's AVX2 rows (where the processor has them) and its SSE2 rows
    // give the same pixels.
    for (const bool cutEdges : {false, true})
    for (const Compositing mode : {Compositing::SourceOver, Compositing::SourceCopy}) {
        Image own = Image::create(160, 120), narrow = Image::create(160, 120), cairo = Image::create(160, 120);
        for (Image* image : {&own, &narrow, &cairo}) {
            columns::allowWideKernelsForTesting(image != &narrow);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) image->setPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(x * 256 + y));
            RasterCanvas c(*image);
            if (cutEdges) c.clipRect({30.5f, 17.25f, 60.4f, 40.6f});
            c.translate(20, 10);
            c.setCompositing(mode);
            // An alpha a hair under 1 (opaque to Cairo) leaves the drawing to Cairo.
            ImageDrawOptions options;
            if (image == &cairo) options.alpha = 0.99999994f;
            c.drawImage(picture.view(), {7, 5, 80, 60}, {5, 4, 80, 60}, options);
        }
        columns::allowWideKernelsForTesting(true);
        long apart = 0, kernels = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                if (!testing::near(own.pixel(x, y), cairo.pixel(x, y), 1)) ++apart;
                if (own.pixel(x, y) != narrow.pixel(x, y)) ++kernels;
            }
        EXPECT_EQ(apart, 0) << (mode == Compositing::SourceOver ? "over" : "copy") << (cutEdges ? ", cut edges" : "");
        EXPECT_EQ(kernels, 0) << (mode == Compositing::SourceOver ? "over" : "copy") << (cutEdges ? ", cut edges" : "");
    }
}

}  // namespace
}  // namespace vask::platform
