// Frames of the EQ graph in the states worth looking at, kept as PNGs in
// build/tavro/editor-shots/eq-graph-<name>.png (the page area as the frame
// draws it, at 1120 x 680 and one at 1.5x).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/pages/tests/eq_graph_fixture.h"
#include "testsupport/test_paths.h"

using namespace tavro::ui;
using namespace tavro::ui::testing;
namespace params = tavro::params;
namespace vp = vask::platform;

namespace {

// Slot indices within a band's parameters, passed to eqBandParam in the setups below; 6 and 8 are
// set together on one band, 11 on the low cut.
constexpr std::uint32_t kDynamicEnableSlot = 6, kDynamicRangeSlot = 8, kShotsSlopeSlot = 11;

// A program-like spectrum: falling 3 dB per octave with a few peaks.
void fillSpectrum(std::array<float, kSnapshotSpectrumBins>& bins, double offsetDb, double binWidth) {
    // Bin i stands for i × binWidth Hz; bin 0 is clamped to 1 Hz so the log2 terms stay finite.
    // With binWidth 48000/2048 = 23.4375 Hz, bin 43 is about 1008 Hz.
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double f = std::max(1.0, static_cast<double>(i) * binWidth);
        // The base slope is -38 dB at 1 kHz, falling 3 dB per octave: about -41 dB at 2 kHz and
        // -35 dB at 500 Hz, plus the offset.
        double level = -38.0 + offsetDb - 3.0 * std::log2(f / 1000.0);
        // A bump shaped like a Gaussian in octaves: +9 dB at 110 Hz, down to 9/e ≈ 3.3 dB one
        // third of an octave away, because the octave distance is multiplied by 3.
        level += 9.0 * std::exp(-std::pow(std::log2(f / 110.0) * 3.0, 2.0));
        // A narrower bump of +6 dB at 3.2 kHz, down to 6/e a quarter octave away.
        level += 6.0 * std::exp(-std::pow(std::log2(f / 3200.0) * 4.0, 2.0));
        // A ripple of ±4 dB that changes from bin to bin, so the traces are not smooth.
        level += 4.0 * std::sin(static_cast<double>(i) * 0.7);
        // Above 17 kHz the level drops 1 dB per 150 Hz, so 20 kHz ends 20 dB lower.
        if (f > 17000.0) level -= (f - 17000.0) / 150.0;
        bins[i] = static_cast<float>(level);
    }
}

// Six bands spread from 30 Hz to 11 kHz: a low cut with its slope slot set to 24, a low shelf, two
// bells, a notch and a high shelf.
void severalBands(PaintRig& rig) {
    putBand(rig.host, 0, 30.0, 0.0, kEqShapeLowCut, 0.8);
    rig.host.setPlain(eqBandParam(0, kShotsSlopeSlot), 24);
    putBand(rig.host, 1, 120.0, 4.0, kEqShapeLowShelf);
    putBand(rig.host, 2, 420.0, -3.5, kEqShapeBell, 1.4);
    putBand(rig.host, 3, 2500.0, 5.0, kEqShapeBell, 1.1);
    putBand(rig.host, 4, 6200.0, 0.0, kEqShapeNotch, 6.0);
    putBand(rig.host, 5, 11000.0, 3.0, kEqShapeHighShelf);
}

// Marks the telemetry valid, fills the pre and post spectra with the post spectrum 2 dB above the
// pre, and shows both traces. kRate / 2048 gives a bin width of 23.4375 Hz.
void withSpectrum(PaintRig& rig, EqGraphPaintContext& c) {
    rig.telemetry.valid = true;
    fillSpectrum(rig.telemetry.pre, 0.0, kRate / 2048);
    fillSpectrum(rig.telemetry.post, 2.0, kRate / 2048);
    c.spectrum.showInput = c.spectrum.showOutput = true;
}

// The name becomes part of the PNG's file name, setup edits the rig and the paint context before
// painting, and scale multiplies the 1120 × 680 frame.
struct Shot {
    const char* name;
    std::function<void(PaintRig&, EqGraphPaintContext&)> setup;
    float scale = 1.0f;
};

// A fresh PaintRig is made for each shot, so no shot's state carries into the next one.
TEST(EqGraphShots, EqPageFramesAreKeptAsPngs) {
    const Shot shots[] = {
        {"bands",
         [](PaintRig& r, EqGraphPaintContext& c) {
             severalBands(r);
             r.state.selectedBand = 3;
             // bandSelection is a bit mask: 1u << 3 = 8 selects band 3, the same band as
             // selectedBand.
             r.state.bandSelection = 1u << 3;
             withSpectrum(r, c);
         }},
        {"bands-150",
         [](PaintRig& r, EqGraphPaintContext& c) {
             severalBands(r);
             r.state.selectedBand = 3;
             r.state.bandSelection = 1u << 3;
             withSpectrum(r, c);
         },
         1.5f},
        {"dynamics",
         [](PaintRig& r, EqGraphPaintContext& c) {
             severalBands(r);
             r.state.selectedBand = 2;
             // The mask 0b1100 selects bands 2 and 3, while band 2 is the one in focus.
             r.state.bandSelection = (1u << 2) | (1u << 3);
             r.host.setPlain(eqBandParam(2, kDynamicEnableSlot), 1);
             r.host.setPlain(eqBandParam(2, kDynamicRangeSlot), 8);
             r.telemetry.bandGainDb[2] = 3.0f;
             r.state.inspectorExpanded = true;
             withSpectrum(r, c);
         }},
        {"split-zoom-ruler",
         [](PaintRig& r, EqGraphPaintContext&) {
             putBand(r.host, 0, 700.0, 6.0, kEqShapeBell, 2.0);
             // Route value 1 is the one eq_graph_test treats as Left only, so band 0 acts on one
             // channel.
             r.host.setPlain(eqBandParam(0, kRouteSlot), 1);
             putBand(r.host, 1, 1800.0, -4.0, kEqShapeBell, 3.0);
             r.state.selectedBand = 0;
             r.state.bandSelection = 1;
             // Positions map to 20 Hz × 1000^position, so the view runs from about 112 Hz (0.25)
             // to about 2.5 kHz (0.70), and both bands lie inside it.
             r.state.viewStart = 0.25;
             r.state.viewSpan = 0.45;
             r.state.pianoRulerShown = true;
             r.state.hoveredNote = 72;
         }},
        {"audition-hint",
         [](PaintRig& r, EqGraphPaintContext& c) {
             severalBands(r);
             r.state.selectedBand = 3;
             r.state.bandSelection = 1u << 3;
             c.auditionedBand = 3;
             r.state.hintsShown = true;
             r.state.hintText = u"Drag to move the band · scroll for Q · Shift for fine changes";
             c.statusText = u"Band 4 soloed";
             // The status text expires 1 s after the paint time: 51 000 ms against a paint at 50
             // 000 ms, so it is still shown.
             c.statusExpiresMs = c.nowMs + 1000;
         }},
        {"smart-placement",
         [](PaintRig& r, EqGraphPaintContext&) {
             putBand(r.host, 0, 250.0, 3.0);
             // The host reports bands 1 to 3 as free while only band 0 is set.
             r.host.freeBands = {1, 2, 3};
             r.state.eqToolMode = kEqToolSmartPlacement;
             r.state.toolPointSet = true;
             r.state.toolPoint = {700, 200};
             // -1 leaves no band selected.
             r.state.selectedBand = -1;
         }},
        {"bypassed",
         [](PaintRig& r, EqGraphPaintContext&) {
             severalBands(r);
             r.state.selectedBand = 3;
             r.state.bandSelection = 1u << 3;
             r.host.setPlain(params::ids::kChainBypass, 1);
         }},
    };
    // Shots are written under the build tree. The folder is created first because savePng is given
    // a path inside it.
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    for (const Shot& shot : shots) {
        PaintRig rig;
        EqGraphPaintContext context = rig.paintContext(true);
        // The scale is set before setup runs, so a setup sees the final viewScale.
        context.viewScale = shot.scale;
        shot.setup(rig, context);
        // lround keeps the 1.5x shot at exactly 1680 × 1020.
        const int width = static_cast<int>(std::lround(1120 * shot.scale));
        const int height = static_cast<int>(std::lround(680 * shot.scale));
        vp::Image image = vp::Image::create(width, height);
        vp::RasterCanvas canvas(image);
        canvas.clear(palette::windowBackground);
        // The canvas is scaled so that the rig's page transform keeps working in 1120 × 680 units
        // at any scale.
        canvas.scale(shot.scale, shot.scale);
        rig.paint(canvas, context);
        // Over 100 000 pixels must differ from that fixed colour, so a paint that leaves the frame
        // nearly empty fails, and the shot's name is reported.
        EXPECT_GT(vp::testing::countWhere(image, [](std::uint32_t p) { return p != 0xFF161718u; }), 100000)
            << shot.name;
        // The PNG is saved even when the pixel check has failed, so the bad frame can be looked
        // at.
        EXPECT_TRUE(vp::savePng(image.view(), (folder / (std::string("eq-graph-") + shot.name + ".png")).string()))
            << shot.name;
    }
}

}  // namespace
