// The drawing toolkit: colours, texts, paths, primitives that draw nothing,
// y-scale compensation, the knob, glyphs, stage icons, fonts and layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/pages/canvas.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using vp::testing::inkBounds;

// bandColour wraps every twelve bands, so 12 gives band 0's colour and 23 gives band 11's. In the
// accent table, some pages share an accent: 0 and 5 both use accentDeHum, and 7 and 11 both use
// accentGlue.
TEST(TavroPalette, BandColoursRepeatEveryTwelveAndAccentsFollowThePage) {
    EXPECT_EQ(bandColour(0), 0xFFB691F4u);
    EXPECT_EQ(bandColour(11), 0xFFB0AEF1u);
    EXPECT_EQ(bandColour(12), bandColour(0));
    EXPECT_EQ(bandColour(23), bandColour(11));
    // Each page index from 0 to 13 has its own row. The -1 row checks that an index outside that
    // range gets the plain accent.
    const struct { int page; Argb accent; } cases[] = {
        {0, palette::accentDeHum}, {1, palette::accentNoise}, {2, palette::accent}, {3, palette::accentGate},
        {4, palette::accentTrackComp}, {5, palette::accentDeHum}, {6, palette::accent}, {7, palette::accentGlue},
        {8, palette::accentSmooth}, {9, palette::accentTransient}, {10, palette::accentClip},
        {11, palette::accentGlue}, {12, palette::accentTrackComp}, {13, palette::accent}, {-1, palette::accent}};
    for (const auto& c : cases) EXPECT_EQ(stageAccentColour(c.page), c.accent) << c.page;
}

TEST(TavroTextHelpers, LevelAndFrequencyTexts) {
    EXPECT_EQ(formatLevelText(-0.0f, u"dB"), u"0.0 dB");
    // Negative infinity is written with the true minus sign U+2212 and an infinity sign, and keeps
    // the unit only when one is given. NaN and positive infinity give a bare em dash with no unit.
    EXPECT_EQ(formatLevelText(-INFINITY, u"dB"), u"\u2212\u221E dB");
    EXPECT_EQ(formatLevelText(-INFINITY, u""), u"\u2212\u221E");
    EXPECT_EQ(formatLevelText(NAN, u"dB"), u"\u2014");
    EXPECT_EQ(formatLevelText(INFINITY, u"dB"), u"\u2014");
    // -12.25 rounds to one decimal as -12.2. Finite negatives use the ASCII hyphen, not the U+2212
    // sign used for minus infinity.
    EXPECT_EQ(formatLevelText(-12.25f, u"LU"), u"-12.2 LU");
    EXPECT_EQ(formatLevelText(3.0f, u""), u"3.0");
    // 999.6 rounds to 1000 and stays in Hz. The compact form on the next line writes 1000 as "1k"
    // with no unit.
    EXPECT_EQ(formatFrequencyText(999.6, false), u"1000 Hz");
    EXPECT_EQ(formatFrequencyText(1000.0, true), u"1k");
    EXPECT_EQ(formatFrequencyText(12345.0, false), u"12.3 kHz");
    EXPECT_EQ(formatFrequencyText(440.0, true), u"440");
}

TEST(TavroPaths, RoundedRectRadiusIsClampedAndZeroGivesAPlainRectangle) {
    vp::Path plain, negative, huge;
    roundedRectPath(plain, {0, 0, 40, 10}, 0);
    roundedRectPath(negative, {0, 0, 40, 10}, -3);
    roundedRectPath(huge, {0, 0, 40, 10}, 100);
    // Zero and negative radii both give the four corners of a plain rectangle.
    EXPECT_EQ(plain.points().size(), 4u);
    EXPECT_EQ(negative.points().size(), 4u);
    // A radius of 100 on a 40 by 10 rectangle must come out as a rounded figure whose bounds are
    // still exactly 40 by 10.
    ASSERT_GT(huge.points().size(), 4u);
    // Fully round short ends: the figure stays inside the rectangle and
    // touches its short sides only at mid-height.
    const vp::RectF b = huge.bounds();
    EXPECT_NEAR(b.x, 0, 1e-3);
    EXPECT_NEAR(b.width, 40, 1e-3);
    EXPECT_NEAR(b.height, 10, 1e-3);
    // Only on-curve points are checked. A semicircle's Bézier control points can lie on the left
    // side at heights other than 5, so they are skipped.
    for (std::size_t i = 0; i < huge.points().size(); ++i) {
        if (huge.types()[i] != vp::Path::kBezier && std::abs(huge.points()[i].x) < 1e-3) {
            EXPECT_NEAR(huge.points()[i].y, 5, 1e-3);
        }
    }
}

// The five points rise to a maximum of 10 at point 2. The first secant's slope, 8/10, puts the
// first control point a third of the way across 10 units, at y 2.667.
TEST(TavroPaths, MonotoneCurveDoesNotOvershootAtALocalExtreme) {
    const PointF pts[] = {{0, 0}, {10, 8}, {20, 10}, {30, 2}, {40, 0}};
    vp::Path path;
    std::vector<PointF> scratch;
    addMonotoneCurve(path, pts, scratch);
    // Each of the four segments adds two control points and its end point after the first point: 1
    // + 3 × 4 = 13.
    ASSERT_EQ(scratch.size(), 3u * 5 - 2);
    ASSERT_EQ(path.points().size(), scratch.size());
    // Every point, control points included, stays within 0..10. A Bézier curve lies inside its
    // control points' hull, so the drawn curve cannot overshoot either.
    for (const PointF& p : scratch) {
        EXPECT_LE(p.y, 10.0f + 1e-4f);
        EXPECT_GE(p.y, 0.0f - 1e-4f);
    }
    // The tangent at the maximum (point 2) is flat: both neighbours' control points sit at y 10.
    EXPECT_FLOAT_EQ(scratch[5].y, 10.0f);
    // Point k sits at scratch index 3k, so the maximum is index 6, with its incoming control point
    // at 5 and its outgoing one at 7.
    EXPECT_FLOAT_EQ(scratch[7].y, 10.0f);
    // The first tangent is the first secant.
    EXPECT_FLOAT_EQ(scratch[1].y, 0 + 0.8f * 10 / 3);
    // A single point makes no segment, so the path stays empty.
    vp::Path one;
    addMonotoneCurve(one, std::span<const PointF>(pts, 1), scratch);
    EXPECT_TRUE(one.empty());
}

// Each call below has exactly one degenerate input: a transparent colour, zero width or radius, an
// empty rectangle or text, zero size, or an id outside the drawn range.
TEST(TavroCanvas, InvisibleColoursZeroWidthsAndEmptyRectanglesDrawNothing) {
    vp::RecordingCanvas rec;
    const Canvas c{&rec, 1.0f, nullptr};
    c.drawLine({0, 0}, {10, 10}, 0x00FFFFFF, 1);
    c.drawLine({0, 0}, {10, 10}, palette::text, 0);
    c.drawCircle({5, 5}, 0, palette::text, palette::text, 1);
    c.drawCircle({5, 5}, 4, 0x00FFFFFF, palette::text, 0);
    c.fillRect({0, 0, 0, 10}, palette::text);
    c.fillRect({0, 0, 10, 10}, palette::none);
    c.drawRoundRect({0, 0, 10, 10}, 2, palette::none, palette::separator, 0);
    c.drawRoundRect({0, 0, 10, -1}, 2, palette::text, palette::separator, 1);
    c.drawText({0, 0, 100, 20}, u"", 12, palette::text, 0, 0, u"Segoe UI");
    c.drawText({0, 0, 100, 0}, u"x", 12, palette::text, 0, 0, u"Segoe UI");
    c.drawText({0, 0, 100, 20}, u"x", 0, palette::text, 0, 0, u"Segoe UI");
    c.drawText({0, 0, 100, 20}, u"x", 12, 0x00FFFFFF, 0, 0, u"Segoe UI");
    // Glyph ids 4 and -1 lie outside the 0..3 the glyph test draws, and stage icon 11 lies past
    // its 0..10, so these record nothing too.
    c.drawGlyph(4, {12, 12}, 24, palette::text);
    c.drawGlyph(-1, {12, 12}, 24, palette::text);
    c.drawStageIcon(11, {12, 12}, palette::text);
    c.drawStageIcon(0, {12, 12}, palette::none);
    // The streamed front() is evaluated only when the check fails, that is, when the log is not
    // empty.
    EXPECT_TRUE(rec.log().empty()) << rec.log().front();
    // A border with an opaque colour and width: drawn, fill skipped.
    c.drawRoundRect({0, 0, 10, 10}, 2, palette::none, palette::separator, 1);
    EXPECT_EQ(rec.count("drawPath"), 1u);
    EXPECT_EQ(rec.count("fillPath"), 0u);
}

TEST(TavroCanvas, CirclesAndTextUndoThePageStretch) {
    vp::RecordingCanvas rec;
    // The y-scale of 2 halves vertical extents. A radius-10 circle at (50, 50) becomes a 20 by 10
    // ellipse starting at y 45, which a 2x device stretch shows round.
    const Canvas page{&rec, 2.0f, nullptr};
    page.drawCircle({50, 50}, 10, palette::text, palette::none, 0);
    EXPECT_NE(rec.find("fillEllipse 40 45 20 10"), "") << rec.log().front();

    // The same text on a page canvas stretched 2x in y and on a plain canvas
    // lands in the same device place with the same glyph height.
    auto inkOf = [](float stretch) {
        vp::Image image = vp::Image::create(300, 120);
        vp::RasterCanvas raster(image);
        // The raster is stretched by the same factor the Canvas is told, as a page canvas would
        // be.
        raster.scale(1.0f, stretch);
        const Canvas c{&raster, stretch, nullptr};
        // The box is given in page units divided by the stretch. At 2x, y 10 lands on device row
        // 20, the same row as the plain case.
        c.drawText({10, 20 / stretch, 280, 60 / stretch}, u"Gain 13", 13, 0xFFFFFFFF, kAlignLeft, 0, u"Segoe UI");
        return inkBounds(image);
    };
    const vp::IRect plain = inkOf(1.0f), stretched = inkOf(2.0f);
    ASSERT_GT(plain.height, 5);
    // Up to one pixel of difference is allowed in height and position, and two in width.
    EXPECT_NEAR(stretched.height, plain.height, 1);
    EXPECT_NEAR(stretched.y, plain.y, 1);
    EXPECT_NEAR(stretched.width, plain.width, 2);
}

TEST(TavroCanvas, LongTextEndsInAnEllipsisOnOneLine) {
    vp::RecordingCanvas rec;
    const Canvas c{&rec, 1.0f, nullptr};
    c.drawText({0, 0, 30, 16}, u"A long label that does not fit", 12, palette::text, kAlignCentre, 0, u"Segoe UI");
    // Text too wide for 30 units is still a single drawText, not split across lines.
    ASSERT_EQ(rec.log().size(), 1u);
    vp::Image image = vp::Image::create(200, 40);
    vp::RasterCanvas raster(image);
    const Canvas r{&raster, 1.0f, nullptr};
    r.drawText({10, 5, 60, 20}, u"A long label that does not fit", 12, 0xFFFFFFFF, kAlignLeft, 0, u"Segoe UI");
    const vp::IRect ink = inkBounds(image);
    // The box spans x 10..70 and y 5..25. Ink may reach one pixel beyond it for antialiasing, but
    // no further.
    EXPECT_LE(ink.x + ink.width, 71);
    EXPECT_GE(ink.y, 5);
    EXPECT_LE(ink.y + ink.height, 26);
}

TEST(TavroKnob, TicksOnlyFromRadius25AndNoneNearTheOrigin) {
    // Rows give radius, origin and the expected number of pointer, tick and origin-mark lines.
    // Value 0.8 and the other arguments are the same in every row.
    const struct { float r; double origin; std::size_t lines; } cases[] = {
        {24, 0.0, 1},      // the pointer only
        {25, 0.0, 1 + 4 + 1},  // pointer, ticks 0.25..1, origin mark
        {25, 0.5, 1 + 4 + 1},  // the top tick gives way to the origin mark
        {30, 0.3, 1 + 5 + 1},
    };
    for (const auto& k : cases) {
        vp::RecordingCanvas rec;
        const Canvas c{&rec, 1.0f, nullptr};
        c.drawKnob({100, 100}, k.r, 0.8, k.origin, true, false, palette::accent, 1.0f);
        EXPECT_EQ(rec.count("drawLine"), k.lines) << k.r << " " << k.origin;
        // Each case draws two arcs.
        EXPECT_EQ(rec.count("drawArc"), 2u);  // track and value arc
    }
    vp::RecordingCanvas rec;
    const Canvas c{&rec, 1.0f, nullptr};
    // Value and origin are both 0.5, which leaves an empty value arc.
    c.drawKnob({100, 100}, 20, 0.5, 0.5, true, true, palette::accent, 1.0f);
    EXPECT_EQ(rec.count("drawArc"), 1u);   // no value arc when the value sits on the origin
    EXPECT_EQ(rec.count("drawLine"), 1u);  // but the pointer
    EXPECT_NE(rec.find("F1F0ED"), "") ;    // the active pointer in the text colour
}

TEST(TavroKnob, OriginsOfWidthBipolarAndUnipolarParameters) {
    EXPECT_NEAR(knobOrigin(950), 0.5, 1e-9);  // Stereo Width: 100 %
    // Input Trim's origin is the normalised position of 0 dB. The next check requires that
    // position to lie above the range's start.
    EXPECT_NEAR(knobOrigin(944), tavro::params::toNormalized(944, 0.0), 1e-9);  // Input Trim: 0 dB
    EXPECT_GT(knobOrigin(944), 0.0);
    EXPECT_EQ(knobOrigin(931), 0.0);  // a release time starts at its minimum
}

// Glyphs 0..3 at size 48, centred at 32, must keep their ink within 24 pixels either side, plus
// one pixel of antialiasing.
TEST(TavroGlyphs, EveryGlyphAndIconDrawsInsideItsBox) {
    for (int id = 0; id <= 3; ++id) {
        vp::Image image = vp::Image::create(64, 64);
        vp::RasterCanvas raster(image);
        raster.setAntialias(true);
        const Canvas c{&raster, 1.0f, nullptr};
        c.drawGlyph(id, {32, 32}, 48, 0xFFFFFFFF);
        const vp::IRect ink = inkBounds(image, 60);
        EXPECT_GT(ink.width, 0) << "glyph " << id;
        EXPECT_GE(ink.x, 32 - 24 - 1) << id;
        EXPECT_LE(ink.x + ink.width, 32 + 24 + 1) << id;
    }
    // Stage icons 0..10 must each be at least 12 wide and fit a box extending ±12 across, 9 above
    // the centre and 8 below it, plus one pixel.
    for (int id = 0; id <= 10; ++id) {
        vp::Image image = vp::Image::create(40, 40);
        vp::RasterCanvas raster(image);
        const Canvas c{&raster, 1.0f, nullptr};
        c.drawStageIcon(id, {20, 20}, 0xFFFFFFFF);
        const vp::IRect ink = inkBounds(image, 60);
        EXPECT_GE(ink.width, 12) << "icon " << id;
        EXPECT_GE(ink.x, 20 - 12 - 1) << id;
        EXPECT_LE(ink.x + ink.width, 20 + 12 + 1) << id;
        EXPECT_GE(ink.y, 20 - 9 - 1) << id;
        EXPECT_LE(ink.y + ink.height, 20 + 8 + 1) << id;
    }
}

// Entries are keyed by family, size and flags. Repeating a request adds nothing, while bold or
// size 15.5 each add an entry: three in all.
TEST(TavroFonts, CacheKeepsOneEntryPerRequestAndFallsBackToSans) {
    FontCache cache;
    const vp::Font& a = cache.font(u"Bahnschrift", 15, 0);
    EXPECT_EQ(a.family, "Bahnschrift");
    cache.font(u"Bahnschrift", 15, 0);
    EXPECT_EQ(cache.size(), 1u);
    cache.font(u"Bahnschrift", 15, kFontBold);
    cache.font(u"Bahnschrift", 15.5f, 0);
    EXPECT_EQ(cache.size(), 3u);
    // An unknown family resolves to sans-serif but keeps the requested bold weight. The fourth
    // entry still records the requested name.
    const vp::Font& missing = cache.font(u"No Such Family Qzx", 13, kFontBold);
    EXPECT_EQ(missing.family, "sans-serif");
    EXPECT_EQ(missing.weight, vp::FontWeight::Bold);
    EXPECT_EQ(cache.entry(3).family, u"No Such Family Qzx");
    // A missing family still draws.
    vp::Image image = vp::Image::create(200, 40);
    vp::RasterCanvas raster(image);
    const Canvas c{&raster, 1.0f, &cache};
    c.drawText({0, 0, 200, 40}, u"Fallback", 13, 0xFFFFFFFF, 0, 0, u"No Such Family Qzx");
    EXPECT_GT(inkBounds(image).width, 20);
    // The drawText call asks for the unknown family without bold, which differs from the earlier
    // bold request, so it adds a fifth entry.
    EXPECT_EQ(cache.size(), 5u);
}

TEST(TavroLayers, ALayerIsBuiltOnceAtDeviceResolutionAndCopied) {
    vp::Image target = vp::Image::create(300, 200);
    vp::RasterCanvas raster(target);
    raster.scale(1.5f, 1.5f);
    const Canvas frame{&raster, 1.0f, nullptr};
    LayerBitmap slot;
    int builds = 0;
    const LayerPainter painter = [&](Canvas& c) {
        ++builds;
        c.fillRect({10, 10, 101, 41}, 0xFF3050A0);
        c.fillRect({20, 20, 10, 10}, 0xFFFFFFFF);
    };
    // The 101 by 41 rectangle at device scale 1.5 needs 151.5 by 61.5 pixels, rounded up to 152 by
    // 62.
    frame.paintHeaderCached(slot, {10, 10, 101, 41}, 1.5f, 1.0f, nullptr, painter);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->width(), 152);  // ceil(1.5 x 101)
    EXPECT_EQ(slot->height(), 62);  // ceil(1.5 x 41)
    // With the slot already filled, the bitmap is copied again without calling the painter.
    frame.paintHeaderCached(slot, {10, 10, 101, 41}, 1.5f, 1.0f, nullptr, painter);
    EXPECT_EQ(builds, 1);
    // Device (60, 60) maps to page (40, 40), inside the blue fill. Device (37, 37) maps to page
    // (24.7, 24.7), inside the white square covering page 20..30.
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(target, 60, 60), 0xFF3050A0, 2));
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(target, 37, 37), 0xFFFFFFFF, 2));
    // The EQ grid on a stretched page: the layer is taller by the y-scale.
    LayerBitmap grid;
    // With y-scale 2, the 50-unit-high grid at device scale 1.5 needs 50 × 1.5 × 2 = 150 rows.
    frame.paintEqGridCached(grid, {0, 0, 100, 50}, 1.5f, 2.0f, nullptr, painter);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->height(), 150);
    // A layer too large to make: painted straight, slot left empty.
    LayerBitmap tooLarge;
    // A width of 100000 cannot be made into a layer. The painter runs directly, so builds reaches
    // 3: header, grid and this direct paint.
    frame.paintHeaderCached(tooLarge, {0, 0, 100000, 10}, 1.0f, 1.0f, nullptr, painter);
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(builds, 3);
}

// A grid layer whose rectangle is not a whole number of device pixels (the
// EQ grid at 1.5x): drawn from its kept device copy, the frame must be the
// one the resampled layer gives, edges blended with what lies under them.
TEST(TavroLayers, TheGridsDeviceCopyGivesTheResampledFrameAndIsMadeOncePerLayer) {
    // One-unit stripes 2.75 units apart with staggered tops put fractional edges throughout the
    // layer, and their colours step with i.
    const LayerPainter stripes = [](Canvas& c) {
        c.fillRect({1, 96, 110, 41.2f}, 0xFF102030);
        for (int i = 0; i < 40; ++i)
            c.fillRect({1.0f + 2.75f * static_cast<float>(i), 96.0f + static_cast<float>(i % 7), 1.0f, 30.0f},
                       0xFF000000u | (0x0B0905u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFF));
    };
    struct Case {
        const char* name;
        vp::Matrix transform;
    };
    // The three transforms cover a non-uniform fractional scale with a fractional origin, whole 2x
    // pixels, and a shrink below 1x.
    const Case cases[] = {
        {"stretched 1.5x, fractional origin", {1.5 * 1042.0 / 1118.0, 0, 0, 1.5 * 573.0 / 412.0, 3.25, -130.5}},
        {"whole pixels", {2.0, 0, 0, 2.0, 4.0, -188.0}},
        {"shrunk", {0.75, 0, 0, 0.8, 0.4, -70.3}},
    };
    for (const Case& c : cases) {
        // The opaque background varies per pixel, so any difference in how layer edges blend with
        // it shows up in the comparison.
        auto frame = [&](LayerBitmap& slot, LayerDeviceCopy* copy) {
            vp::Image target = vp::Image::create(240, 160);
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 240; ++x)
                    target.pixels()[y * 240 + x] = 0xFF000000u | static_cast<std::uint32_t>(x * 977 + y * 131);
            vp::RasterCanvas raster(target);
            raster.setTransform(c.transform);
            const Canvas page{&raster, 1.39f, nullptr};
            if (copy) page.paintEqGridCached(slot, *copy, {1, 96, 110, 41.2f}, 1.4f, 1.39f, nullptr, stripes);
            else page.paintEqGridCached(slot, {1, 96, 110, 41.2f}, 1.4f, 1.39f, nullptr, stripes);
            return target;
        };
        LayerBitmap plain, kept;
        LayerDeviceCopy copy;
        // The reference frame is drawn without a device copy. Both rounds drawn through the copy
        // must match it bit for bit: the first builds the copy and the second reuses it.
        const vp::Image expected = frame(plain, nullptr);
        for (int round = 0; round < 2; ++round) {
            const vp::Image shown = frame(kept, &copy);
            ASSERT_TRUE(std::equal(expected.pixels(), expected.pixels() + 240 * 160, shown.pixels()))
                << c.name << ", frame " << round;
        }
        EXPECT_EQ(copy.builds, 1) << c.name;
        kept.reset();  // the editor dropped the layer: a new copy with the new layer
        frame(kept, &copy);
        // A new layer in the same slot forces the device copy to be rebuilt.
        EXPECT_EQ(copy.builds, 2) << c.name;
    }
}

// The band curves' composite: a translucent picture drawn over the frame
// (source over) under a clip, from its kept device copy: the same frame as
// one nearest-sampled drawImage, its edges included.
TEST(TavroLayers, ATranslucentPicturesDeviceCopyGivesTheSameFrameDrawnOver) {
    vp::Image picture = vp::Image::create(157, 61);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 157; ++x) {
            // Premultiplied: alpha from 0 (transparent) to 255, colours at most alpha.
            const std::uint32_t a = static_cast<std::uint32_t>((x * 7 + y * 13) % 256);
            // r and b scale alpha by at most 4/4 and 2/2, so every channel stays at or below
            // alpha, as premultiplied pixels require.
            const std::uint32_t r = a * static_cast<std::uint32_t>(x % 5) / 4, g = a / 2;
            const std::uint32_t b = a * static_cast<std::uint32_t>(y % 3) / 2;
            picture.pixels()[y * 157 + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    const RectF where{1, 96, 110, 41.2f};
    // The clip lies inside the picture's rectangle, so the comparison covers clipped edges rather
    // than the picture's own edges.
    const RectF clip{10.3f, 99.6f, 80.7f, 30.2f};
    const vp::Matrix transforms[] = {{1.5 * 1042.0 / 1118.0, 0, 0, 1.5 * 573.0 / 412.0, 3.25, -130.5},
                                     {2.0, 0, 0, 2.0, 4.0, -188.0},
                                     {0.75, 0, 0, 0.8, 0.4, -70.3}};
    for (const vp::Matrix& m : transforms) {
        auto frame = [&](LayerDeviceCopy* copy) {
            vp::Image target = vp::Image::create(240, 160);
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 240; ++x)
                    target.pixels()[y * 240 + x] = 0xFF000000u | static_cast<std::uint32_t>(x * 977 + y * 131);
            vp::RasterCanvas raster(target);
            raster.setTransform(m);
            // The clip is set before either path draws, so the reference and the device-copy frame
            // are cut the same way.
            raster.clipRect(clip);
            if (copy) {
                drawImageThroughCopy(raster, picture, *copy, where, vp::Compositing::SourceOver);
            } else {
                // The reference is a single nearest-sampled drawImage of the picture.
                vp::ImageDrawOptions options;
                options.interpolation = vp::Interpolation::Nearest;
                raster.drawImage(picture.view(), where, options);
            }
            return target;
        };
        // Each transform starts a fresh device copy, which must be built once and reused for the
        // second frame.
        LayerDeviceCopy copy;
        const vp::Image expected = frame(nullptr);
        for (int round = 0; round < 2; ++round) {
            const vp::Image shown = frame(&copy);
            ASSERT_TRUE(std::equal(expected.pixels(), expected.pixels() + 240 * 160, shown.pixels()))
                << "transform " << m.m11 << ", frame " << round;
        }
        EXPECT_EQ(copy.builds, 1);
    }
}

}  // namespace
}  // namespace tavro::ui
