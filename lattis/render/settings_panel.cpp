// The settings panel's layout, enabling rules, keyboard order and drawing.
#include "lattis/render/settings_panel.h"

#include <algorithm>
#include <string>

namespace vask::settingspanel {

using lattiseditor::SharedGdiCanvas;
using lattisrender::Rect;

namespace {

constexpr bool inside(const Rect& r, float x, float y) noexcept {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool bit(std::uint32_t mask, int code) noexcept { return code >= 0 && code < 32 && ((mask >> code) & 1u) != 0; }

bool inMainOrder(int code) noexcept { return std::find(order.begin(), order.end(), code) != order.end(); }

// The label of a main-page row (rows 4, 5, 6 and 8 say whether they are on).
std::string mainLabel(const State& s, int code) {
    switch (code) {
        case customEnvelope:
        case invertEnvelope:
        case extraNode:
        case abReference: return std::string(names[static_cast<std::size_t>(code)]) + (bit(s.ticked, code) ? ": On" : ": Off");
        case peakOutline: return "Peak outline";
        case smoothedOutline: return "Smoothed + outline";
        case audioEnvelope: return "Audio envelope";
        case inputKey: return "Input & key...";
        case peakMarks:
            return !bit(s.ticked, peakMarks) ? "Peak marks: Off" : s.peakMarksMeters ? "Peak marks: Meters" : "Peak marks: On";
        case timeEditor: return s.timeOpen ? "Time controls..." : "Time editor...";
        default: return code >= 0 && code <= 12 ? names[static_cast<std::size_t>(code)] : "";
    }
}

const char* themeLabel(const State& s, int code) {
    switch (code) {
        case cardCream: return "Cream";
        case cardGraphite: return "Graphite";
        case cardBeach: return "Beach";
        case advancedColors: return "Advanced colors...";
        case resetPreview: return "Reset preview";
        case cancel: return "Cancel";
        case apply: return "Apply";
        case steamIn: return (s.steam & 1u) ? "Stop Steam" : "Steam In";
        case steamOut: return (s.steam & 2u) ? "Stop Steam" : "Steam Out";
        case lavaIn: return (s.lava & 1u) ? "Stop Lava" : "Lava In";
        case lavaOut: return (s.lava & 2u) ? "Stop Lava" : "Lava Out";
        default: return "";
    }
}

void closeCross(SharedGdiCanvas& c, const appearance::Palette& p) {
    c.line(1086, 85, 1098, 97, p.text, 1.5f);
    c.line(1098, 85, 1086, 97, p.text, 1.5f);
}

void mainPage(SharedGdiCanvas& c, const State& s, const appearance::Palette& p) {
    c.line(848, 118, 848, 542, p.grid, 1);
    c.line(856, 400, 1108, 400, p.grid, 1);
    c.text({594, 113, 240, 24}, "CURVE", 16, p.muted, true, 0, false);
    c.text({862, 113, 240, 24}, "DISPLAY", 16, p.muted, true, 0, false);
    c.text({862, 403, 240, 24}, "APPEARANCE", 16, p.muted, true, 0, false);
    for (const std::int32_t code : order) {
        if (code == close) continue;
        const Rect r = row(code);
        const bool on = enabled(s, code);
        c.fill(r, p.surface, 0);
        c.text({r.x + 8, r.y, r.width - 38, r.height}, mainLabel(s, code), 18, on ? p.text : p.muted, false, 0, false);
        if (on && s.hover == code) c.stroke(r, p.focus, 1, 0);
        if (on && bit(s.ticked, code)) {
            const float right = r.x + r.width;
            c.line(right - 24, r.y + 17, right - 20, r.y + 21, p.target, 2);
            c.line(right - 20, r.y + 21, right - 12, r.y + 12, p.target, 2);
        }
    }
    if (enabled(s, s.focus)) c.stroke(s.focus == close ? closeHit : row(s.focus), p.focus, 1.5f, 0);
}

void themePage(SharedGdiCanvas& c, const State& s, const appearance::Palette& p) {
    for (const std::int32_t code : themeOrder) {
        if (code == close) continue;
        const Rect r = row(code);
        if (code >= cardCream && code <= cardBeach) {
            c.fill(r, p.background, 4);
            const Rect image{r.x + 10, r.y + 6, r.width - 20, (r.width - 20) * 776.0f / 1120.0f};
            if (!c.themeThumbnail(image, code - cardCream)) {
                c.fill(image, p.canvas, 0);
                c.text(image, "No preview", 18, p.text, false, 1, false);
            }
            c.text({r.x + 7, r.y + 103, r.width - 14, 32}, themeLabel(s, code), 25, p.text, true, 1, false);
            const bool trial = s.trialTheme == code;
            const bool current = !trial && s.currentTheme == code;
            c.text({r.x + 6, r.y + 135, r.width - 12, 28}, trial ? "Preview" : current ? "Current" : "Try theme", 19,
                   trial ? p.target : p.muted, trial || current, 1, false);
            if (trial) c.stroke(r, p.target, 2, 4);
            else c.stroke(r, p.grid, 1, 4);
        } else {
            const bool on = enabled(s, code);
            const bool lit = code == apply && on;
            c.fill(r, lit ? p.target : p.background, 3);
            c.text({r.x + 6, r.y, r.width - 12, r.height}, themeLabel(s, code), code <= apply ? 22.0f : 17.0f,
                   lit ? p.selected_text : on ? p.text : p.muted, code == apply, 1, false);
        }
        if (s.focus == code || s.hover == code) c.stroke({r.x + 3, r.y + 3, r.width - 6, r.height - 6}, p.focus, 1.5f, 2);
    }
    c.text({594, 420, 508, 28}, "Experimental meters reset when the editor closes.", 16, p.muted, false, 0, false);
    const char* status;
    bool warning = false;
    if (s.materialUnavailable) status = "Material unavailable. Previous selection kept.";
    else if (s.saveFailed) status = "Save failed. Preview is still open.", warning = true;
    else if (s.trialTheme < 0) status = s.currentTheme == -1 ? "Current appearance is custom." : "Select a card to preview in the editor.";
    else status = "Live preview. Apply to save, or Cancel.";
    c.text({594, 448, 508, 24}, status, 18, warning ? p.warning : p.muted, false, 0, false);
    if (s.focus == close) c.stroke(closeHit, p.focus, 1.5f, 0);
}

}  // namespace

Rect row(int code) noexcept {
    switch (code) {
        case division:
        case shapeTight:
        case shapeSmooth:
        case shapeLong:
        case customEnvelope:
        case invertEnvelope:
        case extraNode:
        case numericOffset: return {588, 140 + 36.0f * static_cast<float>(code), 252, 36};
        case inputKey: return {588, 428, 252, 36};
        case timeEditor: return {588, 464, 252, 36};
        case abReference: return {856, 140, 252, 36};
        case waveform: return {856, 176, 252, 36};
        case historySpan: return {856, 212, 252, 36};
        case peakOutline:
        case smoothedOutline:
        case audioEnvelope: return {856, 248 + 36.0f * static_cast<float>(code - peakOutline), 252, 36};
        case peakMarks: return {856, 356, 252, 36};
        case theme: return {856, 434, 252, 36};
        case resize: return {856, 470, 252, 36};
        case close: return closeHit;
        case cardCream:
        case cardGraphite:
        case cardBeach: return {588 + 174.0f * static_cast<float>(code - cardCream), 133, 166, 171};
        case resetPreview: return {588, 322, 252, 48};
        case advancedColors: return {856, 322, 252, 48};
        case steamIn: return {588, 376, 124, 44};
        case steamOut: return {719, 376, 124, 44};
        case lavaIn: return {850, 376, 124, 44};
        case lavaOut: return {981, 376, 124, 44};
        case cancel: return {588, 477, 252, 52};
        case apply: return {856, 477, 252, 52};
        default: return {};
    }
}

int target(float x, float y, bool onThemePage) noexcept {
    if (inside(closeHit, x, y)) return close;
    if (onThemePage) {
        for (const std::int32_t code : themeOrder)
            if (code != close && inside(row(code), x, y)) return code;
    } else {
        for (const std::int32_t code : order)
            if (code != close && inside(row(code), x, y)) return code;
    }
    return -1;
}

bool enabled(const State& s, int code) noexcept {
    if (code == close) return true;
    if (s.themePage) {
        if (code < cardCream || code >= timeEditor) return false;
        if (code == apply) return s.trialTheme >= 0;
        if (code == advancedColors) return s.trialTheme < 0;
        return true;
    }
    return inMainOrder(code) && bit(s.enabled, code);
}

int next(const State& s, int from, int direction) noexcept {
    const std::int32_t* list = s.themePage ? themeOrder.data() : order.data();
    const int count = s.themePage ? static_cast<int>(themeOrder.size()) : static_cast<int>(order.size());
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (list[i] == from) at = i;
    if (at < 0) {
        if (s.themePage) return cardCream;
        at = count - 1;
    }
    const int step = direction < 0 ? -1 : 1;
    for (int tries = 0; tries < count; ++tries) {
        at = ((at + step) % count + count) % count;
        if (list[at] == close || enabled(s, list[at])) return list[at];
    }
    return close;
}

int themeIndex(const appearance::recipe::Data& recipe) noexcept {
    for (int i = 0; i < appearance::presetCount; ++i)
        if (recipe == appearance::presetRecipe(i)) return cardCream + i;
    return -1;
}

void render(SharedGdiCanvas& c, const State& s, const appearance::Palette& p) {
    // The header's settings control, pressed.
    c.fill({1015, 1, 104, 68}, p.target, 0);
    for (const float y : {28.0f, 35.0f, 42.0f}) c.line(1055, y, 1079, y, p.selected_text, 3);
    c.fill({576, 74, 544, 477}, 0x48000000, 6);
    c.fill(panel, p.surface, 6);
    c.stroke(panel, p.grid, 1, 6);
    c.text({590, 77, 470, 30}, s.themePage ? "Theme" : "Settings", 20, p.text, true, 0, false);
    c.line(588, 110, 1108, 110, p.grid, 1);
    closeCross(c, p);
    if (s.themePage) themePage(c, s, p);
    else mainPage(c, s, p);
}

}  // namespace vask::settingspanel
