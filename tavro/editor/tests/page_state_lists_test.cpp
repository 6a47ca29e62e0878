// Page controls whose presence, labels and positions follow the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/list_expectations.h"

namespace tavro::ui {
namespace {

using testing::ControlRow;
using testing::expectRows;
using testing::ModelFixture;
using K = ControlKind;
namespace L = layout;
using StateSetup = std::function<void(ModelFixture&)>;

// The page controls (page space) of a page: everything after header and bottom bar.
std::vector<Control> pageBody(ModelFixture& f) {
    // Lays out the whole current page; only page-space entries are kept.
    auto list = f.model().layoutPageControls();
    std::vector<Control> body;
    for (const auto& c : list)
        if (c.pageSpace) body.push_back(c);
    return body;
}

// With traces shown and the view zoomed, the body holds three trace toggles (argument 2 Key, 0 In,
// 1 Out), Reset zoom, then the inspector controls from the state, which keep their own bounds and
// come last.
TEST(EditorPageStateLists, EqTracesZoomAndInspector) {
    ModelFixture f;
    f.state.tracesShowEq = true;
    f.state.frequencyViewZoomed = true;
    Control inspector;
    inspector.bounds = {400, 200, 100, 40};
    inspector.kind = K::bandShapeMenu;
    inspector.label = u"Shape";
    inspector.inspector = true;
    // The state holds a non-owning span, so the local Control must outlive the layout call.
    f.state.inspectorControls = std::span<const Control>(&inspector, 1);
    const auto body = pageBody(f);
    const ControlRow rows[] = {
        {u"Key", K::toggleSpectrumTrace, 0, 2, L::keyTraceButton},
        {u"EQ In", K::toggleSpectrumTrace, 0, 0, L::inputTraceButton},
        {u"EQ Out", K::toggleSpectrumTrace, 0, 1, L::outputTraceButton},
        {u"Reset zoom", K::resetZoom, 0, 0, L::resetZoomButton},
        {u"Shape", K::bandShapeMenu, 0, 0, {400, 200, 100, 40}},
    };
    testing::expectList(body, rows, true, "EQ");
    EXPECT_TRUE(body.back().inspector);
}

// Argument 1 while capturing, 0 otherwise; Cancel (argument 2) gets its rectangle only while
// capturing and an empty one otherwise. A pending command outranks a ready capture, and the
// replace flag makes Retake even with no profile.
TEST(EditorPageStateLists, NoiseLearnButtonByCaptureState) {
    struct Case {
        const char* what;
        std::int32_t state;
        bool pending, ready, replaces;
        std::u16string_view label;
        std::int32_t argument;
        bool cancelShown;
    } cases[] = {
        {"no profile", 0, false, false, false, u"Learn", 0, false},
        {"unknown", -1, false, false, false, u"Learn", 0, false},
        {"capturing", 1, false, false, false, u"Capturing…", 1, true},
        {"capture may finish", 1, false, true, false, u"Finish", 1, true},
        {"command pending while capturing", 1, true, true, false, u"Waiting…", 1, true},
        {"profile", 2, false, false, false, u"Retake", 0, false},
        {"profile does not match", 3, false, false, false, u"Retake", 0, false},
        {"learn replacing a profile", 0, false, false, true, u"Retake", 0, false},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.page = PageKind::NoiseReduction;
        f.telemetry.noise.profileState = c.state;
        f.telemetry.noise.actionPending = c.pending;
        f.telemetry.noise.captureReady = c.ready;
        f.state.noiseLearnReplacesProfile = c.replaces;
        const auto body = pageBody(f);
        const ControlRow rows[] = {
            {c.label, K::noiseLearn, 0, c.argument, L::noiseLearnButton},
            {u"Cancel", K::noiseLearn, 0, 2, c.cancelShown ? L::noiseCancelButton : RectF{}},
            {u"Amount", K::knob, 977, 0, L::noiseAmountKnob},
        };
        testing::expectList(body, rows, true, c.what);
    }
}

TEST(EditorPageStateLists, DeHumHarmonicMarkersFollowTheLineInsideTheDisplay) {
    struct Case {
        double line;
        float spacing;
    } cases[] = {{60, 81.5f}, {50, 67.916667f}};
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.page = PageKind::DeHum;
        // Parameter 961 picks the line here: plain 1 is 60 Hz, 0 is 50 Hz.
        f.host.setPlain(961, c.line == 60 ? 1 : 0);
        const auto body = pageBody(f);
        // Four controls precede the twelve markers, so marker k sits at index 3 + k.
        ASSERT_EQ(body.size(), 16u);
        for (int k = 1; k <= 12; ++k) {
            const Control& m = body[static_cast<std::size_t>(3 + k)];
            EXPECT_EQ(m.kind, K::setHarmonics);
            EXPECT_EQ(m.parameterId, 962u);
            EXPECT_EQ(m.argument, k);
            // Centred on the harmonic, one spacing minus 5 wide, and never past the display's right edge
            // (at 60 Hz the twelfth, 720 Hz, lies on it: its marker keeps its left half).
            const float centre = 74 + static_cast<float>(k) * c.spacing;
            const float right = std::min(centre + (c.spacing - 5) / 2, 74.0f + 978.0f);
            EXPECT_NEAR(m.bounds.x, centre - (c.spacing - 5) / 2, 1e-3) << c.line << " Hz, k " << k;
            EXPECT_NEAR(m.bounds.x + m.bounds.width, right, 1e-3) << c.line << " Hz, k " << k;
            // Every marker shares one row: top 248, height 39.
            EXPECT_EQ(m.bounds.y, 248);
            EXPECT_EQ(m.bounds.height, 39);
        }
    }
    // Without the line or the harmonics parameter: no markers, and no controls of the missing parameter.
    ModelFixture f;
    f.state.page = PageKind::DeHum;
    // Marking only 961 missing removes every marker.
    f.host.missing = {961};
    const auto body = pageBody(f);
    const ControlRow rows[] = {{u"Harmonics", K::knob, 962, 0, L::deHumHarmonicsKnob, 1},
                               {u"Depth", K::knob, 963, 0, L::deHumDepthKnob, 1}};
    testing::expectList(body, rows, true, "De-Hum without line");
}

// The 124 by 43 knob sits 18 right of and 56 above the point. It flips left (x = px - 142) once
// its right edge would pass 907: px 765 gives 783 + 124 = 907, px 766 gives 624. It drops below (y
// = py + 15) once its top would be above 138.
TEST(EditorPageStateLists, ClipThresholdKnobBesideTheOperatingPoint) {
    struct Case {
        const char* what;
        float px, py;
        RectF expected;
    } cases[] = {
        {"right and above", 500, 300, {518, 244, 124, 43}},
        {"fits exactly at the right edge", 765, 300, {783, 244, 124, 43}},
        {"flips left within 142 of the right edge", 766, 300, {624, 244, 124, 43}},
        {"fits exactly under the top", 500, 194, {518, 138, 124, 43}},
        {"below within 56 of the top", 500, 193, {518, 208, 124, 43}},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.clipOperatingPoint = {c.px, c.py};
        const RectF r = f.model().clipThresholdKnobRect();
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.y, c.expected.y) << c.what;
        EXPECT_EQ(r.width, 124) << c.what;
        EXPECT_EQ(r.height, 43) << c.what;
    }
}

// With band 3 selected, the six controls after the first three carry kNoControlParameter and are
// disabled; selecting band 2 gives them parameter ids again.
TEST(EditorPageStateLists, MultibandWithoutABandSelected) {
    ModelFixture f;
    f.state.page = PageKind::Multiband;
    f.state.selectedMultibandBand = 3;
    const auto body = pageBody(f);
    ASSERT_EQ(body.size(), 9u);
    for (std::size_t i = 3; i < 9; ++i) {
        EXPECT_EQ(body[i].parameterId, kNoControlParameter);
        EXPECT_FALSE(f.model().isControlEnabled(body[i]));
    }
    f.state.selectedMultibandBand = 2;
    EXPECT_EQ(pageBody(f)[8].parameterId, 901u);  // High Above Ratio
}

// Flag 3 with a nonzero duration makes the reference count as loaded in these cases.
void stateListsReferenceLoaded(ModelFixture& f) {
    f.telemetry.playback.flags[3] = true;
    f.telemetry.playback.duration = 20;
}

// Meter views 0 to 3: peaks, loudness, finish, compare. Loudness shows nothing without parameter
// 928, Reset included; with 929 to 932 gone the peak meter button goes too. The three choices of
// 932 split a 490-wide row from x 586 into thirds.
TEST(EditorPageStateLists, OutputPageByMeterView) {
    struct Case {
        const char* what;
        std::int32_t view;
        StateSetup setup;
        std::vector<ControlRow> rows;
    } cases[] = {
        {"peaks", 0, [](ModelFixture&) {}, {}},
        {"loudness", 1, [](ModelFixture&) {},
         {{u"Meter", K::toggleParameter, 928, 0, L::loudnessMeterButton},
          {u"Reset", K::resetLoudness, 0, 0, L::loudnessResetButton}}},
        {"loudness without its meter", 1, [](ModelFixture& f) { f.host.missing = {928}; }, {}},
        {"finish", 2, [](ModelFixture&) {},
         {{u"Limiter", K::toggleParameter, 929, 0, L::limiterButton},
          {u"Peak meter", K::toggleParameter, 928, 0, L::peakMeterButton},
          {u"Ceiling", K::knob, 930, 0, L::ceilingKnob, 2},
          {u"Release", K::knob, 931, 0, L::limiterReleaseKnob, 1},
          {u"Off", K::choiceButton, 932, 0, {586, 417, 490.0f / 3, 44}},
          {u"16-bit", K::choiceButton, 932, 1, {586 + 490.0f / 3, 417, 490.0f / 3, 44}},
          {u"24-bit", K::choiceButton, 932, 2, {586 + 2 * 490.0f / 3, 417, 490.0f / 3, 44}}}},
        {"finish with only the release", 2, [](ModelFixture& f) { f.host.missing = {928, 929, 930, 932}; },
         {{u"Release", K::knob, 931, 0, L::limiterReleaseKnob, 1}}},
        {"finish without limiter parameters", 2, [](ModelFixture& f) { f.host.missing = {929, 930, 931, 932}; }, {}},
        {"compare, raw input", 3, [](ModelFixture&) {},
         {{u"Compare off", K::monitoringToggle, 0, 0, L::compareToggle},
          {u"Gain Match", K::monitoringToggle, 0, 3, L::gainMatchToggle},
          {u"B source · Raw ▾", K::bSourceMenu, 0, 0, L::bSourceButton},
          {u"Listen to A", K::monitoringToggle, 0, 1, L::listenATile, 2},
          {u"Listen to B", K::monitoringToggle, 0, 2, L::listenBTile, 2}}},
        {"compare, WAV requested, nothing loaded", 3,
         [](ModelFixture& f) {
             // A pending request outranks telemetry for the labels, and the WAV tiles and
             // transport appear before anything loads.
             f.state.monitoringChangePending = true;
             f.state.requestedMonitoring = {1, 0, 1, 0};
         },
         {{u"Compare on", K::monitoringToggle, 0, 0, L::compareToggle},
          {u"Gain Match off", K::monitoringToggle, 0, 3, L::gainMatchToggle},
          {u"B source · WAV ▾", K::bSourceMenu, 0, 0, L::bSourceButton},
          {u"Listen to A", K::monitoringToggle, 0, 1, L::listenATileWav, 2},
          {u"Listen to B", K::monitoringToggle, 0, 2, L::listenBTileWav, 2},
          {u"Load WAV", K::loadWav, 0, 0, L::playButton},
          {u"Loop off", K::transport, 0, 4, L::loopButton},
          {u"Position (seconds)", K::positionSeconds, 0, 0, L::positionBox, 2},
          {u"Reference position", K::referencePosition, 0, 0, L::referenceWaveform}}},
        {"compare, WAV in effect, loading", 3,
         [](ModelFixture& f) {
             // Reference status 1 relabels the load button Loading WAV.
             f.telemetry.playback.monitor = {true, true, true, true};
             f.telemetry.playback.referenceStatus = 1;
         },
         {{u"Compare on", K::monitoringToggle, 0, 0, L::compareToggle},
          {u"Gain Match", K::monitoringToggle, 0, 3, L::gainMatchToggle},
          {u"B source · WAV ▾", K::bSourceMenu, 0, 0, L::bSourceButton},
          {u"Listen to A", K::monitoringToggle, 0, 1, L::listenATileWav, 2},
          {u"Listen to B", K::monitoringToggle, 0, 2, L::listenBTileWav, 2},
          {u"Loading WAV", K::loadWav, 0, 0, L::playButton},
          {u"Loop off", K::transport, 0, 4, L::loopButton},
          {u"Position (seconds)", K::positionSeconds, 0, 0, L::positionBox, 2},
          {u"Reference position", K::referencePosition, 0, 0, L::referenceWaveform}}},
        {"compare, WAV loaded, playing and looping", 3,
         [](ModelFixture& f) {
             f.telemetry.playback.monitor = {false, false, true, false};
             stateListsReferenceLoaded(f);
             // Flags 1 and 2 turn the transport labels to Pause and Loop on.
             f.telemetry.playback.flags[1] = true;
             f.telemetry.playback.flags[2] = true;
         },
         {{u"Compare off", K::monitoringToggle, 0, 0, L::compareToggle},
          {u"Gain Match off", K::monitoringToggle, 0, 3, L::gainMatchToggle},
          {u"B source · WAV ▾", K::bSourceMenu, 0, 0, L::bSourceButton},
          {u"Listen to A", K::monitoringToggle, 0, 1, L::listenATileWav, 2},
          {u"Listen to B", K::monitoringToggle, 0, 2, L::listenBTileWav, 2},
          {u"Pause", K::transport, 0, 1, L::playButton},
          {u"Loop on", K::transport, 0, 5, L::loopButton},
          {u"Position (seconds)", K::positionSeconds, 0, 0, L::positionBox, 2},
          {u"Reference position", K::referencePosition, 0, 0, L::referenceWaveform}}},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.page = PageKind::Output;
        f.state.meterView = c.view;
        // Every case supplies a setup, so it is called without a check.
        c.setup(f);
        testing::expectList(pageBody(f), c.rows, true, c.what);
    }
    // Loaded but paused: "Play".
    ModelFixture f;
    f.state.page = PageKind::Output;
    f.state.meterView = kMeterCompare;
    // WAV source with compare off; index 5 is the play button, after the five comparison controls.
    f.telemetry.playback.monitor[2] = true;
    stateListsReferenceLoaded(f);
    const auto body = pageBody(f);
    EXPECT_EQ(testing::narrow(body[5].label), "Play");
    EXPECT_EQ(body[5].argument, kTransportPlay);
}

}  // namespace
}  // namespace tavro::ui
