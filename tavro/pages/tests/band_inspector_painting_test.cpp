// The band inspector's controls and frame and the Multiband band cards:
// what the looks decide (texts, colours, backgrounds, meter spans, the
// connector's path, the dynamics status and detector row) checked through
// the drawing calls; sheets of the inspector and the cards kept as PNGs in
// build/tavro/editor-shots (inspector-*.png, multiband-cards.png).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vst_strings.h"
#include "platform/image_codec.h"
#include "tavro/pages/band_inspector_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::hasLine;
using testing::linesWith;
using testing::logColour;
using testing::logTextCall;
using testing::makeControl;
using testing::PaintFixture;
using K = ControlKind;

// Band and slot are turned into the uint32 parameter id the fake host is keyed by.
std::uint32_t slotId(std::int32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// This is a plain control flagged as an inspector control, so the painter takes the inspector's
// looks for it.
Control inspectorControl(RectF b, K kind, std::u16string_view label, std::uint32_t id, std::int32_t arg = 0) {
    Control c = makeControl(b, kind, label, id, arg, 0, true);
    c.inspector = true;
    return c;
}

// An EQ page with band `band` selected and set up as a 1 kHz bell.
struct InspectorFixture : PaintFixture {
    // The default band index 6 appears in texts as "B7". Slot 0 is set to 1 so the band is
    // enabled, and slot 3 is set to 1000.
    explicit InspectorFixture(std::int32_t band = 6) {
        state.page = PageKind::Eq;
        state.selectedBand = band;
        eqState.selectedBand = band;
        // The selection mask holds only this band's bit.
        eqState.bandSelection = 1u << band;
        eqState.inspectorShown = true;
        host.setPlain(slotId(band, 0), 1);
        host.setPlain(slotId(band, 3), 1000);
        host.setPlain(slotId(band, 4), 4);
        telemetry.channels = 2;
        telemetry.valid = true;
    }
    // An empty subclass that gives the model a concrete effects object.
    struct Effects final : EqPageEffects {};
    EqPageState eqState;
    Effects effects;
    // A new model is built on each call, so it reads the host, telemetry and state as they are at
    // that moment.
    EqPageModel eq() { return EqPageModel(host, telemetry, state, eqState, effects); }

    // Records only the inspector frame's drawing calls and returns them as log lines.
    std::vector<std::string> frame() {
        vp::RecordingCanvas rec;
        paintBandInspectorFrame(Canvas{&rec, layout::pageScaleY, nullptr}, eq(), eqState, telemetry);
        return rec.log();
    }
};

// ---- inspector controls ------------------------------------------------------------------------

TEST(TavroBandInspectorControls, TextsAndColoursFollowTheBandAndItsSlots) {
    const RectF row{400, 236, 88, 30};
    struct Case {
        const char* name;
        std::function<void(InspectorFixture&)> setup;
        Control control;
        std::u16string text;
        Argb colour;
    };
    // The colour of band index 6, the band the texts call B7.
    const Argb band7 = bandColour(6);
    const std::vector<Case> cases = {
        {"enable on", {}, inspectorControl(row, K::toggleParameter, u"Band", slotId(6, 0)), u"B7 on", band7},
        {"enable off", [](auto& f) { f.host.setPlain(slotId(6, 0), 0); },
         inspectorControl(row, K::toggleParameter, u"Band", slotId(6, 0)), u"B7 off", palette::text},
        {"brickwall enabled off", [](auto& f) { f.host.setPlain(slotId(6, 1), 3); f.telemetry.phaseEffective = 1; },
         inspectorControl(row, K::toggleParameter, u"Brickwall", slotId(6, 13)), u"Brickwall off", palette::text},
        {"brickwall disabled keeps its label", [](auto& f) { f.host.setPlain(slotId(6, 1), 3); },
         inspectorControl(row, K::toggleParameter, u"Brickwall \u00B7 Linear only", slotId(6, 13)),
         u"Brickwall \u00B7 Linear only", palette::textMuted},
        {"dynamic enable", [](auto& f) { f.host.setPlain(slotId(6, 6), 1); },
         inspectorControl(row, K::toggleParameter, u"Dynamic", slotId(6, 6)), u"Dynamic on", band7},
        {"shelf dynamic enable", [](auto& f) { f.host.setPlain(slotId(6, 1), 1); },
         inspectorControl(row, K::toggleParameter, u"Dynamic", slotId(6, 16)), u"Dynamic off", palette::text},
        {"shape menu", {}, inspectorControl(row, K::bandShapeMenu, u"Shape", slotId(6, 1)), u"Bell \u25BE",
         palette::text},
        {"flat tilt", [](auto& f) { f.host.setPlain(slotId(6, 1), 7); f.host.setPlain(slotId(6, 12), 1); },
         inspectorControl(row, K::bandShapeMenu, u"Shape", slotId(6, 1)), u"Flat Tilt \u25BE", palette::text},
        {"placement menu", [](auto& f) { f.host.setPlain(slotId(6, 2), 3); },
         inspectorControl(row, K::bandPlacementMenu, u"Placement", slotId(6, 2)), u"Mid \u25BE", palette::text},
        {"choice selected exactly", [](auto& f) { f.host.setPlain(slotId(6, 14), 1); },
         inspectorControl(row, K::choiceButton, u"External key", slotId(6, 14), 1), u"External key", band7},
        {"choice not selected", [](auto& f) { f.host.setPlain(slotId(6, 14), 1); },
         inspectorControl(row, K::choiceButton, u"Internal", slotId(6, 14), 0), u"Internal", palette::text},
        {"dynamics section shown", [](auto& f) { f.context.bandDynamicsShown = true; },
         inspectorControl(row, K::toggleBandDynamics, u"Dynamics", 0), u"Dynamics", band7},
    };
    // Each case gets a fresh fixture, so one case's setup never carries into the next.
    for (const Case& c : cases) {
        InspectorFixture f;
        if (c.setup) c.setup(f);
        const auto log = f.record(c.control, -1);
        // Text and colour must sit on the same log line, that is, in one drawing call.
        EXPECT_TRUE(hasLine(log, {logTextCall(c.text), logColour(c.colour)})) << c.name;
    }

    // The Enable toggle: a bell glyph at (x + 14, cy) in the band's colour (band 7 = band 19), the text beside it.
    InspectorFixture f;
    const auto log = f.record(inspectorControl(row, K::toggleParameter, u"Band", slotId(6, 0)), -1);
    // Band colours repeat, so index 6 and index 18 share one.
    EXPECT_EQ(bandColour(6), bandColour(18));
    EXPECT_TRUE(hasLine(log, {"fillPath", logColour(band7)}) || hasLine(log, {"drawPath", logColour(band7)}));
    // The label starts at x 423, 23 to the right of the row's left edge at 400, leaving room for
    // the glyph.
    EXPECT_TRUE(hasLine(log, {"drawText \"B7 on\" 423 ", " 61 "}));
    // Selected Enable: no background (the glyph shows it); a selected toggle of another slot has one.
    EXPECT_FALSE(hasLine(log, {"fillPath", " 402,240 "}));
    // With slot 6 set, the Dynamic toggle is selected and, unlike Enable, draws its background at
    // the same inset.
    f.host.setPlain(slotId(6, 6), 1);
    const auto dynamic = f.record(inspectorControl(row, K::toggleParameter, u"Dynamic", slotId(6, 6)), -1);
    EXPECT_TRUE(hasLine(dynamic, {"fillPath", " 402,240 ", logColour(palette::panelTop)}));
}

TEST(TavroBandInspectorControls, DynamicsGlyphLightsOnlyWhileTheDynamicsWork) {
    const Control dyn = inspectorControl({647, 236, 89, 30}, K::toggleBandDynamics, u"Dynamics", 0, 1);
    struct Case {
        const char* name;
        std::function<void(InspectorFixture&)> setup;
        bool lit;
    };
    // The glyph is lit only with dynamics on and nothing blocking. Parameter 16 set to 1 bypasses
    // the chain and parameter 20 set to 0 turns the EQ stage off. A shelf (shape 2) reads slot 16
    // instead of slot 6.
    const std::vector<Case> cases = {
        {"dynamics off", {}, false},
        {"dynamics on", [](auto& f) { f.host.setPlain(slotId(6, 6), 1); }, true},
        {"unavailable", [](auto& f) { f.host.setPlain(slotId(6, 6), 1); f.state.bandDynamicsUnavailable = 1u << 6; }, false},
        {"chain bypassed", [](auto& f) { f.host.setPlain(slotId(6, 6), 1); f.host.setPlain(16, 1); }, false},
        {"EQ stage off", [](auto& f) { f.host.setPlain(slotId(6, 6), 1); f.host.setPlain(20, 0); }, false},
        {"shelf reads its own enable", [](auto& f) { f.host.setPlain(slotId(6, 1), 2); f.host.setPlain(slotId(6, 16), 1); }, true},
    };
    for (const Case& c : cases) {
        InspectorFixture f;
        if (c.setup) c.setup(f);
        const auto log = f.record(dyn, -1);
        // "Path" matches both fillPath and drawPath. The glyph is either lit in the band colour or
        // drawn in textSecondary, never both, which the two checks together require.
        const bool lit = hasLine(log, {"Path", logColour(bandColour(6))});
        EXPECT_EQ(lit, c.lit) << c.name;
        EXPECT_EQ(hasLine(log, {"Path", logColour(palette::textSecondary)}), !c.lit) << c.name;
    }
}

TEST(TavroBandInspectorControls, HoldSoloReadsSoloingOnThePressedBackgroundWhileAuditioning) {
    InspectorFixture f;
    const Control solo = inspectorControl({656, 200, 80, 36}, K::holdSolo, u"Hold Solo", 0);
    // Audition allowed means the control is enabled: the background at 658,204 (2 and 4 inside the
    // control) is panelTop even when idle.
    f.state.canAuditionSelectedBand = true;
    auto log = f.record(solo, -1);
    EXPECT_TRUE(hasLine(log, {"drawText \"Hold Solo\"", logColour(palette::text)}));
    EXPECT_TRUE(hasLine(log, {"fillPath", " 658,204 ", logColour(palette::panelTop)}));  // enabled: always a background
    // While audition runs, the label becomes "Soloing" in the band colour and the background
    // becomes pressed.
    f.context.bandAuditionRunning = true;
    log = f.record(solo, -1);
    EXPECT_TRUE(hasLine(log, {"drawText \"Soloing\"", logColour(bandColour(6))}));
    EXPECT_TRUE(hasLine(log, {"fillPath", " 658,204 ", logColour(palette::pressed)}));
}

TEST(TavroBandInspectorControls, ValueBoxesDrawNoKnobAndDividersSkipFrequencyAndThreshold) {
    InspectorFixture f;
    // The two boxes touch: 400 + 97 = 497 is where the gain box starts.
    const Control freq = inspectorControl({400, 200, 97, 36}, K::knob, u"Frequency", slotId(6, 3));
    const Control gain = inspectorControl({497, 200, 87, 36}, K::knob, u"Gain", slotId(6, 4));
    auto log = f.record(gain, -1);
    EXPECT_TRUE(hasLine(log, {"drawText \"Gain\" 505 ", " 71 "}));
    // The divider runs down the gain box's left edge from y 207 to 229, 7 inside its top and
    // bottom.
    EXPECT_TRUE(hasLine(log, {"drawLine 497 207 497 229", "#14FFFFFF"}));
    // No pie or ellipse calls means no knob is drawn inside the value box.
    EXPECT_TRUE(linesWith(log, {"Pie"}).empty());
    EXPECT_TRUE(linesWith(log, {"Ellipse"}).empty());
    // The Frequency and Threshold boxes draw no divider.
    EXPECT_FALSE(hasLine(f.record(freq, -1), {"#14FFFFFF"}));
    EXPECT_FALSE(hasLine(f.record(inspectorControl({400, 266, 94, 38}, K::knob, u"Threshold", slotId(6, 7)), -1),
                         {"#14FFFFFF"}));
    // Without the parameter: the dash.
    f.host.missing.insert(slotId(6, 4));
    EXPECT_TRUE(hasLine(f.record(gain, -1), {"drawText \"\u2014\""}));
}

// ---- Multiband band cards ------------------------------------------------------------------------

struct CardCase {
    const char* name;
    float gain;
    bool bypass, telemetryValid;
    std::string text;
    Argb colour;
    float litFrom, litTo;  // expected lit span (meter units from M.x), both 0 when none
};

TEST(TavroMultibandBandCards, ValueAndMeterFollowTheBandsGain) {
    const Control card = makeControl({42, 168, 333, 115}, K::selectMultibandBand, u"Low", 0, 0, 0, true);
    // The meter starts at 56 and is 305 wide, with 0 dB two thirds along at about 259.3. The -6 dB
    // case expects 305*6/72 below that, so the whole width stands for 72 dB (48 below 0 and 24
    // above). The +30 case is therefore clamped at the right end, 361.
    const float mx = 56, mw = 305, z = mx + mw * 2 / 3;
    const std::vector<CardCase> cases = {
        {"cut 6 dB", -6, false, true, "-6.0 dB", palette::accentGlue, z - mw * 6 / 72, z},
        {"lift clamped", 30, false, true, "+30.0 dB", palette::accentSmooth, z, mx + mw},
        {"zero", 0, false, true, "0.0 dB", palette::text, 0, 0},
        {"chain bypass", -6, true, true, "\u2014", palette::textSecondary, 0, 0},
        {"telemetry not valid", -6, false, false, "\u2014", palette::textSecondary, 0, 0},
    };
    for (const CardCase& c : cases) {
        PaintFixture f;
        f.state.page = PageKind::Multiband;
        f.state.selectedMultibandBand = 1;
        f.telemetry.valid = c.telemetryValid;
        // Only the first band's gain varies; the card under test is index 0 while band 1 is
        // selected, so the card is not selected.
        f.telemetry.multibandGainDb = {c.gain, 0, 0};
        if (c.bypass) f.host.setPlain(16, 1);
        const auto log = f.record(card, -1);
        // The value read-out is told apart from other texts by its font and size, and there must
        // be exactly one.
        const auto values = linesWith(log, {"drawText", "Bahnschrift\" 26"});
        ASSERT_EQ(values.size(), 1u) << c.name;
        EXPECT_NE(values[0].find(c.text), std::string::npos) << c.name << ": " << values[0];
        EXPECT_NE(values[0].find(logColour(c.colour)), std::string::npos) << c.name << ": " << values[0];
        // Lit cell parts: gradient fills inside the meter between the gain and 0 dB.
        float lo = 1e9f, hi = -1e9f;
        for (const std::string& line : linesWith(log, {"fillPath", "gradient"})) {
            float x0, y0, x1, y1;
            // Only the first two points of each four-point gradient fill are read. Lines of
            // another form, and fills starting above y 240, are not meter cells and are skipped.
            if (std::sscanf(line.c_str(), "fillPath 4 points %f,%f %f,%f", &x0, &y0, &x1, &y1) != 4 || y0 < 240)
                continue;
            lo = std::min(lo, x0);
            hi = std::max(hi, x1);
        }
        // With no cell found, lo stays at 1e9 and hi at -1e9, so lo > hi means nothing is lit.
        if (c.litTo == 0) {
            EXPECT_GT(lo, hi) << c.name << ": no lit cells";
        } else {
            // The lit span must start within 1.01 of the expected x and end no further than litTo,
            // but within 1.01 of it.
            EXPECT_NEAR(lo, c.litFrom, 1.01f) << c.name;
            EXPECT_LE(hi, c.litTo) << c.name;
            EXPECT_GE(hi, c.litTo - 1.01f) << c.name;  // cells keep a 1-unit gap at each side
        }
        // Not selected and not under the pointer: no background.
        EXPECT_FALSE(hasLine(log, {logColour(0xFF2F2821u)})) << c.name;
    }
}

TEST(TavroMultibandBandCards, SelectedCardShowsItsMarkAndAccentTitle) {
    PaintFixture f;
    f.state.page = PageKind::Multiband;
    f.state.selectedMultibandBand = 2;
    // Card index 2 with band 2 selected makes this card the selected one.
    const Control card = makeControl({740, 168, 333, 115}, K::selectMultibandBand, u"High", 0, 2, 0, true);
    const auto log = f.record(card, -1);
    EXPECT_TRUE(hasLine(log, {"fillPath", "#FF2F2821 -> ", "#3C22201E"}));
    // The mark runs along the top edge, 12 in from each side: 740 + 12 = 752 and 740 + 333 - 12 =
    // 1061.
    EXPECT_TRUE(hasLine(log, {"drawLine 752 169 1061 169", logColour(palette::accentDim)}));
    EXPECT_TRUE(hasLine(log, {"drawText \"High\"", logColour(palette::accent)}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Above 2.6 kHz\""}));
}

// ---- inspector frame ------------------------------------------------------------------------

TEST(TavroBandInspectorFrame, ConnectorRunsFromTheHandleSideToTheNearEdgeWithItsElbowAt47Percent) {
    // Panel right of the handle, handle above the panel: enters 9 below the top.
    InspectorConnector k = inspectorConnector({300, 200, 336, 66}, {100, 150});
    // The handle at 100 is left of the panel, so the line starts 14 to its right at 114 and ends
    // at the panel's left edge at 300. The elbow sits 47% along those 186 units, and the line
    // meets the panel 9 below its top, at 209.
    EXPECT_FLOAT_EQ(k.start.x, 114);
    EXPECT_FLOAT_EQ(k.end.x, 300);
    EXPECT_FLOAT_EQ(k.elbowTop.x, 114 + 0.47f * 186);
    EXPECT_FLOAT_EQ(k.end.y, 209);
    EXPECT_FLOAT_EQ(k.start.y, 150);
    // Panel left of the handle: from 14 left of it to the panel's right edge.
    k = inspectorConnector({100, 200, 336, 66}, {700, 240});
    // Here the panel lies left of the handle: the line starts at 700 - 14 = 686 and ends at the
    // panel's right edge, 100 + 336 = 436, 250 units away. The handle's y of 240 falls within the
    // panel, so the line ends at that same height.
    EXPECT_FLOAT_EQ(k.start.x, 686);
    EXPECT_FLOAT_EQ(k.end.x, 436);
    EXPECT_FLOAT_EQ(k.elbowBottom.x, 686 - 0.47f * 250);
    EXPECT_FLOAT_EQ(k.end.y, 240);
}

TEST(TavroBandInspectorFrame, DynamicsStatusTakesTheFirstRuleThatHolds) {
    struct Case {
        const char* name;
        std::function<void(InspectorFixture&)> setup;
        std::u16string text;
        float offset;
    };
    // Turns on dynamics for band 6 (slot 6), which every case but the first starts from.
    auto on = [](InspectorFixture& f) { f.host.setPlain(slotId(6, 6), 1); };
    const std::vector<Case> cases = {
        {"dynamics off", {}, u"", 122},
        {"awaiting audio", on, u"Awaiting audio", 122},
        {"awaiting key", [&](auto& f) { on(f); f.host.setPlain(slotId(6, 14), 1); }, u"Awaiting key or audio", 122},
        {"applied", [&](auto& f) { on(f); f.telemetry.bandGainDb[6] = -3.3f; }, u"Applied -3.3 dB", 122},
        {"windowed", [&](auto& f) {
             on(f);
             f.telemetry.bandGainDb[6] = 2.5f;
             f.telemetry.phaseEffective = 1;
             f.telemetry.linearDynamicsEffective = 1;
         }, u"Window +2.5 dB", 218},
        {"bypassed", [&](auto& f) { on(f); f.telemetry.bandGainDb[6] = 2; f.host.setPlain(16, 1); }, u"EQ bypassed", 122},
        {"reason first", [&](auto& f) { on(f); f.host.setPlain(slotId(6, 1), 3); }, u"Select Bell or a shelf", 122},
    };
    for (const Case& c : cases) {
        InspectorFixture f;
        if (c.setup) c.setup(f);
        const InspectorDynamicsStatus s = inspectorDynamicsStatus(f.eq(), f.telemetry, 6);
        EXPECT_EQ(vask::core::toUtf8(s.text), vask::core::toUtf8(c.text)) << c.name;
        EXPECT_EQ(s.offset, c.offset) << c.name;
    }
}

TEST(TavroBandInspectorFrame, DetectorRowShowsLevelAndThresholdByTheirRules) {
    InspectorFixture f;
    // Only an expanded inspector draws the dynamics and detector rows.
    f.eqState.inspectorExpanded = true;
    f.host.setPlain(slotId(6, 6), 1);
    f.host.setPlain(slotId(6, 7), -30);
    f.telemetry.bandGainDb[6] = -2;
    f.telemetry.bandDetectorDb[6] = -12;
    const RectF r = f.eq().placeBandInspector();
    ASSERT_GT(r.width, 0);
    // The detector meter starts 78 into the panel; the -30 dBFS threshold mark is expected another
    // 78 along, half way.
    const float mx = r.x + 78;
    char t[64];
    auto log = f.frame();
    // The threshold mark at -30 dBFS (half way), the level line to -12 dBFS, the read-out.
    std::snprintf(t, sizeof t, "drawLine %g", mx + 78);
    EXPECT_TRUE(hasLine(log, {t, logColour(bandColour(6)), "width=1.35"}));
    // The level line is drawn at width 1.3 in its own colour, apart from the 1.35 threshold mark.
    EXPECT_TRUE(hasLine(log, {"#809CC1D9", "width=1.3"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"-12.0 dBFS\""}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Detector\""}));
    // Separators of the dynamics rows: 36, 66, 104, 128 (+154 with a key, +184 with a key filter).
    EXPECT_GE(linesWith(log, {logColour(palette::separator), "width=1"}).size(), 4u);

    // Auto threshold: no mark. Chain bypass: no level, the mark stays, read-out dash.
    f.host.setPlain(slotId(6, 15), 1);
    EXPECT_FALSE(hasLine(f.frame(), {"width=1.35"}));
    f.host.setPlain(slotId(6, 15), 0);
    // Parameter 16 bypasses the chain: the level line goes, the mark stays, and the read-out shows
    // a dash and "EQ bypassed".
    f.host.setPlain(16, 1);
    log = f.frame();
    EXPECT_TRUE(hasLine(log, {"width=1.35"}));
    EXPECT_FALSE(hasLine(log, {"#809CC1D9"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\""}));
    EXPECT_TRUE(hasLine(log, {"drawText \"EQ bypassed\""}));

    // Collapsed: the frame only (body, shadow, separator at 36), no detector row.
    f.eqState.inspectorExpanded = false;
    log = f.frame();
    EXPECT_FALSE(hasLine(log, {"Detector"}));
    // The collapsed frame still draws its shadow in this colour.
    EXPECT_TRUE(hasLine(log, {"#8C000000"}));
    // No inspector: nothing.
    f.eqState.inspectorShown = false;
    // A hidden inspector records no calls at all.
    EXPECT_TRUE(f.frame().empty());
}

// ---- sheets -------------------------------------------------------------------------------------

constexpr float kSheetScale = 1.5f;

void saveSheet(vp::Image& image, const std::string& name) {
    // The folder is created if needed; a failed write fails the test and names the file.
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(vp::savePng(image.view(), (folder / name).string())) << name;
}

// The EQ page area with the inspector as the frame draws it: page background,
// the selected band's handle, the inspector frame, then its controls.
void shootInspector(const std::string& name, const std::function<void(InspectorFixture&)>& setup) {
    InspectorFixture f;
    if (setup) setup(f);
    std::vector<Control> storage;
    EqPageModel eq = f.eq();
    // The model publishes into f.state before painting; the inspector controls painted at the end
    // are read from f.state.
    eq.publish(f.state, storage);
    // The dynamics rows are shown in the sheet exactly when the inspector is expanded.
    f.context.bandDynamicsShown = f.eqState.inspectorExpanded;
    const RectF page = layout::pageSpace;
    // The image is the page size times the page scale times 1.5, so each sheet is drawn at one and
    // a half times the editor's pixels.
    vp::Image image = vp::Image::create(static_cast<int>(page.width * layout::pageScaleX * kSheetScale),
                                        static_cast<int>(page.height * layout::pageScaleY * kSheetScale));
    ASSERT_TRUE(image.valid());
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    // Scaling first and then translating by the page origin puts page-space point (page.x, page.y)
    // at the image's top-left corner.
    raster.scale(kSheetScale * layout::pageScaleX, kSheetScale * layout::pageScaleY);
    raster.translate(-page.x, -page.y);
    const Canvas c{&raster, layout::pageScaleY, nullptr};
    // Layers go from back to front in the frame's order: page, graph, handle, inspector frame,
    // then the controls over it.
    c.fillGradientRoundRect(page, 0, palette::pageTop, palette::pageBottom, palette::none, 0);
    c.fillGradientRoundRect(layout::eqGraph, 0, palette::graphTop, palette::graphBottom, palette::none, 0);
    const PointF h = eq.bandHandlePosition(f.eqState.selectedBand);
    c.drawCircle(h, 9, bandColour(f.eqState.selectedBand), palette::text, 1.5f);
    paintBandInspectorFrame(c, eq, f.eqState, f.telemetry);
    paintControlList(f.context, c, f.state.inspectorControls, ControlPass::pageSpace, true);
    // Flushed so the PNG holds every drawn pixel.
    raster.flush();
    saveSheet(image, "inspector-" + name + ".png");
}

TEST(TavroBandInspectorShots, CollapsedAndExpandedInspectors) {
    // Hovering index 1 shows a control under the pointer in the collapsed sheet.
    shootInspector("collapsed", [](InspectorFixture& f) { f.context.hoveredIndex = 1; });
    shootInspector("expanded-dynamics", [](InspectorFixture& f) {
        f.eqState.inspectorExpanded = true;
        f.host.setPlain(slotId(6, 6), 1);
        f.host.setPlain(slotId(6, 7), -28);
        f.telemetry.bandGainDb[6] = -3.4f;
        f.telemetry.bandDetectorDb[6] = -18.5f;
    });
    shootInspector("expanded-soloing-shelf", [](InspectorFixture& f) {
        f.eqState.inspectorExpanded = true;
        f.host.setPlain(slotId(6, 1), 1);
        f.host.setPlain(slotId(6, 3), 180);
        f.host.setPlain(slotId(6, 16), 1);
        f.host.setPlain(slotId(6, 15), 1);
        f.context.bandAuditionRunning = true;
    });
}

TEST(TavroBandInspectorShots, MultibandBandCards) {
    PaintFixture f;
    f.state.page = PageKind::Multiband;
    f.state.selectedMultibandBand = 1;
    f.telemetry.valid = true;
    f.telemetry.multibandGainDb = {-6.0f, 3.5f, 30.0f};
    const std::u16string_view labels[] = {u"Low", u"Mid", u"High"};
    // The sheet is 1120 page units wide and holds two rows of 125 page units each.
    const float w = 1120 * layout::pageScaleX, rows = 2;
    vp::Image image = vp::Image::create(static_cast<int>(w * kSheetScale),
                                        static_cast<int>(rows * 125 * layout::pageScaleY * kSheetScale));
    ASSERT_TRUE(image.valid());
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    for (int row = 0; row < 2; ++row) {
        raster.save();
        raster.scale(kSheetScale * layout::pageScaleX, kSheetScale * layout::pageScaleY);
        // Each row's strip of page space, starting at y 163, is shifted to the row's own top; the
        // cards start 5 below it, at 168.
        raster.translate(0, static_cast<float>(row) * 125 - 163);
        const Canvas c{&raster, layout::pageScaleY, nullptr};
        c.fillGradientRoundRect({0, 163, 1120, 125}, 0, palette::pageTop, palette::pageBottom, palette::none, 0);
        // Set on the second row and left on, so only that row shows the bypassed dash.
        if (row == 1) f.host.setPlain(16, 1);  // second row: chain bypassed, the dash
        // Only the first row hovers a card, the third one.
        f.context.hoveredIndex = row == 0 ? 2 : -1;
        for (int k = 0; k < 3; ++k)
            paintControl(f.context, c,
                         makeControl({42.0f + 349.0f * static_cast<float>(k), 168, 333, 115}, K::selectMultibandBand,
                                     labels[k], 0, k, 0, true),
                         k);
        raster.restore();
    }
    raster.flush();
    saveSheet(image, "multiband-cards.png");
}

}  // namespace
}  // namespace tavro::ui
