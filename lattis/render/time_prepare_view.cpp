// Drawing the Time workspace: the slice-map graph (output time across,
// position in the captured beat upwards), its handles, the empty
// workspace's prompt, the "Time controls" panel and the slice menu.
#include <algorithm>
#include <string>

#include "lattis/processor/time/slice_map.h"
#include "lattis/render/time_prepare.h"

namespace vask::timeprepare {

namespace {

using Canvas = lattiseditor::SharedGdiCanvas;
using lattiseditor::Colour;
using appearance::Palette;

// Draws one action button whose look comes from s.enabled(code): the target fill and selected text
// only when the button is both enabled and highlighted, otherwise the surface with normal or muted
// text. The focus ring, inset by 2 units, shows only when focus is visible, the focus equals this
// code and the button is enabled, so a disabled button never looks focused.
void button(Canvas& c, const State& s, const Palette& p, int code, Rect r, const char* label, bool highlighted) {
    const bool on = s.enabled(code);
    if (on && highlighted) {
        c.fill(r, p.target, 4);
        c.stroke(r, p.grid, 1, 4);
        c.text(r, label, 24, p.selected_text, false, 1, false);
    } else {
        c.fill(r, p.surface, 4);
        c.stroke(r, p.grid, 1, 4);
        c.text(r, label, 24, on ? p.text : p.muted, false, 1, false);
    }
    if (s.focusVisible && s.focus == code && on) c.stroke({r.x + 2, r.y + 2, r.width - 4, r.height - 4}, p.focus, 2, 4);
}

// Draws a slice handle: a thin connector from the anchor point on the slice line to the handle's
// centre, a plate, then an arrow glyph. The start handle gets a vertical double arrow and the end
// handle a horizontal one, matching the drag axes of moving the source start and trimming the
// length.
void handle(Canvas& c, const Palette& p, Rect r, float ax, float ay, bool start) {
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    c.line(ax, ay, cx, cy, p.target, 1.5f);
    c.fill(r, p.canvas, 5);
    c.stroke(r, p.target, 2, 5);
    if (start) {
        c.line(cx, cy - 9, cx, cy + 9, p.text, 2.5f);
        c.line(cx - 4, cy - 4, cx, cy - 9, p.text, 2);
        c.line(cx, cy - 9, cx + 4, cy - 4, p.text, 2);
        c.line(cx - 4, cy + 4, cx, cy + 9, p.text, 2);
        c.line(cx, cy + 9, cx + 4, cy + 4, p.text, 2);
    } else {
        c.line(cx - 9, cy, cx + 9, cy, p.text, 2.5f);
        c.line(cx - 4, cy - 4, cx - 9, cy, p.text, 2);
        c.line(cx - 9, cy, cx - 4, cy + 4, p.text, 2);
        c.line(cx + 4, cy - 4, cx + 9, cy, p.text, 2);
        c.line(cx + 9, cy, cx + 4, cy + 4, p.text, 2);
    }
}

// A label of the graph on a plate of the graph's own colour as wide as its
// text, so that a slice line passing under it leaves it readable.
void graphLabel(Canvas& c, const Palette& p, Rect box, const std::string& text, float size, Colour colour, bool bold,
                int align) {
    // The plate is as wide as the text, capped at the box width, plus 6 units of padding on each
    // side; for example, 100 units of text in a 120 box gives a 112 wide plate.
    const float w = std::min(c.textWidth(text, size, bold, false), box.width) + 12;
    // Align 2 ends the plate 6 units past the box's right edge, align 1 centres it, and anything
    // else starts it 6 units left of the box. For example, the settings label box (x 800, width
    // 304) with w 200 gives x = 800 + 304 + 6 − 200 = 910.
    const float x = align == 2 ? box.x + box.width + 6 - w : align == 1 ? box.x + (box.width - w) / 2 : box.x - 6;
    // The plate is 10 units taller than the font size and is centred vertically in the box.
    const float h = size + 10;
    c.fill({x, box.y + (box.height - h) / 2, w, h}, p.surface, 4);
    c.text(box, text, size, colour, bold, align, false);
}

// Draws the graph clipped to the middle rect, so lines, labels and handles cannot spill into the
// rest of the window; save and restore bracket the clip.
void graph(Canvas& c, const State& s, const Palette& p, bool limitHit) {
    c.save();
    c.graphics().clipRect({middle.x, middle.y, middle.width, middle.height});
    c.fill(middle, p.surface, 0);
    for (int k = 1; k <= 7; ++k) c.line(140.0f * k, 132, 140.0f * k, 622, p.grid, 1);
    for (int k = 1; k <= 3; ++k) c.line(0, 132 + 122.5f * k, 1120, 132 + 122.5f * k, p.grid, 1);
    if (s.focusVisible && s.focus == action::map) c.stroke({1, 133, 1118, 488}, p.focus, 1.5f, 0);
    const bool map = s.hasMap();
    if (map) {
        const std::uint64_t bank = bankLength(s.draft);
        // Running output position: each slice starts on the output axis where the previous one
        // ended. For example, lengths 100 then 50 put the second slice between outputX(100) and
        // outputX(150).
        std::uint64_t sum = 0;
        for (std::uint64_t k = 0; k < s.draft.map.count; ++k) {
            const auto& slice = s.draft.map.slices[static_cast<std::size_t>(k)];
            const float x0 = s.outputX(static_cast<double>(sum)), x1 = s.outputX(static_cast<double>(sum + slice.length));
            const float y0 = sourceY(static_cast<double>(slice.start), bank);
            const float y1 = sourceY(static_cast<double>(original_time_map::endFrame(slice)), bank);
            if (static_cast<int>(k) == s.selected) {
                // The column outline is drawn only when the slice is wider than 4 units, so that
                // the 1 unit inset on each side still leaves a positive width.
                if (x1 - x0 > 4) c.stroke({x0 + 1, 133, x1 - x0 - 2, 488}, p.target, 2, 0);
                c.line(x0, y0, x1, y1, p.target, 5);
            } else {
                c.line(x0, y0, x1, y1, p.muted, 2);
            }
            sum += slice.length;
        }
    } else if (!s.optionsOpen) {
        // emptyAction picks the empty prompt: mapToggle offers a map, reread offers a retry, and
        // any other code shows only text without a button.
        const int empty = s.emptyAction();
        if (empty == action::mapToggle) {
            c.text(emptyPrompt, "Start with a slice map.", 24, p.muted, false, 1, false);
            button(c, s, p, action::mapToggle, emptyActionButton, "Create map", false);
        } else if (empty == action::reread) {
            c.text(emptyPrompt,
                   s.record.status == 1 && !s.hasDraft ? "Play audio before retrying." : "Time setup is not connected.",
                   24, p.muted, false, 1, false);
            button(c, s, p, action::reread, emptyActionButton, "Retry setup", false);
        } else {
            c.text(emptyPrompt, s.connecting || s.working ? "Connecting\u2026" : "Time setup is unavailable.", 24,
                   p.muted, false, 1, false);
        }
    }
    // The labels over the slice lines, the handles over everything. "Output
    // time" starts right of the handle column at the left edge, where the
    // first slice's start handle sits when it reads the bank from its start.
    graphLabel(c, p, {16, 136, 120, 42}, "TIME", 24, p.text, true, 0);
    graphLabel(c, p, {800, 136, 304, 42}, "Settings: Time controls", 20, p.muted, false, 2);
    // The slice counter is shown only when a map exists; the selected index is 0-based, so one is
    // added to it.
    if (map)
        graphLabel(c, p, {140, 136, 234, 42},
                   "Slice " + std::to_string(s.selected + 1) + " of " + std::to_string(s.draft.map.count), 22, p.muted,
                   false, 0);
    graphLabel(c, p, outputTimeLabel, "Output time", 22, p.muted, false, 0);
    // The handles are drawn after every label so that they stay on top.
    const SliceHandles h = sliceHandles(s);
    if (h.valid) {
        // When limitHit is set, the gesture hint is replaced by the slice-limit notice.
        graphLabel(c, p, {530, 576, 558, 42},
                   limitHit ? "Slice limit" : "Move source \u2191\u2193   \u00b7   Trim Shift+\u2190\u2192", 22,
                   p.muted, false, 2);
        handle(c, p, h.start, h.startX, h.startY, true);
        handle(c, p, h.end, h.endX, h.endY, false);
    }
    c.restore();
}

// Draws the "Time controls" panel, clipped to optionsArea, over the graph.
void controls(Canvas& c, const State& s, const Palette& p) {
    c.save();
    c.graphics().clipRect({optionsArea.x, optionsArea.y, optionsArea.width, optionsArea.height});
    c.fill(optionsArea, p.surface, 4);
    c.stroke(optionsArea, p.grid, 2, 4);
    c.text({590, 81, 164, 46}, "Time controls", 22, p.text, true, 0, false);
    const PanelTexts texts = panelTexts(s);
    const bool map = s.hasMap();
    if (map)
        button(c, s, p, action::preview, previewButton,
               s.draftEdited && s.canPreview() ? "Preview edit" : "Preview", false);
    c.text({758, 81, 270, 46}, texts.status, 20, p.muted, false, 0, false);
    button(c, s, p, action::options, optionsToggle, "Close", false);
    // The primary slot shows "Enable Time" or "Check setup" when primaryCode returns those codes.
    // The separate Time On/Off and reread buttons are then skipped, so no code appears twice.
    const int primary = s.primaryCode();
    const bool enableTime = primary == action::timeOnOff;
    const bool checkSetup = primary == action::reread;
    button(c, s, p, primary, prepare, enableTime ? "Enable Time" : checkSetup ? "Check setup" : texts.prepareLabel,
           false);
    button(c, s, p, action::landing, landing,
           !s.hasDraft ? "Landing" : s.draft.landing == 1 ? "Land on: Bar" : "Land on: Beat", false);
    if (!enableTime)
        button(c, s, p, action::timeOnOff, timeOnOffButton, s.draft.enabled ? "Time: On" : "Time: Off",
               s.hasDraft && s.draft.enabled);
    button(c, s, p, action::mapToggle, mapToggle, map ? "Use fixed" : "Create map", false);
    if (map)
        button(c, s, p, action::arrangement, arrangementToggle, s.dawTrigger ? "DAW Trigger: On" : "DAW Trigger: Off",
               s.dawTrigger);
    if (!checkSetup)
        button(c, s, p, action::reread, rereadButton, s.setupNeeded ? "Retry setup" : "Refresh setup", false);
    button(c, s, p, action::duplicate, duplicateButton,
           map ? "Duplicate slice" : s.draft.beats == 0.5 ? "Capture: Half beat" : "Capture: 1 beat", false);
    const char* direction = "Repeat";
    if (map) {
        // The selected index is clamped into the map before it is used as an index. A direction of
        // 1 is Forward, 0 is Hold and any other value is Reverse.
        const int i = std::clamp(s.selected, 0, static_cast<int>(s.draft.map.count) - 1);
        const std::int32_t d = s.draft.map.slices[static_cast<std::size_t>(i)].direction;
        direction = d == 1 ? "Forward" : d == 0 ? "Hold" : "Reverse";
    } else if (s.draft.reverse) {
        direction = "Reverse";
    }
    button(c, s, p, action::direction, directionButton, direction, false);
    button(c, s, p, action::startMinus, startMinusButton, "Start \u2212", false);
    button(c, s, p, action::startPlus, startPlusButton, "Start +", false);
    button(c, s, p, action::output, outputButton, s.draft.passThrough ? "Output: Dry" : "Output: Wet", false);
    // Both tempo buttons share one action code, so they are enabled and focused together.
    button(c, s, p, action::tempo, tempoMinus, "\u2212", false);
    button(c, s, p, action::tempo, tempoPlus, "+", false);
    c.text(tempoLabel,
           s.hasDraft ? "Expected " + std::to_string(static_cast<int>(s.draft.tempo)) + " BPM" : std::string("Expected tempo"),
           22, p.muted, false, 1, false);
    if (s.focusVisible && s.focus == action::tempo) c.stroke(tempoControl, p.focus, 2, 4);
    button(c, s, p, action::back, back, "Back to Volume", false);
    c.restore();
}

}  // namespace

// Draws nothing while the workspace is closed. The graph is drawn first, so the options panel
// covers it when open.
void render(Canvas& c, const State& s, const Palette& p, bool limitHit) {
    if (!s.open) return;
    graph(c, s, p, limitHit);
    if (s.optionsOpen) controls(c, s, p);
}

void renderSliceMenu(Canvas& c, const SliceMenu& m, const Palette& p) {
    const Rect& a = m.area;
    // A shadow, offset by 3 and 4 units, is painted before the menu surface so that it shows only
    // along the lower and right edges.
    c.fill({a.x + 3, a.y + 4, a.width, a.height}, 0x66000000, 4);
    c.fill(a, p.surface, 4);
    c.stroke(a, p.grid, 1, 4);
    c.text({a.x + 10, a.y, a.width - 20, SliceMenu::titleHeight},
           "Slice " + std::to_string(m.state.selected + 1) + " length", 22, p.text, true, 0, false);
    for (int i = 0; i < 5; ++i) {
        // Rows start below the 32 unit title and are 44 units apart; for example, row 2 starts at
        // a.y + 32 + 88 = a.y + 120.
        const float y = a.y + SliceMenu::titleHeight + SliceMenu::rowHeight * static_cast<float>(i);
        const bool on = m.enabled(i);
        // Only an enabled row that is the key row or the hover row gets the 42 unit outline inside
        // its 44 unit row.
        if (on && (i == m.keyRow || i == m.hoverRow)) c.stroke({a.x + 2, y + 1, a.width - 4, 42}, p.focus, 1.5f, 2);
        c.text({a.x + 12, y, a.width - 24, SliceMenu::rowHeight}, SliceMenu::labels[static_cast<std::size_t>(i)], 24,
               on ? p.text : p.muted, false, 0, false);
    }
}

}  // namespace vask::timeprepare
