// The choice panels: history, segment, detector, division, envelope, grid
// and window size. One row style for all of them: a selected row is filled
// with `target` and labelled bold in `selected_text`, an enabled row is
// `surface` with `text`, a disabled row `surface` with `muted`; the hover
// ring (width 1) only on enabled rows, the keyboard focus ring (width 1.5)
// on the focused row or the close box.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/panels.h"

namespace vask::lattispanels {

Placement placeBeside(const Rect& a) noexcept {
    constexpr float w = 520, h = 340, minX = 40, maxX = 1080, minY = 132, maxY = 614, gap = 8;
    const float big = std::numeric_limits<float>::max();
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.width) || !std::isfinite(a.height) || a.width < 0 ||
        a.height < 0 || a.x > big - a.width || a.y > big - a.height)
        return {};
    const float right = a.x + a.width, bottom = a.y + a.height;
    const float cx = a.x + a.width / 2, cy = a.y + a.height / 2;
    float left = std::min(maxX - w, std::max(a.x, minX));
    const float pointerX = std::clamp(cx, left, left + w);
    float top = std::max(minY, bottom + gap);
    if (top <= maxY - h) return {left, top, w, h, 1, pointerX, top};
    top = std::min(a.y - gap, maxY) - h;
    if (top >= minY) return {left, top, w, h, 2, pointerX, top + h};
    top = std::min(maxY - h, std::max(a.y, minY));
    const float pointerY = std::clamp(cy, top, top + h);
    left = std::max(minX, right + gap);
    if (left <= maxX - w) return {left, top, w, h, 3, left, pointerY};
    left = std::min(a.x - gap, maxX) - w;
    if (left >= minX) return {left, top, w, h, 4, left + w, pointerY};
    return {};
}

namespace {

using appearance::Palette;
using Colour = std::uint32_t;

void closeGlyph(Canvas& c, const Rect& box, Colour ink) {
    c.line(box.x + 6, box.y + 6, box.x + 18, box.y + 18, ink, 1.5f);
    c.line(box.x + 18, box.y + 6, box.x + 6, box.y + 18, ink, 1.5f);
}

// A row's fill and its text colour and weight.
struct RowStyle {
    Colour fill, ink;
    bool bold;
};
RowStyle rowStyle(const Palette& p, bool selected, bool enabled) noexcept {
    if (selected) return {p.target, p.selected_text, true};
    return {p.surface, enabled ? p.text : p.muted, false};
}

// Shadow, body and outline of a panel with radius 6.
void body(Canvas& c, const Rect& panel, const Palette& p) {
    c.fill({panel.x + 3, panel.y + 4, panel.width, panel.height}, 0x48000000, 6);
    c.fill(panel, p.surface, 6);
    c.stroke(panel, p.grid, 1, 6);
}

// The rail control a panel opened from, shown selected.
void railTab(Canvas& c, const Rect& fill, const Rect& label, const char* text, const Palette& p) {
    c.fill(fill, p.target, 0);
    c.text(label, text, 20, p.selected_text, true, 1, false);
}

void hoverRing(Canvas& c, const Rect& r, const Palette& p) { c.stroke(r, p.focus, 1, 0); }
void focusRing(Canvas& c, const Rect& r, const Palette& p) { c.stroke(r, p.focus, 1.5f, 0); }

Rect offset(const Rect& panel, float dx, float dy, float w, float h) noexcept { return {panel.x + dx, panel.y + dy, w, h}; }

}  // namespace

}  // namespace vask::lattispanels

// ------------------------------------------------------------------ history

namespace vask::historypanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept { return {440, 448 + 42.0f * static_cast<float>(k), 280, 42}; }

int target(float x, float y) noexcept {
    if (contains({680, 404, 44, 44}, x, y) || contains({436, 622, 96, 154}, x, y)) return closeIndex;
    for (int k = 0; k < 4; ++k)
        if (contains(row(k), x, y)) return k;
    return -1;
}

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    if (s.freezeRow) {
        c.fill({438, 624, 92, 150}, p.target, 0);
        c.text({436, 655.5f, 96, 24}, "History", 18, p.selected_text, false, 1, false);
        const char* value = s.frozen ? "Frozen" : s.span == 500 ? "0.5 s" : s.span == 1000 ? "1 s" : "2 s";
        c.text({437, 715.5f, 94, 27}, value, 20, p.selected_text, true, 1, false);
    }
    c.fill(panel, p.surface, 3);
    c.stroke(panel, p.grid, 1, 3);
    c.text({448, 404, 226, 44}, s.savedSpan ? "Saved history span" : s.freezeRow ? "History display" : "KICK Follow history",
           18, p.text, true, 0, false);
    c.line(696, 419, 708, 431, p.text, 1.5f);
    c.line(708, 419, 696, 431, p.text, 1.5f);
    static const char* const spans[3] = {"0.5 seconds", "1 second", "2 seconds"};
    static const int values[3] = {500, 1000, 2000};
    const int rows = s.freezeRow ? 4 : 3;
    for (int k = 0; k < rows; ++k) {
        const Rect r = row(k);
        bool selected, enabled = true;
        const char* text;
        if (k < 3) {
            selected = !s.frozen && s.span == values[k];
            text = spans[k];
        } else {
            selected = s.frozen;
            enabled = s.frozen || s.canFreeze;
            text = s.frozen ? "Resume live display" : s.canFreeze ? "Freeze displayed history" : "No history to freeze";
        }
        const RowStyle style = rowStyle(p, selected, enabled);
        c.fill(r, style.fill, 2);
        c.text({r.x + 12, r.y, r.width - 38, r.height}, text, 18, style.ink, style.bold, 0, false);
        if (selected) {
            c.line(r.x + r.width - 20, r.y + 22, r.x + r.width - 16, r.y + 26, style.ink, 1.7f);
            c.line(r.x + r.width - 16, r.y + 26, r.x + r.width - 9, r.y + 17, style.ink, 1.7f);
        }
        if (enabled && (s.focus == k || s.hover == k)) c.stroke({r.x + 1, r.y + 1, r.width - 2, r.height - 2}, p.focus, 1.5f, 2);
    }
    if (!s.freezeRow)
        c.text({450, 574, 260, 42}, s.savedSpan ? "Saved for LIVE / KICK Follow" : "Display only. Audio is unchanged.", 15,
               p.muted, false, 0, false);
    if (s.focus == closeIndex || s.hover == closeIndex) c.stroke({683, 407, 38, 38}, p.focus, 1.5f, 2);
}

}  // namespace vask::historypanel

// ------------------------------------------------------------------ segment

namespace vask::segmentpanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept { return offset(panel, 16, 70 + 58.0f * static_cast<float>(k), 488, 56); }

int target(float x, float y) noexcept {
    if (contains(closeHit, x, y)) return closeIndex;
    for (int k = 0; k < 3; ++k)
        if (contains(row(k), x, y)) return k;
    return -1;
}

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    railTab(c, {629, 623, 94, 152}, {628, 622, 96, 154}, "Segment", p);
    body(c, panel, p);
    c.line(676, 614, 676, 622, p.target, 2);
    c.text(offset(panel, 16, 11, 448, 28), "Outgoing segment", 23, p.text, true, 0, false);
    c.text(offset(panel, 16, 40, 488, 24), s.hasOutgoing ? "Shape to the next point" : "Last point has no outgoing segment",
           20, p.muted, false, 0, false);
    closeGlyph(c, close, p.text);
    static const char* const names[3] = {"Step", "Linear", "Smooth"};
    static const char* const lines[3] = {"Hold until the next point", "Straight transition", "Smoothstep transition"};
    for (int k = 0; k < 3; ++k) {
        const Rect r = row(k);
        const RowStyle style = rowStyle(p, s.hasOutgoing && s.kind == k, s.hasOutgoing);
        c.fill(r, style.fill, 0);
        c.text({r.x + 12, r.y + 3, r.width - 24, 25}, names[k], 24, style.ink, style.bold, 0, false);
        c.text({r.x + 12, r.y + 29, r.width - 24, 22}, lines[k], 18, style.ink, false, 0, false);
        if (s.hasOutgoing && s.hover == k) hoverRing(c, r, p);
    }
    c.text(offset(panel, 16, 252, 488, 26), "Shape only. Times and levels stay unchanged.", 18, p.muted, false, 0, false);
    if (s.focus == closeIndex) focusRing(c, closeHit, p);
    else if (s.hasOutgoing && s.focus >= 0 && s.focus < 3) focusRing(c, row(s.focus), p);
}

}  // namespace vask::segmentpanel

// ----------------------------------------------------------------- detector

namespace vask::detectorpanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept { return {355, 132 + 48.0f * static_cast<float>(k), 129, 48}; }

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    c.fill({356, 71, 127, 60}, p.target, 0);
    const int current = s.detector >= 0 && s.detector <= 2 ? s.detector : 0;
    c.text({363, 70, 113, 62}, names[static_cast<std::size_t>(current)], 20, p.selected_text, true, 1, false);
    c.fill({357, 135, 129, 144}, 0x42000000, 3);
    c.fill(panel, p.surface, 3);
    for (int k = 0; k < 3; ++k) {
        const Rect r = row(k);
        const bool selected = s.detector == k;
        const RowStyle style = rowStyle(p, selected, true);
        c.fill({r.x + 2, r.y + 2, r.width - 4, r.height - 4}, style.fill, 2);
        c.text({r.x + 8, r.y, r.width - 16, r.height}, names[static_cast<std::size_t>(k)], 22, style.ink, style.bold, 1, false);
        if (selected) {
            c.line(r.x + r.width - 23, r.y + 25, r.x + r.width - 19, r.y + 29, p.selected_text, 2);
            c.line(r.x + r.width - 19, r.y + 29, r.x + r.width - 11, r.y + 20, p.selected_text, 2);
        }
        if (s.focus == k || s.hover == k) c.stroke({r.x + 3, r.y + 3, r.width - 6, r.height - 6}, p.focus, 1.5f, 2);
    }
    if (s.focus == closeIndex) c.stroke({358, 73, 123, 56}, p.focus, 1.5f, 2);
    c.stroke(panel, p.grid, 1.5f, 3);
}

}  // namespace vask::detectorpanel

// ----------------------------------------------------------------- division

namespace vask::divisionpanel {

using namespace lattispanels;

const Placement& placement() noexcept {
    static const Placement placed = placeBeside(anchor);
    return placed;
}
lattisrender::Rect panel() noexcept {
    const Placement& p = placement();
    return {p.x, p.y, p.width, p.height};
}
lattisrender::Rect close() noexcept { return offset(panel(), 480, 12, 24, 24); }
lattisrender::Rect closeHit() noexcept { return offset(panel(), 472, 4, 40, 40); }
lattisrender::Rect row(int k) noexcept { return offset(panel(), 16, 64 + 46.0f * static_cast<float>(k), 488, 44); }
lattisrender::Rect parentClip() noexcept { return {576, 0, 544, anchor.y + anchor.height}; }

int target(float x, float y) noexcept {
    if (contains(closeHit(), x, y)) return closeIndex;
    for (int k = 0; k < 4; ++k)
        if (contains(row(k), x, y)) return k;
    return -1;
}

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    const Rect box = panel();
    const Placement& place = placement();
    c.fill(anchor, p.target, 0);
    c.text({anchor.x + 8, anchor.y, anchor.width - 16, anchor.height}, "Timing division", 22, p.selected_text, true, 0, false);
    body(c, box, p);
    c.line(anchor.x + anchor.width / 2, anchor.y + anchor.height, place.pointerX, place.pointerY, p.target, 2);
    c.text(offset(box, 16, 10, 448, 28), "Envelope timing division", 23, p.text, true, 0, false);
    c.text(offset(box, 16, 38, 488, 22), s.available ? "SYNC cycle or next KICK Curve" : "Settings changed. Close and reopen.",
           18, p.muted, false, 0, false);
    closeGlyph(c, close(), p.text);
    for (int k = 0; k < 4; ++k) {
        const Rect r = row(k);
        const RowStyle style = rowStyle(p, s.available && s.division == k, s.available);
        c.fill(r, style.fill, 0);
        c.text({r.x + 12, r.y, r.width - 24, r.height}, names[static_cast<std::size_t>(k)], 24, style.ink, style.bold, 0, false);
        if (s.available && s.hover == k) hoverRing(c, r, p);
    }
    c.line(box.x + 16, box.y + 252, box.x + box.width - 16, box.y + 252, p.grid, 1);
    static const char* const notes[3] = {"Bar uses host meter (4/4 fallback).", "KICK Curve uses 120 BPM without host tempo.",
                                         "SYNC needs valid playing transport."};
    for (int k = 0; k < 3; ++k)
        c.text(offset(box, 16, 260 + 23.0f * static_cast<float>(k), 488, 22), notes[k], 18, p.muted, false, 0, false);
    if (s.focus == closeIndex) focusRing(c, closeHit(), p);
    else if (s.available && s.focus >= 0 && s.focus < 4) focusRing(c, row(s.focus), p);
}

}  // namespace vask::divisionpanel

// ----------------------------------------------------------------- envelope

namespace vask::envelopepanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept {
    static constexpr float tops[4] = {56, 102, 154, 200};
    return offset(panel, 16, tops[std::clamp(k, 0, 3)], 392, 44);
}

int target(float x, float y) noexcept {
    if (contains(closeHit, x, y)) return closeIndex;
    for (int k = 0; k < 4; ++k)
        if (contains(row(k), x, y)) return k;
    return -1;
}

State fromValues(const std::array<float, 59>& values, int selectedPoint) {
    namespace model = vask::lattislab::model;
    using vask::lattislab::Parameters;
    State s;
    auto on = [&](int index) { return values[static_cast<std::size_t>(index)] >= 0.5f; };
    if (on(model::kLiveDucking)) return s;
    if (on(model::kMode)) {
        s.editable = on(model::kKickBehavior);
        if (!s.editable) return s;
    } else {
        s.editable = true;
    }
    s.multiPoint = on(model::kPatternEnabled);
    s.focus = s.multiPoint ? 1 : 0;
    if (!s.multiPoint) return s;
    vask::lattislab::PlainValues plain{};
    for (int i = 0; i < model::kCount; ++i) plain[static_cast<std::size_t>(i)] = Parameters::plain(i, values[static_cast<std::size_t>(i)]);
    const MultipointEnvelope::Pattern pattern = vask::lattislab::ProcessorEngine::syncTiming(plain).pattern;
    const int n = pattern.count;
    if (n <= 11) {
        const int g = selectedPoint < 0 ? 1 : std::min(selectedPoint + 1, n - 1);
        const double before = pattern.points[static_cast<std::size_t>(g - 1)].time;
        const double after = pattern.points[static_cast<std::size_t>(g)].time;
        const double middle = (before + after) / 2.0;
        s.canInsert = middle > before + 0.0011 && middle < after - 0.0011;
    }
    s.canRemove = selectedPoint > 0 && selectedPoint < n - 1 && n > 2;
    return s;
}

bool enabled(const State& s, int row) noexcept {
    if (row == closeIndex) return true;
    if (!s.editable) return false;
    switch (row) {
        case 0:
        case 1: return true;
        case 2: return s.canInsert;
        case 3: return s.canRemove;
        default: return false;
    }
}

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    railTab(c, {437, 623, 94, 152}, {436, 622, 96, 154}, "Points", p);
    body(c, panel, p);
    c.line(484, 614, 484, 622, p.target, 2);
    c.text(offset(panel, 16, 11, 348, 28), "Envelope", 23, p.text, true, 0, false);
    closeGlyph(c, close, p.text);
    c.line(panel.x + 16, panel.y + 150, panel.x + panel.width - 16, panel.y + 150, p.grid, 1);
    static const char* const names[4] = {"Single envelope", "Multi-point envelope", "Insert point", "Remove selected point"};
    for (int k = 0; k < 4; ++k) {
        const Rect r = row(k);
        const bool on = enabled(s, k);
        const bool selected = on && (k == 1 ? s.multiPoint : k == 0 && !s.multiPoint);
        const RowStyle style = rowStyle(p, selected, on);
        c.fill(r, style.fill, 0);
        c.text({r.x + 12, r.y, r.width - 24, r.height}, names[k], 24, style.ink, style.bold, 0, false);
        if (on && s.hover == k) hoverRing(c, r, p);
    }
    c.text(offset(panel, 16, 248, 392, 26), "Switching type keeps stored points.", 18, p.muted, false, 0, false);
    if (s.focus == closeIndex) focusRing(c, closeHit, p);
    else if (s.focus >= 0 && s.focus < 4 && enabled(s, s.focus)) focusRing(c, row(s.focus), p);
}

}  // namespace vask::envelopepanel

// --------------------------------------------------------------------- grid

namespace vask::gridpanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept { return {360, 398 + 38.0f * static_cast<float>(k), 392, 36}; }

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    c.fill({0, 0, 1120, 776}, 0x50000000, 0);
    c.fill({347, 356, 424, 244}, 0x48000000, 6);
    c.fill(panel, p.surface, 6);
    c.stroke(panel, p.grid, 1, 6);
    c.text({360, 363, 348, 28}, s.multiPoint ? "Multi-point grid" : "Envelope grid", 19, p.text, true, 0, false);
    c.line(734, 370, 746, 382, p.text, 1.5f);
    c.line(746, 370, 734, 382, p.text, 1.5f);
    static const char* const single[4] = {"Free", "1/4", "1/8", "1/16"};
    static const char* const multi[4] = {"Free", "1/8", "1/16", "1/32"};
    const auto& values = s.multiPoint ? multiPointGrids : envelopeGrids;
    for (int k = 0; k < 4; ++k) {
        const Rect r = row(k);
        const RowStyle style = rowStyle(p, values[static_cast<std::size_t>(k)] == s.grid, true);
        c.fill(r, style.fill, 0);
        c.text({r.x + 12, r.y, r.width - 24, r.height}, s.multiPoint ? multi[k] : single[k], 16, style.ink, style.bold, 0, false);
        if (s.hover == k) hoverRing(c, r, p);
    }
    c.text({360, 558, 392, 22}, "Snaps future edits; existing curve is unchanged.", 12, p.muted, false, 0, false);
    if (s.focus == closeIndex) focusRing(c, closeHit, p);
    else if (s.focus >= 0 && s.focus < 4) focusRing(c, row(s.focus), p);
}

}  // namespace vask::gridpanel

// -------------------------------------------------------------- window size

namespace vask::resizepanel {

using namespace lattispanels;

lattisrender::Rect row(int k) noexcept { return {360, 310 + 40.0f * static_cast<float>(k), 400, 38}; }

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    c.fill({0, 0, 1120, 776}, 0x50000000, 0);
    c.fill({347, 258, 432, 374}, 0x48000000, 6);
    c.fill(panel, p.surface, 6);
    c.stroke(panel, p.grid, 1, 6);
    c.text({360, 265, 352, 28}, "Window size", 19, p.text, true, 0, false);
    c.line(742, 272, 754, 284, p.text, 1.5f);
    c.line(754, 272, 742, 284, p.text, 1.5f);
    for (int k = 0; k < 6; ++k) {
        const Rect r = row(k);
        const std::int32_t width = widths[static_cast<std::size_t>(k)];
        const RowStyle style = rowStyle(p, width == s.width, true);
        c.fill(r, style.fill, 0);
        const std::string label = std::to_string(percents[static_cast<std::size_t>(k)]) + "%  /  " + std::to_string(width) +
                                  " px wide";
        c.text({r.x + 12, r.y, r.width - 24, r.height}, label, 16, style.ink, style.bold, 0, false);
        if (s.hover == k) hoverRing(c, r, p);
    }
    c.text({360, 564, 400, 22}, "Requests window size from your host.", 13, p.muted, false, 0, false);
    c.text({360, 588, 400, 22}, "50% reopens at75% after a project reload.", 12, p.muted, false, 0, false);
    if (s.focus == closeIndex) focusRing(c, closeHit, p);
    else if (s.focus >= 0 && s.focus < 6) focusRing(c, row(s.focus), p);
}

}  // namespace vask::resizepanel
