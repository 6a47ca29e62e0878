#include "platform/diff_painter.h"
#include "platform/digest_canvas.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace vask::platform {
namespace {

using testing::boundsDifferingFrom;
using testing::colourAt;
using testing::inkBounds;
using testing::KeepImageOnFailure;
using testing::near;

using testing::testName;

// An image over pixels kept elsewhere (a window's shared-memory segment)
// draws into them; a copy owns its pixels, a move hands the outside pixels
// on and leaves the source empty.
TEST(Image, AnImageOverPixelsKeptElsewhereDrawsThereAndItsCopiesOwnTheirs) {
    std::vector<std::uint32_t> kept(40 * 30, 0xFF102030u);
    Image over = Image::over(kept.data(), 40, 30);
    ASSERT_TRUE(over.valid());
    EXPECT_FALSE(over.ownsPixels());
    EXPECT_EQ(over.pixels(), kept.data());
    EXPECT_EQ(over.strideBytes(), 160);
    {
        RasterCanvas canvas(over);
        canvas.fillRect({10, 5, 4, 2}, 0xFFFF0000u);
    }
    EXPECT_EQ(kept[6 * 40 + 12], 0xFFFF0000u);
    EXPECT_EQ(over.pixel(12, 6), 0xFFFF0000u);

    Image copy = over;
    EXPECT_TRUE(copy.ownsPixels());
    EXPECT_NE(copy.pixels(), kept.data());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), copy.pixels()));
    copy.setPixel(0, 0, 0u);
    EXPECT_EQ(kept[0], 0xFF102030u);
    Image assigned = Image::create(3, 3);
    assigned = over;
    EXPECT_TRUE(assigned.ownsPixels());
    EXPECT_EQ(assigned.width(), 40);
    EXPECT_EQ(assigned.pixel(12, 6), 0xFFFF0000u);

    Image moved = std::move(over);
    EXPECT_EQ(moved.pixels(), kept.data());
    EXPECT_FALSE(over.valid());  // NOLINT(bugprone-use-after-move): the source is left empty
    Image ownedMoved = std::move(copy);
    EXPECT_TRUE(ownedMoved.ownsPixels());
    EXPECT_EQ(ownedMoved.pixel(12, 6), 0xFFFF0000u);
    EXPECT_FALSE(copy.valid());  // NOLINT(bugprone-use-after-move)

    EXPECT_FALSE(Image::over(nullptr, 4, 4).valid());
    EXPECT_FALSE(Image::over(kept.data(), 0, 4).valid());
}

TEST(RasterCanvas, AntialiasedFillCoversExactlyItsRectangleAndHalfCoversHalfPixels) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.fillRect({10, 10, 20, 10}, 0xFFFF0000);
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{10, 10, 20, 10}));
    canvas.clear(0);
    canvas.fillRect({10.5f, 30, 20, 10}, 0xFF00FF00);
    canvas.flush();
    EXPECT_NEAR(alphaOf(colourAt(image, 10, 35)), 128, 3);
    EXPECT_NEAR(alphaOf(colourAt(image, 30, 35)), 128, 3);
    EXPECT_EQ(alphaOf(colourAt(image, 20, 35)), 255);
}

TEST(RasterCanvas, StrokesUseTheirWidthAndCaps) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.drawLine(10, 20, 50, 20, Pen(0xFF000000, 4));
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{10, 18, 40, 4}));
    canvas.clear(0);
    canvas.drawLine(10, 20, 50, 20, Pen(0xFF000000, 4, LineCap::Round));
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{8, 18, 44, 4}));
    canvas.clear(0);
    Pen dashed(0xFF000000, 2);
    dashed.dash = DashStyle::Dash;
    const PointF line[] = {{0, 40}, {64, 40}};
    canvas.drawPolyline(line, dashed);
    canvas.flush();
    int transitions = 0;
    for (int x = 1; x < 64; ++x)
        if ((alphaOf(colourAt(image, x, 40)) > 128) != (alphaOf(colourAt(image, x - 1, 40)) > 128)) ++transitions;
    EXPECT_GE(transitions, 10);  // 3-on 1-off dashes of 2 px: 8 px periods
}

TEST(RasterCanvas, TransformsScaleShapesAndPenWidths) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.save();
    canvas.translate(4, 4);
    canvas.scale(2, 2);
    canvas.fillRect({3, 3, 10, 10}, 0xFF0000FF);
    EXPECT_EQ(canvas.transform(), (Matrix{2, 0, 0, 2, 4, 4}));
    canvas.restore();
    EXPECT_TRUE(canvas.transform().isIdentity());
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{10, 10, 20, 20}));
}

// Under a clip of several rectangles (the areas of a partial repaint) a
// rectangle lying between them is not visible, one reaching a pixel of one
// of them is; under a scale, in device pixels.
TEST(RasterCanvas, IsVisibleLooksAtEachRectangleOfTheClip) {
    Image image = Image::create(200, 100);
    RasterCanvas canvas(image);
    Path areas;
    areas.setFillRule(FillRule::Winding);
    areas.addRect({10, 10, 20, 80});
    areas.addRect({150, 10, 40, 20});
    canvas.clipPath(areas);
    EXPECT_FALSE(canvas.isVisible({40, 20, 100, 60}));   // between them, inside their joint extent
    EXPECT_FALSE(canvas.isVisible({150, 31, 40, 50}));   // under the second
    EXPECT_TRUE(canvas.isVisible({29.5f, 50, 100, 10}));  // half a pixel of the first
    EXPECT_TRUE(canvas.isVisible({100, 29.9f, 60, 10}));  // the second's last row
    canvas.save();
    canvas.scale(2, 2);
    EXPECT_FALSE(canvas.isVisible({16, 10, 50, 30}));  // device 32..132
    EXPECT_TRUE(canvas.isVisible({14.6f, 10, 50, 30}));  // device 29.2..
    canvas.restore();
}

TEST(RasterCanvas, ClipRectLimitsDrawingUntilRestore) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.save();
    canvas.clipRect({0, 0, 32, 64});
    EXPECT_FALSE(canvas.isVisible({40, 0, 10, 10}));
    canvas.fillRect({0, 0, 64, 32}, 0xFFFF0000);
    canvas.restore();
    canvas.fillRect({0, 40, 64, 10}, 0xFF00FF00);
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{0, 0, 64, 50}));
    EXPECT_EQ(alphaOf(colourAt(image, 40, 10)), 0);
    EXPECT_EQ(alphaOf(colourAt(image, 40, 45)), 255);
}

TEST(RasterCanvas, RoundedRectangleOfFourArcsKeepsAnOverlargeRadius) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.scale(2, 2);
    // Radius 6 on a 20 x 10 rectangle: arcs of diameter 12 overlap; the
    // corner between the top and the left edge is still cut away.
    canvas.fillRoundRect({4, 4, 20, 10}, 6, 0xFF000000);
    canvas.flush();
    EXPECT_EQ(inkBounds(image, 1), (IRect{8, 8, 40, 20}));
    EXPECT_LT(alphaOf(colourAt(image, 8, 8)), 20);     // corner cut
    EXPECT_EQ(alphaOf(colourAt(image, 28, 18)), 255);  // middle filled
    canvas.resetTransform();
    canvas.clear(0);
    canvas.fillRoundRect({10, 10, 20, 10}, 0, 0xFF000000);
    canvas.fillRoundRect({10, 30, 20, 10}, -3, 0xFF000000);
    canvas.flush();
    EXPECT_EQ(alphaOf(colourAt(image, 10, 10)), 255);  // radius 0 and negative: sharp corners
    EXPECT_EQ(alphaOf(colourAt(image, 10, 30)), 255);
}

TEST(RasterCanvas, EvenOddPolygonLeavesTheStarCentreOpenWindingFillsIt) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    // A pentagram drawn point to point around the centre (32, 32).
    PointF star[5];
    for (int i = 0; i < 5; ++i) {
        const double a = (-90 + i * 144) * 3.14159265358979323846 / 180;
        star[i] = {static_cast<float>(32 + 28 * std::cos(a)), static_cast<float>(32 + 28 * std::sin(a))};
    }
    canvas.fillPolygon(star, 0xFF000000, FillRule::EvenOdd);
    canvas.flush();
    EXPECT_EQ(alphaOf(colourAt(image, 32, 32)), 0);
    EXPECT_EQ(alphaOf(colourAt(image, 32, 10)), 255);  // a point of the star
    canvas.clear(0);
    canvas.fillPolygon(star, 0xFF000000, FillRule::Winding);
    canvas.flush();
    EXPECT_EQ(alphaOf(colourAt(image, 32, 32)), 255);
}

TEST(RasterCanvas, VerticalGradientRunsFromTopColourToBottomColour) {
    Image image = Image::create(16, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    const RectF r{0, 0, 16, 64};
    canvas.fillRect(r, Brush::vertical(r, 0xFFFF0000, 0xFF0000FF));
    canvas.flush();
    EXPECT_TRUE(near(colourAt(image, 8, 0), 0xFFFF0000, 8));
    EXPECT_TRUE(near(colourAt(image, 8, 63), 0xFF0000FF, 8));
    int lastRed = 256;
    for (int y = 0; y < 64; y += 4) {
        const int red = redOf(colourAt(image, 8, y));
        EXPECT_LE(red, lastRed);
        lastRed = red;
    }
    EXPECT_NEAR(redOf(colourAt(image, 8, 32)), 128, 12);
}

TEST(RasterCanvas, ArcsRunClockwiseFromThePositiveXAxis) {
    Image image = Image::create(64, 64);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    canvas.drawArc({12, 12, 40, 40}, 0, 90, Pen(0xFF000000, 3, LineCap::Round));
    canvas.flush();
    const IRect ink = inkBounds(image);
    EXPECT_GE(ink.x, 30);  // the quadrant below and right of the centre (32, 32)
    EXPECT_GE(ink.y, 30);
    EXPECT_LE(ink.right(), 54);
    EXPECT_LE(ink.bottom(), 54);
}

Image redSquareOnTransparent() {
    Image sprite = Image::create(8, 8);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) sprite.setPixel(x, y, premultiply(0xFFFF0000));
    return sprite;
}

TEST(RasterCanvas, TintMakesASilhouetteKeepingAlphaAndAlphaScaleFades) {
    const Image sprite = redSquareOnTransparent();
    Image image = Image::create(32, 32);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    ImageDrawOptions tint;
    tint.useTint = true;
    tint.tint = 0xFFFFFFFF;
    tint.interpolation = Interpolation::Nearest;
    canvas.drawImage(sprite.view(), {0, 0, 32, 32}, tint);
    canvas.flush();
    EXPECT_EQ(inkBounds(image), (IRect{8, 8, 16, 16}));
    EXPECT_TRUE(near(colourAt(image, 16, 16), 0xFFFFFFFF, 2));
    canvas.clear(0);
    tint.tint = 0x80FFFFFF;
    canvas.drawImage(sprite.view(), {0, 0, 32, 32}, tint);
    canvas.flush();
    EXPECT_NEAR(alphaOf(colourAt(image, 16, 16)), 128, 2);
    canvas.clear(0);
    ImageDrawOptions faded;
    faded.alpha = 0.5f;
    faded.interpolation = Interpolation::Nearest;
    canvas.drawImage(sprite.view(), {0, 0, 32, 32}, faded);
    canvas.flush();
    EXPECT_NEAR(alphaOf(colourAt(image, 16, 16)), 128, 2);
    EXPECT_EQ(redOf(colourAt(image, 16, 16)), 255);
}

TEST(RasterCanvas, SourceRectangleSelectsPartOfTheImage) {
    Image sprite = Image::create(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) sprite.setPixel(x, y, premultiply(x < 4 ? 0xFFFF0000 : 0xFF0000FF));
    Image image = Image::create(32, 16);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    ImageDrawOptions nearest;
    nearest.interpolation = Interpolation::Nearest;
    canvas.drawImage(sprite.view(), {0, 0, 32, 16}, {4, 0, 4, 4}, nearest);  // the blue half only
    canvas.flush();
    EXPECT_TRUE(near(colourAt(image, 1, 8), 0xFF0000FF, 2));
    EXPECT_TRUE(near(colourAt(image, 30, 8), 0xFF0000FF, 2));
}

TEST(RecordingCanvas, LogsOperationsAndTracksTheTransform) {
    RecordingCanvas canvas({720, 460});
    canvas.save();
    canvas.scale(2, 2);
    canvas.fillRect({0, 0, 720, 460}, 0xFF131216);
    canvas.drawText("MASS", {10, 20, 100, 24}, Font("Segoe UI", 24, FontWeight::Bold), 0xFFF6F2F0,
                    TextFormat::aligned(HAlign::Centre));
    EXPECT_EQ(canvas.transform(), Matrix::scaling(2, 2));
    canvas.restore();
    EXPECT_TRUE(canvas.transform().isIdentity());
    EXPECT_EQ(canvas.count("fillRect"), 1u);
    EXPECT_EQ(canvas.find("fillRect"), "fillRect 0 0 720 460 #FF131216");
    EXPECT_EQ(canvas.find("drawText"),
              "drawText \"MASS\" 10 20 100 24 font=\"Segoe UI\" 24 bold #FFF6F2F0 centre centre ellipsis");
    EXPECT_GT(canvas.measureText("MASS", Font("Segoe UI", 24)).width, 20);
}

TEST(RecordingCanvas, ForwardsToARasterCanvas) {
    Image image = Image::create(16, 16);
    RasterCanvas raster(image);
    RecordingCanvas canvas({16, 16}, &raster);
    canvas.fillRect({4, 4, 8, 8}, 0xFF00FF00);
    raster.flush();
    EXPECT_EQ(inkBounds(image), (IRect{4, 4, 8, 8}));
}

// What a painter draws, as a table of single operations: the digest's
// bounds hold every pixel the raster canvas inks, under a transform and a
// clip, and are not much larger.
TEST(DigestCanvas, BoundsHoldEveryInkedPixelOfEachOperation) {
    struct Case {
        const char* what;
        std::function<void(Canvas&)> draw;
    };
    const Path path = [] {
        Path p;
        p.moveTo(30, 30);
        p.lineTo(60, 35);
        p.bezierTo(70, 60, 40, 70, 35, 50);
        p.closeFigure();
        return p;
    }();
    const std::vector<PointF> zigzag{{20, 20}, {40, 60}, {45, 22}, {70, 58}};
    const Path trace = [] {
        Path p;
        p.moveTo(20, 50);
        p.bezierTo(25, 20, 30, 20, 35, 40);
        p.bezierTo(40, 60, 45, 70, 50, 30);
        return p;
    }();
    const Case cases[] = {
        {"trace fill", [&](Canvas& c) { c.fillBelowCurve(trace, 75, 0xFF00AA00); }},
        {"trace line", [&](Canvas& c) { c.strokeColumnCurve(trace, Pen(0xFF000000, 3)); }},
        {"fillRect", [](Canvas& c) { c.fillRect({10.5f, 12.25f, 30, 20}, 0xFF336699); }},
        {"fillRoundRect", [](Canvas& c) { c.fillRoundRect({10, 12, 30, 20}, 6, 0xFF336699); }},
        {"gradient ellipse", [](Canvas& c) { c.fillEllipse({20, 20, 40, 25}, Brush::vertical({20, 20, 40, 25}, 0xFFFF0000, 0xFF0000FF)); }},
        {"polygon", [&](Canvas& c) { c.fillPolygon(zigzag, 0xFF00AA00); }},
        {"path", [&](Canvas& c) { c.fillPath(path, 0xFF00AA00); }},
        {"line", [](Canvas& c) { c.drawLine(15, 15, 70, 40, Pen(0xFF000000, 5, LineCap::Square)); }},
        {"sharp polyline", [&](Canvas& c) { c.drawPolyline(zigzag, Pen(0xFF000000, 4)); }},
        {"stroked path", [&](Canvas& c) { c.drawPath(path, Pen(0xFF000000, 3)); }},
        {"rect", [](Canvas& c) { c.drawRect({20, 20, 30, 30}, Pen(0xFF000000, 6)); }},
        {"arc", [](Canvas& c) { c.drawArc({20, 20, 40, 40}, 30, 200, Pen(0xFF000000, 4)); }},
        {"short arc", [](Canvas& c) { c.drawArc({20, 20, 60, 60}, 290, 17, Pen(0xFF000000, 3, LineCap::Round)); }},
        {"arc backwards", [](Canvas& c) { c.drawArc({20, 20, 60, 40}, 100, -130, Pen(0xFF000000, 2)); }},
        {"text beyond its box",
         [](Canvas& c) {
             TextFormat f;
             f.ellipsis = false;
             c.drawText("Overhang", {20, 30, 10, 8}, Font{"Segoe UI", 14}, 0xFF000000, f);
         }},
        {"clipped text",
         [](Canvas& c) {
             TextFormat f;
             f.clip = true;
             c.drawText("Overhang", {20, 30, 30, 12}, Font{"Segoe UI", 14}, 0xFF000000, f);
         }},
        {"clip",
         [](Canvas& c) {
             c.save();
             c.clipRect({30, 0, 15, 100});
             c.fillRect({0, 0, 100, 100}, 0xFF123456);
             c.restore();
         }},
    };
    for (const Case& k : cases) {
        Image image = Image::create(160, 120);
        KeepImageOnFailure keep(image, std::string(testName()) + "-" + k.what);
        RasterCanvas raster(image);
        DigestCanvas digest({160, 120});
        for (Canvas* c : {static_cast<Canvas*>(&raster), static_cast<Canvas*>(&digest)}) {
            c->translate(7, 3);
            c->scale(1.5f, 1.25f);
            k.draw(*c);
        }
        raster.flush();
        const IRect ink = inkBounds(image, 1);
        const IRect b = digest.bounds();
        ASSERT_FALSE(ink.empty()) << k.what;
        EXPECT_EQ(intersect(b, ink), ink) << k.what;
        EXPECT_LE(b.width * b.height, 4 * (ink.width + 12) * (ink.height + 12)) << k.what;
    }
}

// A text's bounds are where its glyphs ink (the line a canvas drawing it
// lays out, two device pixels around), not a box of two em around its box:
// a readout that changes every frame repaints only its own rows. Every
// pixel the raster canvas inks lies inside them, under transforms that
// place the glyphs between pixels.
TEST(DigestCanvas, TextBoundsHoldEveryInkedPixelAndLittleMore) {
    struct Line {
        const char* text;
        Font font;
        HAlign align;
        bool ellipsis;
    };
    const Line lines[] = {
        {"-12.4 dB", Font{"Bahnschrift", 31}, HAlign::Far, true},
        {"\xC3\x85ngstr\xC3\xB6m gjpqy", Font{"Segoe UI", 14}, HAlign::Near, true},
        {"Chain bypass", Font{"Segoe UI Semibold", 15}, HAlign::Centre, true},
        {"fjWgy \xC3\x86Qj/", Font("Segoe UI", 18, FontWeight::Bold, true), HAlign::Centre, false},
        {"A label far too long for its box", Font{"Segoe UI", 12}, HAlign::Near, true},
        {"-60", Font{"Bahnschrift", 9}, HAlign::Far, true},
    };
    const RectF box{24, 30, 90, 20};
    for (const Line& line : lines) {
        for (const float scale : {1.0f, 1.5f, 0.75f}) {
            for (const float shift : {0.0f, 0.3f, 0.61f}) {
                Image image = Image::create(260, 120);
                RasterCanvas raster(image);
                DigestCanvas digest({260, 120});
                digest.setTextInkBounds(true);
                TextFormat format = TextFormat::aligned(line.align);
                format.ellipsis = line.ellipsis;
                for (Canvas* c : {static_cast<Canvas*>(&raster), static_cast<Canvas*>(&digest)}) {
                    c->translate(shift, shift * 0.7f);
                    c->scale(scale, scale);
                    c->drawText(line.text, box, line.font, 0xFF000000, format);
                }
                raster.flush();
                const IRect ink = inkBounds(image, 1);
                const IRect b = digest.bounds();
                ASSERT_FALSE(ink.empty()) << line.text;
                EXPECT_EQ(intersect(b, ink), ink) << line.text << " scale " << scale << " shift " << shift;
                EXPECT_LE(b.height, ink.height + 12) << line.text << " scale " << scale;
                EXPECT_LE(b.width, ink.width + 12) << line.text << " scale " << scale;
            }
        }
    }
}

// A set of pixels, as a bitmap over the bounds of the areas it was made of
// (a tree of pixel pairs took seconds for a page's areas under the
// sanitizers).
class PixelSet {
public:
    explicit PixelSet(const std::vector<IRect>& areas) {
        for (const IRect& r : areas) bounds_ = unite(bounds_, r);
        in_.assign(static_cast<std::size_t>(std::max(bounds_.width, 0)) * static_cast<std::size_t>(std::max(bounds_.height, 0)), 0);
        for (const IRect& r : areas) {
            if (r.empty()) continue;
            for (int y = r.y; y < r.bottom(); ++y) {
                std::uint8_t* row = &in_[index(r.x, y)];
                size_ += static_cast<std::size_t>(r.width) - static_cast<std::size_t>(std::count(row, row + r.width, std::uint8_t{1}));
                std::fill(row, row + r.width, std::uint8_t{1});
            }
        }
    }
    std::size_t size() const { return size_; }
    std::size_t count(std::pair<int, int> p) const { return bounds_.contains(p.first, p.second) && in_[index(p.first, p.second)]; }
    // How many of this set's pixels `other` holds too.
    std::size_t shared(const PixelSet& other) const {
        std::size_t n = 0;
        for (int y = bounds_.y; y < bounds_.bottom(); ++y)
            for (int x = bounds_.x; x < bounds_.right(); ++x) n += in_[index(x, y)] && other.count({x, y});
        return n;
    }
    bool operator==(const PixelSet& other) const { return size_ == other.size_ && shared(other) == size_; }
    friend std::ostream& operator<<(std::ostream& out, const PixelSet& set) {
        return out << set.size_ << " pixels within " << set.bounds_.x << "," << set.bounds_.y << " " << set.bounds_.width << "x"
                   << set.bounds_.height;
    }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y - bounds_.y) * static_cast<std::size_t>(bounds_.width) + static_cast<std::size_t>(x - bounds_.x);
    }
    IRect bounds_;
    std::vector<std::uint8_t> in_;
    std::size_t size_ = 0;
};

// How many pixels two sets share.
std::size_t intersectionSize(const PixelSet& a, const PixelSet& b) { return a.shared(b); }

// The pixels a list of areas holds (each once).
PixelSet pixelsOf(const std::vector<IRect>& areas) { return PixelSet(areas); }

TEST(DigestCanvas, TheSameDrawingGivesTheSameCallsAndAChangeOnlyItsOwnArea) {
    const auto paint = [](Canvas& c, Argb colour, std::string_view label, float x) {
        c.save();
        c.scale(2, 2);
        c.fillRect({0, 0, 200, 100}, 0x40000000);  // a veil over everything
        c.fillRoundRect({x, 10, 100, 40}, 4, colour);
        c.drawText(label, {10, 60, 100, 20}, Font{"Segoe UI", 12}, 0xFF000000);
        c.restore();
    };
    using Calls = std::vector<DigestCanvas::Call>;
    const auto digest = [&](Argb colour, std::string_view label, float x) {
        DigestCanvas d({400, 200});
        paint(d, colour, label, x);
        return d.calls();
    };
    const Calls base = digest(0xFF808080, "Depth", 10);
    ASSERT_EQ(base.size(), 3u);
    EXPECT_EQ(digest(0xFF808080, "Depth", 10), base);
    EXPECT_TRUE(DigestCanvas::changedArea(base, base).empty());
    // One call differs: its own area on both sides, not the veil's.
    const Calls recoloured = digest(0xFF808081, "Depth", 10);
    EXPECT_EQ(DigestCanvas::changedArea(base, recoloured), base[1].bounds);
    const Calls moved = digest(0xFF808080, "Depth", 10.5f);
    EXPECT_EQ(DigestCanvas::changedArea(base, moved), unite(base[1].bounds, moved[1].bounds));
    const Calls relabelled = digest(0xFF808080, "Depth ", 10);
    EXPECT_EQ(DigestCanvas::changedArea(base, relabelled), base[2].bounds);
    // The transform and the clip count.
    DigestCanvas shifted({400, 200});
    shifted.translate(1, 0);
    paint(shifted, 0xFF808080, "Depth", 10);
    EXPECT_NE(shifted.calls(), base);
    DigestCanvas clipped({400, 200});
    Path triangle;
    triangle.addPolygon(std::vector<PointF>{{0, 0}, {400, 0}, {0, 200}});
    clipped.clipPath(triangle);
    paint(clipped, 0xFF808080, "Depth", 10);
    EXPECT_NE(clipped.calls(), base) << "a clip path of the same bounds as the window";
    // A call more or fewer: the calls between the equal ends.
    const Calls fewer(base.begin(), base.begin() + 2);
    EXPECT_EQ(DigestCanvas::changedArea(base, fewer), base[2].bounds);
    const Calls inserted{base[0], base[1], recoloured[1], base[2]};
    EXPECT_EQ(DigestCanvas::changedArea(base, inserted), recoloured[1].bounds);
    EXPECT_EQ(DigestCanvas::changedArea(Calls{}, base), unite(base[0].bounds, unite(base[1].bounds, base[2].bounds)));
    // Calls that came and went apart from each other: their own areas,
    // not the equal calls between them.
    // (recoloured[1] is drawn over by base[1]: only its ring outside what
    // base[1] paints opaquely shows.)
    const Calls apart{base[0], recoloured[1], base[1], base[2]};
    const Calls gone{base[0], base[1]};
    ASSERT_FALSE(base[1].cover.empty());
    std::vector<IRect> expected;
    subtractRect(recoloured[1].bounds, base[1].cover, [&expected](const IRect& r) { expected.push_back(r); });
    expected.push_back(base[2].bounds);
    EXPECT_EQ(pixelsOf(DigestCanvas::changedAreas(apart, gone)), pixelsOf(expected));
    // A short arc of a large ring covers its own stretch of the ring.
    DigestCanvas segment({400, 200});
    segment.drawArc({100, 0, 200, 200}, 290, 17, Pen(0xFF000000, 3, LineCap::Round));
    ASSERT_EQ(segment.calls().size(), 1u);
    EXPECT_LT(segment.bounds().width * segment.bounds().height, 70 * 70);
    DigestCanvas nothing({400, 200});
    EXPECT_TRUE(nothing.bounds().empty());
}

// A line that moves under a panel drawn after it: the changed areas hold
// every pixel that differs between the two drawings, and leave out the
// panel's inside when the panel paints it opaquely (a table of panels that
// do and do not).
TEST(DigestCanvas, AChangeUnderAnOpaquePanelDrawnAfterItShowsOnlyOutsideThePanel) {
    struct Case {
        const char* what;
        std::function<void(Canvas&)> panel;
        IRect hidden;  // device pixels no changed area may reach (empty: the panel hides nothing)
    };
    const RectF box{40.3f, 30.6f, 100.2f, 60.5f};  // at 1.5x: 60.45 .. 210.75, 45.9 .. 136.65
    const Brush gradient = Brush::vertical(box, 0xFF303030, 0xFF101418);
    const std::vector<Case> cases{
        {"opaque rectangle", [&](Canvas& c) { c.fillRect(box, 0xFF202020); }, {61, 46, 149, 90}},
        {"opaque gradient", [&](Canvas& c) { c.fillRect(box, gradient); }, {61, 46, 149, 90}},
        {"opaque rounded rectangle", [&](Canvas& c) { c.fillRoundRect(box, 8, gradient); }, {65, 50, 142, 83}},
        {"rectangle drawn without antialiasing",
         [&](Canvas& c) {
             c.setAntialias(false);
             c.fillRect(box, 0xFF202020);
         },
         {61, 46, 149, 90}},
        {"opaque rectangle cut by a clip", [&](Canvas& c) {
             c.clipRect({0, 0, 90.5f, 200});
             c.fillRect(box, 0xFF202020);
         }, {61, 46, 74, 90}},
        {"rectangle path", [&](Canvas& c) {
             Path p;
             p.addRect(box);
             c.fillPath(p, gradient);
         }, {61, 46, 149, 90}},
        {"rounded rectangle path", [&](Canvas& c) {
             Path p;
             p.addRoundRect(box, 8);
             c.fillPath(p, 0xFF202020);
         }, {68, 54, 135, 75}},
        {"ellipse path", [&](Canvas& c) {
             Path p;
             p.addEllipse(box);
             c.fillPath(p, 0xFF202020);
         }, {90, 76, 91, 31}},
        {"L-shaped path", [&](Canvas& c) {
             Path p;
             p.addPolygon(std::vector<PointF>{{40, 30}, {140, 30}, {140, 50}, {60, 50}, {60, 91}, {40, 91}});
             c.fillPath(p, 0xFF202020);
         }, {}},
        {"two rectangles in one path", [&](Canvas& c) {
             Path p;
             p.addRect(box);
             p.addRect({150, 10, 20, 20});
             c.fillPath(p, 0xFF202020);
         }, {}},
        {"translucent rectangle", [&](Canvas& c) { c.fillRect(box, 0xF0202020); }, {}},
        {"translucent end of a gradient",
         [&](Canvas& c) { c.fillRect(box, Brush::vertical(box, 0xFF303030, 0x80101418)); }, {}},
        {"turned rectangle", [&](Canvas& c) {
             c.rotate(1);
             c.fillRect(box, 0xFF202020);
         }, {}},
        {"rounded rectangle with a radius past its half", [&](Canvas& c) { c.fillRoundRect(box, 40, 0xFF202020); }, {}},
        {"clip path", [&](Canvas& c) {
             Path clip;
             clip.addEllipse({0, 0, 300, 200});
             c.clipPath(clip);
             c.fillRect(box, 0xFF202020);
         }, {}},
    };
    const auto paint = [](Canvas& c, float lineY, const std::function<void(Canvas&)>& panel) {
        c.clear(0xFF000000);
        c.save();
        c.scale(1.5f, 1.5f);
        c.drawLine(10, lineY, 190, lineY + 8, Pen(0xFFE0E0E0, 2));
        c.save();
        panel(c);
        c.restore();
        c.restore();
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<DigestCanvas::Call> calls[2];
        Image drawn[2];
        for (int i = 0; i < 2; ++i) {
            const float lineY = i == 0 ? 50.0f : 57.5f;
            DigestCanvas digest({300, 200});
            paint(digest, lineY, k.panel);
            calls[i] = digest.calls();
            drawn[i] = Image::create(300, 200);
            RasterCanvas raster(drawn[i]);
            paint(raster, lineY, k.panel);
            raster.flush();
        }
        const std::vector<IRect> areas = DigestCanvas::changedAreas(calls[0], calls[1]);
        const PixelSet changed = pixelsOf(areas);
        long differing = 0, missed = 0, underPanel = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const bool inside = k.hidden.contains(x, y);
                if (colourAt(drawn[0], x, y) != colourAt(drawn[1], x, y)) {
                    ++differing;
                    if (!changed.count({x, y})) ++missed;
                    if (inside) ADD_FAILURE() << "the panel's inside differs at " << x << ", " << y;
                }
                if (inside && changed.count({x, y})) ++underPanel;
            }
        EXPECT_GT(differing, 100);
        EXPECT_EQ(missed, 0) << "pixels that differ outside every changed area";
        EXPECT_EQ(underPanel, 0) << "changed areas inside the panel";
        if (k.hidden.empty()) {
            // Not hidden: the line's whole stretch under the panel counts.
            for (const IRect& a : std::vector<IRect>{calls[0][1].bounds, calls[1][1].bounds})
                for (int y = a.y; y < a.bottom(); ++y)
                    for (int x = a.x; x < a.right(); ++x) EXPECT_TRUE(changed.count({x, y})) << x << ", " << y;
        }
    }
}

TEST(DigestCanvas, MergedAreasCoverTheSamePixelsInFewerRectangles) {
    // Two far apart meters, each drawn as a few touching pieces.
    const std::vector<IRect> areas{{10, 10, 20, 5}, {10, 15, 20, 5}, {12, 18, 10, 10}, {300, 10, 20, 20}, {305, 12, 4, 4}};
    const std::vector<IRect> merged = DigestCanvas::mergeAreas(areas, 6);
    ASSERT_EQ(merged.size(), 2u);
    for (const IRect& a : areas)
        EXPECT_TRUE(intersect(a, merged[0]) == a || intersect(a, merged[1]) == a);
    EXPECT_EQ(DigestCanvas::mergeAreas(areas, 1), (std::vector<IRect>{{10, 10, 310, 20}}));

    // A trace's changed cells: strips of uneven height, each cell on both
    // sides (before and after), more than 64 in all. Each strip's cells
    // stack into its column (grouping them by eighths from left to right
    // would join strips into one box 2.4 times their pixels).
    std::vector<IRect> cells;
    const int rowsOf[6] = {3, 20, 2, 9, 14, 4}, firstRow[6] = {0, 1, 5, 2, 0, 8};
    for (int s = 0; s < 6; ++s)
        for (int r = 0; r < rowsOf[s]; ++r)
            for (int side = 0; side < 2; ++side) cells.push_back({s * 96, (firstRow[s] + r) * 32, 96, 32});
    ASSERT_GT(cells.size(), 64u);
    const std::vector<IRect> columns = DigestCanvas::mergeAreas(cells, 6);
    EXPECT_LE(columns.size(), 6u);
    const PixelSet exact = pixelsOf(cells);
    EXPECT_EQ(intersectionSize(pixelsOf(columns), exact), exact.size()) << "every cell's pixels";
    long long total = 0;
    for (const IRect& c : columns) total += static_cast<long long>(c.width) * c.height;
    EXPECT_LE(total, static_cast<long long>(exact.size()) * 5 / 4);

    // A graph's changed strips, a meter column as tall as the graph beside
    // it and a readout in the corner under the meter: joined into one box,
    // the repaint would take in everything between them (the bar under the
    // graph, the meter's scale). Each stays by itself; the strips join.
    std::vector<IRect> page{{1046, 203, 50, 390}, {1048, 588, 70, 50}};
    const int stripTops[7] = {212, 212, 230, 300, 212, 250, 212};
    for (int s = 0; s < 7; ++s) page.push_back({21 + 160 * s, stripTops[s], s < 6 ? 160 : 63, 584 - stripTops[s]});
    const std::vector<IRect> parts = DigestCanvas::mergeAreas(page, 6);
    const PixelSet pagePixels = pixelsOf(page);
    EXPECT_EQ(intersectionSize(pixelsOf(parts), pagePixels), pagePixels.size()) << "every area's pixels";
    long long drawn = 0;
    for (const IRect& p : parts) drawn += static_cast<long long>(p.width) * p.height;
    EXPECT_LE(drawn, static_cast<long long>(pagePixels.size()) * 11 / 10) << parts.size() << " parts";
    EXPECT_LE(parts.size(), 4u);
}


}  // namespace
// Partial repaints drawn through a piece of the window give the whole frame's
// pixels, gradients included (Cairo rounds a gradient's colours with the
// canvas's device offset, so the piece keeps the window's device coordinates).
TEST(DrawThroughPiece, GradientsRepaintedThroughAPieceHaveTheWholeFramesPixels) {
    constexpr int kWidth = 640, kHeight = 420;
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        const auto draw = [scale](Canvas& c) {
            c.save();
            c.scale(scale * 0.9320215f, scale * 1.3907767f);
            c.fillRect({0, 0, 400, 300}, Brush::vertical({0, 0, 400, 300}, 0xFF30343A, 0xFF101214));
            for (int i = 0; i < 6; ++i) {
                const RectF bar{12.0f + 7.3f * i, 20.0f + 41.7f * static_cast<float>(i), 300.0f - 21.0f * i, 15};
                c.fillRoundRect(bar, 2, Brush::vertical(bar, 0xFF5FA8D8, 0x855FA8D8));
            }
            c.restore();
        };
        Image whole = Image::create(kWidth, kHeight);
        {
            RasterCanvas c(whole);
            draw(c);
            c.flush();
        }
        // One area each, placed all over (through a clip of several
        // rectangles Cairo works a gradient's rounding out over their joint
        // extent: known, left).
        // The window, made once and cleared for each area (making an
        // image of this size is most of an area's time under the
        // sanitizers).
        Image shown = Image::create(kWidth, kHeight);
        for (int k = 0; k < 40; ++k) {
            const std::vector<IRect> areas{{3 + 11 * k, 1 + 7 * k, 150, 97}};
            std::memset(shown.pixels(), 0, static_cast<std::size_t>(kWidth) * kHeight * 4);
            Image piece;
            {
                RasterCanvas target(shown);
                drawThroughPiece(target, areas, {kWidth, kHeight}, piece, [&](Canvas& c, const IRect&) { draw(c); });
                target.flush();
            }
            long wrong = 0, inside = 0;
            // Only the pixels the areas' bounds hold can lie inside an area.
            IRect bounds = areas[0];
            for (const IRect& a : areas) bounds = unite(bounds, a);
            bounds = intersect(bounds, {0, 0, kWidth, kHeight});
            for (int y = bounds.y; y < bounds.bottom(); ++y)
                for (int x = bounds.x; x < bounds.right(); ++x) {
                    bool in = false;
                    for (const IRect& a : areas) in = in || (x >= a.x && x < a.right() && y >= a.y && y < a.bottom());
                    if (!in) continue;
                    ++inside;
                    wrong += shown.view().at(x, y) != whole.view().at(x, y);
                }
            EXPECT_EQ(wrong, 0) << "area at " << areas[0].x << ", " << areas[0].y;
            EXPECT_GT(inside, 10000);
        }
    }
}

// A piece's margins are drawn only so edges crossing into the areas shade
// as in the whole frame, then dropped: a drawing that reaches only a margin
// (or lies between the areas) is not visible to the painter, one that
// reaches an area is; under the painter's own transform too.
TEST(DrawThroughPiece, WhatReachesOnlyTheMarginsIsNotVisibleToThePainter) {
    const std::vector<IRect> areas{{20, 20, 50, 50}, {200, 20, 50, 50}};
    Image shown = Image::create(300, 100);
    Image piece;
    RasterCanvas target(shown);
    int calls = 0;
    drawThroughPiece(target, areas, {300, 100}, piece, [&](Canvas& c, const IRect&) {
        ++calls;
        EXPECT_FALSE(c.isVisible({71, 30, 2, 10}));    // the first area's margin
        EXPECT_FALSE(c.isVisible({196, 30, 3, 3}));    // the second's
        EXPECT_FALSE(c.isVisible({100, 30, 50, 10}));  // between them
        EXPECT_TRUE(c.isVisible({69.5f, 30, 1, 10}));  // half a pixel of the first
        EXPECT_TRUE(c.isVisible({120, 60, 90, 10}));   // across into the second
        c.save();
        c.scale(2, 2);
        EXPECT_FALSE(c.isVisible({35.5f, 10, 1, 5}));  // device 71..73
        EXPECT_TRUE(c.isVisible({34.5f, 10, 1, 5}));   // device 69..71
        c.restore();
    });
    EXPECT_EQ(calls, 1);
}

}  // namespace vask::platform
