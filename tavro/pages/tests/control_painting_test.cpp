// The control painter: what each look decides (texts, states, colours,
// where things go) checked through the drawing calls it makes, and a few
// pixel probes where a colour or a shape is the rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/vst_strings.h"
#include "platform/tests/testkit.h"
#include "tavro/pages/control_looks.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/pages/tests/control_fixture.h"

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


// ---- frame of every call ---------------------------------------------------------------

TEST(TavroControlPainting, ZeroAreaControlsDrawNothingNotEvenTheirFocusRing) {
    // A fresh fixture has every parameter at its default, no page-specific state and
    // phaseEffective forced to 0. Each test then changes only the host values, telemetry fields or
    // context flags that its case depends on.
    PaintFixture f;
    f.context.focusShown = true;
    f.context.focusIndex = 0;
    // All three rectangles have zero or near-zero area: zero width, zero height, and a width of
    // 1e-8. The focus cue is on for index 0, which `record` uses by default. The log must still be
    // empty, so the painter does not even emit save/clip/restore.
    for (const RectF r : {RectF{10, 640, 0, 40}, RectF{10, 640, 100, 0}, RectF{10, 640, 1e-8f, 40}})
        EXPECT_TRUE(f.record(makeControl(r, K::toggleGuide, u"Guide")).empty());
}

// Covers the fixed frame of every paint call (save, clip, body, restore), when the 2-unit focus
// ring appears, and how page-space controls widen their clip.
TEST(TavroControlPainting, ClipsToTheBoundsGrownOnPageSpaceAndRingsTheFocusedControl) {
    PaintFixture f;
    const Control bar = makeControl({145, 635, 131, 44}, K::toggleGuide, u"Guide");
    // Index 3 is not the focus index, and the focus cue is still off here. The ring check below
    // therefore proves that no ring is drawn without the cue.
    std::vector<std::string> log = f.record(bar, 3);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "save");
    // This is a window-space control, so the clip is exactly its bounds: x 145, y 635, width 131,
    // height 44.
    EXPECT_EQ(log[1], "clipRect 145 635 131 44");
    EXPECT_EQ(log.back(), "restore");
    EXPECT_FALSE(hasLine(log, {"r=3", "width=2"}));  // no ring without the focus cue

    f.context.focusShown = true;
    // With the cue on and index 3 matching the focus index, a width-2 accent path appears. Index 2
    // and index -1 (the index used for controls under an overlay) must not get it.
    f.context.focusIndex = 3;
    EXPECT_TRUE(hasLine(f.record(bar, 3), {"drawPath", logColour(palette::accent), "width=2"}));
    EXPECT_FALSE(hasLine(f.record(bar, 2), {"width=2"}));  // another index
    EXPECT_FALSE(hasLine(f.record(bar, -1), {"width=2"}));  // under an overlay

    // Page-space controls clip 0.75 wider on each side; a wide knob rings its value box.
    f.state.page = PageKind::Glue;
    f.context.focusIndex = 0;
    // Parameter 769 on the Glue page is a wide knob in page space. Its focus ring goes around the
    // value box returned by `controlValueRect`, not around the bounds. Because Glue is the current
    // page, the ring uses Glue's accent.
    Control wide = makeControl({67, 300, 245, 120}, K::knob, u"Threshold", 769, 0, 0, true);
    log = f.record(wide, 0);
    // The clip grows by 0.75 on every side. x is 67 - 0.75 = 66.25, y is 300 - 0.75 = 299.25,
    // width is 245 + 1.5 = 246.5, and height is 120 + 1.5 = 121.5.
    EXPECT_EQ(log[1], "clipRect 66.25 299.25 246.5 121.5");
    const RectF v = controlValueRect(wide);
    const auto rings = linesWith(log, {"drawPath", logColour(palette::accentGlue), "width=2"});
    ASSERT_EQ(rings.size(), 1u);
    char expected[64];
    // The expected first point of the path is (v.x, v.y + 3), the start of the rounded corner,
    // printed with %g to match the recording canvas's number format.
    std::snprintf(expected, sizeof expected, "%g,%g", v.x, v.y + 3);  // the ring's first arc point lies on V
    EXPECT_NE(rings[0].find(expected), std::string::npos) << rings[0];
}

TEST(TavroControlPainting, DisabledAndOverlaidControlsNeverLookHotOrFocused) {
    PaintFixture f;
    // Hover, press and focus all point at index 0, so any control recorded at index 0 counts as
    // hot and focused if it is enabled.
    f.context.hoveredIndex = f.context.pressedIndex = f.context.focusIndex = 0;
    f.context.focusShown = true;
    // Enabled under the pointer: the pressed background.
    const Control guide = makeControl({145, 635, 131, 44}, K::toggleGuide, u"Guide");
    // An enabled control that is both hovered and pressed fills its whole bounds with the pressed
    // colour, not the hover colour.
    EXPECT_TRUE(hasLine(f.record(guide, 0), {"fillRect 145 635 131 44", logColour(palette::pressed)}));
    // Listed with -1 (page controls under an overlay): nothing hot, no ring.
    const auto overlaid = f.record(guide, -1);
    EXPECT_FALSE(hasLine(overlaid, {logColour(palette::pressed)}));
    EXPECT_FALSE(hasLine(overlaid, {logColour(palette::hover)}));
    EXPECT_FALSE(hasLine(overlaid, {"width=2"}));
    // A disabled control: no hover, no press, no ring, even at the pointer's index.
    f.host.missing.insert(25);
    const Control autoGain = makeControl({145, 635, 131, 44}, K::toggleParameter, u"Auto gain", 25);
    const auto disabled = f.record(autoGain, 0);
    EXPECT_FALSE(hasLine(disabled, {logColour(palette::pressed)}));
    EXPECT_FALSE(hasLine(disabled, {logColour(palette::hover)}));
    EXPECT_FALSE(hasLine(disabled, {"width=2"}));

    // The list walk hands out indexes only when interactive, and one pass at a time.
    const std::vector<Control> list = {guide, makeControl({10, 200, 100, 40}, K::resetLoudness, u"Reset", 0, 0, 0, true)};
    vp::RecordingCanvas rec;
    // The last argument is false, so the list walk passes no interactive index. The guide button
    // therefore gets no pressed fill. "Reset" is page-space, so the window-space pass skips it
    // altogether.
    paintControlList(f.context, Canvas{&rec, 1, nullptr}, list, ControlPass::windowSpace, false);
    EXPECT_FALSE(hasLine(rec.log(), {logColour(palette::pressed)}));
    EXPECT_FALSE(hasLine(rec.log(), {"Reset"}));
    rec.clearLog();
    // The same list in an interactive pass: the guide button, first in the list, receives index 0
    // and draws the pressed fill.
    paintControlList(f.context, Canvas{&rec, 1, nullptr}, list, ControlPass::windowSpace, true);
    EXPECT_TRUE(hasLine(rec.log(), {logColour(palette::pressed)}));
}

// ---- generic looks ------------------------------------------------------------------------

TEST(TavroControlPainting, ResizeGripKeepsItsPressedLookThroughADragAndLightsItsRidges) {
    PaintFixture f;
    // The grip only draws once resizing is allowed, so the test turns that state on first.
    f.state.canResize = true;
    const Control grip = makeControl(layout::resizeGrip, K::sizeMenu, u"Resize");
    // Compares unpremultiplied pixels with a tolerance of 40 per channel. This lets anti-aliased
    // ridge pixels still count as the colour being probed.
    auto near = [](Argb colour) {
        return [colour](std::uint32_t p) { return vp::testing::near(vp::unpremultiply(p), colour, 40); };
    };
    // Idle: no background, ridges in the secondary text colour.
    const vp::Image idle = f.raster(grip, 0);
    EXPECT_GT(vp::testing::countWhere(idle, near(palette::textSecondary)), 10);
    EXPECT_EQ(vp::testing::countWhere(idle, near(palette::accent)), 0);
    // Point (1085, 640) lies inside the grip but away from the ridges. At rest it must stay the
    // page background, since an idle grip paints no fill.
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(idle, 1085, 640), palette::pageBottom, 2));
    // Dragging with the pointer elsewhere: pressed fill and accent ridges.
    f.context.resizeDragging = true;
    // Index -1 means the pointer is elsewhere. The pressed look must still come from
    // `resizeDragging` alone.
    const vp::Image dragging = f.raster(grip, -1);
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(dragging, 1085, 640), palette::pressed, 2));
    // The three ridges run between (c.x - 15, c.y) and (c.x, c.y - 15), c = (1106.5, 663.5).
    const vp::IRect ridges = vp::testing::boundsWhere(dragging, near(palette::accent));
    // With c = (1106.5, 663.5), the ridges span x from 1106.5 - 15 = 1091.5 to 1106.5 and y from
    // 648.5 to 663.5. The pixel bounds allow 2 units of slack for anti-aliasing.
    EXPECT_NEAR(ridges.x, 1091, 2);
    EXPECT_NEAR(ridges.x + ridges.width, 1107, 2);
    EXPECT_NEAR(ridges.y, 648, 2);
    EXPECT_NEAR(ridges.y + ridges.height, 664, 2);
    // The separator along the grip's left edge.
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(dragging, 1081, 650), palette::separator, 40));
}

TEST(TavroControlPainting, EqCompareTabsMarkOnlyTheCurrentSlot) {
    PaintFixture f;
    const Control a = makeControl({289, 635, 60, 44}, K::selectEqCompareSlot, u"EQ A", 0, 0);
    const Control b = makeControl({349, 635, 60, 44}, K::selectEqCompareSlot, u"EQ B", 0, 1);
    // Compare slot 1 is current, so only the control whose argument is 1 (EQ B) gets the accent
    // caption, the hover-coloured fill and the underline.
    f.host.compareSlot = 1;
    EXPECT_TRUE(hasLine(f.record(b, -1), {logTextCall(u"EQ B"), logColour(palette::accent)}));
    // The underline is 30 units wide under the centre of B: 349 + 60 / 2 = 379, minus 15 = 364,
    // plus 15 = 394. It sits at y 677, 2 units above the bar's bottom edge.
    EXPECT_TRUE(hasLine(f.record(b, -1), {"drawLine 364 677 394 677", "width=1.6"}));
    EXPECT_TRUE(hasLine(f.record(b, -1), {"fillRect 349 635 60 44", logColour(palette::hover)}));
    EXPECT_TRUE(hasLine(f.record(a, -1), {logTextCall(u"EQ A"), logColour(palette::text)}));
    // The selection is no EQ: no current slot at all.
    f.host.compareSlot = -1;
    for (const Control& c : {a, b}) {
        const auto log = f.record(c, -1);
        EXPECT_FALSE(hasLine(log, {"width=1.6"}));
        EXPECT_FALSE(hasLine(log, {logColour(palette::accent)}));
        EXPECT_FALSE(hasLine(log, {"fillRect", logColour(palette::hover)}));
    }
}

TEST(TavroControlPainting, TraceTogglesShowTheirTraceColourOnlyWhileShown) {
    PaintFixture f;
    const struct { std::int32_t arg; bool PaintFixture::*unused; Argb colour; } traces[] = {
        {0, nullptr, palette::signalIn}, {1, nullptr, palette::signalOut}, {2, nullptr, palette::signalKey}};
    // Each argument selects one trace (0 input, 1 output, 2 key). All three show flags are
    // switched together, so the case only passes if the argument alone picks both the flag and the
    // colour.
    for (const auto& t : traces) {
        const Control c = makeControl({674, 97, 112, 22}, K::toggleSpectrumTrace, u"Trace", 0, t.arg, 0, true);
        f.context.showInputTrace = f.context.showOutputTrace = f.context.showKeyTrace = true;
        auto log = f.record(c, -1);
        EXPECT_TRUE(hasLine(log, {"fillEllipse", logColour(t.colour)})) << t.arg;
        EXPECT_TRUE(hasLine(log, {logTextCall(u"Trace"), logColour(palette::text)})) << t.arg;
        f.context.showInputTrace = f.context.showOutputTrace = f.context.showKeyTrace = false;
        log = f.record(c, -1);
        EXPECT_FALSE(hasLine(log, {logColour(t.colour)})) << t.arg;
        // When hidden, the dot falls back to the graph's bottom colour and the caption turns
        // muted. The trace's own colour must then be absent from the entire log.
        EXPECT_TRUE(hasLine(log, {"fillEllipse", logColour(palette::graphBottom)})) << t.arg;
        EXPECT_TRUE(hasLine(log, {logTextCall(u"Trace"), logColour(palette::textMuted)})) << t.arg;
    }
    const auto reset = f.record(makeControl(layout::resetZoomButton, K::resetZoom, u"Reset zoom", 0, 0, 0, true), -1);
    // The reset-zoom button is checked for font, curve colour and "near" alignment only.
    EXPECT_TRUE(hasLine(reset, {logTextCall(u"Reset zoom"), "font=\"Segoe UI\" 12", logColour(palette::curve), "near"}));
}

TEST(TavroControlPainting, StandardKnobShowsTheDashWhenDisabledExceptForGateRatioAndMultibandBands) {
    PaintFixture f;
    f.state.page = PageKind::Gate;
    const Control ratio = makeControl({100, 200, 200, 80}, K::knob, u"Ratio", 819, 0, 0, true);
    // Setting parameter 817 to 0 puts the Gate into gate mode, which disables Ratio. Even so, the
    // knob must show its value, not the dash.
    f.host.setPlain(817, 0);  // gate mode: Ratio does not apply
    f.host.setPlain(819, 4);
    auto log = f.record(ratio, -1);
    EXPECT_TRUE(hasLine(log, {"drawText \"4.00:1\""})) << ::testing::PrintToString(log);
    EXPECT_FALSE(hasLine(log, {logTextCall(u"\u2014")}));
    // The knob hides its value arc and pointer while disabled: track only.
    EXPECT_EQ(linesWith(log, {"drawArc"}).size(), 1u);
    // Another disabled knob shows the dash.
    const Control attack = makeControl({100, 200, 200, 80}, K::knob, u"Attack", 821, 0, 0, true);
    // Attack is made disabled through a missing parameter instead, and it reads the muted em dash
    // in the value font.
    f.host.missing.insert(821);
    EXPECT_TRUE(hasLine(f.record(attack, -1), {logTextCall(u"\u2014"), "Bahnschrift", logColour(palette::textMuted)}));
    // A multiband threshold whose side is off keeps its value.
    f.state.page = PageKind::Multiband;
    // On the Multiband page the band threshold stays readable with its side switched off. A dB
    // value is drawn instead of the dash.
    f.host.setPlain(880, 0);  // Low Below Mode off: Low Below Threshold does not apply
    const Control mb = makeControl({769, 301, 151, 92}, K::knob, u"Threshold", 881, 0, 0, true);
    log = f.record(mb, -1);
    EXPECT_FALSE(hasLine(log, {logTextCall(u"\u2014")}));
    EXPECT_TRUE(hasLine(log, {"dB", "Bahnschrift"}));
}

TEST(TavroControlPainting, ValueTextsShrinkToFitTheirBox) {
    PaintFixture f;
    const Control knob = makeControl({100, 200, 120, 80}, K::knob, u"Attack", 821, 0, 0, true);
    const RectF v = controlValueRect(knob);
    // The expected text comes from the same formatter the painter uses, at the host's default
    // value. This keeps the test independent of the exact default.
    const std::u16string text = params::formatValue(821, f.model().normalizedValue(821));
    // Font size = min(22, box width / (0.57 × characters)). The assert after it makes sure this
    // box is narrow enough for the shrink rule to apply, not the 22 cap.
    const float em = std::min(22.0f, v.width / (0.57f * static_cast<float>(text.size())));
    ASSERT_LT(em, 22.0f);
    char font[64];
    std::snprintf(font, sizeof font, "font=\"Bahnschrift\" %g", em);
    EXPECT_TRUE(hasLine(f.record(knob, -1), {logTextCall(text), font}));
}

TEST(TavroControlPainting, ButtonsCaptionsAndSelectedMarks) {
    PaintFixture f;
    f.state.page = PageKind::Gate;
    // A toggle reads "<label> on/off", has a status dot and never an underline.
    const Control meter = makeControl({30, 439, 111, 42}, K::toggleParameter, u"Meter", 928, 0, 0, true);
    // Writing `values` directly sets the normalized value, so 1.0 turns the toggle on. The caption
    // then reads "<label> on", with a dot in the Gate accent.
    f.host.values[928] = 1.0;
    auto log = f.record(meter, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Meter on"), "Segoe UI Semibold\" 15", logColour(palette::text), "near"}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse", logColour(palette::accentGate)}));
    EXPECT_FALSE(hasLine(log, {"width=1.7"}));
    f.host.values[928] = 0.0;
    log = f.record(meter, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Meter off")}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse", logColour(palette::textMuted)}));

    // Disabled toggles read "Unavailable", except on the Utility page.
    f.telemetry.channels = 1;  // "Invert right" means nothing on a mono input
    const Control invert = makeControl({514, 372, 188, 37}, K::toggleParameter, u"Invert right", 947, 0, 0, true);
    EXPECT_TRUE(hasLine(f.record(invert, -1), {logTextCall(u"Unavailable"), logColour(palette::textMuted)}));
    EXPECT_FALSE(hasLine(f.record(invert, -1), {"fillEllipse"}));
    f.state.page = PageKind::Utility;
    // On the Utility page the same disabled toggle keeps its own label, only muted.
    EXPECT_TRUE(hasLine(f.record(invert, -1), {logTextCall(u"Invert right"), logColour(palette::textMuted)}));

    // A selected choice gets the underline 13 units either side of its centre.
    f.state.page = PageKind::Gate;
    // A plain value of 1 selects the choice whose argument is 1 (Expand).
    f.host.setPlain(817, 1);
    const Control expand = makeControl({270, 635, 125, 44}, K::choiceButton, u"Expand", 817, 1);
    log = f.record(expand, -1);
    // The underline is centred on the button: 270 + 125 / 2 = 332.5, giving 319.5 to 345.5 at y
    // 677, with width 1.7.
    EXPECT_TRUE(hasLine(log, {"drawLine 319.5 677 345.5 677", logColour(palette::accentGate), "width=1.7"}));
    EXPECT_TRUE(hasLine(log, {"fillRect 270 635 125 44", logColour(palette::hover)}));
    // The separator runs down the left edge, half a unit inside it, at x 270.5 from y 635 to 679.
    EXPECT_TRUE(hasLine(log, {"drawLine 270.5 635 270.5 679", logColour(palette::separator)}));
    const Control gate = makeControl({145, 635, 125, 44}, K::choiceButton, u"Gate", 817, 0);
    EXPECT_FALSE(hasLine(f.record(gate, -1), {"width=1.7"}));
    // The bar's first button draws no separator at the bar's left edge.
    const Control enable = makeControl({1, 635, 144, 44}, K::toggleParameter, u"Gate", 816);
    log = f.record(enable, -1);
    // This button starts at x 1, the bar's left edge. A separator there would appear as "drawLine
    // 1.5".
    EXPECT_FALSE(hasLine(log, {"drawLine 1.5"}));
    // The dot's centre is at 1 + 25 = 26, so its ellipse's left edge at 22.9 implies a radius of
    // 3.1.
    EXPECT_TRUE(hasLine(log, {"fillEllipse 22.9"}));  // the bar's dot sits at x + 25

    // Accent buttons: caption in the accent, "Add band" with its plus glyph.
    f.state.page = PageKind::Eq;
    // The Add band caption depends on whether a free band exists. Without one it reads "Bands
    // full", muted and centred.
    f.state.freeBandExists = true;
    const Control add = makeControl({935, 635, 146, 44}, K::addBand, u"Add band");
    log = f.record(add, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Add band"), logColour(palette::accent), "near"}));
    EXPECT_TRUE(hasLine(log, {"drawPath", logColour(palette::accent), "round"}));
    f.state.freeBandExists = false;
    log = f.record(add, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Bands full"), logColour(palette::textMuted), "centre"}));
    // `keepOnly` leaves parameter 20 as the only parameter the host knows. With no band at all,
    // the caption goes back to "Add band" rather than "Bands full".
    f.host.keepOnly({20});  // no band at all: the label stays
    EXPECT_TRUE(hasLine(f.record(add, -1), {logTextCall(u"Add band")}));
}

TEST(TavroControlPainting, ZoomedRangeMenuNamesTheEdgeFrequencies) {
    PaintFixture f;
    const Control range = makeControl({720, 635, 129, 44}, K::displayRangeMenu, u"Full range \u25BE");
    EXPECT_TRUE(hasLine(f.record(range, -1), {logTextCall(u"Full range \u25BE")}));
    // Once the view is zoomed, the caption names the left and right edge frequencies, joined by an
    // en dash and followed by the menu arrow. 8500 Hz is written in kHz.
    f.state.frequencyViewZoomed = true;
    f.context.viewLeftHz = 120.0;
    f.context.viewRightHz = 8500.0;
    const auto log = f.record(range, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"120 Hz\u20138.5 kHz \u25BE")})) << ::testing::PrintToString(log);
    EXPECT_TRUE(hasLine(log, {"width=1.7"}));  // zoomed counts as selected
}

TEST(TavroControlPainting, MonitoringTogglesFollowThePendingRequestThenTheSettingsInEffect) {
    PaintFixture f;
    f.state.page = PageKind::Output;
    // From the inline comment: compare is on and the listener hears B. Argument 1 is the A toggle
    // and argument 2 is the B toggle.
    f.telemetry.playback.monitor = {true, true, false, false};  // compare on, listening to B
    const Control listenA = makeControl({36, 439, 132, 41}, K::monitoringToggle, u"A", 0, 1);
    const Control listenB = makeControl({36, 439, 132, 41}, K::monitoringToggle, u"B", 0, 2);
    EXPECT_FALSE(hasLine(f.record(listenA, -1), {"width=1.7"}));
    EXPECT_TRUE(hasLine(f.record(listenB, -1), {"width=1.7"}));
    // A pending monitoring change wins over telemetry. The request's listenB is 0, so A is shown
    // as selected even though the effective state still listens to B.
    f.state.monitoringChangePending = true;
    f.state.requestedMonitoring.listenB = 0;
    EXPECT_TRUE(hasLine(f.record(listenA, -1), {"width=1.7"}));
    EXPECT_FALSE(hasLine(f.record(listenB, -1), {"width=1.7"}));
}

// ---- page control styles -----------------------------------------------------------------

TEST(TavroPageControlStyles, HoverAreasAreInvisibleUntilThePointerIsOverThem) {
    PaintFixture f;
    f.state.page = PageKind::Output;
    // Style 2 makes this a hover area: at rest the log holds only the frame (save, clip, restore).
    const Control tile = makeControl({36, 180, 523, 202}, K::monitoringToggle, u"Listen to A", 0, 1, 2, true);
    const auto rest = f.record(tile, 0);
    EXPECT_EQ(rest.size(), 3u) << ::testing::PrintToString(rest);  // save, clip, restore
    f.context.hoveredIndex = 0;
    // Hover and press fill the area's path with the same near-white colour at two alphas, 0x0C for
    // hover and 0x16 for press.
    EXPECT_TRUE(hasLine(f.record(tile, 0), {"fillPath", "#0CF6F3EA"}));
    f.context.pressedIndex = 0;
    EXPECT_TRUE(hasLine(f.record(tile, 0), {"fillPath", "#16F6F3EA"}));
}

TEST(TavroPageControlStyles, ValueRowsOnGateReadTheClosingLevelAndShrinkLongTexts) {
    PaintFixture f;
    f.state.page = PageKind::Gate;
    // Open at -40 dBFS with a 6 dB hysteresis. The closing row should read -40 - 6 = -46.0 dBFS.
    f.host.setPlain(818, -40);
    f.host.setPlain(824, 6);
    const Control close = makeControl({276, 431, 195, 48}, K::knob, u"Close", 824, 0, 1, true);
    const RectF v = controlValueRect(close);
    auto log = f.record(close, -1);
    const std::u16string text = u"-46.0 dBFS";
    char font[64];
    std::snprintf(font, sizeof font, "font=\"Bahnschrift\" %g",
                  std::min(17.0f, v.width / (0.54f * static_cast<float>(text.size()) + 0.45f)));
    EXPECT_TRUE(hasLine(log, {logTextCall(text), font, "far"})) << ::testing::PrintToString(log);
    EXPECT_TRUE(hasLine(log, {"fillPath", logColour(palette::well)}));
    EXPECT_TRUE(hasLine(log, {"drawPath", logColour(palette::separator)}));
    // A short text stops growing at 21 (17 for the gate's two rows).
    const Control depth = makeControl({100, 300, 400, 48}, K::knob, u"Depth", 931, 0, 1, true);
    f.state.page = PageKind::Output;
    const std::u16string depthText = params::formatValue(931, f.model().normalizedValue(931));
    // Makes sure the fit formula gives more than 21 for a box 102 wide. Otherwise the check below
    // would test shrinking instead of the 21 cap.
    ASSERT_LT(0.54f * static_cast<float>(depthText.size()) + 0.45f, 102.0f / 21.0f);
    EXPECT_TRUE(hasLine(f.record(depth, -1), {logTextCall(depthText), "font=\"Bahnschrift\" 21"}));
    const Control open = makeControl({67, 431, 400, 48}, K::knob, u"Open", 818, 0, 1, true);
    // Gate's Open row uses the same text size as Close, capped at 17.
    EXPECT_TRUE(hasLine(f.record(open, -1), {"font=\"Bahnschrift\" 17"}));
}

TEST(TavroPageControlStyles, DeHumRowsMarkersAndLineButtons) {
    PaintFixture f;
    f.state.page = PageKind::DeHum;
    // Line choice 1 (60 Hz) with 4 harmonics, so marker k names 60·k Hz.
    f.host.setPlain(961, 1);  // 60 Hz
    f.host.setPlain(962, 4);
    // Markers 1 to 4 fall within the harmonic count: they get the De-Hum accent text and the
    // tinted fill. Only marker 4, the one equal to the count, draws the underline.
    for (int k = 1; k <= 6; ++k) {
        const Control marker = makeControl({74.0f + 60 * k, 248, 55, 39}, K::setHarmonics, u"Harmonic", 962, k, 0, true);
        const auto log = f.record(marker, -1);
        const std::string text = std::to_string(60 * k) + " Hz";
        const Argb colour = k <= 4 ? palette::accentDeHum : palette::textSecondary;
        EXPECT_TRUE(hasLine(log, {"drawText \"" + text + "\"", logColour(colour), "Bahnschrift"})) << k;
        EXPECT_EQ(hasLine(log, {"fillRect", "#15A289DA"}), k <= 4) << k;
        EXPECT_EQ(hasLine(log, {"drawLine", logColour(palette::accentDeHum), "width=1.6"}), k == 4) << k;
    }
    // The selected line button: violet fill, underline and label in the accent.
    const Control hz60 = makeControl(layout::deHum60HzButton, K::choiceButton, u"60 Hz", 961, 1, 0, true);
    const Control hz50 = makeControl(layout::deHum50HzButton, K::choiceButton, u"50 Hz", 961, 0, 0, true);
    // Each line button is checked for its fill colour and caption colour: accent for the selected
    // 60 Hz, plain text for 50 Hz.
    auto log = f.record(hz60, -1);
    EXPECT_TRUE(hasLine(log, {"fillRect", "#FF352C41"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"60 Hz"), logColour(palette::accentDeHum), "Semibold\" 16"}));
    log = f.record(hz50, -1);
    EXPECT_TRUE(hasLine(log, {"fillRect", "#FF211F26"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"50 Hz"), logColour(palette::text)}));
    // The De-Hum value row: no box, a violet rule under it.
    const Control depth = makeControl(layout::deHumDepthKnob, K::knob, u"Depth", 963, 0, 1, true);
    // The De-Hum value row draws no box. It draws a violet 1-unit rule and a right-aligned 23-size
    // value.
    log = f.record(depth, -1);
    EXPECT_TRUE(hasLine(log, {"drawLine", "#FF463D53", "width=1"}));
    EXPECT_TRUE(hasLine(log, {"font=\"Bahnschrift\" 23", "far"}));
    EXPECT_FALSE(hasLine(log, {"fillPath"}));
}

TEST(TavroPageControlStyles, ClipQualityShowsTheAppliedModeAndThePendingRequest) {
    PaintFixture f;
    f.state.page = PageKind::Clip;
    // Parameter 917 is the requested quality. Telemetry supplies the applied mode and a pending
    // flag.
    const Control quality = makeControl({851, 635, 230, 44}, K::clipQualityMenu, u"Quality", 917);
    const struct {
        std::int32_t applied;
        bool pendingFlag;
        double requested;
        std::u16string_view status, pendingLine;
    } cases[] = {
        {-1, false, 0, u"Awaiting host", u""},
        {0, false, 0, u"Direct \u00B7 0 samples", u""},
        {1, false, 1, u"4\u00D7 \u00B7 95 samples", u""},
        {0, false, 1, u"Direct \u00B7 0 samples", u"4\u00D7 pending"},
        {1, true, 1, u"4\u00D7 \u00B7 95 samples", u"4\u00D7 pending"},
        {1, false, 0, u"4\u00D7 \u00B7 95 samples", u"Direct pending"},
    };
    for (const auto& c : cases) {
        f.telemetry.clipQualityEffective = c.applied;
        f.telemetry.clipQualityPending = c.pendingFlag;
        f.host.values[917] = c.requested;
        const auto log = f.record(quality, -1);
        const bool pending = !c.pendingLine.empty();
        // When a pending line exists, the status moves to the top 24 units (y 636). The pending
        // text takes the band at y 657, height 19. With no pending line, the status fills the full
        // 44-unit height.
        EXPECT_TRUE(hasLine(log, {logTextCall(c.status), pending ? "927 636 130 24" : "927 635 130 44", "far"}))
            << vask::core::toUtf8(c.status) << ::testing::PrintToString(log);
        if (pending)
            EXPECT_TRUE(hasLine(log, {logTextCall(c.pendingLine), "927 657 130 19", logColour(palette::accentClip)}));
        else
            EXPECT_FALSE(hasLine(log, {"pending"}));
    }
}

TEST(TavroPageControlStyles, ClipTilesAndLargeKnobs) {
    PaintFixture f;
    f.state.page = PageKind::Clip;
    // Style 5 on the Clip page draws a tile. At rest it has a dark fill and a dark border.
    const Control tile = makeControl({400, 200, 124, 43}, K::knob, u"Threshold", 914, 0, 5, true);
    EXPECT_TRUE(hasLine(f.record(tile, -1), {"fillPath", "#FF221D1B"}));
    EXPECT_TRUE(hasLine(f.record(tile, -1), {"drawPath", "#FF614237"}));
    // The tile stays highlighted while a drag of its parameter runs, wherever the pointer is.
    f.context.gestureParameter = 914;
    EXPECT_TRUE(hasLine(f.record(tile, -1), {"fillPath", "#FF372721"}));
    EXPECT_TRUE(hasLine(f.record(tile, -1), {"drawPath", logColour(palette::accentClip)}));
    const Control drive = makeControl(layout::clipDriveKnob, K::knob, u"Drive", 913, 0, 4, true);
    // Style 4 on the Drive knob draws a large knob. A non-zero value makes its value arc appear in
    // the Clip accent.
    f.host.values[913] = 0.7;
    const auto log = f.record(drive, -1);
    EXPECT_TRUE(hasLine(log, {"drawArc", logColour(palette::accentClip)}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Drive"), "Segoe UI\" 16", "centre"}));
}

TEST(TavroPageControlStyles, LearnButtons) {
    PaintFixture f;
    f.state.page = PageKind::NoiseReduction;
    // These telemetry and host settings together make Learn enabled. The assert confirms it
    // through the model before any colours are checked.
    f.telemetry.noise.profileState = 0;  // no profile
    f.telemetry.noise.canLearn = true;
    f.telemetry.noiseOption.effective = 1;
    f.host.values[976] = 1.0;
    const Control learn = makeControl(layout::noiseLearnButton, K::noiseLearn, u"Learn", 0, 0, 0, true);
    ASSERT_TRUE(f.model().isControlEnabled(learn));
    auto log = f.record(learn, -1);
    EXPECT_TRUE(hasLine(log, {"fillPath", "gradient", "#FF355247", "#FF283F37"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Learn"), logColour(palette::accentNoise), "Semibold\" 18"}));
    // An outstanding noise action disables Learn. The gradient changes to the flat well fill and
    // the caption turns muted.
    f.telemetry.noise.actionPending = true;  // waiting: disabled
    log = f.record(learn, -1);
    EXPECT_TRUE(hasLine(log, {"fillPath", logColour(palette::well)}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Learn"), logColour(palette::textMuted)}));
    // "Cancel" is flat until the pointer is over it.
    const Control cancel = makeControl(layout::noiseCancelButton, K::noiseLearn, u"Cancel", 0, 2, 0, true);
    // Cancel at index 0 draws no path even though hover is unset, so a flat button means no fill
    // at all.
    EXPECT_FALSE(hasLine(f.record(cancel, 0), {"fillPath"}));
}

TEST(TavroPageControlStyles, KnobsDrawnByParameter) {
    PaintFixture f;
    // Side-value knobs start their arc at the minimum even for ranges crossing 0.
    f.state.page = PageKind::Smooth;
    // Threshold at -10 lies inside a range that crosses zero. The single value arc must still
    // start at 135, the minimum end, not at zero.
    f.host.setPlain(785, -10);
    const Control threshold = makeControl(layout::smoothThresholdKnob, K::knob, u"Threshold", 785, 0, 0, true);
    auto log = f.record(threshold, -1);
    const auto arcs = linesWith(log, {"drawArc", logColour(palette::accentSmooth)});
    ASSERT_EQ(arcs.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(arcs[0].find(" 135 "), std::string::npos) << arcs[0];
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Threshold"), "Semibold\" 16"}));
    EXPECT_TRUE(hasLine(log, {"font=\"Bahnschrift\" 24"}));

    // Wide-value knobs: the small geometry up to 180 units, the large one above.
    f.state.page = PageKind::Glue;
    // A height of 180 still uses the small geometry (15 label, 21 value, track radius 40). A
    // height of 181 switches to the large one (18, 24, radius 68).
    const Control small = makeControl({67, 300, 245, 180}, K::knob, u"Threshold", 769, 0, 0, true);
    const Control large = makeControl({67, 100, 245, 181}, K::knob, u"Threshold", 769, 0, 0, true);
    log = f.record(small, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Threshold"), "Semibold\" 15"}));
    EXPECT_TRUE(hasLine(log, {"font=\"Bahnschrift\" 21"}));
    // The knob centre x is 67 + 245 / 2 = 189.5, so the track's left edge is 189.5 - 40 = 149.5.
    // For the large knob it is 189.5 - 68 = 121.5.
    EXPECT_TRUE(hasLine(log, {"drawArc 149.5"}));  // track radius 40 around x 189.5
    log = f.record(large, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Threshold"), "Semibold\" 18"}));
    EXPECT_TRUE(hasLine(log, {"font=\"Bahnschrift\" 24"}));
    EXPECT_TRUE(hasLine(log, {"drawArc 121.5"}));  // radius 68
    f.host.missing.insert(769);
    EXPECT_TRUE(hasLine(f.record(small, -1), {logTextCall(u"\u2014")}));

    // The De-esser frequency is a sunken box with its value, no knob.
    f.state.page = PageKind::DeEsser;
    // On the De-esser page this knob draws neither an arc nor its label, only a sunken box.
    // Hovering changes the box outline to the De-Hum accent.
    const Control cutoff = makeControl({67, 419, 245, 74}, K::knob, u"Cutoff", 834, 0, 0, true);
    log = f.record(cutoff, 0);
    EXPECT_FALSE(hasLine(log, {"drawArc"}));
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Cutoff")}));
    EXPECT_TRUE(hasLine(log, {"drawPath", "#FF3C3C3D"}));
    f.context.hoveredIndex = 0;
    EXPECT_TRUE(hasLine(f.record(cutoff, 0), {"drawPath", logColour(palette::accentDeHum)}));
}

// ---- header and advanced row ---------------------------------------------------------------

TEST(TavroHeaderControls, ChainBypassAndPageButtons) {
    PaintFixture f;
    const Control bypass = makeControl(layout::chainBypassButton, K::chainBypass, u"Chain bypass", 16);
    // Off, the bypass button reads its label in the text colour and draws no fill.
    auto log = f.record(bypass, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Chain bypass"), logColour(palette::text)}));
    EXPECT_FALSE(hasLine(log, {"fillRect"}));
    // On, the caption becomes "Chain bypassed", and the button gets an underline and the
    // hover-coloured fill, all in the Glue accent. The underline spans 1048 ± 15, centred on the
    // button at x 977 + 142 / 2 = 1048.
    f.host.values[16] = 1.0;
    log = f.record(bypass, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Chain bypassed"), logColour(palette::accentGlue), "Semibold\" 14"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 1033 58 1063 58", logColour(palette::accentGlue), "width=1.7"}));
    EXPECT_TRUE(hasLine(log, {"fillRect 977 1 142 60", logColour(palette::hover)}));

    // Argument 11 is the page this tab selects. It is only marked once the state's page is Output.
    const Control output = makeControl(layout::outputTab, K::selectPage, u"Output", 0, 11);
    EXPECT_FALSE(hasLine(f.record(output, -1), {"width=1.7"}));
    f.state.page = PageKind::Output;
    EXPECT_TRUE(hasLine(f.record(output, -1), {logTextCall(u"Output"), logColour(palette::accent)}));
}

TEST(TavroHeaderControls, EqPhaseSelectorTexts) {
    PaintFixture f;
    const Control phase = makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22);
    // Each case sets both phase flags (22 and 27) along with the applied, pending and effective
    // telemetry fields. It then expects a main line in the top 35 units and a smaller status line
    // below it.
    struct Case {
        double linear, natural;
        std::int32_t applied;
        bool reactivation, resolutionPending, dynamicsPending;
        std::int32_t resolution, dynamics;
        std::u16string_view main, status;
        Argb statusColour;
    };
    // The status turns to the accent whenever something is pending. Otherwise it stays secondary:
    // for latency, for "Awaiting host", and for the linear-dynamics note.
    const Argb sec = palette::textSecondary, acc = palette::accent;
    const Case cases[] = {
        {1, 0, -1, false, false, false, -1, -1, u"Linear phase \u25BE", u"Awaiting host", sec},
        {0, 1, -1, false, false, false, -1, -1, u"Natural phase \u25BE", u"Awaiting host", sec},
        {1, 0, 1, false, false, false, 1, 0, u"Linear phase \u25BE", u"2,176 samples latency", sec},
        {1, 0, 1, false, false, false, 0, 0, u"Linear phase \u25BE", u"640 samples latency", sec},
        {1, 0, 1, false, false, false, 2, 0, u"Linear phase \u25BE", u"4,224 samples latency", sec},
        {1, 0, 1, false, false, false, 7, 0, u"Linear phase \u25BE", u"Awaiting host", sec},
        {1, 0, 0, false, false, false, -1, -1, u"Minimum phase \u25BE", u"Linear pending", acc},
        {1, 1, 0, false, false, false, -1, -1, u"Natural phase \u25BE", u"Linear pending", acc},
        {0, 1, 1, false, false, false, 1, 0, u"Linear phase \u25BE", u"Natural pending", acc},
        {0, 0, 1, false, false, false, 1, 0, u"Linear phase \u25BE", u"Minimum pending", acc},
        {0, 0, 0, true, false, false, -1, -1, u"Minimum phase \u25BE", u"Reactivation pending", acc},
        {1, 0, 1, false, true, true, 1, 1, u"Linear phase \u25BE", u"Dynamics pending", acc},
        {1, 0, 1, false, true, false, 1, 1, u"Linear phase \u25BE", u"Resolution pending", acc},
        {1, 0, 1, false, false, false, 1, 1, u"Linear phase \u25BE", u"Linear Dynamics", sec},
    };
    for (const Case& c : cases) {
        f.host.values[22] = c.linear;
        f.host.values[27] = c.natural;
        f.telemetry.phaseEffective = c.applied;
        f.telemetry.phasePending = c.reactivation;
        f.telemetry.resolutionPending = c.resolutionPending;
        f.telemetry.linearDynamicsPending = c.dynamicsPending;
        f.telemetry.resolutionEffective = c.resolution;
        f.telemetry.linearDynamicsEffective = c.dynamics;
        const auto log = f.record(phase, -1);
        const std::string what = vask::core::toUtf8(c.status);
        EXPECT_TRUE(hasLine(log, {logTextCall(c.main), "637 1 214 35"})) << what << ::testing::PrintToString(log);
        EXPECT_TRUE(hasLine(log, {logTextCall(c.status), "638 35 212 19", logColour(c.statusColour), "Segoe UI\" 11"})) << what;
    }
    // Minimum phase in effect as requested: one line, centred in the whole button.
    f.host.values[22] = 0;
    f.host.values[27] = 0;
    // Telemetry is reset, and phaseEffective is then set to 0 as the fixture's constructor does.
    // This clears every pending flag from the loop.
    f.telemetry = TelemetrySnapshot{};
    f.telemetry.phaseEffective = 0;
    const auto log = f.record(phase, -1);
    // With nothing to report, the main line is centred in the full 60-unit height, and no 11-point
    // status is drawn.
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Minimum phase \u25BE"), "637 1 214 60"}));
    EXPECT_FALSE(hasLine(log, {"Segoe UI\" 11"}));
}

TEST(TavroHeaderControls, PanelTabsShowTheOpenOverlay) {
    PaintFixture f;
    const Control rack = makeControl(layout::rackTab, K::openRackPanel, u"Rack");
    const Control advanced = makeControl(layout::advancedTab, K::openAdvancedPanel, u"Advanced");
    // Closed: chevron pointing down, caption in the text colour.
    auto log = f.record(rack, -1);
    // The closed chevron goes down-right from (370, 29) to (374, 33). Open, the same stroke is
    // reversed, from (370, 33) to (374, 29).
    EXPECT_TRUE(hasLine(log, {"drawLine 370 29 374 33", "width=1.4"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Rack"), logColour(palette::text)}));
    // The add-module popup keeps the rack tab open: underline, accent, chevron up.
    f.state.overlay = OverlayMode::AddModule;
    log = f.record(rack, -1);
    EXPECT_TRUE(hasLine(log, {"drawLine 370 33 374 29", "width=1.4"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Rack"), logColour(palette::accent)}));
    EXPECT_TRUE(hasLine(log, {"drawLine 325.5 58 355.5 58", logColour(palette::accent), "width=1.7"}));
    EXPECT_TRUE(hasLine(log, {"drawPath", logColour(palette::accent)}));  // the bars glyph
    EXPECT_FALSE(hasLine(f.record(advanced, -1), {"width=1.7"}));
    f.state.overlay = OverlayMode::Advanced;
    EXPECT_TRUE(hasLine(f.record(advanced, -1), {logTextCall(u"Advanced"), logColour(palette::accent)}));
    // A page without an advanced row: the tab is muted.
    f.state.overlay = OverlayMode::None;
    // Smooth has no advanced row, so the Advanced tab is muted, both its caption and its
    // 1.5625-wide glyph.
    f.state.page = PageKind::Smooth;
    log = f.record(advanced, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Advanced"), logColour(palette::textMuted)}));
    EXPECT_TRUE(hasLine(log, {"drawPath", logColour(palette::textMuted), "width=1.5625"}));
}

TEST(TavroAdvancedRowControls, KnobsSwitchTilesAndValueTiles) {
    PaintFixture f;
    f.state.page = PageKind::Eq;
    f.state.overlay = OverlayMode::Advanced;
    // The advanced row starts at x 1, y 497, with height 138, as the fill checks below show.
    const RectF row = layout::advancedRow;
    // A knob on the row's first line.
    const Control scale = makeControl({row.x, row.y, 255, row.height}, K::knob, u"EQ gain scale", 24);
    auto log = f.record(scale, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"EQ gain scale"), "Segoe UI\" 15", logColour(palette::text)}));
    // Enabled on the row's first line, the knob draws both its track and its value arc.
    EXPECT_EQ(linesWith(log, {"drawArc"}).size(), 2u);  // track and value arc
    EXPECT_FALSE(hasLine(log, {"drawLine 1.5"}));  // the row's first control has no separator
    // Hot: the value turns to the accent inside its well.
    f.context.hoveredIndex = 0;
    log = f.record(scale, 0);
    // When hovered, the hover fill covers the control's full bounds in the row, and the value text
    // turns to the accent.
    EXPECT_TRUE(hasLine(log, {"fillRect 1 497 255 138", "#0CF6F3EA"}));
    EXPECT_TRUE(hasLine(log, {"Bahnschrift", logColour(palette::accent)}));
    f.context.hoveredIndex = -1;

    // A switch tile: disabled reads "<label> —" and parks its knob on the off side.
    const Control autoGain = makeControl({256, row.y, 180, row.height}, K::toggleParameter, u"Auto gain", 25);
    f.host.values[25] = 1.0;
    log = f.record(autoGain, -1);
    // When on, the label reads "<label> on" in the top 26 units, in the accent. The knob's 10×10
    // ellipse sits at x 351, so its centre is 356 = cx + 10 with cx = 256 + 180 / 2.
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Auto gain on"), logColour(palette::accent), "256 544 180 26"}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse 351 583 10 10", logColour(palette::accent)}));  // on side: cx + 10
    // Setting linear dynamics to 0 and marking 25 as missing makes Auto gain disabled. The label
    // changes to "Auto gain —" and the knob moves to 336 = cx - 10.
    f.telemetry.linearDynamicsEffective = 0;
    f.host.missing.insert(25);
    log = f.record(autoGain, -1);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Auto gain \u2014"), logColour(palette::textMuted)}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse 331 583 10 10", logColour(palette::textMuted)}));  // off side: cx - 10

    // A menu tile: its value and a chevron; the bands tile counts the bands.
    const Control character = makeControl({436, row.y, 200, row.height}, K::eqCharacterMenu, u"Character \u25BE", 26);
    log = f.record(character, -1);
    EXPECT_TRUE(hasLine(log, {"Segoe UI Semibold\" 23", "463 562 146 31"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 531 607 536 612", logColour(palette::textSecondary)}));
    const Control bands = makeControl({636, row.y, 200, row.height}, K::bandsMenu, u"Bands \u25BE");
    // Selected band 2 with a single-bit mask shows as "03 / 24", one-based and zero-padded. A mask
    // of 0xF0 has four bits set and reads "4 selected". With no band and an empty mask, it reads
    // "— / 24".
    f.state.selectedBand = 2;
    f.context.bandSelectionMask = 1u << 2;
    EXPECT_TRUE(hasLine(f.record(bands, -1), {logTextCall(u"03 / 24")}));
    f.context.bandSelectionMask = 0xF0;
    EXPECT_TRUE(hasLine(f.record(bands, -1), {logTextCall(u"4 selected")}));
    f.state.selectedBand = -1;
    f.context.bandSelectionMask = 0;
    EXPECT_TRUE(hasLine(f.record(bands, -1), {logTextCall(u"\u2014 / 24")}));
}

TEST(TavroAdvancedRowControls, SlidersStartAtZeroForBipolarRangesAndBalanceIsATile) {
    PaintFixture f;
    f.state.page = PageKind::Utility;
    f.state.overlay = OverlayMode::Advanced;
    f.telemetry.channels = 2;
    const RectF row = layout::advancedRow;
    // Stereo Balance on the first line is a value tile with a slider, not a knob.
    const Control balance = makeControl({row.x + 200, row.y, 200, row.height}, K::knob, u"Balance", 945);
    // At plain value -50 the slider line goes left from the zero tick at x 301: 61 × 0.5 = 30.5,
    // giving 301 - 30.5 = 270.5.
    f.host.setPlain(945, -50);
    auto log = f.record(balance, -1);
    EXPECT_FALSE(hasLine(log, {"drawArc"}));
    // Box 132 wide centred at x 301: track 240..362 at y 610, zero tick at its middle, accent line leftwards.
    EXPECT_TRUE(hasLine(log, {"drawLine 240 610 362 610", logColour(palette::separator), "width=2"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 301 606 301 614", logColour(palette::separator), "width=1"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 301 610 270.5 610", logColour(palette::accentTrackComp), "width=1.5"}));
    // A unipolar knob tile's line starts at the track's left end, without a tick.
    const Control tile = makeControl({row.x + 200, row.y + 10, 200, row.height - 10}, K::knob, u"Input trim", 931);
    log = f.record(tile, -1);
    // The trailing space in "width=1 " excludes the 1.5 and 2 widths. This means no 1-unit zero
    // tick may be drawn for the unipolar tile.
    EXPECT_FALSE(hasLine(log, {"width=1 "}));
    // Disabled: the dash, except for the stereo parameters that keep their value.
    f.telemetry.channels = 1;
    EXPECT_TRUE(hasLine(f.record(balance, -1), {"drawText \"L 50", logColour(palette::textMuted)}))
        << ::testing::PrintToString(f.record(balance, -1));
    EXPECT_FALSE(hasLine(f.record(balance, -1), {"drawLine 240 610"}));  // no slider while disabled
    const Control audition = makeControl({row.x + 200, row.y + 10, 200, row.height - 10}, K::knob, u"Audition", 953);
    EXPECT_TRUE(hasLine(f.record(audition, -1), {logTextCall(u"\u2014")}));
}

TEST(TavroAdvancedRowControls, PositionAndCommandTiles) {
    PaintFixture f;
    f.state.page = PageKind::Output;
    f.state.overlay = OverlayMode::Advanced;
    const RectF row = layout::advancedRow;
    const Control position = makeControl({row.x + 400, row.y, 272, row.height}, K::positionSeconds,
                                         u"Position (seconds)");
    // The playback position is printed to three decimals: 12.3456 rounds to "12.346 s".
    f.telemetry.playback.seconds = 12.3456;
    EXPECT_TRUE(hasLine(f.record(position, -1), {logTextCall(u"12.346 s"), "Bahnschrift\" 23"}));
    // An active scrub replaces the playback time with the scrub time. A NaN scrub time reads as
    // the em dash.
    f.context.referenceScrubActive = true;
    f.context.referenceScrubSeconds = 3.5;
    EXPECT_TRUE(hasLine(f.record(position, -1), {logTextCall(u"3.500 s")}));
    f.context.referenceScrubSeconds = NAN;
    EXPECT_TRUE(hasLine(f.record(position, -1), {logTextCall(u"\u2014")}));
    // "Clear WAV" in the warm accent while enabled, muted while not.
    const Control clear = makeControl({row.x + 700, row.y, 210, row.height}, K::transport, u"Clear WAV", 0,
                                      kTransportClear);
    // With this reference status, Clear WAV is enabled and drawn in the Glue accent. An
    // outstanding transport command disables it and mutes the caption.
    f.telemetry.playback.referenceStatus = 3;
    EXPECT_TRUE(hasLine(f.record(clear, -1), {logTextCall(u"Clear WAV"), logColour(palette::accentGlue), "Semibold\" 17"}));
    f.state.transportCommandOutstanding = true;
    EXPECT_TRUE(hasLine(f.record(clear, -1), {logTextCall(u"Clear WAV"), logColour(palette::textMuted)}));
}

}  // namespace
}  // namespace tavro::ui

namespace tavro::ui {
namespace {

TEST(TavroAdvancedRowControls, RowPanelEndsAtTheLastControlAndEveryControlTakesItsIndex) {
    testing::PaintFixture f;
    f.state.page = PageKind::Glue;
    f.state.overlay = OverlayMode::Advanced;
    // Only index 1 is hovered. The row painter must pass each control its own position, so exactly
    // one hover fill appears.
    f.context.hoveredIndex = 1;
    // The Glue page's stage controls form the row, and the assert fixes the count at two.
    const std::vector<Control> row = f.model().layoutStageControls();
    ASSERT_EQ(row.size(), 2u);
    vask::platform::RecordingCanvas rec;
    paintAdvancedRow(f.context, Canvas{&rec, 1, nullptr}, row);
    const float right = row.back().bounds.x + row.back().bounds.width;
    // The raised panel's body runs from x 1 to the last control's right edge.
    char body[64];
    // The body polygon runs from x 1 to the last control's right edge, between the row's top (497)
    // and bottom (635).
    std::snprintf(body, sizeof body, "1,497 %g,497 %g,635 1,635", right, right);
    EXPECT_TRUE(testing::hasLine(rec.log(), {"fillPath", body, "#FF28292A"})) << ::testing::PrintToString(rec.log());
    // Only the second control (index 1) is hovered.
    EXPECT_EQ(testing::linesWith(rec.log(), {"fillRect", "#0CF6F3EA"}).size(), 1u);
    // The second control starts at x 225, right after the first (1 + 224), and its hover fill
    // covers the full row height.
    EXPECT_TRUE(testing::hasLine(rec.log(), {"fillRect 225 497 224 138", "#0CF6F3EA"}));
    rec.clearLog();
    // An empty control list draws nothing, not even the panel.
    paintAdvancedRow(f.context, Canvas{&rec, 1, nullptr}, {});
    EXPECT_TRUE(rec.log().empty());
}

}  // namespace
}  // namespace tavro::ui

namespace tavro::ui {
namespace {

namespace vpp = vask::platform;

// Pixel probes where the colour or the place is the rule.
TEST(TavroControlPixels, SwitchKnobSideAndTileHighlightColours) {
    testing::PaintFixture f;
    f.state.overlay = OverlayMode::Advanced;
    const Control autoGain = testing::makeControl({256, 497, 180, 138}, ControlKind::toggleParameter, u"Auto gain", 25);
    // cx is the tile centre, 256 + 180 / 2. The switch knob's centre sits 10 units to either side
    // of it at y 588. The opposite side shows the well colour.
    const float cx = 256 + 90;
    f.host.values[25] = 1.0;
    vpp::Image on = f.raster(autoGain, -1, palette::panelBottom);
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(on, static_cast<int>(cx + 10), 588), palette::accent, 8));
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(on, static_cast<int>(cx - 10), 588), palette::well, 8));
    f.host.values[25] = 0.0;
    vpp::Image off = f.raster(autoGain, -1, palette::panelBottom);
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(off, static_cast<int>(cx - 10), 588), palette::textMuted, 8));
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(off, static_cast<int>(cx + 10), 588), palette::well, 8));

    // The Clip tile: dark red-brown at rest, warmer while its parameter is dragged.
    f.state.overlay = OverlayMode::None;
    f.state.page = PageKind::Clip;
    const Control tile = testing::makeControl({400, 200, 124, 43}, ControlKind::knob, u"Threshold", 914, 0, 5, true);
    const vpp::Image rest = f.raster(tile, -1);
    // Point (515, 236) lies inside the tile, away from its text. It is probed for the rest fill
    // and the dragged fill within a tolerance of 3.
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(rest, 515, 236), 0xFF221D1B, 3));
    f.context.gestureParameter = 914;
    const vpp::Image dragged = f.raster(tile, -1);
    EXPECT_TRUE(vpp::testing::near(vpp::testing::colourAt(dragged, 515, 236), 0xFF372721, 3));
    // The border (half a pixel wide on each side of x 400) turns to the Clip accent.
    auto red = [](Argb c) { return static_cast<int>((c >> 16) & 0xFF); };
    EXPECT_LT(red(vpp::testing::colourAt(rest, 400, 220)), 0x60);
    EXPECT_GT(red(vpp::testing::colourAt(dragged, 400, 220)), 0x80);
}

}  // namespace
}  // namespace tavro::ui
