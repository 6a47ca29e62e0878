// The factory preset browser (keys, hit test, drawing in fixed colours) and
// the SYNC waveform source panel (drawing in the theme's colours).
#include "lattis/render/preset_panels.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "lattis/state/factory_preset_table.h"

namespace vask::compactpresets {

using lattiseditor::SharedGdiCanvas;
using lattisrender::Rect;

namespace {

constexpr bool inside(const Rect& r, float x, float y) noexcept {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

std::size_t at(int i) noexcept { return static_cast<std::size_t>(i); }

// The position of a preset in its category's list, -1 when not in it.
int positionIn(int category, int preset) noexcept {
    for (int j = 0; j < counts[at(category)]; ++j)
        if (entries[at(category)][at(j)] == preset) return j;
    return -1;
}

int presetAt(int category, int j) noexcept { return entries[at(category)][at(j)]; }

// The lines of a description: a line ends at the last space within the
// first 42 characters; a remainder without one is drawn whole; three lines at most.
std::array<std::string, 3> wrap(std::string_view text, int& lines) {
    std::array<std::string, 3> out;
    lines = 0;
    while (!text.empty() && lines < 3) {
        if (text.size() <= 41) {
            out[at(lines++)] = std::string(text);
            break;
        }
        const std::size_t space = text.substr(0, 42).rfind(' ');
        if (space == std::string_view::npos) {
            out[at(lines++)] = std::string(text);
            break;
        }
        out[at(lines++)] = std::string(text.substr(0, space));
        text.remove_prefix(space + 1);
    }
    return out;
}

const char* descriptionOf(const State& s, int category) {
    const int hovered = s.hover >= 0 && s.hover < closeControl && positionIn(category, s.hover) >= 0 ? s.hover : -1;
    const int shown = hovered >= 0 ? hovered : s.focus;
    if (shown >= 0 && shown < closeControl) return lattisFactoryPresets[at(shown)].description;
    if (shown == closeControl) return "Close without changing the sound";
    return "Left / Right changes category. Down browses presets.";
}

}  // namespace

Rect panel(int category) noexcept {
    const int c = std::clamp(category, 0, 3);
    return {426, 70, 364, 42.0f * static_cast<float>(counts[at(c)]) + 172};
}

int categoryOf(int preset) noexcept {
    for (int c = 0; c < 4; ++c)
        if (positionIn(c, preset) >= 0) return c;
    return 0;
}

int key(State& s, int k, bool shift) noexcept {
    s.category = std::clamp(s.category, 0, 3);
    const int c = s.category;
    const int n = counts[at(c)];
    const bool onControl = s.focus >= closeControl && s.focus <= firstTab + 3;
    if (!onControl && positionIn(c, s.focus) < 0) s.focus = presetAt(c, 0);
    const int j = positionIn(c, s.focus);
    switch (k) {
        case up: s.focus = j < 0 ? presetAt(c, n - 1) : presetAt(c, (j + n - 1) % n); return -1;
        case down: s.focus = j < 0 ? presetAt(c, 0) : presetAt(c, (j + 1) % n); return -1;
        case left:
        case right:
            s.category = (c + (k == left ? 3 : 1)) % 4;
            s.focus = firstTab + s.category;
            return -1;
        case home: s.focus = presetAt(c, 0); return -1;
        case end: s.focus = presetAt(c, n - 1); return -1;
        case tab: {
            // Zones in order: tabs (0), the list (1), the close control (2).
            const int zone = s.focus >= firstTab ? 0 : s.focus == closeControl ? 2 : 1;
            const int to = (zone + (shift ? 2 : 1)) % 3;
            s.focus = to == 0 ? firstTab + c : to == 2 ? closeControl : (j >= 0 ? s.focus : presetAt(c, 0));
            return -1;
        }
        case enter:
        case space:
            if (s.focus == closeControl) return -2;
            if (s.focus >= firstTab) {
                s.category = s.focus - firstTab;
                return -1;
            }
            return s.focus;
        case escape: return -2;
        default: return -1;
    }
}

int target(const State& s, float x, float y) noexcept {
    if ((x >= 426 && x < 746 && y >= 0 && y < 70) || (x >= 746 && x < 790 && y >= 0 && y < 114)) return closeControl;
    for (int t = 0; t < 4; ++t)
        if (inside(tabs[at(t)], x, y)) return firstTab + t;
    const int c = std::clamp(s.category, 0, 3);
    if (x >= 430 && x < 786)
        for (int j = 0; j < counts[at(c)]; ++j)
            if (inside(row(j), x, y)) return presetAt(c, j);
    return -1;
}

void render(SharedGdiCanvas& c, const State& s) {
    constexpr std::uint32_t ink = 0xFFF6F4E9, soft = 0xFFB5C2C9, dark = 0xFF1C2328, raised = 0xFF293238, lit = 0xFF354D59,
                            rule = 0xFF485862, ring = 0xFF9ED7E8;
    const int category = std::clamp(s.category, 0, 3);
    const int count = counts[at(category)];
    // The header's preset control, open.
    c.fill({428, 2, 360, 66}, raised, 0);
    const std::string name = s.current >= 0 && s.current < closeControl ? lattisFactoryPresets[at(s.current)].name : "Modified";
    c.text({438, 0, 330, 70}, name, name.size() < 27 ? 20.0f : 18.0f, ink, true, 1, false);
    c.line(772, 35.5f, 776, 31.5f, soft, 1.2f);
    c.line(776, 31.5f, 780, 35.5f, soft, 1.2f);
    // The panel.
    const Rect body = panel(category);
    c.fill(body, dark, 3);
    c.stroke(body, rule, 1.5f, 3);
    c.text({438, 70, 300, 44}, "Factory presets", 20, ink, true, 0, false);
    c.line(762, 85, 774, 97, ink, 1.5f);
    c.line(774, 85, 762, 97, ink, 1.5f);
    for (int t = 0; t < 4; ++t) {
        const Rect& r = tabs[at(t)];
        const bool current = t == category;
        c.fill(r, current ? lit : s.hover == firstTab + t ? raised : dark, 0);
        c.text(r, tabNames[at(t)], 17, current ? ink : soft, true, 1, false);
    }
    for (int j = 0; j < count; ++j) {
        const int preset = presetAt(category, j);
        const Rect r = row(j);
        const bool focused = s.focus == preset, current = s.current == preset;
        if (focused || current || s.hover == preset) c.fill(r, focused ? lit : raised, 2);
        if (current) {
            c.line(442, r.y + 22, 446, r.y + 26, ink, 1.7f);
            c.line(446, r.y + 26, 453, r.y + 17, ink, 1.7f);
        }
        c.text({462, r.y, 312, 42}, lattisFactoryPresets[at(preset)].name, 19, ink, current, 0, false);
    }
    const float separator = 42.0f * static_cast<float>(count) + 158;
    c.line(436, separator, 780, separator, rule, 1);
    int lines = 0;
    const auto text = wrap(descriptionOf(s, category), lines);
    for (int i = 0; i < lines; ++i)
        c.text({438, separator + 4 + 17.0f * static_cast<float>(i), 340, 17}, text[at(i)], 14, ink, false, 0, false);
    c.text({438, separator + 61, 340, 18}, "Arrows browse  |  Enter loads  |  Esc closes", 14, soft, false, 0, false);
    if (s.focus == closeControl || s.hover == closeControl) c.stroke({749, 73, 38, 38}, ring, 1.5f, 2);
    else if (s.focus >= firstTab && s.focus < firstTab + 4) {
        const Rect& r = tabs[at(s.focus - firstTab)];
        c.stroke({r.x + 2, r.y + 2, r.width - 4, r.height - 4}, ring, 1.5f, 2);
    }
}

}  // namespace vask::compactpresets

namespace vask::wavesourcepanel {

int target(float x, float y) noexcept {
    if (x >= closeHit.x && x < closeHit.x + closeHit.width && y >= closeHit.y && y < closeHit.y + closeHit.height)
        return closeIndex;
    for (int i = 0; i < 7; ++i) {
        const lattisrender::Rect r = rows(i);
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return i;
    }
    return -1;
}

void render(lattiseditor::SharedGdiCanvas& c, const State& s, const appearance::Palette& p) {
    c.fill({0, 0, 1120, 776}, 0x50000000, 0);
    c.fill({303, 186, 520, 414}, 0x48000000, 6);
    c.fill(panel, p.surface, 6);
    c.stroke(panel, p.grid, 1, 6);
    c.text({316, 193, 448, 28}, "SYNC waveform source", 19, p.text, true, 0, false);
    c.text({316, 220, 488, 22}, "Choose signal traces for the phase display.", 13, p.muted, false, 0, false);
    c.line(786, 200, 798, 212, p.text, 1.5f);
    c.line(798, 200, 786, 212, p.text, 1.5f);
    for (int i = 0; i < 7; ++i) {
        const lattisrender::Rect r = rows(i);
        const bool selected = s.selected == i;
        c.fill(r, selected ? p.target : p.surface, 0);
        if (s.hover == i) c.stroke(r, p.focus, 1, 0);
        c.text({r.x + 12, r.y, r.width - 24, r.height}, names[static_cast<std::size_t>(i)], 16,
               selected ? p.selected_text : p.text, selected, 0, false);
    }
    c.text({316, 532, 488, 22}, "Display only; audio and host routing stay unchanged.", 12, p.muted, false, 0, false);
    c.text({316, 556, 488, 22}, "Off hides waveforms, not the editable target curve.", 12, p.muted, false, 0, false);
    if (s.focus >= 0 && s.focus < closeIndex) c.stroke(rows(s.focus), p.focus, 1.5f, 0);
    else if (s.focus == closeIndex) c.stroke(closeHit, p.focus, 1.5f, 0);
}

}  // namespace vask::wavesourcepanel
