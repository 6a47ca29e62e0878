// The history frame drawn from hand-made render snapshots into a recording
// canvas: what a frame draws is decided by the snapshot alone (the same
// snapshot gives the same operations; this library does not link the
// controller). Tables of the rules of the header, the plot labels, the plot
// views and their painters, the control rail, the knobs and the meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/lab_scope.h"
#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/render/frame.h"
#include "lattis/render/band_layout.h"
#include "lattis/render/frame_regions.h"
#include "lattis/render/history_axis.h"
#include "lattis/render/history_frame.h"
#include "lattis/render/midi_kick_panel.h"
#include "lattis/render/panels.h"
#include "lattis/render/plot_views.h"
#include "platform/digest_canvas.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"

namespace {

using namespace vask::lattisrender;
using vask::appearance::creamPalette;
using Log = std::vector<std::string>;

// Formats a colour as "#" and eight uppercase hex digits, the form the recording log prints, so
// expected colours can be built from palette values and matched as substrings.
std::string hex(Colour c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%08X", static_cast<unsigned>(c));
    return buffer;
}

// Keeps one recording canvas, its resources and the font counter across renders, so repeated
// renders of one snapshot run on the same objects and their logs can be compared directly.
struct Recorder {
    vask::platform::RecordingCanvas recording{{1120, 776}};
    vask::lattiseditor::CanvasResources resources;
    std::uint64_t fonts = 0;

    // Clears the log before drawing, so the returned copy holds only this frame's operations; the
    // scale defaults to 1, which maps the 1120x776 design space one to one.
    Log render(const Snapshot& s, float scale = 1.0f) {
        recording.clearLog();
        vask::lattiseditor::SharedGdiCanvas canvas(recording, resources, {1120, 776}, fonts);
        renderHistoryFrame(canvas, s, scale);
        return recording.log();
    }
};

// Lines that contain every one of the parts.
std::vector<std::string> lines(const Log& log, std::initializer_list<std::string> parts) {
    // Keeps log order and tests each part as a plain substring; every part must be present, so an
    // empty list of parts would match every line.
    std::vector<std::string> found;
    for (const std::string& line : log)
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != std::string::npos; }))
            found.push_back(line);
    return found;
}
std::string textLine(const Log& log, const std::string& text) {
    // The closing quote is part of the search, so the text must match a drawn string exactly, not
    // just its start; an empty string means no such text was drawn, which drawsText relies on.
    const auto found = lines(log, {"drawText \"" + text + "\""});
    return found.empty() ? std::string() : found.front();
}
bool drawsText(const Log& log, const std::string& text) { return !textLine(log, text).empty(); }
// The font size of a drawn text ("font="Segoe UI" 16 ...").
float fontSize(const std::string& line) {
    // For a line holding font="Segoe UI" 16, "at" points at font=", the search from at + 6 skips
    // past that opening, finds the quote that ends the face name, and the number read two
    // characters later is 16; -1 means the line has no font.
    const std::size_t at = line.find("font=\"");
    if (at == std::string::npos) return -1;
    const std::size_t size = line.find("\" ", at + 6);
    return std::stof(line.substr(size + 2));
}
// Reads the count that follows "drawPolyline " (13 characters), such as 73 from "drawPolyline 73
// points"; -1 when the line is not a polyline.
int pointsOf(const std::string& line) {
    const std::size_t at = line.find("drawPolyline ");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 13));
}

// Gives every rail item a distinct label "item 0", "item 1", ... so each one's drawn text can be
// found, and sets the preset label that the header shows.
Snapshot base() {
    Snapshot s;
    for (int i = 0; i < railItemCount; ++i) s.rail[static_cast<std::size_t>(i)] = {"item " + std::to_string(i), true, false};
    s.presetLabel = "Modified";
    return s;
}

// ----------------------------------------------------------------- frame

TEST(HistoryFrame, TheSameSnapshotDrawsTheSameFrame) {
    Recorder r;
    Snapshot s = base();
    s.curveVisible = true;
    s.curvePoints = {{6, 600}, {600, 300}, {1114, 138}};
    s.curveNodes = {{6, 600, false}, {1114, 138, true}};
    s.knobs = {{56, 688, 22, 0.5f, {13, 721, 86, 21}, "Depth", "24.0 dB", 3}};
    // Rendering twice through one Recorder shows that a frame depends only on the snapshot and not
    // on state left by the previous render.
    const Log first = r.render(s);
    EXPECT_EQ(r.render(s), first);
    // More than 100 operations rules out a frame that matches only because almost nothing was
    // drawn.
    EXPECT_GT(first.size(), 100u);
    // Only the knob value changes, so any difference in the log comes from that one field.
    s.knobs[0].value = 0.75f;
    EXPECT_NE(r.render(s), first) << "a changed snapshot field changes the frame";
}

TEST(HistoryFrame, ScaleFontsAndGrooves) {
    Recorder r;
    const Snapshot s = base();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row pairs a window scale with the expected font sizes of the first rail strip item and
    // of the "In" rail label, and with the logical width of the header's first groove.
    struct Case {
        float scale;
        float strip, rail;
        float grooveLogical;  // width of the header's first groove
    } cases[] = {
        {0.5f, 20, 20, 4},           // 2 device pixels (the minimum)
        {561.0f / 1120, 17, 16, 2.0f / (561.0f / 1120)},
        {1.0f, 17, 16, 3},           // 3 device pixels
        {1.5f, 17, 16, 5.0f / 1.5f}, // roundf(4.5) = 5
    };
    // The groove width is whole device pixels divided by the scale: at 0.5, 2 pixels give 4 units;
    // at 1.5, roundf(4.5) = 5 pixels give 5 / 1.5 ≈ 3.33 units; at 561/1120 ≈ 0.5009, 2 pixels
    // give about 3.993.
    for (const Case& c : cases) {
        const Log log = r.render(s, c.scale);
        EXPECT_EQ(fontSize(textLine(log, "item 0")), c.strip) << c.scale;
        EXPECT_EQ(fontSize(textLine(log, "In")), c.rail) << c.scale;
        // A groove is found as a fillRect at y 0 with height 70 in the groove colour.
        const auto grooves = lines(log, {"fillRect ", " 0 ", " 70 #FF374149"});
        ASSERT_FALSE(grooves.empty()) << c.scale;
        float x, y, w, h;
        ASSERT_EQ(std::sscanf(grooves.front().c_str(), "fillRect %f %f %f %f", &x, &y, &w, &h), 4);
        EXPECT_NEAR(w, c.grooveLogical, 1e-4) << c.scale;
    }
    // Each unusable scale (zero, negative, NaN, infinite) must produce a log identical to the one
    // at scale 1.0, not just a similar one.
    const Log one = r.render(s, 1.0f);
    for (const float bad : {0.0f, -2.0f, nan, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(r.render(s, bad), one) << "an unusable scale draws as 1.0: " << bad;
}

TEST(HistoryFrame, HeaderRules) {
    Recorder r;
    Snapshot s = base();
    // 26 characters is the longest preset label drawn at 20; one more character drops the font to
    // 18.
    s.presetLabel = std::string(26, 'x');
    EXPECT_EQ(fontSize(textLine(r.render(s), s.presetLabel)), 20);
    s.presetLabel = std::string(27, 'x');
    EXPECT_EQ(fontSize(textLine(r.render(s), s.presetLabel)), 18);

    // The hover fill is the surface colour shaded by -7, so a hovered header cell shows up as a
    // fillRect in that colour.
    const Colour hovered = shade(creamPalette.surface, -7);
    // Target 50 has its own darker fill (#FF293238) over 426..791; targets 51 and 52 are the A and
    // B cells at x 838 and 898, each 60 wide.
    s.hoverTarget = 50;
    EXPECT_EQ(lines(r.render(s), {"fillRect 426 0 365 70 #FF293238"}).size(), 1u);
    s.hoverTarget = 51;
    // A is the selected cell and keeps its target fill, so hovering it must not add the hover
    // colour.
    EXPECT_EQ(lines(r.render(s), {"fillRect 838 0 60 70 " + hex(hovered)}).size(), 0u) << "A is selected: target fill";
    s.hoverTarget = 52;
    EXPECT_EQ(lines(r.render(s), {"fillRect 898 0 60 70 " + hex(hovered)}).size(), 1u);

    // Header commands closed: nothing but the menu is highlighted, A and B are unselected.
    s.globalCommandsEnabled = false;
    // With header commands disabled, each of these targets must draw no hover fill, no dark fill
    // and no selected fill on A.
    for (const int id : {50, 51, 52, 53, 55, 56}) {
        s.hoverTarget = id;
        const Log log = r.render(s);
        EXPECT_TRUE(lines(log, {hex(hovered)}).empty()) << id;
        EXPECT_TRUE(lines(log, {"#FF293238"}).empty()) << id;
        EXPECT_TRUE(lines(log, {"fillRect 838 0 60 70 " + hex(creamPalette.target)}).empty()) << id;
    }
    // Target 54, the menu cell at 1014 (106 wide, reaching the 1120 edge), is the one target still
    // highlighted.
    s.hoverTarget = 54;
    EXPECT_EQ(lines(r.render(s), {"fillRect 1014 0 106 70 " + hex(hovered)}).size(), 1u);
}

TEST(HistoryFrame, FocusRingNoticeAndBandsRetained) {
    Recorder r;
    Snapshot s = base();
    s.focusVisible = true;
    s.focusRect = {436, 622, 96, 154};
    s.notice = "Points: Edit envelope points";
    s.bandsRetained = true;
    const Log log = r.render(s);
    // The focus ring is drawn as an outline exactly on focusRect, in the focus colour and 2 units
    // wide.
    EXPECT_EQ(lines(log, {"drawRect 436 622 96 154 " + hex(creamPalette.focus) + " width=2"}).size(), 1u);
    // The box "74 570 972 20" must start right after the quoted text, so the match position equals
    // the length of that prefix.
    EXPECT_EQ(textLine(log, s.notice).find("74 570 972 20"), std::string("drawText \"" + s.notice + "\" ").size());
    EXPECT_TRUE(drawsText(log, "SYNC band view unavailable for requested mode"));
    // The resize grip comes last.
    EXPECT_NE(log.back().find("drawLine 1112 773 1117 768"), std::string::npos);
}

// ------------------------------------------------------------ plot labels

TEST(HistoryFrame, PlotLabelsAreRelocatedAndPlated) {
    Recorder r;
    // Drives Frame directly on a shared canvas so the label collection can be checked without the
    // rest of the frame.
    vask::lattiseditor::SharedGdiCanvas canvas(r.recording, r.resources, {1120, 776}, r.fonts);
    const Snapshot s = base();
    // Each row holds a label's requested box, text and alignment, the box it must be drawn in, and
    // whether it gets a rounded backing plate.
    struct Case {
        Rect in;
        const char* text;
        int align;
        Rect out;
        bool plate;
    } cases[] = {
        {{4, 150, 48, 22}, "-12", 0, {14, 172, 48, 22}, false},            // left axis label
        {{1120, 600, 46, 22}, "+1", 0, {1066, 568, 40, 22}, false},        // right of the plot: right aligned
        {{1100, 602, 60, 20}, "100%", 2, {1042, 592, 60, 20}, false},      // under the plot
        {{18, 594, 1084, 18}, "Waiting for KICK capture", 0, {70, 566, 980, 18}, true},
        {{18, 146, 1084, 18}, "Min/max history", 0, {70, 176, 980, 18}, true},
        {{76, 145, 188, 24}, "Held", 0, {76, 145, 188, 24}, false},         // y 145 stays
        {{6, 602, 160, 20}, "-0.5 s", 0, {18, 592, 160, 20}, false},
        {{300, 300, 100, 20}, "Waves off", 1, {300, 300, 100, 20}, false},
    };
    // Examples: the left axis label at (4, 150) moves to (14, 172); "Held" at y 145 and the
    // centred "Waves off" keep their boxes; the two long status lines move inward and get plates.
    for (const Case& c : cases) {
        r.recording.clearLog();
        // A new Frame for each case, so labels from earlier cases are never part of the
        // collection.
        Frame f(canvas, s, 1.0f);
        f.startLabels();
        f.drawLabel(c.in, c.text, 14, 0xFF000000, false, c.align);
        // Between startLabels and drawLabels a label is only stored, so nothing reaches the canvas
        // yet.
        EXPECT_TRUE(r.recording.log().empty()) << c.text << ": collected, not drawn";
        f.drawLabels();
        const Log& log = r.recording.log();
        char box[64];
        // %g matches how the log prints numbers; the leading quote and trailing space tie the box
        // to the text just before it.
        std::snprintf(box, sizeof box, "\" %g %g %g %g ", c.out.x, c.out.y, c.out.width, c.out.height);
        EXPECT_NE(textLine(log, c.text).find(box), std::string::npos) << c.text << ": " << textLine(log, c.text);
        // A plate is a fillRoundRect in the canvas colour at alpha 0xE8; the test requires one
        // exactly when the row says so.
        EXPECT_EQ(!lines(log, {"fillRoundRect", hex(withAlpha(creamPalette.canvas, 0xE8))}).empty(), c.plate) << c.text;
    }
    // A small window raises every collected label to 16; the 49th label is drawn at once.
    r.recording.clearLog();
    // At scale 0.5 the collected labels are drawn at 16 instead of the 11 they asked for.
    Frame small(canvas, s, 0.5f);
    small.startLabels();
    small.drawLabel({300, 300, 100, 20}, "tiny", 11, 0xFF000000, false, 0);
    small.drawLabel({300, 300, 100, 20}, "", 11, 0xFF000000, false, 0);
    EXPECT_EQ(small.labelCount(), 1) << "an empty text is dropped";
    // With "tiny", these calls bring the stored count to labelCapacity, so the next label no
    // longer fits.
    for (int i = 1; i < Frame::labelCapacity; ++i) small.drawLabel({300, 300, 100, 20}, "x", 11, 0xFF000000, false, 0);
    small.drawLabel({4, 150, 48, 22}, "49th", 11, 0xFF000000, false, 0);
    // The overflowing label is in the log before drawLabels and in its own box (4, 150), not the
    // (14, 172) that the collected left axis label was moved to.
    EXPECT_NE(textLine(r.recording.log(), "49th").find("\" 4 150 48 22 "), std::string::npos);
    small.drawLabels();
    EXPECT_EQ(fontSize(textLine(r.recording.log(), "tiny")), 16);
}

TEST(HistoryFrame, CoastlineBackdrop) {
    Recorder r;
    Snapshot s = base();
    s.recipe.backdrop = vask::appearance::recipe::coastline;
    // Opacity 100 gives alpha 0xFF and opacity 1 gives 0x02; the expected colour joins that alpha
    // with the backdrop's RGB.
    for (const auto& [opacity, alpha] : {std::pair{100u, 0xFFu}, std::pair{1u, 0x02u}}) {
        s.recipe.opacity = opacity;
        s.customPalette = true;
        s.palette = creamPalette;
        // With a custom palette the coastline backdrop is one 19-point polygon in that colour.
        EXPECT_EQ(lines(r.render(s), {"fillPolygon 19 points", hex((alpha << 24) | 0xE9C68Du)}).size(), 1u) << opacity;
        s.customPalette = false;
        EXPECT_TRUE(lines(r.render(s), {"0xE9C68D"}).empty());
        // With the stock palette the backdrop colour must not appear at any alpha checked here.
        EXPECT_TRUE(lines(r.render(s), {hex((alpha << 24) | 0xE9C68Du)}).empty()) << "no backdrop without a custom palette";
    }
}

// --------------------------------------------------------------- curve view

Snapshot syncView(std::uint32_t waveSource) {
    Snapshot s = base();
    s.curveVisible = true;
    s.mode = 0;
    s.waveSource = waveSource;
    s.syncWaveValid = true;
    s.syncWave.capturing = true;
    return s;
}

TEST(PlotViews, SyncLegendAndRuns) {
    Recorder r;
    Snapshot s = syncView(3);
    Log log = r.render(s);
    // The legend swatches are 14-unit lines at y 157 in opaque colours, each followed by its
    // 107-wide label box six units to the right.
    EXPECT_EQ(lines(log, {"drawLine 790 157 804 157", hex(creamPalette.measured | 0xFF000000u)}).size(), 1u);
    EXPECT_EQ(lines(log, {"drawLine 917 157 931 157", hex(creamPalette.key | 0xFF000000u)}).size(), 1u);
    EXPECT_NE(textLine(log, "Prog in").find("\" 810 145 107 24 "), std::string::npos);
    EXPECT_NE(textLine(log, "Key").find("\" 937 145 107 24 "), std::string::npos);
    // No bins are filled in yet, so the view reports it is waiting for a waveform.
    EXPECT_TRUE(drawsText(log, "Waiting for SYNC waveform"));

    // Key wave only: bins 10..19 and 21..29 (bin 20 invalid) are two bands
    // with their outlines traced through the column-curve stroker (a path
    // where the canvas has no own route); bin 40 alone is a line.
    s = syncView(2);
    // Every bin from 10 to 29 gets the range -0.5..0.5; the last field is false for bin 20 only,
    // which splits the run into two bands.
    for (int i = 10; i < 30; ++i) s.syncWave.bins[static_cast<std::size_t>(i)] = {0, 0, -0.5f, 0.5f, 0, 0, i != 20};
    s.syncWave.bins[40] = {0, 0, -0.25f, 0.25f, 0, 0, true};
    log = r.render(s);
    const Colour key = withAlpha(creamPalette.key, 0xA0);
    // The fill alpha 0x20 is applied to the already translucent key colour; one polygon per band
    // gives 2.
    EXPECT_EQ(lines(log, {"fillPolygon", hex(withAlpha(key, 0x20))}).size(), 2u);
    // Each band's upper and lower outline is a separate path at 0.65 units, so two bands give 4.
    EXPECT_EQ(lines(log, {"drawPath", hex(key), "width=0.65"}).size(), 4u);
    // Bin 40 has no valid neighbour, so it is drawn as a single 1-unit line instead of a band.
    EXPECT_EQ(lines(log, {"drawLine", hex(key), "width=1"}).size(), 1u);
    EXPECT_FALSE(drawsText(log, "Waiting for SYNC waveform"));
    // Waves off and no transport.
    EXPECT_TRUE(drawsText(r.render(syncView(0)), "Waves off"));
    s = syncView(1);
    // Source 1 with capture stopped gives the host transport message instead of the waiting line.
    s.syncWave.capturing = false;
    EXPECT_TRUE(drawsText(r.render(s), "Waveform waiting for valid playing host transport"));
}

TEST(PlotViews, OverRangeMarks) {
    Recorder r;
    struct Case {
        // Each row sets key maxima for some bins and expects a count of clip marks and warning
        // dashes.
        std::vector<std::pair<int, float>> bins;  // bin, key maximum
        int clips, warnings;
    } cases[] = {
        {{{100, 1.2f}}, 1, 0},
        {{{100, 0.75f}}, 0, 1},
        {{{100, 0.70f}}, 0, 0},
        {{{100, 1.2f}, {104, 1.3f}}, 1, 0},  // 8.7 units apart
        {{{100, 1.2f}, {105, 1.3f}}, 2, 0},  // 10.8 units apart
    };
    // Maxima above 1 clip, 0.75 warns and 0.70 does nothing; two clipped bins 4 apart (8.7 units)
    // share one mark, while 5 apart (10.8 units) get two.
    for (const Case& c : cases) {
        Snapshot s = syncView(2);
        s.historyPeakMarks = true;
        for (auto [bin, high] : c.bins) s.syncWave.bins[static_cast<std::size_t>(bin)] = {0, 0, 0, high, 0, 0, true};
        const Log log = r.render(s);
        // The mark ink comes from visiblePeakInk on the warning and canvas colours, so the
        // expected colour tracks the palette.
        const std::string ink = hex(visiblePeakInk(creamPalette.warning, creamPalette.canvas));
        const auto marks = lines(log, {"drawLine", ink, "width=2"});
        // A warning dash is horizontal (y1 == y2); every other mark line belongs to a clip mark,
        // and each clip mark takes two lines.
        const auto dashes = std::count_if(marks.begin(), marks.end(), [](const std::string& l) {
            float x1, y1, x2, y2;
            std::sscanf(l.c_str(), "drawLine %f %f %f %f", &x1, &y1, &x2, &y2);
            return y1 == y2;
        });
        EXPECT_EQ(static_cast<int>(marks.size() - static_cast<std::size_t>(dashes)), 2 * c.clips) << c.bins.size();
        EXPECT_EQ(dashes, c.warnings);
        EXPECT_EQ(drawsText(log, "Waveform exceeds +/-1: display clipped"), c.clips > 0);
        // Without marks (or with the envelope style) nothing is marked.
        s.historyPeakMarks = false;
        EXPECT_TRUE(lines(r.render(s), {"drawLine", ink, "width=2"}).empty());
    }
}

TEST(PlotViews, CurveAndNodes) {
    Recorder r;
    Snapshot s = syncView(0);
    s.curvePoints = {{6, 600}, {1114, 138}};
    s.referenceCurve = {{6, 500}, {1114, 200}};
    s.curveNodes = {{6, 600, true}, {500, 300, true}, {1114, 138, false}};
    const Log log = r.render(s);
    // The two-point curve gets one faint four-point fill at alpha 0x10, its 3.4-unit stroke in the
    // target colour, and a dashed key-coloured reference line.
    EXPECT_EQ(lines(log, {"fillPolygon 4 points", hex(withAlpha(creamPalette.target, 0x10))}).size(), 1u);
    EXPECT_EQ(lines(log, {"drawPolyline 2 points", hex(creamPalette.target), "width=3.4"}).size(), 1u);
    EXPECT_EQ(lines(log, {"drawPolyline 2 points", hex(creamPalette.key), "dashed"}).size(), 1u);
    // Selected nodes: radius 7 inside the plot, 5 at its edge; drawn after the others.
    EXPECT_EQ(lines(log, {"drawEllipse 493 293 14 14", hex(creamPalette.focus), "width=2.8"}).size(), 1u);
    EXPECT_EQ(lines(log, {"drawEllipse 1 595 10 10", hex(creamPalette.focus)}).size(), 1u);
    // The unselected node at 1114 must come before the selected one at 500 in the log, so selected
    // nodes are drawn on top.
    const auto first = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("drawEllipse 1109 133") == 0; });
    const auto selected = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("drawEllipse 493") == 0; });
    EXPECT_LT(first, selected);
}

TEST(PlotViews, KickKeyLineAndMessages) {
    Recorder r;
    Snapshot s = base();
    s.curveVisible = true;
    s.mode = 1;
    s.kickWaveValid = true;
    s.kickWave.keyConnected = true;
    s.kickWave.triggerCount = 12;
    s.kickWave.sampleRate = 48000;
    // The increment is one phase per 250 ms at 48 kHz, which the message prints as "250.0 ms" next
    // to the trigger count 12.
    s.kickWave.phaseIncrement = 1000.0 / (250.0 * 48000.0);
    s.displayStatus = "Receiving display data";
    EXPECT_TRUE(drawsText(r.render(s), "Key event 12 / held / 250.0 ms; target = next trigger"));
    s.notice = "hint";
    // A notice replaces the key-event line.
    EXPECT_TRUE(lines(r.render(s), {"Key event"}).empty());
    s.notice.clear();
    s.displayStatus = "Bypassed";
    EXPECT_TRUE(drawsText(r.render(s), "Bypassed"));
    // The status line takes precedence until the key is disconnected, and the missing capture
    // message shows once kickWaveValid is cleared.
    s.kickWave.keyConnected = false;
    EXPECT_TRUE(drawsText(r.render(s), "Route a sidechain key to capture"));
    s.kickWaveValid = false;
    EXPECT_TRUE(drawsText(r.render(s), "Waiting for KICK capture"));
}

// ------------------------------------------------------------- history view

// Point i's design x on the history axis (under its moved transform), as
// the log prints it.
std::string num(double v) {
    // Prints with %g, as the log does, so expected coordinates can be compared as text.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}
// Uses the identity matrix, so the string is the point's x in design units.
std::string axisX(const Snapshot& s, std::size_t i) { return num(historyAxis(s, vask::platform::Matrix{}).x.at(i)); }

// Points are numbered from 1 and spaced 48 frames apart, 1 ms at the 48 kHz set here, within a 500
// ms span; each has key range -0.5..0.5 and a flat gain g.
Snapshot historyOf(std::initializer_list<float> gains) {
    Snapshot s = base();
    s.historySpanMs = 500;
    s.sampleRate = 48000;
    s.history.count = static_cast<std::uint32_t>(gains.size());
    std::uint32_t i = 0;
    for (const float g : gains) {
        auto& p = s.history.points[i];
        p.point = i + 1;
        p.frames = 48 * (i + 1);
        p.keyMin = -0.5f;
        p.keyMax = 0.5f;
        p.gainMin = p.gainMax = g;
        ++i;
    }
    return s;
}

TEST(PlotViews, HistoryView) {
    Recorder r;
    // One point: one line per wave pair, no trace.
    Snapshot s = historyOf({0.5f});
    Log log = r.render(s);
    // With a single point each of the three waves and the cut range is a 1-unit line at that
    // point's x, one line per colour.
    for (const Colour wave : {withAlpha(creamPalette.measured, 0x50), withAlpha(creamPalette.key, 0xA0),
                              withAlpha(creamPalette.meter, 0xC0), withAlpha(creamPalette.accent, 0x41)})
        EXPECT_EQ(lines(log, {"drawLine " + axisX(s, 0) + " ", hex(wave) + " width=1"}).size(), 1u)
            << "a line per wave pair, one cut line";
    // On the history axis: the newest point at the plot's right edge or
    // within half a device pixel right of it.
    const HistoryAxis axis = historyAxis(s, vask::platform::Matrix{});
    ASSERT_TRUE(axis.valid);
    EXPECT_GE(axis.deviceX(0, vask::platform::Matrix{}), 1114.0);
    EXPECT_LE(axis.deviceX(0, vask::platform::Matrix{}), 1114.5);
    // The three waves and the trace each set a translation by axis.shiftX, so four identical
    // transforms appear.
    EXPECT_EQ(lines(log, {"setTransform 1 0 0 1 " + num(axis.shiftX) + " 0"}).size(), 4u) << "the three waves' and the trace's";
    // A single point draws no trace path.
    EXPECT_TRUE(lines(log, {"drawPath", hex(creamPalette.accent), "width=2"}).empty());
    EXPECT_TRUE(drawsText(log, "Min/max history"));
    EXPECT_TRUE(drawsText(log, "Now"));
    EXPECT_TRUE(drawsText(log, "-0.5 s"));
    EXPECT_TRUE(drawsText(log, "-1"));

    // The trace's y is the cut in dB over the plot's 36 dB: from the top
    // (138, no cut: unity gain and above, and a gain that is not a number)
    // to the bottom (616, 36 dB and more, and an infinite gain).
    s = historyOf({0.0f, 2.0f, 1.0f, 0.5f, std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::quiet_NaN(), 0.1f});
    // Drawn as a trace through the column-curve stroker (a path where the canvas has no own route).
    log = r.render(s);
    // Seven gains give one seven-point trace path in the accent colour at width 2.
    const auto trace = lines(log, {"drawPath 7 points", hex(creamPalette.accent) + " width=2"});
    ASSERT_EQ(trace.size(), 1u);
    std::vector<double> ys;
    // Each coordinate is printed as x,y, so the number after every comma is a y.
    for (std::size_t comma = trace[0].find(','); comma != std::string::npos; comma = trace[0].find(',', comma + 1))
        ys.push_back(std::stod(trace[0].substr(comma + 1)));
    // The plot spans y 138 to 616, so 478 units hold 36 dB of cut: gain 0.5 is about 6.02 dB,
    // giving y ≈ 217.9; gain 0.1 is 20 dB, giving ≈ 403.6; gains 0 and infinity go to 616; 2, 1
    // and NaN go to 138.
    const double expected[] = {616, 138, 138, 138 + 478 * (20 * std::log10(2.0)) / 36, 616, 138, 138 + 478 * 20.0 / 36};
    ASSERT_EQ(ys.size(), std::size(expected)) << trace[0];
    for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], expected[i], 0.01) << "point " << i << ": " << trace[0];

    // Peak envelopes: no "-1", another title; frozen: "Held" without a plate.
    s.historyStyle = 2;
    s.frozen = true;
    log = r.render(s);
    EXPECT_FALSE(drawsText(log, "-1"));
    EXPECT_TRUE(drawsText(log, "Frozen history"));
    EXPECT_TRUE(drawsText(log, "Held"));
    EXPECT_TRUE(drawsText(log, "Amplitude: 0\u20131"));
    s.frozen = false;
    EXPECT_TRUE(drawsText(r.render(s), "Peak envelopes"));

    // Status lines: never "Receiving display data"; the waiting line without points.
    s.displayStatus = "Receiving display data";
    // The history view never shows the plain "receiving" status but does show other statuses such
    // as the stale-data line.
    EXPECT_FALSE(drawsText(r.render(s), "Receiving display data"));
    s.displayStatus = "No recent display update; showing last data";
    EXPECT_TRUE(drawsText(r.render(s), s.displayStatus));
    // A snapshot with no history points shows the waiting line.
    Snapshot empty = base();
    EXPECT_TRUE(drawsText(r.render(empty), "Waiting for processed program audio and routed key"));

    // A mark at the top of the plot is drawn 4 units inside it.
    s = historyOf({1.0f});
    s.historyPeakMarks = true;
    s.history.points[0].keyMax = 1.2f;
    // A key maximum of 1.2 at the newest point gives a short diagonal mark from (1107, 139) to
    // (1113, 145), just inside the plot's top right corner.
    EXPECT_EQ(lines(r.render(s), {"drawLine 1107 139 1113 145"}).size(), 1u);
}

// A part of the frame drawn under a clip that misses the plot (the meter
// cell after new display data) places none of the history's waves or
// trace; under a clip on the plot it draws them all.
TEST(PlotViews, HistoryWavesAreLeftOutWhereTheClipMissesThePlot) {
    std::vector<float> gains;
    // Every 50th point cuts deeper (0.1) than the rest (0.9), so the cut ranges have varied
    // heights.
    for (int i = 0; i < 300; ++i) gains.push_back(i % 50 == 0 ? 0.1f : 0.9f);
    Snapshot s = historyOf({0.5f});
    s.history.count = static_cast<std::uint32_t>(gains.size());
    for (std::uint32_t i = 0; i < s.history.count; ++i) {
        auto& p = s.history.points[i];
        p.point = i + 1;
        p.frames = 48 * (i + 1);
        p.keyMin = -0.5f;
        p.keyMax = 0.5f;
        p.inputMin = p.outputMin = -0.3f;
        p.inputMax = p.outputMax = 0.3f;
        p.gainMin = gains[i];
        p.gainMax = 1.0f;
    }
    // The boxes' fills (a third of the outline's alpha) and the cut ranges.
    const Colour waves[] = {withAlpha(creamPalette.measured, 0x50 / 3), withAlpha(creamPalette.key, 0xA0 / 3),
                            withAlpha(creamPalette.meter, 0xC0 / 3), withAlpha(creamPalette.accent, 0x41)};
    // Renders one frame under the given clip into a recording canvas backed by a digest canvas and
    // counts the log lines in any of the four fill colours.
    const auto drawn = [&](const Rect& clip) {
        vask::platform::DigestCanvas digest({1120, 776});
        vask::platform::RecordingCanvas recording({1120, 776}, &digest);
        recording.clipRect({clip.x, clip.y, clip.width, clip.height});
        vask::lattiseditor::CanvasResources resources;
        std::uint64_t fonts = 0;
        {
            vask::lattiseditor::SharedGdiCanvas canvas(recording, resources, {1120, 776}, fonts);
            renderHistoryFrame(canvas, s, 1.0f);
        }
        std::size_t count = 0;
        for (const Colour c : waves) count += lines(recording.log(), {hex(c)}).size();
        return count;
    };
    // A clip on the meter cell must place none of the four fills, and a clip on the plot must
    // place exactly one of each.
    EXPECT_EQ(drawn(meterPart), 0u);
    EXPECT_EQ(drawn(plotPart), 4u) << "the three waves' boxes and the cut ranges";
}

// The history axis puts every point of the processor's answer within half a
// device pixel (and the 1/256 pixel it keeps) of its exact place, the
// newest never left of the plot's right edge, at every span, rate and scale.
TEST(PlotViews, HistoryAxisKeepsEveryPointWithinHalfADevicePixel) {
    struct Case {
        double rate;
        std::uint32_t spanMs;
        double scale;
        std::uint64_t frames;
    };
    for (const Case c : {Case{48000, 2000, 1.0, 150000}, Case{48000, 500, 1.5, 1234567}, Case{44100, 1000, 1.1607, 999999},
                         Case{96000, 2000, 0.75, 5000000}, Case{48000, 2000, 2.0, 4096 * 87 + 11}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.spanMs << " ms, x" << c.scale);
        // The scope is filled with c.frames pushes, then copySpan takes the history for the span,
        // so the point ages depend on the scope's own decimation for that rate.
        auto scope = std::make_unique<vask::foundation::LabScope>();
        scope->setDecimationForRate(c.rate);
        for (std::uint64_t k = 0; k < c.frames; ++k) scope->push(0, 0, 0, 0, 0, 0, 0, 1);
        Snapshot s = base();
        s.curveVisible = false;
        s.historySpanMs = static_cast<std::int32_t>(c.spanMs);
        s.sampleRate = static_cast<float>(c.rate);
        ASSERT_TRUE(scope->copySpan(s.history, c.rate, c.spanMs));
        // A uniform scale matrix stands for a window at that scale.
        const vask::platform::Matrix m{c.scale, 0, 0, c.scale, 0, 0};
        const HistoryAxis axis = historyAxis(s, m);
        ASSERT_TRUE(axis.valid);
        // The span in frames is ms × rate / 1000: 2000 ms at 48 kHz is 96000 frames.
        const double span = c.spanMs * static_cast<double>(s.sampleRate) * 0.001;
        // Plot right edge and width in device pixels: 1114 and 1108 design units times the scale.
        const double right = 1114 * c.scale, width = 1108 * c.scale;
        const std::uint64_t newest = s.history.points[s.history.count - 1].frames;
        for (std::uint32_t i = 0; i < s.history.count; ++i) {
            // The exact x falls back from the right edge in proportion to age: a point 48000
            // frames older than the newest, in a 96000-frame span at scale 1, belongs at 1114 -
            // 554 = 560.
            const double exact = right - static_cast<double>(newest - s.history.points[i].frames) / span * width;
            // Allows half a device pixel plus the 1/256 pixel the axis keeps.
            EXPECT_NEAR(axis.deviceX(i, m), exact, 0.5 + 1.0 / 256) << i;
        }
        // The newest point may not sit left of the right edge beyond rounding noise.
        EXPECT_GE(axis.deviceX(s.history.count - 1, m), right - 1e-3);
    }
}

// Several points: each wave's bins are boxes filled as one path and two step
// outlines, on whole pixels; the cut ranges are one path of one-unit boxes.
TEST(PlotViews, HistoryBinsAreBoxesWithStepOutlines) {
    Recorder r;
    Snapshot s = historyOf({0.5f, 0.25f, 1.0f});
    // The middle point gets a lower key maximum and every gain range is half its maximum, so the
    // boxes and cut ranges have differing heights.
    s.history.points[1].keyMax = 0.25f;
    for (int i = 0; i < 3; ++i) s.history.points[i].gainMin = 0.5f * s.history.points[i].gainMax;
    const Log log = r.render(s);
    const Colour key = withAlpha(creamPalette.key, 0xA0);
    // Three bins filled as one path: four corners per box gives 12 points.
    const auto fill = lines(log, {"fillPath 12 points", hex(withAlpha(key, 0xA0 / 3))});
    ASSERT_EQ(fill.size(), 1u);
    // Top and bottom step outlines: two points per bin gives 6, drawn as two polylines.
    const auto outlines = lines(log, {"drawPolyline 6 points", hex(key) + " width=1"});
    ASSERT_EQ(outlines.size(), 2u);
    // The outlines step along the bins and end at the newest point's x.
    EXPECT_NE(outlines[0].find(" " + axisX(s, 2) + ","), std::string::npos) << outlines[0];
    // The cut ranges are one 12-point path of three boxes in the accent colour.
    const auto ranges = lines(log, {"fillPath 12 points", hex(withAlpha(creamPalette.accent, 0x41))});
    EXPECT_EQ(ranges.size(), 1u);
    // Each fill goes between antialias off and the restore.
    const auto off = std::find(log.begin(), log.end(), "antialias off");
    ASSERT_NE(off, log.end());
    EXPECT_LT(off - log.begin(), std::find(log.begin(), log.end(), fill[0]) - log.begin());
}

// The history's step outlines are stroked in pieces: the pixels are those
// of the outline stroked whole, at 0.75x, 1x and 1.5x, over levels that
// repeat, bins without width and fractional positions.
TEST(PlotViews, AStepOutlineStrokedInPiecesInksWhatOneStrokeInks) {
    std::vector<vask::platform::PointF> outline;
    float x = 7.3f;
    // Builds 300 flat steps: widths near 2.17–2.23, zero width where bin % 37 == 5, and the
    // previous level repeated where bin % 11 == 3 (bin 3 is the first, so back() already exists).
    for (int bin = 0; bin < 300; ++bin) {
        const float width = bin % 37 == 5 ? 0.0f : 2.17f + 0.01f * static_cast<float>(bin % 7);
        const float level = bin % 11 == 3 ? outline.back().y : 150.0f + 400.0f * std::fabs(std::sin(0.37f * bin));
        outline.push_back({x, level});
        outline.push_back({x + width, level});
        x += width;
    }
    const Colour colour = withAlpha(creamPalette.key, 0xA0);
    // Widths 840, 1120 and 1680 give scales 0.75, 1 and 1.5 and heights 582, 776 and 1164.
    for (const int clientWidth : {840, 1120, 1680}) {
        SCOPED_TRACE(clientWidth);
        const vask::platform::ISize client{clientWidth, clientWidth * 776 / 1120};
        vask::lattiseditor::CanvasResources resources;
        std::uint64_t fonts = 0;
        const float scale = static_cast<float>(clientWidth) / 1120.0f;
        // The stroke is at least one device pixel and never below 0.65 units: 1.333 at 0.75, 1 at
        // 1.0, 0.667 at 1.5.
        const float width = std::max(0.65f, 1.0f / scale);
        // Draws the outline onto a fresh image cleared to the background with antialiasing off,
        // either in pieces or as one polyline, and returns the pixels.
        const auto draw = [&](bool pieces) {
            vask::platform::Image image = vask::platform::Image::create(client.width, client.height);
            vask::platform::RasterCanvas raster(image);
            vask::lattiseditor::SharedGdiCanvas canvas(raster, resources, client, fonts);
            raster.clear(0xFFF4F0E6);
            canvas.save();
            canvas.graphics().setAntialias(false);
            if (pieces) strokeStepOutline(canvas, outline, colour, width);
            else canvas.polyline(outline, colour, width);
            canvas.restore();
            raster.flush();
            return image;
        };
        // Every pixel must match, and more than 1000 inked pixels rule out two equal blank images.
        const vask::platform::Image whole = draw(false), inPieces = draw(true);
        int differing = 0, inked = 0;
        for (int y = 0; y < client.height; ++y)
            for (int px = 0; px < client.width; ++px) {
                const auto a = whole.view().at(px, y), b = inPieces.view().at(px, y);
                differing += a != b;
                inked += a != 0xFFF4F0E6u;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(inked, 1000);
    }
}

TEST(PlotViews, EnvelopePainters) {
    Recorder r;
    vask::lattiseditor::SharedGdiCanvas canvas(r.recording, r.resources, {1120, 776}, r.fonts);
    std::vector<PointF> one{{100, 200}};
    // A single point above the baseline 377 becomes a vertical line from the baseline up to it, in
    // the colour with alpha 0xD0 at width 1.2.
    paintEnvelopeStroke(canvas, one, 377, 0xFF112233);
    EXPECT_EQ(r.recording.log().back(), "drawLine 100 377 100 200 #D0112233 width=1.2");
    r.recording.clearLog();
    // y 400 lies below the baseline 377, so nothing is drawn.
    paintEnvelopeStroke(canvas, std::vector<PointF>{{100, 400}}, 377, 0xFF112233);
    EXPECT_TRUE(r.recording.log().empty()) << "a point below the baseline draws nothing";
    // The smooth contour of a flat run is the run's own distance from the baseline.
    std::vector<PointF> upper{{10, 300}, {20, 300}, {30, 300}}, lower{{10, 454.3f}, {20, 454.3f}, {30, 454.3f}};
    // The flat run sits 77 units above the baseline and 77.3 below, and the contour is drawn at
    // the run's own y 300, opaque at width 1.8.
    paintSmoothPeak(canvas, upper, lower, 377, 0xFF000000);
    EXPECT_EQ(r.recording.log().back(), "drawPolyline 3 points 10,300 20,300 30,300 #FF000000 width=1.8");
    // The phase envelope holds, then releases.
    r.recording.clearLog();
    std::vector<PointF> u{{6, 140}, {560, 377}}, l{{6, 614}, {560, 377.3f}};
    // The plot starts at x 6 and is 1108 wide with baseline 377; amplitude 237 reaches y 140,
    // which the first point keeps.
    paintPhaseEnvelope(canvas, u, l, {6, 138, 1108, 478}, 377, 237, 0, 0xFF000000);
    const std::string poly = lines(r.recording.log(), {"drawPolyline"}).at(0);
    float x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(poly.c_str(), "drawPolyline 2 points %f,%f %f,%f", &x1, &y1, &x2, &y2), 4);
    EXPECT_NEAR(y1, 140, 0.01);
    // Half the width later, released for 0.5 - 1/64 of the width over 1/24: exp(-11.625).
    EXPECT_NEAR(y2, 377 - 237 * std::exp(-(0.5 - 1.0 / 64) * 24), 0.01);
}

// --------------------------------------------------------------- the rail

TEST(ControlRail, Knobs) {
    Recorder r;
    Snapshot s = base();
    struct Case {
        float value;
        int arcPoints;  // 0: no arc
    } cases[] = {{0, 0}, {0.5f, 37}, {1, 73}, {std::numeric_limits<float>::quiet_NaN(), 0}, {-3, 0}, {7, 73}};
    for (const Case& c : cases) {
        s.knobs = {{56, 688, 22, c.value, {13, 721, 86, 21}, "Threshold", "-12.0 dB", 3}};
        const Log log = r.render(s);
        const auto arc = lines(log, {"drawPolyline", hex(creamPalette.target)});
        EXPECT_EQ(arc.size(), c.arcPoints ? 1u : 0u) << c.value;
        if (c.arcPoints) {
            EXPECT_EQ(pointsOf(arc[0]), c.arcPoints);
        }
        // The track is always a full 73-point polyline, whatever the value.
        EXPECT_EQ(lines(log, {"drawPolyline 73 points", hex(shade(creamPalette.surface, -36))}).size(), 1u) << "the track";
        // drawsText matches exact text, so the label "Threshold" is drawn as "Thresh".
        EXPECT_TRUE(drawsText(log, "Thresh"));
        // The read-out "-12.0 dB" is split: the number fills the given box and the unit sits in
        // the box below (y 721 + 21 = 742).
        EXPECT_NE(textLine(log, "-12.0").find("\" 13 721 86 21 "), std::string::npos);
        EXPECT_NE(textLine(log, "dB").find("\" 13 742 86 22 "), std::string::npos);
    }
    // Value 0: the pointer at 135 degrees (lower left).
    s.knobs = {{56, 688, 22, 0, {13, 721, 86, 21}, "Threshold 2", "7", 5}};
    Log log = r.render(s);
    const auto pointer = lines(log, {"drawLine", hex(creamPalette.target), "width=3.2"});
    ASSERT_EQ(pointer.size(), 1u);
    float x1, y1, x2, y2;
    std::sscanf(pointer[0].c_str(), "drawLine %f %f %f %f", &x1, &y1, &x2, &y2);
    // At value 0 the pointer starts 0.45 × radius from the centre at 135 degrees: 56 - 9.9/√2 ≈
    // 49.0 and 688 + 7.0 ≈ 695.0.
    EXPECT_NEAR(x1, 56 - 0.45f * 22 / std::sqrt(2.0f), 0.01);
    EXPECT_NEAR(y1, 688 + 0.45f * 22 / std::sqrt(2.0f), 0.01);
    EXPECT_TRUE(drawsText(log, "Threshold 2"));
    EXPECT_TRUE(drawsText(log, "7"));
    // Hover: parameter + 100; never for the band knob (-1).
    const std::string ring = hex(withAlpha(creamPalette.focus, 0x96));
    // The hover ring appears for target parameter + 100, here 5 + 100; with parameter -1, target
    // 99 draws no ring.
    s.hoverTarget = 105;
    EXPECT_EQ(lines(r.render(s), {"drawEllipse", ring}).size(), 1u);
    s.knobs[0].parameter = -1;
    s.hoverTarget = 99;
    EXPECT_TRUE(lines(r.render(s), {"drawEllipse", ring}).empty());
}

TEST(ControlRail, ControlsAndReadouts) {
    Recorder r;
    Snapshot s = base();
    // Rail 6 "Points: 5" is shown as "5 pts"; rail 14's cut read-out is drawn at 24 with "Actual
    // cut"; disabling rail 8 gives a dash and the muted "Segment".
    s.rail[6].label = "Points: 5";
    s.rail[14].label = "6.2 dB cut";
    s.patternCurve = true;
    s.rail[8].enabled = false;
    Log log = r.render(s);
    EXPECT_TRUE(drawsText(log, "5 pts"));
    EXPECT_TRUE(drawsText(log, "Shape"));
    EXPECT_EQ(fontSize(textLine(log, "6.2 dB")), 24);
    EXPECT_TRUE(drawsText(log, "Actual cut"));
    EXPECT_TRUE(drawsText(log, "-")) << "a disabled read-out shows a dash";
    EXPECT_EQ(textLine(log, "Segment").find(hex(creamPalette.muted)) != std::string::npos, true);
    // A non-numeric read-out such as "Bypassed" is drawn at 19, and freezing renames the caption
    // to "Current cut".
    s.rail[14].label = "Bypassed";
    s.frozen = true;
    log = r.render(s);
    EXPECT_EQ(fontSize(textLine(log, "Bypassed")), 19);
    EXPECT_TRUE(drawsText(log, "Current cut"));
    // LIVE without knobs: "Auto" and the detector's name.
    s.mode = 2;
    s.rail[3].label = "RMS";
    log = r.render(s);
    EXPECT_TRUE(drawsText(log, "Auto"));
    EXPECT_TRUE(drawsText(log, "RMS"));
    EXPECT_TRUE(drawsText(log, "History"));
    // The band cell of SYNC bands.
    s.mode = 0;
    s.bandArea = s.multiband = true;
    s.selectedBand = 1;
    log = r.render(s);
    EXPECT_TRUE(drawsText(log, "Band"));
    EXPECT_TRUE(drawsText(log, "Mid"));
}

TEST(ControlRail, Meters) {
    Recorder r;
    struct Case {
        // Each row sets a linear peak for both meters, whether peak marks are on, and the expected
        // lit segments per meter, warning and clip.
        float peak;  // linear, input and output alike
        bool marks;
        int segments;  // lit per meter
        bool warning, clip;
    } cases[] = {
        {0.0f, true, 0, false, false},
        {std::pow(10.0f, -72.0f / 20), true, 0, false, false},
        {std::pow(10.0f, -36.0f / 20), true, 8, false, false},
        {1.0f, true, 16, true, false},
        {0.75f, true, 16, true, false},
        {1.1f, true, 16, true, true},
        {1.1f, false, 16, false, false},
    };
    for (const Case& c : cases) {
        Snapshot s = base();
        s.meterPeakMarks = c.marks;
        s.scope.count = 30;
        for (std::uint32_t i = 0; i < 30; ++i) {
            auto& p = s.scope.points[i];
            // Only the last 24 points count: an older, louder point is ignored.
            const float v = i < 6 ? 1.5f : c.peak;
            p.inputMin = -v;
            p.outputMax = v;
        }
        const Log log = r.render(s);
        // A lit segment is a 22 × 3.2 rectangle in the meter colour, so two meters give twice the
        // per-meter count.
        EXPECT_EQ(static_cast<int>(lines(log, {" 22 3.2 " + hex(creamPalette.meter)}).size()), 2 * c.segments) << c.peak;
        // One 2.4-wide warning line per meter.
        EXPECT_EQ(lines(log, {"width=2.4"}).size(), c.warning ? 2u : 0u) << c.peak;
        EXPECT_EQ(drawsText(log, "!"), c.clip) << c.peak;
        // The well base is drawn in every case.
        EXPECT_EQ(lines(log, {"fillRoundRect 887.5 675 26 72 r=4"}).size(), 1u) << "the well base";
    }
    // Block-meter mode: a side without a reading shows N/A and nothing else.
    Snapshot s = base();
    s.blockMeterMode = true;
    // The output side has no reading: one "N/A", only the input's 16 segments, and no output well
    // at 952.5.
    s.meterAvailable = {true, false};
    s.blockPeak = {1.0f, 1.0f};
    const Log log = r.render(s);
    EXPECT_EQ(lines(log, {"drawText \"N/A\""}).size(), 1u);
    EXPECT_EQ(lines(log, {" 22 3.2 "}).size(), 16u);
    EXPECT_TRUE(lines(log, {"fillRoundRect 952.5 675"}).empty());
    // Solid and peak-line styles from a custom recipe.
    s = base();
    s.customPalette = true;
    s.palette = creamPalette;
    // The input meter is a solid 22-wide bar in its own colour; the output peak-line style draws a
    // 2-wide bar and a 3-tall line across its well.
    s.recipe.input_meter = {vask::appearance::recipe::solid, 0xFF123456};
    s.recipe.output_meter = {vask::appearance::recipe::peakLine, 0xFF654321};
    s.scope.count = 1;
    s.scope.points[0].inputMax = s.scope.points[0].outputMax = 1.0f;
    const Log styled = r.render(s);
    EXPECT_EQ(lines(styled, {"fillRect 889.5 680 22 66.2 #FF123456"}).size(), 1u);
    EXPECT_EQ(lines(styled, {"fillRect 964.5 680 2 66.2 #FF654321"}).size(), 1u);
    EXPECT_EQ(lines(styled, {"fillRect 954.5 680 22 3 #FF654321"}).size(), 1u);
}

}  // namespace

// ------------------------------------------------------------- panels

namespace {

TEST(Panels, EachPanelDrawsItsStateAndTargets) {
    Recorder r;
    vask::lattiseditor::SharedGdiCanvas canvas(r.recording, r.resources, {1120, 776}, r.fonts);
    const auto& p = creamPalette;
    // Clears the log, runs one panel render and returns only that panel's operations.
    auto drawn = [&](auto render) {
        r.recording.clearLog();
        render();
        return r.recording.log();
    };
    // Division: a stale context says so; the rows keep their names.
    Log log = drawn([&] { vask::divisionpanel::render(canvas, {1, 0, -1, false}, p); });
    EXPECT_TRUE(drawsText(log, "Settings changed. Close and reopen."));
    EXPECT_TRUE(drawsText(log, "1/8 note"));
    EXPECT_TRUE(drawsText(drawn([&] { vask::segmentpanel::render(canvas, {0, 3, -1, 9, false}, p); }),
                          "Last point has no outgoing segment"));
    EXPECT_TRUE(drawsText(drawn([&] { vask::gridpanel::render(canvas, {16, 0, -1, true}, p); }), "Multi-point grid"));
    EXPECT_TRUE(drawsText(drawn([&] { vask::resizepanel::render(canvas, {1120, 0, -1}, p); }), "Window size"));
    // Detector 7 is outside 0..2 and is drawn as "PEAK".
    EXPECT_TRUE(drawsText(drawn([&] { vask::detectorpanel::render(canvas, {7, 0, -1}, p); }), "PEAK"))
        << "a detector outside 0..2 shows PEAK";
    vask::historypanel::State live;
    live.freezeRow = true;
    EXPECT_TRUE(drawsText(drawn([&] { vask::historypanel::render(canvas, live, p); }), "No history to freeze"));
    vask::inputpanel::State guide;
    guide.tab = 1;
    EXPECT_TRUE(drawsText(drawn([&] { vask::inputpanel::render(canvas, guide, p); }), "Input & key"));

    // Targets: close boxes, rows, nothing.
    EXPECT_EQ(vask::historypanel::target(480, 700), vask::historypanel::closeIndex) << "the History tab";
    // 448 + 42 × 3 + 5 = 579 is five units into the history panel's row 3.
    EXPECT_EQ(vask::historypanel::target(500, 448 + 42 * 3 + 5), 3);
    EXPECT_EQ(vask::segmentpanel::target(1050, 350), vask::segmentpanel::closeIndex);
    EXPECT_EQ(vask::inputpanel::target(500, 240), 1);
    // A point outside every target gives -1.
    EXPECT_EQ(vask::inputpanel::target(10, 10), -1);
}

TEST(Panels, PlacementBesideItsAnchor) {
    using vask::lattispanels::placeBeside;
    using vask::lattispanels::Placement;
    // Below: the panel top is 8 under the anchor (140 + 36 + 8 = 184) and the arrow is at the
    // anchor centre, 588 + 126 = 714. Above: the top is 560 - 8 - 340 = 212 and the arrow sits at
    // 552.
    EXPECT_EQ(placeBeside({588, 140, 252, 36}), (Placement{560, 184, 520, 340, 1, 714, 184})) << "below";
    EXPECT_EQ(placeBeside({100, 560, 40, 40}), (Placement{100, 212, 520, 340, 2, 120, 552})) << "above";
    // A NaN position or a negative width gives a default Placement.
    EXPECT_EQ(placeBeside({std::nanf(""), 0, 1, 1}), Placement{}) << "an unusable anchor";
    EXPECT_EQ(placeBeside({0, 0, -1, 1}), Placement{});
}

// The envelope panel's rows follow the values and the selected point.
TEST(Panels, EnvelopeRowsFollowTheCurve) {
    // With all 59 values zero, row 0 is enabled and row 3 is not, because there are no points to
    // remove.
    std::array<float, 59> v{};
    EXPECT_TRUE(vask::envelopepanel::enabled(vask::envelopepanel::fromValues(v, 1), 0));
    EXPECT_FALSE(vask::envelopepanel::enabled(vask::envelopepanel::fromValues(v, 1), 3)) << "no points to remove";
    // Setting index 54 to 1 disables row 0 but keeps row 4, the close box, enabled.
    v[54] = 1;  // LIVE: nothing but the close box
    const auto live = vask::envelopepanel::fromValues(v, 1);
    EXPECT_FALSE(vask::envelopepanel::enabled(live, 0));
    EXPECT_TRUE(vask::envelopepanel::enabled(live, 4));
}

}  // namespace

// ------------------------------------------------------------- band layout

namespace {

// A band of two points: full cut at the start, none at the end (linear).
lattis_private::OptionalCurve ramp(float startCut, float endCut) {
    // Marks the curve present and enabled with two points at 0 and 100 time, holding the given
    // cuts; 1.7 is the first point's segment value.
    lattis_private::OptionalCurve band;
    band.engaged = true;
    auto& v = band.values;
    v[lattis_private::kCurveEnabled] = 1;
    v[lattis_private::kCurveCount] = 2;
    v[static_cast<std::size_t>(lattis_private::curveTime(0))] = 0;
    v[static_cast<std::size_t>(lattis_private::curveCut(0))] = startCut;
    v[static_cast<std::size_t>(lattis_private::curveSegment(0))] = 1.7f;  // used as linear
    v[static_cast<std::size_t>(lattis_private::curveTime(1))] = 100;
    v[static_cast<std::size_t>(lattis_private::curveCut(1))] = endCut;
    return band;
}

TEST(BandLayout, UsableBandsAreDrawnAndHit) {
    using namespace vask::bandlayout;
    // Low runs from full cut to none, Mid stays at zero cut along the top, High stays at half cut
    // across the middle.
    Curves curves{ramp(100, 0), ramp(0, 0), ramp(50, 50)};
    // Mid runs along the top edge, High across the middle, Low diagonally.
    EXPECT_EQ(hitBand(curves, 300, 140, 0, 8), 1);
    // 138 + 239 + 5 = 382 is five units below the middle line at 377, where High runs; every call
    // passes 8 as the last argument.
    EXPECT_EQ(hitBand(curves, 300, 138 + 239 + 5, 0, 8), 2);
    EXPECT_EQ(hitBand(curves, 1114, 300, 0, 8), -1) << "the right edge hits nothing";
    EXPECT_EQ(hitBand(curves, 300, 616, 0, 8), -1) << "nor the bottom edge";
    // Low and High cross in the middle: the selected band wins.
    EXPECT_EQ(hitBand(curves, 560, 377, 2, 8), 2);
    EXPECT_EQ(hitBand(curves, 560, 377, 7, 8), 2) << "7 counts as 2";
    EXPECT_EQ(hitBand(curves, 560, 377, -1, 8), 0) << "-1 counts as 0";
    // Unusable records: disabled, a count of 1, 13 or 2.5, a point at 100.5 %.
    for (auto spoil : std::initializer_list<std::function<void(lattis_private::OptionalCurve&)>>{
             [](auto& b) { b.values[lattis_private::kCurveEnabled] = 0; },
             [](auto& b) { b.values[lattis_private::kCurveCount] = 1; },
             [](auto& b) { b.values[lattis_private::kCurveCount] = 13; },
             [](auto& b) { b.values[lattis_private::kCurveCount] = 2.5f; },
             [](auto& b) { b.values[static_cast<std::size_t>(lattis_private::curveTime(1))] = 100.5f; }}) {
        // Spoils only band 1 in a copy: pattern rejects it, it can no longer be hit, and High is
        // still hit.
        Curves bad = curves;
        spoil(bad[1]);
        EXPECT_FALSE(pattern(bad[1]).has_value());
        EXPECT_EQ(hitBand(bad, 300, 140, 1, 8), -1);
        EXPECT_EQ(hitBand(bad, 300, 138 + 239 + 5, 1, 8), 2) << "the other bands still are";
    }
    // Drawing: the selected band last with its halo and nodes, all clipped and restored.
    Recorder r;
    vask::lattiseditor::SharedGdiCanvas canvas(r.recording, r.resources, {1120, 776}, r.fonts);
    r.recording.clearLog();
    // Four 513-point polylines: the first in colors[1] at 1.6, the third a 6-wide halo in the
    // given colour, then the selected band in colors[0] at 3.
    paint(canvas, curves, 0, 0xFF000000);
    const Log log = r.recording.log();
    const auto polylines = lines(log, {"drawPolyline 513 points"});
    ASSERT_EQ(polylines.size(), 4u);
    EXPECT_NE(polylines[0].find(hex(colors[1]) + " width=1.6"), std::string::npos);
    EXPECT_NE(polylines[2].find("#FF000000 width=6"), std::string::npos);
    EXPECT_NE(polylines[3].find(hex(colors[0]) + " width=3"), std::string::npos);
    // Painting starts with a save, and even with no curves it still saves, clips and restores.
    EXPECT_EQ(log.front(), "save");
    r.recording.clearLog();
    paint(canvas, Curves{}, 0, 0xFF000000);
    EXPECT_TRUE(lines(r.recording.log(), {"drawPolyline"}).empty());
    EXPECT_FALSE(r.recording.log().empty()) << "still saves, clips and restores";
}

}  // namespace

// ------------------------------------------------------ KICK MIDI source

namespace {

TEST(MidiKickSection, LinesAndButtons) {
    using vask::midikickui::State;
    State s;
    // A default state reports an unknown source and no observed effective source.
    EXPECT_EQ(s.status(), "Source unknown | Read explicitly");
    EXPECT_EQ(s.effective(), "Effective source not observed");
    s.packet.status = 1;
    s.packet.active = true;
    s.packet.appliedEnabled = s.packet.requestedEnabled = true;
    s.packet.notesBusActive = true;
    // An active packet with applied and requested enabled and the notes bus on reads as a
    // historical source with MIDI applied to Curve only.
    EXPECT_EQ(s.status(), "Historical source read | Not note activity");
    EXPECT_EQ(s.effective(), "Read: MIDI (Curve only) | Bus on");
    // Outside curve mode the lines explain that Follow uses the audio key, and control 2 is
    // disabled.
    s.curveMode = false;
    EXPECT_EQ(s.status(), "MIDI is for KICK Curve, not Follow");
    EXPECT_EQ(s.effective(), "Follow uses audio key | MIDI: Curve only");
    EXPECT_FALSE(s.enabled(2));
    // An applied time-ready status makes MIDI unavailable; "lost" then asks for a Read, enabling
    // control 0 but not 1.
    s.packet.appliedStatus = lattis_midi_control::kTimeReady;
    EXPECT_EQ(s.status(), "MIDI unavailable: Time active");
    s.lost = true;
    EXPECT_EQ(s.status(), "Unknown | Read to reconcile; not cancelled");
    EXPECT_TRUE(s.enabled(0));
    EXPECT_FALSE(s.enabled(1));

    Recorder r;
    vask::lattiseditor::SharedGdiCanvas canvas(r.recording, r.resources, {1120, 776}, r.fonts);
    r.recording.clearLog();
    // Painted with 0 as the last argument the full section is drawn with the focus outline on the
    // Read button at 202, 410.
    vask::midikickui::panelPaint(canvas, State{}, 4, 0, creamPalette);
    Log log = r.recording.log();
    EXPECT_TRUE(drawsText(log, "MIDI notes: KICK Curve only"));
    EXPECT_TRUE(drawsText(log, "Audio key"));
    EXPECT_FALSE(lines(log, {"drawRect 202 410 230 48", hex(creamPalette.focus)}).empty()) << "the focused Read button";
    r.recording.clearLog();
    // With 1 as the last argument only the first line is drawn, so "Read" does not appear.
    vask::midikickui::panelPaint(canvas, State{}, 4, 1, creamPalette);
    EXPECT_FALSE(drawsText(r.recording.log(), "Read")) << "only the first line on other tabs";
}

}  // namespace
