// The Time workspace's record without a controller: slice-map edits and
// their refusals, the output axis, which actions are enabled, the Tab
// order, the hit test and handles, the slice drag's bounds, the panel's
// texts, and what the workspace draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/render/time_prepare.h"
#include "platform/recording_canvas.h"

namespace {

using namespace vask::timeprepare;
namespace act = vask::timeprepare::action;
using vask::timeslicegesture::Axis;
using vask::timeslicegesture::Drag;

// A workspace open on a running processor that answered a read at 48 kHz:
// a one-beat draft at `tempo` BPM, editable, no map yet.
State readState(double tempo = 120) {
    State s;
    s.open = true;
    s.hasDraft = true;
    s.seenSampleRate = 48000;
    s.record.controllerSession = 1;
    s.record.processorSession = 2;
    s.record.challengeToken = 3;
    s.record.sequence = 4;
    s.record.status = 1;
    s.record.processingEpoch = 7;
    s.record.installState = 1;
    s.record.arrangement = 1;
    s.draft.musical = 1;
    s.draft.beats = 1;
    s.draft.sampleRate = 48000;
    s.draft.tempo = tempo;
    return s;
}

// The default three-slice map over a 24000-sample bank (120 BPM, one beat).
State mapped() {
    State s = readState();
    s.toggleMap();
    return s;
}

TEST(TimeSliceMap, DefaultMapAxisAndSelection) {
    State s = mapped();
    ASSERT_TRUE(s.hasMap());
    EXPECT_TRUE(s.draftEdited);
    EXPECT_EQ(s.draft.map.count, 3u);
    EXPECT_EQ(s.draft.map.slices[1].start, 5999u);
    EXPECT_EQ(s.draft.onTrigger, 1) << "a first map waits for a trigger";
    EXPECT_EQ(s.total(), 18000u);
    EXPECT_EQ(s.outputSpan(), 24000u);
    EXPECT_FLOAT_EQ(s.outputX(6000), 280);
    EXPECT_TRUE(s.selectAt(300));  // 300 / 1120 x 24000 = 6428.6 < 12000
    EXPECT_EQ(s.selected, 1);
    EXPECT_FALSE(s.selectAt(1119)) << "past the last slice";
    // A trim to a total of 30000 spans two banks; minSpan keeps the axis.
    s.selected = 0;
    ASSERT_TRUE(s.resizeSelected(12000));
    EXPECT_EQ(s.outputSpan(), 48000u);
    s.minSpan = 48000;
    ASSERT_TRUE(s.resizeSelected(-12000));
    EXPECT_EQ(s.total(), 18000u);
    EXPECT_EQ(s.outputSpan(), 48000u);
}

TEST(TimeSliceMap, EditsAndTheirBounds) {
    struct Case {
        const char* name;
        State start;
        std::function<void(State&)> edit;
        std::function<bool(const State&)> expect;
        bool changes;
    };
    State at175 = readState(175), at180 = readState(180), slot63 = readState(), slot0 = readState();
    slot63.draft.offset = 63;
    State eight = mapped();
    for (int k = 3; k < 8; ++k) eight.draft.map.slices[static_cast<std::size_t>(k)] = {100, 17999, 64, 1};
    eight.draft.map.count = 8;
    State shortStart = mapped();  // slice 1 holds at 5999: reverse needs start >= 5999
    shortStart.selected = 1;
    shortStart.draft.map.slices[1].start = 100;
    const std::vector<Case> cases = {
        {"tempo +10 at 175 stops at 180", at175, [](State& s) { s.stepTempo(10); },
         [](const State& s) { return s.draft.tempo == 180; }, true},
        {"tempo +10 at 180 changes nothing", at180, [](State& s) { s.stepTempo(10); },
         [](const State& s) { return s.draft.tempo == 180; }, false},
        {"slot + at 63", slot63, [](State& s) { s.change(act::startPlus); },
         [](const State& s) { return s.draft.offset == 63; }, false},
        {"slot - at 0", slot0, [](State& s) { s.change(act::startMinus); },
         [](const State& s) { return s.draft.offset == 0; }, false},
        {"capture half a beat", readState(), [](State& s) { s.change(act::duplicate); },
         [](const State& s) { return s.draft.beats == 0.5; }, true},
        {"direction forward to hold", mapped(), [](State& s) { s.change(act::direction); },
         [](const State& s) { return s.draft.map.slices[0].direction == 0; }, true},
        {"direction hold to reverse", [] { State s = mapped(); s.selected = 1; return s; }(),
         [](State& s) { s.change(act::direction); }, [](const State& s) { return s.draft.map.slices[1].direction == -1; },
         true},
        {"hold skips reverse when the start is too small", shortStart, [](State& s) { s.change(act::direction); },
         [](const State& s) { return s.draft.map.slices[1].direction == 1; }, true},
        {"duplicate inserts after the selection", mapped(), [](State& s) { s.change(act::duplicate); },
         [](const State& s) {
             return s.draft.map.count == 4 && s.draft.map.slices[1] == s.draft.map.slices[0] && s.selected == 0;
         },
         true},
        {"no ninth slice", eight, [](State& s) { s.change(act::duplicate); },
         [](const State& s) { return s.draft.map.count == 8; }, false},
        {"start - at 0", mapped(), [](State& s) { s.moveStart(-1); },
         [](const State& s) { return s.draft.map.slices[0].start == 0; }, false},
        {"start + 64 (64 longer than the room of a forward slice)",
         [] { State s = mapped(); s.draft.map.slices[0].start = 17990; return s; }(), [](State& s) { s.moveStart(64); },
         [](const State& s) { return s.draft.map.slices[0].start == 17990; }, false},
        {"delete the middle slice", [] { State s = mapped(); s.selected = 2; return s; }(),
         [](State& s) { s.deleteSelected(); },
         [](const State& s) { return s.draft.map.count == 2 && s.selected == 1; }, true},
        {"map off", mapped(), [](State& s) { s.toggleMap(); },
         [](const State& s) { return !s.draft.mapped && s.selected == 0; }, true},
        {"not editable while working", [] { State s = mapped(); s.working = true; return s; }(),
         [](State& s) { s.change(act::output); }, [](const State& s) { return !s.draft.passThrough; }, false},
    };
    for (const Case& c : cases) {
        State s = c.start;
        s.draftEdited = false;
        const Plan before = s.draft;
        c.edit(s);
        EXPECT_TRUE(c.expect(s)) << c.name;
        EXPECT_EQ(s.draftEdited, c.changes) << c.name;
        EXPECT_EQ(!(s.draft == before), c.changes) << c.name;
    }
}

TEST(TimeSliceMap, EnabledActionsAndThePrimaryButton) {
    struct Case {
        double rate, tempo;
        bool plain;
    };
    // The plain prepare is offered only for a 48 kHz draft at 90 or 150 BPM.
    for (const Case c : {Case{48000, 90, true}, Case{48000, 150, true}, Case{48000, 120, false},
                         Case{44100, 150, false}}) {
        State s = readState(c.tempo);
        s.seenSampleRate = s.draft.sampleRate = c.rate;
        s.draft.enabled = 1;
        EXPECT_EQ(s.enabled(act::prepare), c.plain) << c.rate << " Hz " << c.tempo << " BPM";
    }
    State s = readState(150);
    EXPECT_EQ(s.emptyAction(), act::mapToggle);
    EXPECT_TRUE(s.enabled(act::tempo));
    s.toggleMap();
    EXPECT_FALSE(s.enabled(act::tempo)) << "the tempo steps only without a map";
    EXPECT_EQ(s.primaryCode(), act::timeOnOff) << "Enable Time";
    s.change(act::timeOnOff);
    EXPECT_EQ(s.primaryCode(), act::prepare);
    s.optionsOpen = true;
    EXPECT_STREQ(panelTexts(s).prepareLabel, "Get ready");
    // After the prepare the processor runs it (status 5): "Check setup" re-reads.
    s.record.status = 5;
    s.record.plan = s.draft;
    s.record.revision = s.record.planRevision = 2;
    s.draftEdited = false;
    EXPECT_EQ(s.primaryCode(), act::reread);
    EXPECT_FALSE(s.canPreview());
    // The re-read (status 1, the bank live) allows a preview.
    s.record.status = 1;
    EXPECT_TRUE(s.canPreview());
    EXPECT_EQ(s.primaryCode(), act::prepare);
    EXPECT_STREQ(panelTexts(s).status, "Play briefly to capture.");
    s.previewPhase = 2;
    EXPECT_FALSE(s.enabled(act::reread));
    EXPECT_STREQ(panelTexts(s).status, "Preview request queued");
    // Without a connection the empty workspace offers "Retry setup".
    State lost;
    lost.open = true;
    lost.setupNeeded = true;
    EXPECT_EQ(lost.emptyAction(), act::reread);
}

TEST(TimeSliceMap, TabOrder) {
    State s = mapped();
    s.optionsOpen = true;
    s.focus = act::back;
    EXPECT_EQ(s.nextFocus(false), -2);
    s.focus = 99;  // not in the list: the first enabled entry
    EXPECT_EQ(s.nextFocus(false), act::options);
    s.focus = act::options;
    // Preview is disabled (no live bank); the primary is "Enable Time" (2).
    EXPECT_EQ(s.nextFocus(false), act::timeOnOff);
    EXPECT_EQ(s.nextFocus(true), -2);
    // Panel hidden: the map is the one entry; a focus of -1 is found at the
    // list's first empty entry, so only Shift+Tab reaches the map from it.
    s.optionsOpen = false;
    s.focus = -1;
    EXPECT_EQ(s.nextFocus(false), -2);
    EXPECT_EQ(s.nextFocus(true), act::map);
    s.focus = act::map;
    EXPECT_EQ(s.nextFocus(false), -2);
}

TEST(TimeSliceMap, HitTestsHandlesAndMenuRows) {
    State s = mapped();
    EXPECT_EQ(hitAction(s, 10, 500), act::map);
    EXPECT_EQ(hitAction(s, 10, 100), act::none);
    s.optionsOpen = true;
    struct Case {
        float x, y;
        int code;
    } cases[] = {{1040, 90, act::options}, {600, 150, act::preview}, {900, 150, act::timeOnOff},
                 {600, 200, act::landing}, {600, 260, act::mapToggle}, {900, 260, act::arrangement},
                 {600, 310, act::reread}, {900, 200, act::none},      {1100, 480, act::tempo},
                 {715, 430, act::none},   {730, 430, act::startPlus}, {600, 540, act::back}, {300, 300, act::none}};
    for (const Case& c : cases) EXPECT_EQ(hitAction(s, c.x, c.y), c.code) << c.x << ", " << c.y;
    s.optionsOpen = false;
    // Slice 0 runs forward from 0: the start handle sits at the bottom left.
    SliceHandles h = sliceHandles(s);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.start, (Rect{0, 578, 44, 44}));
    EXPECT_EQ(sliceHandleAt(s, 10, 600), 0);
    // A short hold slice: both handles on one spot, the end one 50 above
    // (50 below would pass y 622).
    s.draft.map.slices[0] = {10, 0, 10, 0};
    s.draft.map.slices[1].fade = 64;
    h = sliceHandles(s);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.end.y, h.start.y - 50);
    // The slice menu: "Delete slice" needs a second slice.
    SliceMenu menu;
    menu.state = readState();
    menu.state.toggleMap();
    EXPECT_TRUE(menu.enabled(4));
    menu.state.deleteSelected();
    menu.state.deleteSelected();
    EXPECT_FALSE(menu.enabled(4));
    // The one slice left runs backwards from 5999: it may shorten, not lengthen.
    EXPECT_TRUE(menu.enabled(0));
    EXPECT_FALSE(menu.enabled(1));
    menu.area = {40, 366, 360, 252};
    EXPECT_EQ(menu.rowAt(100, 366 + 32 + 44 * 4 + 1), 4);
    EXPECT_EQ(menu.rowAt(100, 370), -1);
}

TEST(TimeSliceDrag, BoundsOfTheStartAndTheLength) {
    State s = mapped();
    Drag d;
    d.origin = d.current = s.draft;
    d.bankLength = 24000;
    d.total = 18000;
    d.span = 24000;
    d.pressPoint = {100, 600};
    d.active = true;
    // The start of forward slice 0 (length 6000) dragged far up stops at 18000.
    EXPECT_EQ(d.move({100, 0}), 2);
    EXPECT_EQ(d.current.map.slices[0].start, 18000u);
    EXPECT_TRUE(d.changed);
    EXPECT_EQ(d.move({100, 600 - 49}), 1);  // 49 / 490 x 24000 = 2400
    EXPECT_EQ(d.current.map.slices[0].start, 2400u);
    // The length of reverse slice 2 (start 5999) cannot pass 6000.
    d.index = 2;
    d.axis = Axis::length;
    EXPECT_EQ(d.move({600, 600}), 2);
    EXPECT_EQ(d.current.map.slices[2].length, 6000u);
    EXPECT_FALSE(d.changed);
    EXPECT_EQ(d.move({100 - 28, 600}), 1);  // 28 / 1120 x 24000 = 600 shorter
    EXPECT_EQ(d.current.map.slices[2].length, 5400u);
    EXPECT_EQ(d.move({std::nan(""), 600}), 0);
    d.active = false;
    EXPECT_EQ(d.move({100, 600}), 0);
}

// ----------------------------------------------------------------- drawing

struct Drawn {
    vask::platform::RecordingCanvas recording{{1120, 776}};
    vask::lattiseditor::CanvasResources resources;
    std::uint64_t fonts = 0;
    std::vector<std::string> render(const State& s, bool limit = false) {
        recording.clearLog();
        vask::lattiseditor::SharedGdiCanvas canvas(recording, resources, {1120, 776}, fonts);
        vask::timeprepare::render(canvas, s, vask::appearance::creamPalette, limit);
        return recording.log();
    }
    std::vector<std::string> menu(const SliceMenu& m) {
        recording.clearLog();
        vask::lattiseditor::SharedGdiCanvas canvas(recording, resources, {1120, 776}, fonts);
        renderSliceMenu(canvas, m, vask::appearance::creamPalette);
        return recording.log();
    }
};

bool draws(const std::vector<std::string>& log, const std::string& text) {
    for (const auto& line : log)
        if (line.find("drawText \"" + text + "\"") != std::string::npos) return true;
    return false;
}

TEST(TimeWorkspaceDrawing, TextsOfTheGraphThePanelAndTheMenu) {
    Drawn d;
    State closed;
    EXPECT_TRUE(d.render(closed).empty());
    struct Case {
        const char* name;
        State s;
        std::vector<std::string> texts;
    };
    State connecting;
    connecting.open = connecting.connecting = true;
    State lost;
    lost.open = lost.setupNeeded = true;
    State noRate = lost;
    noRate.record.status = 1;
    State panel = mapped();
    panel.optionsOpen = true;
    const std::vector<Case> cases = {
        {"connecting", connecting, {"TIME", "Connecting\u2026", "Output time"}},
        {"not connected", lost, {"Time setup is not connected.", "Retry setup"}},
        {"no sample rate", noRate, {"Play audio before retrying.", "Retry setup"}},
        {"no map", readState(), {"Start with a slice map.", "Create map"}},
        {"a map", mapped(), {"Slice 1 of 3", "Move source \u2191\u2193   \u00b7   Trim Shift+\u2190\u2192"}},
        {"the panel", panel,
         {"Time controls", "Draft", "Close", "Enable Time", "Land on: Beat", "Use fixed", "DAW Trigger: Off",
          "Refresh setup", "Duplicate slice", "Forward", "Start \u2212", "Start +", "Output: Wet", "Expected 120 BPM",
          "Back to Volume", "Preview"}},
    };
    for (const Case& c : cases)
        for (const std::string& text : c.texts) EXPECT_TRUE(draws(d.render(c.s), text)) << c.name << ": " << text;
    EXPECT_TRUE(draws(d.render(mapped(), true), "Slice limit"));
    EXPECT_FALSE(draws(d.render(panel), "Time: Off")) << "the primary button is Enable Time";
    SliceMenu m;
    m.open = true;
    m.area = {40, 366, 360, 252};
    m.state = mapped();
    const auto menu = d.menu(m);
    for (const char* label : SliceMenu::labels) EXPECT_TRUE(draws(menu, label)) << label;
    EXPECT_TRUE(draws(menu, "Slice 1 length"));
}

// The graph's labels lie over the slice lines, each on a plate of the
// graph's colour, and under the handles: the default map's first slice reads
// the bank from its start, so its line and its start handle sit in the
// bottom-left corner where "Output time" is, and the label stays readable
// right of the handle.
TEST(TimeWorkspaceDrawing, LabelsLieOverTheSliceLinesAndUnderTheHandles) {
    Drawn d;
    const State s = mapped();
    ASSERT_EQ(s.selected, 0);
    ASSERT_EQ(s.draft.map.slices[0].start, 0u);
    const SliceHandles h = sliceHandles(s);
    ASSERT_TRUE(h.valid);
    const auto log = d.render(s);
    const auto first = [&](const std::string& needle) {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].find(needle) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    const auto last = [&](const std::string& prefix, const std::string& needle) {
        long at = -1;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0 && log[i].find(needle) != std::string::npos) at = static_cast<long>(i);
        return at;
    };
    char muted[16];
    std::snprintf(muted, sizeof muted, "#%08X", static_cast<unsigned>(vask::appearance::creamPalette.muted));
    const long selectedLine = last("drawLine", " width=5");
    const long otherLines = last("drawLine", std::string(muted) + " width=2");
    const long label = first("drawText \"Output time\"");
    const long startHandle = first("fillRoundRect " + std::to_string(static_cast<int>(h.start.x)) + " " +
                                   std::to_string(static_cast<int>(h.start.y)) + " 44 44 r=5");
    ASSERT_GE(selectedLine, 0);
    ASSERT_GE(otherLines, 0);
    ASSERT_GE(label, 1);
    ASSERT_GE(startHandle, 0);
    EXPECT_GT(label, selectedLine);
    EXPECT_GT(label, otherLines);
    EXPECT_LT(label, startHandle);
    EXPECT_EQ(log[static_cast<std::size_t>(label) - 1].rfind("fillRoundRect", 0), 0u) << "the label's plate";
    EXPECT_GT(outputTimeLabel.x - 6, h.start.x + h.start.width) << "the plate is clear of the start handle";
}

}  // namespace
