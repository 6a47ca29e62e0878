// The Gate and Track Comp pages: where levels and reductions land, the
// modelled compressor curve, the read-outs (unknown values as the em dash,
// never as zero) and which marks need which parameters, through the drawing
// calls; frames of both pages with live telemetry kept as PNGs in
// build/tavro/editor-shots (page-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/glue_history_layer.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/dynamics_fixture.h"
#include "tavro/pages/tests/page_area_shot.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;
using testing::hasLine;
using testing::linesWith;
using testing::logNumber;
using testing::PaintFixture;

TEST(TavroGatePage, LevelAndReductionAxes) {
    const RectF g = layout::gateGraph;
    struct Case { double reduction; double fraction; };
    // 0..24 dB over the upper 60 %, 24..96 dB over the lower 40 %; clamped; NaN on the top edge.
    for (const Case c : {Case{0, 0}, {12, 0.3}, {24, 0.6}, {30, 0.6 + 6.0 / 180}, {96, 1}, {150, 1}, {-5, 0},
                         {NAN, 0}})
        EXPECT_NEAR(gateReductionY(g, c.reduction), g.y + g.height * c.fraction, 1e-3) << c.reduction;
    EXPECT_FLOAT_EQ(gateLevelX(g, -104), g.x);
    EXPECT_FLOAT_EQ(gateLevelX(g, 0), g.x + g.width);
    EXPECT_FLOAT_EQ(gateLevelX(g, -52), g.x + g.width / 2);
}

TEST(TavroGatePage, ReadoutFollowsBypassEnableAndState) {
    DynamicsFixture f;
    f.telemetry.gateDetectorDb = -31.5f;
    f.telemetry.gateReductionDb = 12.25f;
    struct Case { double bypass; double enable; std::int32_t state; const char16_t* text; Argb colour; bool live; };
    for (const Case c : {Case{0, 1, 2, u"Open", palette::accentSmooth, true},
                         {0, 1, 1, u"Hold", palette::accentGate, true},
                         {0, 1, 0, u"Closed", palette::accentGlue, true},
                         {0, 1, 7, u"Awaiting detector", palette::textSecondary, true},
                         {0, 0, 2, u"Stage off", palette::textSecondary, false},
                         {1, 1, 2, u"Chain bypassed", palette::textSecondary, false}}) {
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.host.setPlain(sid::kGateEnable, c.enable);
        f.telemetry.gateState = c.state;
        const GateReadout r = gateReadout(f.page());
        EXPECT_EQ(r.stateText, std::u16string_view(c.text));
        EXPECT_EQ(r.stateColour, c.colour);
        EXPECT_EQ(std::isnan(r.detectorDb), !c.live);
        EXPECT_EQ(std::isnan(r.reductionDb), !c.live);
    }
}

TEST(TavroGatePage, UnknownValuesAreTheEmDashAndNoLiveMarks) {
    DynamicsFixture f;
    // No telemetry yet: NaN levels and state -1.
    auto log = f.recordGate();
    EXPECT_EQ(linesWith(log, {"drawText \"\u2014\""}).size(), 2u);
    EXPECT_FALSE(hasLine(log, {"drawText \"0.0"}));
    EXPECT_FALSE(hasLine(log, {"#8C97CFF5"}));  // no operating-point line
    EXPECT_TRUE(hasLine(log, {"drawText \"Awaiting detector\""}));
    // A negative reduction is not a reduction: the detector shows, the reduction stays unknown.
    f.telemetry.gateDetectorDb = -20;
    f.telemetry.gateReductionDb = -0.5f;
    f.telemetry.gateState = 2;
    log = f.recordGate();
    EXPECT_TRUE(hasLine(log, {"drawText \"-20.0 dBFS\""}));
    EXPECT_EQ(linesWith(log, {"drawText \"\u2014\""}).size(), 1u);
    EXPECT_TRUE(hasLine(log, {"#8C97CFF5"}));
    EXPECT_FALSE(hasLine(log, {"#7597CFF5"}));  // no reduction line
    // A detector above 0 dBFS sits on the right edge.
    f.telemetry.gateDetectorDb = 6;
    f.telemetry.gateReductionDb = 30;
    const RectF g = layout::gateGraph;
    log = f.recordGate();
    const std::string right = logNumber(g.x + g.width);
    EXPECT_TRUE(hasLine(log, {"drawLine " + right + " " + logNumber(g.y) + " " + right, "#8C97CFF5"}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + right + " " + logNumber(gateReductionY(g, 30)), "#7597CFF5"}));
}

TEST(TavroGatePage, HandlesRegionsAndRangeNeedTheirParameters) {
    DynamicsFixture f;
    const RectF g = layout::gateGraph;
    f.host.setPlain(sid::kGateThreshold, 0);  // the top of its range: labels clamped
    f.host.setPlain(sid::kGateHysteresis, 0);
    auto log = f.recordGate();
    // Hysteresis 0: one line for both handles, no hatched band; labels clamped inside the graph.
    EXPECT_FALSE(hasLine(log, {"#1BFFB64B"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Open\" " + logNumber(g.x + g.width - 68) + " "}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Close\" " + logNumber(g.x + g.width - 68) + " "}));
    const std::string xo = logNumber(gateLevelX(g, 0));
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points " + xo + "," + logNumber(g.y) + " "}));
    EXPECT_TRUE(hasLine(log, {"drawLine", "#8CFFB64B", "dashed"}));
    // With hysteresis the band is filled and hatched between the two thresholds.
    f.host.setPlain(sid::kGateThreshold, -40);
    f.host.setPlain(sid::kGateHysteresis, 10);
    log = f.recordGate();
    EXPECT_TRUE(hasLine(log, {"fillRect " + logNumber(gateLevelX(g, -50)), "#1BFFB64B"}));
    EXPECT_GT(linesWith(log, {"drawLine", "#1BFFB64B"}).size(), 3u);
    // Hovered open handle turns the text colour; the close handle keeps its own.
    f.hovered = sid::kGateThreshold;
    log = f.recordGate();
    EXPECT_TRUE(hasLine(log, {"drawText \"Open\"", "#FFF1F0ED"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Close\"", "#FFFFAD7F"}));
    // Without the parameters: no handles, no regions, no range line.
    f.host.missing = {sid::kGateThreshold, sid::kGateHysteresis, sid::kGateRange};
    log = f.recordGate();
    EXPECT_FALSE(hasLine(log, {"drawText \"Open\""}));
    EXPECT_FALSE(hasLine(log, {"drawText \"Close\""}));
    EXPECT_FALSE(hasLine(log, {"fillPolygon"}));
    EXPECT_FALSE(hasLine(log, {"#8CFFB64B"}));
    EXPECT_FALSE(hasLine(log, {"#0EA2E2C2"}));
}

TEST(TavroTrackCompPage, ModelledReductionThroughTheKneeAndMix) {
    dsp::GainComputer c;
    ASSERT_TRUE(c.configure(-18, 4, 6));  // slope -0.75, knee -21..-15 dB
    struct Case { double level; double mix; double reduction; };
    for (const Case k : {Case{-40, 1, 0}, {-21, 1, 0}, {-18, 1, 0.5625}, {-15, 1, 2.25}, {0, 1, 13.5},
                         {12, 1, 22.5}, {0, 0, 0}, {0, 0.5, -20 * std::log10(0.5 + 0.5 * std::pow(10, -13.5 / 20))}})
        EXPECT_NEAR(trackCompReductionDb(c, k.mix, k.level), k.reduction, 1e-4) << k.level << " mix " << k.mix;

    DynamicsFixture f;
    f.host.setPlain(sid::kTrackThreshold, -18);
    f.host.setPlain(sid::kTrackRatio, 4);
    f.host.setPlain(sid::kTrackKnee, 6);
    f.host.setPlain(sid::kTrackMix, 100);
    TrackCompModel m = trackCompModel(f.page());
    EXPECT_TRUE(m.configured);
    EXPECT_DOUBLE_EQ(m.spanDb, 24);  // 22.5 dB at +12 rounds up to 24
    // Ratio 1: flat curve on the top edge, span 12 with labels 0, 3, 6, 9, 12.
    f.host.setPlain(sid::kTrackRatio, 1);
    m = trackCompModel(f.page());
    EXPECT_DOUBLE_EQ(m.spanDb, 12);
    auto log = f.recordTrack();
    for (const char* label : {"\"0\"", "\"3\"", "\"6\"", "\"9\"", "\"12\""})
        EXPECT_TRUE(hasLine(log, {std::string("drawText ") + label})) << label;
    const auto curve = linesWith(log, {"drawPolyline", "#FF97CFF5"});
    ASSERT_EQ(curve.size(), 1u);
    std::size_t onTop = 0;  // every one of the 97 points on the top edge
    const std::string top = "," + logNumber(layout::trackCompGraph.y) + " ";
    for (std::size_t at = curve[0].find(top); at != std::string::npos; at = curve[0].find(top, at + 1)) ++onTop;
    EXPECT_EQ(onTop, 97u);
    const RectF t = layout::trackCompGraph;
    EXPECT_FLOAT_EQ(trackCompLevelX(t, -72), t.x);
    EXPECT_FLOAT_EQ(trackCompLevelX(t, 40), t.x + t.width);
    EXPECT_FLOAT_EQ(trackCompReductionY(t, 6, 12), t.y + t.height / 2);
}

TEST(TavroTrackCompPage, StatusKeySourceAndLiveMarks) {
    DynamicsFixture f;
    f.telemetry.trackDetectorDb = -14;
    f.telemetry.trackReductionDb = 3.5f;
    struct Case { double key; std::int32_t state; double bypass; const char16_t* text; Argb colour; bool live; };
    for (const Case c : {Case{0, 0, 0, u"Program key", palette::accentTrackComp, true},
                         {1, 1, 0, u"External key", palette::accentSmooth, true},
                         {1, 2, 0, u"No external key", palette::accentGlue, false},
                         {1, 0, 0, u"Awaiting detector", palette::textSecondary, false},
                         {0, -1, 0, u"Awaiting detector", palette::textSecondary, false},
                         {1, 2, 1, u"Chain bypassed", palette::textSecondary, false}}) {
        f.host.setPlain(sid::kTrackKey, c.key);
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.trackKeyState = c.state;
        const TrackCompReadout r = trackCompReadout(f.page());
        EXPECT_EQ(r.statusText, std::u16string_view(c.text));
        EXPECT_EQ(r.statusColour, c.colour);
        EXPECT_EQ(std::isnan(r.detectorDb), !c.live);
        const auto log = f.recordTrack();
        EXPECT_EQ(hasLine(log, {"drawText \"Connect host sidechain\""}), c.state == 2 && c.bypass == 0);
        EXPECT_EQ(hasLine(log, {"#6DA2E2C2"}), c.live);  // live key line
        EXPECT_EQ(linesWith(log, {"drawText \"\u2014\""}).size(), c.live ? 0u : 2u);
        EXPECT_FALSE(hasLine(log, {"drawText \"0.0"}));
    }
}

TEST(TavroTrackCompPage, RefusedModelAndMissingThreshold) {
    DynamicsFixture f;
    f.host.setPlain(sid::kTrackThreshold, -30);
    f.host.values[sid::kTrackKnee] = NAN;  // the default stands in: still configured
    EXPECT_TRUE(trackCompModel(f.page()).configured);
    f.host.missing = {sid::kTrackRatio};  // no curve, marker on the top edge, span 12
    const TrackCompModel m = trackCompModel(f.page());
    EXPECT_FALSE(m.configured);
    EXPECT_DOUBLE_EQ(m.spanDb, 12);
    auto log = f.recordTrack();
    EXPECT_FALSE(hasLine(log, {"drawPolyline"}));
    const RectF t = layout::trackCompGraph;
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(trackCompLevelX(t, -30) - 7)}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Threshold\"", "#FFF4B464"}));
    f.dragged = sid::kTrackThreshold;  // dragging highlights, hovering alone does not
    EXPECT_TRUE(hasLine(f.recordTrack(), {"drawText \"Threshold\"", "#FFF1F0ED"}));
    f.dragged = 0;
    f.hovered = sid::kTrackThreshold;
    EXPECT_TRUE(hasLine(f.recordTrack(), {"drawText \"Threshold\"", "#FFF4B464"}));
    f.host.missing = {sid::kTrackThreshold};
    EXPECT_FALSE(hasLine(f.recordTrack(), {"drawText \"Threshold\""}));
}

// The points of a recorded "drawPolyline N points x,y x,y ..." line.
std::vector<PointF> polylinePoints(const std::string& line) {
    std::vector<PointF> out;
    std::istringstream in(line.substr(line.find("points ") + 7));
    std::string pair;
    while (in >> pair) {
        const std::size_t comma = pair.find(',');
        if (comma == std::string::npos) break;
        out.push_back({std::stof(pair.substr(0, comma)), std::stof(pair.substr(comma + 1))});
    }
    return out;
}

std::vector<std::string> recordGlue(DynamicsFixture& f, const GlueHistory& h) {
    vp::RecordingCanvas rec;
    paintGluePage(Canvas{&rec, layout::pageScaleY, nullptr}, f.page(), h);
    return rec.log();
}

TEST(TavroGluePage, HistorySegmentsGapsDotsAndTheThreeSecondWindow) {
    DynamicsFixture f;
    f.host.setPlain(sid::kGlueEnable, 1);
    const RectF g = layout::glueGraph;
    for (const auto& [r, fraction] : {std::pair{0.0, 0.0}, {6.0, 0.25}, {24.0, 1.0}, {40.0, 1.0}, {-3.0, 0.0}})
        EXPECT_FLOAT_EQ(glueReductionY(g, r), g.y + g.height * fraction) << r;

    GlueHistory h;
    EXPECT_FALSE(hasLine(recordGlue(f, h), {"drawPolyline"}));  // after a reset: empty
    // 3001 ms before the newest (dropped), then exactly 3000 ms (left edge) and on every 30 ms...
    pushGlue(h, 10000, 9);
    pushGlue(h, 10001, 4);
    for (std::uint64_t t = 10031; t <= 10601; t += 30) pushGlue(h, t, 3);
    // ... a NaN sample (Glue was off) breaks the line, then a lone sample 200 ms later is a dot,
    pushGlue(h, 10631, kUnavailable);
    pushGlue(h, 10831, 12);
    // ... and after a 150+ ms silence a second run up to the newest sample at 13001.
    for (std::uint64_t t = 12101; t <= 13001; t += 30) pushGlue(h, t, 6);
    auto log = recordGlue(f, h);
    const auto lines = linesWith(log, {"drawPolyline", "#FFFFAD7F"});
    ASSERT_EQ(lines.size(), 2u);
    // Points sit on whole device pixels' grid in time: within half a pixel
    // of where the three-second axis puts them, 30 ms apart as taken.
    const std::vector<PointF> first = polylinePoints(lines[0]), second = polylinePoints(lines[1]);
    ASSERT_EQ(first.size(), 21u) << lines[0];
    EXPECT_NEAR(first.front().x, g.x, 0.5f);
    EXPECT_FLOAT_EQ(first.front().y, glueReductionY(g, 4));
    EXPECT_NEAR(first[2].x - first[1].x, 30 * g.width / 3000, 1.0f / 128);
    ASSERT_FALSE(second.empty()) << lines[1];
    EXPECT_NEAR(second.back().x, g.x + g.width, 0.5f);
    EXPECT_FLOAT_EQ(second.back().y, glueReductionY(g, 6));
    EXPECT_FALSE(hasLine(log, {"," + logNumber(glueReductionY(g, 9)) + " "}));  // the 3001 ms sample
    EXPECT_EQ(linesWith(log, {"fillEllipse", "#FFFFAD7F"}).size(), 1u);  // the lone sample; no now marker
    EXPECT_TRUE(hasLine(log, {"drawText \"Awaiting signal\""}));
    EXPECT_EQ(linesWith(log, {"drawText \"\u2014\""}).size(), 1u);

    // A live value: its read-out, "Applied now" and the now marker on the right edge.
    f.telemetry.scalars[4] = 5.5f;
    log = recordGlue(f, h);
    EXPECT_TRUE(hasLine(log, {"drawText \"5.5 dB\""}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Applied now\""}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(g.x + g.width - 4.2f), "#FFFFAD7F"}));
    // Bypassed: no history, no marker, the em dash.
    f.host.setPlain(params::ids::kChainBypass, 1);
    log = recordGlue(f, h);
    EXPECT_FALSE(hasLine(log, {"drawPolyline"}));
    EXPECT_FALSE(hasLine(log, {"fillEllipse"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Chain bypassed\""}));
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\""}));
}

// The Glue page through its kept pixels (history layer and still base) and
// drawn directly: the same picture. The history drawn in tiles and blended
// from its own layer rounds a few levels apart along its antialiased edges
// (Cairo samples some rows and takes others' exact areas, depending on the
// other edges in the drawn area), and the column the graph's right edge cuts
// takes the edge's share of the layer's pixel, not of the geometry.
// At 1x here; at 1.5x in tavro_glue_history_rows_tests (slow, the Release
// tree).
TEST(TavroGluePage, KeptHistoryPixelsMovedOnEqualTheHistoryDrawnAfresh) { keptHistoryAtScales({1.0f}); }

TEST(TavroGluePage, ThePageThroughItsKeptPixelsLooksAsDrawnDirectly) {
    DynamicsFixture f;
    f.host.setPlain(sid::kGlueEnable, 1);
    f.telemetry.scalars[4] = 5.0f;
    GlueHistory h;
    for (int i = 0; i < 104; ++i)
        pushGlue(h, 70000 + 31 * static_cast<std::uint64_t>(i), static_cast<float>(6 + 5 * std::sin(i * 0.3)));
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        GlueHistoryLayer layer;
        const vp::Image kept = glueFrame(f, h, layer, scale);
        EXPECT_EQ(layer.still().builds, 1);
        const vp::Image direct =
            testing::pageFrameAtScale(scale, [&](const Canvas& page) { paintGluePage(page, f.page(), h); });
        // Pixels more than 3 levels apart, and the largest difference.
        long apart = 0;
        int largest = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                const std::uint32_t a = kept.pixel(x, y), b = direct.pixel(x, y);
                int most = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
                largest = std::max(largest, most);
                if (most > 3) ++apart;
            }
        // A grid line or a piece of the history missing would leave hundreds
        // of pixels 50 levels and more apart.
        EXPECT_LT(apart, 400);
        EXPECT_LE(largest, 40);
    }
}

std::vector<std::string> recordDeEsser(DynamicsFixture& f) {
    vp::RecordingCanvas rec;
    paintDeEsserPage(Canvas{&rec, layout::pageScaleY, nullptr}, f.page());
    return rec.log();
}

TEST(TavroDeEsserPage, DetectorAndAppliedGainShapes) {
    DynamicsFixture f;
    f.host.setPlain(sid::kDeEsserEnable, 1);
    f.host.setPlain(sid::kDeEsserFrequency, 6000);
    f.telemetry.rate = 48000;
    f.telemetry.deEsserReductionDb = 6;
    const RectF d = layout::deEsserGraph;
    EXPECT_FLOAT_EQ(deEsserFrequencyX(d, 1000), d.x);
    EXPECT_FLOAT_EQ(deEsserFrequencyX(d, 500), d.x);
    EXPECT_FLOAT_EQ(deEsserFrequencyX(d, 20000), d.x + d.width);
    EXPECT_NEAR(deEsserFrequencyX(d, std::sqrt(20.0) * 1000), d.x + d.width / 2, 1e-3);
    EXPECT_FLOAT_EQ(deEsserGainY(d, -18), d.y + d.height / 2);
    EXPECT_FLOAT_EQ(deEsserGainY(d, 3), d.y);

    f.host.setPlain(sid::kDeEsserMode, 1);  // high band
    DeEsserView v = deEsserView(f.page());
    EXPECT_EQ(v.statusText, std::u16string_view(u"High-band reduction"));
    EXPECT_NEAR(deEsserDetectorDb(v, 6000), -3.0103, 1e-3);  // Butterworth: -3 dB at the cutoff
    EXPECT_LT(deEsserDetectorDb(v, 1000), -30);
    EXPECT_NEAR(deEsserAppliedGainDb(v, 1000), 0, 0.1);  // the low-pass passes the bottom of the band
    EXPECT_NEAR(deEsserAppliedGainDb(v, 23000), -6, 0.05);
    f.host.setPlain(sid::kDeEsserMode, 0);  // full signal: flat at -r
    v = deEsserView(f.page());
    EXPECT_EQ(v.statusText, std::u16string_view(u"Full-signal reduction"));
    for (double hz : {1000.0, 6000.0, 20000.0}) EXPECT_NEAR(deEsserAppliedGainDb(v, hz), -6, 1e-9);
    auto log = recordDeEsser(f);
    EXPECT_EQ(linesWith(log, {"drawPolyline 145 points", "#FF9F93BF", "dashed"}).size(), 1u);
    EXPECT_EQ(linesWith(log, {"drawPolyline 145 points", "#FFC1B9F9"}).size(), 1u);
    EXPECT_TRUE(hasLine(log, {"drawText \"6.0 dB\""}));
    // No valid reduction: the detector stays, the applied shape goes, the em dash.
    f.telemetry.deEsserReductionDb = kUnavailable;
    log = recordDeEsser(f);
    EXPECT_EQ(linesWith(log, {"drawPolyline", "#FF9F93BF"}).size(), 1u);
    EXPECT_FALSE(hasLine(log, {"drawPolyline", "#FFC1B9F9"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\""}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Awaiting measurement\""}));
    // An unknown rate: no curves; band and handle on the plain frequency.
    f.telemetry.rate = 0;
    log = recordDeEsser(f);
    EXPECT_FALSE(hasLine(log, {"drawPolyline"}));
    EXPECT_TRUE(hasLine(log, {"fillRect " + logNumber(deEsserFrequencyX(d, 6000))}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(deEsserFrequencyX(d, 6000) - 7.2f)}));
}

// The applied-gain fill covers the reduction: the area between the curve and the 0 dB line, in both
// modes (a flat full-signal curve gives a full rectangle, not a wedge).
TEST(TavroDeEsserPage, AppliedGainFillLiesBetweenTheCurveAndZeroDb) {
    const RectF d = layout::deEsserGraph;
    const auto parsePoints = [](const std::string& line) {  // "<op> <n> points x,y x,y ..."
        std::vector<PointF> pts;
        std::istringstream in(line);
        std::string op, word;
        std::size_t n = 0;
        in >> op >> n >> word;
        for (std::size_t i = 0; i < n && in >> word; ++i) {
            float x = 0, y = 0;
            if (std::sscanf(word.c_str(), "%f,%f", &x, &y) == 2) pts.push_back({x, y});
        }
        return pts;
    };
    const auto shoelace = [](const std::vector<PointF>& p) {
        double twice = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const PointF& a = p[i];
            const PointF& b = p[(i + 1) % p.size()];
            twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        }
        return std::abs(twice) / 2;
    };
    for (const double mode : {0.0, 1.0}) {
        DynamicsFixture f;
        f.host.setPlain(sid::kDeEsserEnable, 1);
        f.host.setPlain(sid::kDeEsserFrequency, 6500);
        f.host.setPlain(sid::kDeEsserMode, mode);
        f.telemetry.rate = 48000;
        f.telemetry.deEsserReductionDb = 7.4f;
        const auto log = recordDeEsser(f);
        const auto curves = linesWith(log, {"drawPolyline 145 points", "#FFC1B9F9"});
        const auto fills = linesWith(log, {"fillPath 147 points"});
        ASSERT_EQ(curves.size(), 1u) << mode;
        ASSERT_EQ(fills.size(), 1u) << mode;
        const std::vector<PointF> curve = parsePoints(curves[0]);
        const std::vector<PointF> fill = parsePoints(fills[0]);
        ASSERT_EQ(curve.size(), 145u);
        ASSERT_EQ(fill.size(), 147u);
        double between = 0;  // trapezoids from the 0 dB line down to the curve
        for (std::size_t i = 1; i < curve.size(); ++i)
            between += (curve[i].x - curve[i - 1].x) * ((curve[i].y - d.y) + (curve[i - 1].y - d.y)) / 2;
        EXPECT_GT(between, 1000.0) << mode;
        EXPECT_NEAR(shoelace(fill), between, between * 1e-4) << mode;
        for (const PointF& p : fill) EXPECT_GE(p.y, d.y - 1e-3) << mode;
    }
}

TEST(TavroDeEsserPage, EffectiveCutoffBelowTheNyquistLimit) {
    DynamicsFixture f;
    f.host.setPlain(sid::kDeEsserEnable, 1);
    f.host.setPlain(sid::kDeEsserFrequency, 12000);
    f.telemetry.rate = 44100;
    auto log = recordDeEsser(f);
    EXPECT_FALSE(hasLine(log, {"Effective cutoff"}));
    f.telemetry.rate = 22050;
    const DeEsserView v = deEsserView(f.page());
    EXPECT_DOUBLE_EQ(v.cutoffHz, 10804.5);
    log = recordDeEsser(f);
    EXPECT_TRUE(hasLine(log, {"drawText \"Effective cutoff  10.8 kHz\""}));
    const std::string xk = logNumber(deEsserFrequencyX(layout::deEsserGraph, 10804.5));
    EXPECT_TRUE(hasLine(log, {"drawLine " + xk + " " + logNumber(layout::deEsserGraph.y) + " " + xk, "#FFC1C0BC"}));
    EXPECT_EQ(deEsserCutoffText(850), u"850 Hz");
    // Status texts, first match.
    f.host.setPlain(params::ids::kChainBypass, 1);
    EXPECT_EQ(deEsserView(f.page()).statusText, std::u16string_view(u"Chain bypassed"));
    f.host.setPlain(params::ids::kChainBypass, 0);
    f.host.setPlain(sid::kDeEsserEnable, 0);
    f.telemetry.deEsserReductionDb = 4;
    EXPECT_EQ(deEsserView(f.page()).statusText, std::u16string_view(u"Stage off"));
    EXPECT_TRUE(std::isnan(deEsserView(f.page()).reductionDb));
}

// ---- frames ----------------------------------------------------------------------------------

// The page area as paintAll draws it: page space stretched into the frame, the
// page's controls over the painter.
void shootPage(const std::string& name, DynamicsFixture& f, PageKind kind,
               void (*painter)(const Canvas&, const DynamicsPageContext&)) {
    f.state.page = kind;
    testing::shootPageArea("page-" + name, f, [&](const Canvas& page) { painter(page, f.page()); });
}

TEST(TavroDynamicsShots, GateAndTrackCompWithLiveTelemetry) {
    DynamicsFixture f;
    f.host.setPlain(sid::kGateThreshold, -42);
    f.host.setPlain(sid::kGateHysteresis, 8);
    f.host.setPlain(sid::kGateRange, 36);
    f.telemetry.gateDetectorDb = -57.3f;
    f.telemetry.gateReductionDb = 18.6f;
    f.telemetry.gateState = 1;
    shootPage("gate-hold", f, PageKind::Gate, paintGatePage);
    f.hovered = sid::kGateThreshold;
    f.telemetry.gateDetectorDb = -21.4f;
    f.telemetry.gateReductionDb = 0.0f;
    f.telemetry.gateState = 2;
    shootPage("gate-open-hovered", f, PageKind::Gate, paintGatePage);
    f.hovered = 0;
    f.telemetry = TelemetrySnapshot{};
    shootPage("gate-no-telemetry", f, PageKind::Gate, paintGatePage);

    f.host.setPlain(sid::kTrackThreshold, -24);
    f.host.setPlain(sid::kTrackRatio, 4);
    f.host.setPlain(sid::kTrackKnee, 8);
    f.host.setPlain(sid::kTrackMix, 85);
    f.telemetry.valid = true;
    f.telemetry.trackKeyState = 0;
    f.telemetry.trackDetectorDb = -9.2f;
    f.telemetry.trackReductionDb = 9.8f;
    shootPage("trackcomp-program", f, PageKind::TrackComp, paintTrackCompPage);
    f.host.setPlain(sid::kTrackKey, 1);
    f.telemetry.trackKeyState = 2;
    shootPage("trackcomp-no-key", f, PageKind::TrackComp, paintTrackCompPage);
}

TEST(TavroDynamicsShots, GlueAndDeEsserWithLiveTelemetry) {
    DynamicsFixture f;
    f.host.setPlain(sid::kGlueEnable, 1);
    GlueHistory h;
    std::uint64_t t = 50000;
    for (int i = 0; i < 104; ++i, t += 30) {
        const bool gap = i >= 40 && i < 48;  // Glue switched off for a moment
        const float r = static_cast<float>(2.5 + 2.0 * std::sin(i * 0.21) + (i % 9 == 0 ? 3.5 : 0.0));
        pushGlue(h, t, gap ? kUnavailable : r);
    }
    f.telemetry.scalars[4] = 3.8f;
    // The Glue painter also reads the history: through a capture-free wrapper.
    static const GlueHistory* shotHistory = nullptr;
    shotHistory = &h;
    shootPage("glue", f, PageKind::Glue, [](const Canvas& c, const DynamicsPageContext& x) {
        paintGluePage(c, x, *shotHistory);
    });

    f.host.setPlain(sid::kDeEsserEnable, 1);
    f.host.setPlain(sid::kDeEsserFrequency, 6500);
    f.telemetry.rate = 48000;
    f.telemetry.deEsserReductionDb = 7.4f;
    f.host.setPlain(sid::kDeEsserMode, 1);
    shootPage("deesser-high-band", f, PageKind::DeEsser, paintDeEsserPage);
    f.host.setPlain(sid::kDeEsserMode, 0);
    f.host.setPlain(sid::kDeEsserFrequency, 12000);
    f.telemetry.rate = 22050;
    shootPage("deesser-full-signal-cutoff", f, PageKind::DeEsser, paintDeEsserPage);
}

}  // namespace
}  // namespace tavro::ui
