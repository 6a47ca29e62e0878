// The header, the MIDI learn status box and the output meter: texts,
// colours, where levels land, what stays inside its rectangle, and frames
// kept as PNGs for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/vst_strings.h"
#include "platform/image_codec.h"
#include "platform/path.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/header_painting.h"
#include "tavro/pages/output_meter_painting.h"
#include "tavro/pages/tests/page_area_shot.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using vp::testing::colourAt;
using vp::testing::near;
using testing::differingPixels;
using testing::pixelsOffTheRepaint;

std::string headerShotPath(const std::string& name) {
    const std::filesystem::path folder = vask::testing::buildPath("tavro/frame-shots");
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

// A frame-sized image filled with the window background, drawn at scale 1.
struct FrameImage {
    vp::Image image = vp::Image::create(1120, 680);
    vp::RasterCanvas raster{image};
    Canvas canvas{&raster, 1.0f, nullptr};
    FrameImage() {
        raster.setAntialias(true);
        canvas.fillRect({0, 0, 1120, 680}, palette::windowBackground);
    }
};

TEST(TavroMidiLearnStatus, TextsFollowTheStateAndTheOutcomesNeedTheirExpiry) {
    using S = MidiLearnStatus;
    const struct {
        std::int32_t state, channel, controller;
        std::uint64_t expiry;
        const char16_t* text;  // nullptr: no box
    } cases[] = {
        {S::kLearning, 0, 0, 0, u"Move a MIDI control \u00B7 Esc to cancel"},
        {S::kLearning, 3, 7, 9000, u"Move a MIDI control \u00B7 Esc to cancel"},
        {S::kLearned, 0, 74, 5000, u"MIDI Ch 1 \u00B7 CC 74 assigned"},
        {S::kLearned, 15, 0, 5000, u"MIDI Ch 16 \u00B7 CC 0 assigned"},
        {S::kLearned, -3, -1, 5000, u"MIDI Ch -2 \u00B7 CC -1 assigned"},
        {S::kLearned, 0, 74, 0, nullptr},
        {S::kTimedOut, 0, 0, 1, u"No MIDI CC received \u00B7 Check host MIDI routing"},
        {S::kTimedOut, 0, 0, 0, nullptr},
        {S::kHostRefused, 0, 0, 1, u"Host declined the MIDI assignment change"},
        {S::kHostRefused, 0, 0, 0, nullptr},
        {S::kCleared, 0, 0, 1, u"MIDI assignment cleared"},
        {S::kCleared, 0, 0, 0, nullptr},
        {S::kIdle, 0, 0, 1, nullptr},
        {6, 0, 0, 1, nullptr},
        {-1, 0, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        const MidiLearnStatus status{c.state, 5, c.channel, c.controller};
        const auto text = midiLearnStatusText(status, c.expiry);
        SCOPED_TRACE(::testing::Message() << "state " << c.state << " expiry " << c.expiry);
        if (!c.text) {
            EXPECT_FALSE(text.has_value());
        } else {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, std::u16string(c.text));
        }
    }
    // The largest channel number does not overflow.
    const auto text = midiLearnStatusText({S::kLearned, 1, INT32_MAX, 1}, 1);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, u"MIDI Ch 2147483648 \u00B7 CC 1 assigned");
}

TEST(TavroMidiLearnStatus, BoxAndTextColoursAndNothingWithoutAText) {
    vp::RecordingCanvas rec;
    Canvas c{&rec, 1.0f, nullptr};
    paintMidiLearnStatus(c, {MidiLearnStatus::kCleared, 5, 0, 0}, 0);
    EXPECT_TRUE(rec.log().empty());

    paintMidiLearnStatus(c, {MidiLearnStatus::kLearned, 5, 1, 20}, 1234);
    EXPECT_NE(rec.find("fillPath"), "");
    EXPECT_NE(rec.find("#FF222325"), "") << "box fill";
    EXPECT_NE(rec.find("#FF424344 width=1"), "") << "box border";
    EXPECT_NE(rec.find("drawText \"MIDI Ch 2 \xC2\xB7 CC 20 assigned\" 399 70 322 27 font=\"Segoe UI\" 13 #FFF1F0ED "
                       "centre"),
              "");

    FrameImage frame;
    paintMidiLearnStatus(frame.canvas, {MidiLearnStatus::kLearning, 5, 0, 0}, 0);
    vp::testing::KeepImageOnFailure keep(frame.image, "midi-learn-box");
    // Inside the box the fill colour, outside it the background.
    EXPECT_TRUE(near(colourAt(frame.image, 395, 90), palette::boxFill, 3));
    EXPECT_TRUE(near(colourAt(frame.image, 388, 83), palette::windowBackground, 3));
    const vp::IRect ink = vp::testing::boundsDifferingFrom(frame.image, palette::windowBackground, 3);
    EXPECT_GE(ink.x, 391);
    EXPECT_GE(ink.y, 69);
    EXPECT_LE(ink.x + ink.width, 729);
    EXPECT_LE(ink.y + ink.height, 98);
}

TEST(TavroHeader, DrawsOnlyInsideTheHeaderWithTheVersionAndBothMarks) {
    vp::Image image = vp::Image::create(1120, 680);
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    Canvas c{&raster, 1.0f, nullptr};
    paintHeader(c, u"0.5.0");
    vp::testing::KeepImageOnFailure keep(image, "header");
    const vp::IRect ink = vp::testing::inkBounds(image, 1);
    EXPECT_GE(ink.x, 1);
    EXPECT_GE(ink.y, 1);
    EXPECT_LE(ink.x + ink.width, 1120);
    EXPECT_LE(ink.y + ink.height, 62);

    // Both marks put visible artwork into their rectangles and stay inside them.
    const auto markInk = [&](const RectF& r) {
        long n = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
                const Argb p = colourAt(image, x, y);
                if (!near(p, palette::panelTop, 24) && !near(p, palette::panelBottom, 24)) ++n;
            }
        return n;
    };
    EXPECT_GT(markInk(kProductMarkRect), 200);
    EXPECT_GT(markInk(kMakerMarkRect), 30);

    vp::RecordingCanvas rec;
    Canvas r{&rec, 1.0f, nullptr};
    paintHeader(r, u"0.5.0");
    EXPECT_NE(rec.find("drawText \"0.5.0\" 23 43 173 14 font=\"Bahnschrift\" 11 #FFC1C0BC near"), "");
    EXPECT_NE(rec.find("drawLine 200 12 200 48 #FF3A3B3C width=1"), "");
    EXPECT_NE(rec.find("drawLine 1 61 1119 61 #FF151617 width=1"), "");
    EXPECT_NE(rec.find("drawLine 2 2 1118 2 #0BF8F5ED width=1"), "");
    // The header depends on nothing but the version: two paints log the same.
    const auto first = rec.log();
    rec.clearLog();
    paintHeader(r, u"0.5.0");
    EXPECT_EQ(rec.log(), first);
}

TEST(TavroOutputMeter, LevelsMapOntoTheMinus60ToPlus6Scale) {
    const float top = outputMeterScaleTop();
    const float bottom = outputMeterScaleBottom();
    EXPECT_FLOAT_EQ(top, 62 + 61);
    EXPECT_FLOAT_EQ(bottom, 62 + 573 - 44);
    const float zero = bottom + (top - bottom) * 60.0f / 66.0f;
    const struct { float db, y; } cases[] = {
        {6, top}, {12, top}, {INFINITY, top}, {0, zero}, {-60, bottom}, {-90, bottom}, {-INFINITY, bottom},
        {NAN, bottom}, {-27, bottom + (top - bottom) * 0.5f},
    };
    for (const auto& c : cases) EXPECT_NEAR(outputMeterLevelY(c.db), c.y, 1e-3) << c.db;
}

TEST(TavroOutputMeter, SidesFollowTheChannelLayout) {
    TelemetrySnapshot t;
    t.scalars = {-6.0f, -3.0f, NAN, -9.0f, 0, 0};
    const struct {
        std::uint32_t channels;
        int bars;
        float width;
        float in0, in1, inReadout, out0, out1, outReadout;
    } cases[] = {
        {1, 1, 20, -6, NAN, -6, NAN, NAN, NAN},
        {2, 2, 9, -6, -3, -3, NAN, -9, -9},
        {0, 2, 9, NAN, NAN, NAN, NAN, NAN, NAN},
        {3, 2, 9, NAN, NAN, NAN, NAN, NAN, NAN},
    };
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (const auto& c : cases) {
        t.channels = c.channels;
        const OutputMeterSide in = outputMeterSide(t, 0);
        const OutputMeterSide out = outputMeterSide(t, 1);
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(in.bars, c.bars);
        EXPECT_EQ(out.bars, c.bars);
        EXPECT_EQ(in.barWidth, c.width);
        EXPECT_TRUE(same(in.values[0], c.in0));
        EXPECT_TRUE(c.bars == 1 || same(in.values[1], c.in1));
        EXPECT_TRUE(same(in.readout, c.inReadout));
        EXPECT_TRUE(same(out.values[0], c.out0));
        EXPECT_TRUE(c.bars == 1 || same(out.values[1], c.out1));
        EXPECT_TRUE(same(out.readout, c.outReadout));
    }
}

TEST(TavroOutputMeter, ReadoutTextsAndColours) {
    const struct { float v; const char16_t* text; Argb colour; } cases[] = {
        {0.0f, u"0.0", palette::text},
        {-0.0f, u"0.0", palette::text},
        {0.1f, u"+0.1", palette::hot},
        {6.04f, u"+6.0", palette::hot},
        {-12.34f, u"-12.3", palette::text},
        {-INFINITY, u"\u2212\u221E", palette::text},
        {NAN, u"\u2014", palette::textMuted},
    };
    for (const auto& c : cases) {
        const MeterReadout r = outputMeterReadout(c.v);
        EXPECT_EQ(r.text, std::u16string(c.text)) << c.v;
        EXPECT_EQ(r.colour, c.colour) << c.v;
    }
}

// The pixel at the middle of bar i of a side.
Argb barPixel(const vp::Image& image, int side, int bar, int bars, float y) {
    const float width = bars == 1 ? 20.0f : 9.0f;
    const float j = layout::outputMeter.x + 5 + 1.5f + 23.0f * static_cast<float>(side);
    const float x = j + static_cast<float>(bar) * (width + 2) + width / 2;
    return colourAt(image, static_cast<int>(x), static_cast<int>(y));
}

TEST(TavroOutputMeter, BarsFillToTheirLevelWithTheOverPartHot) {
    TelemetrySnapshot t;
    t.channels = 2;
    t.scalars = {3.0f, -70.0f, -12.0f, NAN, 0, 0};
    FrameImage frame;
    paintOutputMeter(frame.canvas, t);
    vp::testing::KeepImageOnFailure keep(frame.image, "output-meter-stereo");
    const float zero = outputMeterLevelY(0);
    const float p3 = outputMeterLevelY(3);
    const float p12 = outputMeterLevelY(-12);
    const float bottom = outputMeterScaleBottom();
    constexpr Argb kBarBackground = 0xFF1F2121;

    // IN left at +3: hot between its level and 0 dBFS, the side colour just under 0, background above.
    EXPECT_TRUE(near(barPixel(frame.image, 0, 0, 2, (p3 + zero) / 2), palette::hot, 6));
    EXPECT_TRUE(near(barPixel(frame.image, 0, 0, 2, zero + 3), palette::signalIn, 12));
    EXPECT_TRUE(near(barPixel(frame.image, 0, 0, 2, p3 - 4), kBarBackground, 3));
    // IN right below -60: an empty bar all the way.
    EXPECT_TRUE(near(barPixel(frame.image, 0, 1, 2, bottom - 2), kBarBackground, 3));
    EXPECT_TRUE(near(barPixel(frame.image, 0, 1, 2, zero + 20), kBarBackground, 3));
    // OUT left at -12: filled below its level, background above; OUT right unknown: empty.
    EXPECT_TRUE(near(barPixel(frame.image, 1, 0, 2, p12 - 4), kBarBackground, 3));
    const Argb belowLevel = barPixel(frame.image, 1, 0, 2, p12 + 4);
    EXPECT_FALSE(near(belowLevel, kBarBackground, 10));
    EXPECT_TRUE(near(barPixel(frame.image, 1, 1, 2, p12 + 4), kBarBackground, 3));

    vp::RecordingCanvas rec;
    Canvas r{&rec, 1.0f, nullptr};
    paintOutputMeter(r, t);
    EXPECT_NE(rec.find("drawText \"+3.0\""), "");
    EXPECT_NE(rec.find("drawText \"-12.0\""), "");
    EXPECT_NE(rec.find("drawText \"+3.0\"").find("#FFFF9975"), std::string::npos);
    EXPECT_NE(rec.find("drawText \"0\" ").find("#FFF4B464"), std::string::npos) << "0 dBFS label in the accent";
    EXPECT_NE(rec.find("drawText \"+6\" "), "");
    // The level line of +3 is hot; a level below the scale draws no line.
    int hotLines = 0, sideLines = 0;
    for (const std::string& line : rec.log()) {
        if (line.rfind("drawLine", 0) != 0 || line.find("width=1.2") == std::string::npos) continue;
        if (line.find("#FFFF9975") != std::string::npos) ++hotLines;
        if (line.find("#FF92DCBA") != std::string::npos || line.find("#FF9CC1D9") != std::string::npos) ++sideLines;
    }
    EXPECT_EQ(hotLines, 1);
    EXPECT_EQ(sideLines, 1);  // OUT left only

    vp::savePng(frame.image.view(), headerShotPath("output-meter-stereo"));
}

TEST(TavroOutputMeter, MonoDrawsOneWideBarAndAnUnknownLayoutEmptyBarsAndDashes) {
    TelemetrySnapshot t;
    t.channels = 1;
    t.scalars = {0.0f, 5.0f, -24.0f, 5.0f, 0, 0};
    FrameImage mono;
    paintOutputMeter(mono.canvas, t);
    vp::testing::KeepImageOnFailure keepMono(mono.image, "output-meter-mono");
    const float p24 = outputMeterLevelY(-24);
    // One 20-wide bar: its right part (where a second bar's gap would be) is filled too.
    const float j = layout::outputMeter.x + 5 + 1.5f + 23.0f;
    EXPECT_FALSE(near(colourAt(mono.image, static_cast<int>(j + 10), static_cast<int>(p24 + 6)), 0xFF1F2121, 10));
    EXPECT_FALSE(near(colourAt(mono.image, static_cast<int>(j + 17), static_cast<int>(p24 + 6)), 0xFF1F2121, 10));
    vp::RecordingCanvas rec;
    Canvas r{&rec, 1.0f, nullptr};
    paintOutputMeter(r, t);
    // Exactly 0 dBFS: no plus sign, the primary text colour, a level line in the side colour.
    EXPECT_NE(rec.find("drawText \"0.0\"").find("#FFF1F0ED"), std::string::npos);
    EXPECT_EQ(rec.find("drawText \"+5.0\""), "") << "the right channel does not count in mono";
    vp::savePng(mono.image.view(), headerShotPath("output-meter-mono"));

    t.channels = 0;
    rec.clearLog();
    paintOutputMeter(r, t);
    int dashes = 0;
    for (const std::string& line : rec.log())
        if (line.rfind("drawText \"\xE2\x80\x94\"", 0) == 0 && line.find("#FF989999") != std::string::npos) ++dashes;
    EXPECT_EQ(dashes, 2);
    EXPECT_EQ(rec.count("fillPath"), 5u) << "background (four bands around the well) and well only: no bar fill";
    // The background's gradient is not drawn inside the well (whose opaque
    // fill hides it): no band reaches the well's middle.
    const float wellX = layout::outputMeter.x + 5 + 23.0f, wellY = (outputMeterScaleTop() + outputMeterScaleBottom()) / 2;
    int bands = 0;
    for (const std::string& line : rec.log()) {
        if (line.rfind("fillPath 4 points", 0) != 0 || line.find("#FF1E1F1F") == std::string::npos) continue;
        float x0, y0, x1, y1, x2, y2;
        ASSERT_EQ(std::sscanf(line.c_str(), "fillPath 4 points %f,%f %f,%f %f,%f", &x0, &y0, &x1, &y1, &x2, &y2), 6);
        EXPECT_FALSE(std::min(x0, x2) < wellX && std::max(x0, x2) > wellX && std::min(y0, y2) < wellY &&
                     std::max(y0, y2) > wellY)
            << line;
        ++bands;
    }
    EXPECT_EQ(bands, 4);
}

// The meter drawn on a frame at `scale` over a background with some
// structure (a gradient and stripes), clipped to `clip` (device pixels;
// none when empty), with or without a kept still picture.
vp::Image meterFrame(float scale, const TelemetrySnapshot& t, OutputMeterStill* still,
                     const std::vector<vp::RectF>& clip = {}, const vp::Image* under = nullptr) {
    vp::Image image = vp::Image::create(static_cast<int>(std::ceil(1120 * scale)), static_cast<int>(std::ceil(680 * scale)));
    if (under) std::copy_n(under->view().pixels, static_cast<std::size_t>(image.width()) * image.height(), image.view().pixels);
    vp::RasterCanvas raster{image};
    raster.setAntialias(true);
    clipToRepaint(raster, clip);
    raster.scale(scale, scale);
    Canvas canvas{&raster, 1.0f, nullptr};
    if (!under) {
        canvas.fillGradientRoundRect({0, 0, 1120, 680}, 0, 0xFF30343A, 0xFF101214, palette::none, 0);
        for (int x = 1030; x < 1120; x += 7) canvas.fillRect({static_cast<float>(x), 0, 3, 680}, 0x80C0A060);
    }
    paintOutputMeter(canvas, t, still);
    raster.flush();
    return image;
}

TEST(TavroOutputMeter, TheKeptStillPictureGivesThePixelsDrawnInPlace) {
    TelemetrySnapshot stereo;
    stereo.channels = 2;
    stereo.scalars = {3.0f, -70.0f, -12.0f, NAN, 0, 0};
    TelemetrySnapshot louder = stereo;
    louder.scalars = {-1.5f, -8.25f, 5.5f, -30.0f, 0, 0};
    TelemetrySnapshot mono;
    mono.channels = 1;
    mono.scalars = {-6.0f, 0, -2.0f, 0, 0, 0};
    TelemetrySnapshot unknown;
    unknown.channels = 0;
    const struct {
        float scale;
        bool kept;  // whole device pixels: the picture is used
    } scales[] = {{1.0f, true}, {2.0f, true}, {1.5f, false}};
    for (const auto& sc : scales) {
        SCOPED_TRACE(sc.scale);
        OutputMeterStill still;
        int builds = 0, bars = 0;
        for (const TelemetrySnapshot* t : {&stereo, &louder, &mono, &unknown, &stereo}) {
            const vp::Image inPlace = meterFrame(sc.scale, *t, nullptr);
            const vp::Image kept = meterFrame(sc.scale, *t, &still);
            EXPECT_EQ(differingPixels(inPlace, kept), 0) << "channels " << t->channels;
            // A new picture only when the bars' layout changed (two bars a side, one for mono).
            const int layout = t->channels == 1 ? 1 : 2;
            if (sc.kept && layout != bars) ++builds;
            bars = layout;
            EXPECT_EQ(still.builds, builds) << "channels " << t->channels;
        }
        // A repaint of two whole-pixel areas over the last frame: new pixels
        // inside them only, those of the new frame. (Drawn in place, Cairo
        // shades some edges through a clip of several rectangles a level
        // apart from the whole frame: checked where the picture is used.)
        if (!sc.kept) continue;
        const vp::Image before = meterFrame(sc.scale, stereo, &still);
        const vp::Image after = meterFrame(sc.scale, louder, nullptr);
        const auto device = [&](float v) { return std::round(v * sc.scale); };
        const vp::RectF areas[2] = {{device(1040), device(90), device(40), device(300)},
                                    {device(1075), device(400), device(44), device(230)}};
        const vp::Image repainted =
            meterFrame(sc.scale, louder, &still, {std::begin(areas), std::end(areas)}, &before);
        EXPECT_EQ(pixelsOffTheRepaint(repainted, areas, after, before), 0);
        EXPECT_GT(differingPixels(before, after), 1000) << "the bars moved";
    }
    // A clip that cuts pixels: drawn in place, the same as without the picture.
    OutputMeterStill still;
    const std::vector<vp::RectF> cut{{1050.5f, 100.25f, 40, 200}};
    EXPECT_EQ(differingPixels(meterFrame(1, louder, nullptr, cut), meterFrame(1, louder, &still, cut)), 0);
    EXPECT_EQ(still.builds, 0);
}

}  // namespace
}  // namespace tavro::ui
