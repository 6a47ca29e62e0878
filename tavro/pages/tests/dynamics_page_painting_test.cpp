// The Gate and Track Comp pages: where levels and reductions land, the
// modelled compressor curve, the read-outs (unknown values as the em dash,
// never as zero) and which marks need which parameters, through the drawing
// calls; frames of both pages with live telemetry kept as PNGs in
// build/tavro/editor-shots (page-*.png).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;
using testing::hasLine;
using testing::linesWith;
using testing::PaintFixture;

struct DynamicsFixture : PaintFixture {
    DynamicsFixture() {
        telemetry.valid = true;
        host.setPlain(sid::kGateEnable, 1);
        host.setPlain(sid::kTrackEnable, 1);
    }
    DynamicsPageContext page() {
        DynamicsPageContext c;
        c.host = &host;
        c.telemetry = &telemetry;
        c.state = &state;
        c.hoveredParameter = hovered;
        c.handleGestureParameter = dragged;
        return c;
    }
    std::vector<std::string> recordGate() {
        vp::RecordingCanvas rec;
        paintGatePage(Canvas{&rec, layout::pageScaleY, nullptr}, page());
        return rec.log();
    }
    std::vector<std::string> recordTrack() {
        vp::RecordingCanvas rec;
        paintTrackCompPage(Canvas{&rec, layout::pageScaleY, nullptr}, page());
        return rec.log();
    }
    std::uint32_t hovered = 0;
    std::uint32_t dragged = 0;
};

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(static_cast<float>(v)));
    return b;
}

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
    const std::string right = num(g.x + g.width);
    EXPECT_TRUE(hasLine(log, {"drawLine " + right + " " + num(g.y) + " " + right, "#8C97CFF5"}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + right + " " + num(gateReductionY(g, 30)), "#7597CFF5"}));
}

TEST(TavroGatePage, HandlesRegionsAndRangeNeedTheirParameters) {
    DynamicsFixture f;
    const RectF g = layout::gateGraph;
    f.host.setPlain(sid::kGateThreshold, 0);  // the top of its range: labels clamped
    f.host.setPlain(sid::kGateHysteresis, 0);
    auto log = f.recordGate();
    // Hysteresis 0: one line for both handles, no hatched band; labels clamped inside the graph.
    EXPECT_FALSE(hasLine(log, {"#1BFFB64B"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Open\" " + num(g.x + g.width - 68) + " "}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Close\" " + num(g.x + g.width - 68) + " "}));
    const std::string xo = num(gateLevelX(g, 0));
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points " + xo + "," + num(g.y) + " "}));
    EXPECT_TRUE(hasLine(log, {"drawLine", "#8CFFB64B", "dashed"}));
    // With hysteresis the band is filled and hatched between the two thresholds.
    f.host.setPlain(sid::kGateThreshold, -40);
    f.host.setPlain(sid::kGateHysteresis, 10);
    log = f.recordGate();
    EXPECT_TRUE(hasLine(log, {"fillRect " + num(gateLevelX(g, -50)), "#1BFFB64B"}));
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
    const std::string top = "," + num(layout::trackCompGraph.y) + " ";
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
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + num(trackCompLevelX(t, -30) - 7)}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Threshold\"", "#FFF4B464"}));
    f.dragged = sid::kTrackThreshold;  // dragging highlights, hovering alone does not
    EXPECT_TRUE(hasLine(f.recordTrack(), {"drawText \"Threshold\"", "#FFF1F0ED"}));
    f.dragged = 0;
    f.hovered = sid::kTrackThreshold;
    EXPECT_TRUE(hasLine(f.recordTrack(), {"drawText \"Threshold\"", "#FFF4B464"}));
    f.host.missing = {sid::kTrackThreshold};
    EXPECT_FALSE(hasLine(f.recordTrack(), {"drawText \"Threshold\""}));
}

// ---- frames ----------------------------------------------------------------------------------

// The page area as paintAll draws it: page space stretched into the frame, the
// page's controls over the painter.
void shootPage(const std::string& name, DynamicsFixture& f, PageKind kind,
               void (*painter)(const Canvas&, const DynamicsPageContext&)) {
    f.state.page = kind;
    vp::Image image = vp::Image::create(1120, 680);
    ASSERT_TRUE(image.valid());
    image.fill(palette::windowBackground);
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    raster.scale(layout::pageScaleX, layout::pageScaleY);
    raster.clipRect(layout::pageSpace);
    const Canvas page{&raster, layout::pageScaleY, nullptr};
    painter(page, f.page());
    paintControlList(f.context, page, f.model().layoutPageControls(), ControlPass::pageSpace, false);
    raster.flush();
    const std::filesystem::path folder = std::filesystem::path(TAVRO_EDITOR_SHOTS);
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(vp::savePng(image.view(), (folder / ("page-" + name + ".png")).string())) << name;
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

}  // namespace
}  // namespace tavro::ui
