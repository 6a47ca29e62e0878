#include "lattis/render/history_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace vask::lattisrender {

Colour shade(Colour colour, int delta) noexcept {
    auto channel = [&](int shift) {
        const int v = static_cast<int>((colour >> shift) & 0xFF) + delta;
        return static_cast<Colour>(std::clamp(v, 0, 255)) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

Colour visiblePeakInk(Colour ink, Colour background) noexcept {
    if (appearance::contrast(ink, background) >= 3.0) return ink | 0xFF000000u;
    return appearance::luminance(background) > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
}

std::string number(float value, int precision) {
    if (value == 0.0f) value = 0.0f;
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, std::clamp(precision, 0, 20));
    return r.ec == std::errc{} ? std::string(buffer, r.ptr) : std::string();
}

namespace {

constexpr Colour kPresetBox = 0xFF1C2328;
constexpr Colour kPresetBoxHover = 0xFF293238;
constexpr Colour kPresetText = 0xFFF6F4E9;
constexpr Colour kPresetChevron = 0xFFC3CBD1;

// What one frame fixes at its start, and the helpers that draw with it.
struct Frame {
    Canvas& c;
    const Snapshot& s;
    float scale = 1.0f;
    bool small = false;
    float stripFont = 17, railFont = 16;
    appearance::Palette p;
    bool darkSurface = false;
    Colour groove = 0;
    float grooveWidth = 2;  // device pixels

    Frame(Canvas& canvas, const Snapshot& snapshot, float requestedScale) : c(canvas), s(snapshot) {
        const bool validScale = std::isfinite(requestedScale) && requestedScale > 0;
        scale = validScale ? requestedScale : 1.0f;
        small = validScale && scale <= 0.5f;
        stripFont = small ? 20.0f : 17.0f;
        railFont = small ? 20.0f : 16.0f;
        p = snapshot.customPalette ? snapshot.palette : appearance::creamPalette;
        darkSurface = appearance::luminance(p.surface) < 0.18;
        groove = darkSurface ? 0xFF101316 : 0xFF374149;
        grooveWidth = std::max(2.0f, std::round(scale * 3.0f));
    }

    void label(Rect r, std::string_view text, float size, Colour colour, bool bold, int align, bool mono = false) {
        c.text(r, text, size, colour, bold, align, mono);
    }

    void button(Rect r, std::string_view text, bool selected, bool enabled, float size, int id) {
        Colour fill = selected ? p.target : p.surface;
        if (id >= 0 && enabled && s.hoverTarget == id) fill = shade(fill, darkSurface ? 8 : -7);
        c.fill(r, fill, 0);
        const Colour ink = selected ? p.selected_text : enabled ? p.text : p.muted;
        if (size == 0) size = text.size() < 4 ? 16.0f : 11.0f;
        label(r, text, size, ink, false, 1);
    }

    void grooveLine(bool vertical, float position, float start, float length, bool strong) {
        const float at = std::round(position * scale - grooveWidth / 2) / scale;
        const float w = grooveWidth / scale;
        c.fill(vertical ? Rect{at, start, w, length} : Rect{start, at, length, w}, groove, 0);
        if (darkSurface) {
            const float edge = 1.0f / scale;
            c.fill(vertical ? Rect{at + w - edge, start, edge, length} : Rect{start, at + w - edge, length, edge},
                   shade(p.surface, strong ? 70 : 22), 0);
        }
    }

    void header() {
        const bool enabled = s.globalCommandsEnabled;
        c.image({34, 17.5f, 178, 35}, 0, p.text);
        c.line(229, 20.5f, 229, 49.5f, p.grid, 1);
        c.image({246, 19.5f, 121, 31}, 1, p.text);
        button({378, 0, 48, 70}, "", false, enabled, 0, 55);
        c.fill({426, 0, 365, 70}, enabled && s.hoverTarget == 50 ? kPresetBoxHover : kPresetBox, 0);
        label({438, 0, 330, 70}, s.presetLabel, s.presetLabel.size() <= 26 ? 20.0f : 18.0f,
              enabled ? kPresetText : p.muted, true, 1);
        const Colour chevron = enabled ? kPresetChevron : p.muted;
        c.line(772, 31.5f, 776, 35.5f, chevron, 1.2f);
        c.line(776, 35.5f, 780, 31.5f, chevron, 1.2f);
        button({790, 0, 48, 70}, "", false, enabled, 0, 56);
        for (const auto& [x, d] : {std::pair{402.0f, -1.0f}, std::pair{814.0f, 1.0f}}) {
            const Colour ink = enabled ? p.text : p.muted;
            c.line(x - 3 * d, 28, x + 3 * d, 35, ink, 2.2f);
            c.line(x + 3 * d, 35, x - 3 * d, 42, ink, 2.2f);
        }
        button({838, 0, 60, 70}, "A", enabled && !s.comparisonB, enabled, 20, 51);
        button({898, 0, 60, 70}, "B", enabled && s.comparisonB, enabled, 20, 52);
        button({958, 0, 56, 70}, s.comparisonB ? "B > A" : "A > B", false, enabled, 14, 53);
        button({1014, 0, 106, 70}, "", false, true, 0, 54);
        for (const float y : {28.0f, 35.0f, 42.0f}) c.line(1055, y, 1079, y, p.text, 2);
    }

    void strip() {
        static constexpr Rect rects[5] = {{0, 70, 134, 62}, {134, 70, 110, 62}, {244, 70, 111, 62},
                                          {355, 70, 129, 62}, {484, 70, 128, 62}};
        for (int i = 0; i < 5; ++i) {
            const RailItem& item = s.rail[static_cast<std::size_t>(i)];
            button(rects[i], item.label, item.active, item.enabled, stripFont, i);
        }
        const bool sync = s.mode == 0;
        auto status = [&](Rect r, const char* text) { label(r, text, 16, p.text, false, 1); };
        if (s.bandArea) {
            if (sync || s.bandsRetained)
                button({902, 70, 218, 62}, s.bandsRetained ? "Return FullBand" : "Multiband", s.multiband, true, 24, -1);
            if (!sync && !s.bandsRetained) status({612, 70, 508, 62}, "Audio key: route in your DAW");
            else status({612, 70, 290, 62}, s.bandsRetained ? "SYNC bands retained" : "Host cycle");
        } else {
            status({612, 70, 508, 62}, sync ? "Host cycle" : "Audio key: route in your DAW");
        }
    }

    void grooves() {
        for (const float x : {378.0f, 426.0f, 790.0f, 838.0f, 898.0f, 958.0f, 1014.0f}) grooveLine(true, x, 0, 70, false);
        for (const float x : {134.0f, 244.0f, 355.0f, 484.0f, 612.0f}) grooveLine(true, x, 70, 62, false);
        grooveLine(false, 70, 0, 1120, false);
        grooveLine(false, 132, 0, 1120, false);
    }

    void plotBackground() {
        const Rect r = plotRect;
        c.gradient(r, shade(p.canvas, darkSurface ? 5 : 1), shade(p.canvas, darkSurface ? -5 : -6), 0, false);
        backdrop();
        c.gradient({r.x, r.y, r.width, 0.38f * r.height}, darkSurface ? 0x06FFFFFFu : 0x08FFFFFFu, 0x00FFFFFFu, 0, false);
    }

    void backdrop() {
        if (!s.customPalette || s.recipe.opacity == 0) return;
        const Rect r = plotRect;
        if (s.recipe.backdrop == appearance::recipe::coastline) {
            const Colour a = (s.recipe.opacity * 255u / 100u) << 24;
            c.gradient(r, a | 0xB4E2E4u, a | 0x55A8B7u, 0, false);
            std::vector<platform::PointF> shore;
            for (int i = 0; i <= 16; ++i) {
                const float t = static_cast<float>(i) / 16.0f;
                shore.push_back({r.x + t * r.width, r.y + (0.72f + 0.09f * std::sin(t * 6.2831855f + 0.3f)) * r.height});
            }
            shore.push_back({r.x + r.width, r.y + r.height});
            shore.push_back({r.x, r.y + r.height});
            c.polygon(shore, a | 0xE9C68Du);
        } else if (s.recipe.backdrop == appearance::recipe::beachPainting) {
            c.backdropImage(r, static_cast<float>(std::min(s.recipe.opacity, 100u)) / 100.0f);
        }
    }

    // The editable curve as a plain line with its nodes (the plot views
    // draw the full curve and history displays).
    void curveOutline() {
        if (!s.curveVisible) return;
        std::vector<platform::PointF> points;
        if (!s.referenceCurve.empty()) {
            points.reserve(s.referenceCurve.size());
            for (const Point& q : s.referenceCurve) points.push_back({q.x, q.y});
            c.dashedPolyline(points, p.muted, 1.5f);
        }
        points.clear();
        points.reserve(s.curvePoints.size());
        for (const Point& q : s.curvePoints) points.push_back({q.x, q.y});
        c.polyline(points, p.target, 2.5f);
        for (const CurveNode& n : s.curveNodes) {
            c.ellipse({n.x - 6, n.y - 6, 12, 12}, n.selected ? p.focus : p.surface, 0, true);
            c.ellipse({n.x - 6, n.y - 6, 12, 12}, n.selected ? p.focus : p.target, 2, false);
        }
    }

    // The rail as plain cells: knob dials with label and value, the rail
    // controls' labels, the In and Out cells (the rail renderer draws the
    // knobs' arcs, the controls and the meters).
    void railOutline() {
        grooveLine(false, 622, 0, 1120, true);
        for (const Knob& k : s.knobs) {
            label({k.cx - 50, 630, 100, 20}, k.label, railFont - 3, p.muted, false, 1);
            c.ellipse({k.cx - k.radius, k.cy - k.radius, 2 * k.radius, 2 * k.radius}, p.grid, 4, false);
            const float angle = (135.0f + 270.0f * std::clamp(k.value, 0.0f, 1.0f)) * 3.14159265f / 180.0f;
            c.line(k.cx, k.cy, k.cx + k.radius * std::cos(angle), k.cy + k.radius * std::sin(angle), p.target, 3);
            label(k.valueBox, k.valueText, railFont - 3, p.text, false, 1);
        }
        for (const int i : {6, 7, 8, 9, 10, 14}) {
            static constexpr Rect rects[15] = {{}, {}, {}, {}, {}, {}, {436, 622, 96, 154}, {532, 622, 96, 154},
                                               {628, 622, 96, 154}, {724, 622, 72, 154}, {796, 622, 72, 154}, {}, {}, {},
                                               {998, 622, 122, 154}};
            const RailItem& item = s.rail[static_cast<std::size_t>(i)];
            label(rects[i], item.label, railFont - 2, item.enabled ? p.text : p.muted, false, 1);
        }
        label({868, 730, 65, 30}, "In", railFont - 3, p.muted, false, 1);
        label({933, 730, 65, 30}, "Out", railFont - 3, p.muted, false, 1);
    }

    void overlays() {
        const Rect r = plotRect;
        if (s.bandsRetained)
            label({r.x + 80, r.y + 0.42f * r.height, r.width - 160, 60}, "SYNC band view unavailable for requested mode", 24,
                  p.text, true, 1);
        if (s.focusVisible) c.stroke(s.focusRect, p.focus, 2, 0);
        if (!s.notice.empty()) {
            c.fill({r.x + 64, r.y + r.height - 46, r.width - 128, 20}, p.surface, 3);
            label({74, 570, 972, 20}, s.notice, small ? 18.0f : 13.0f, p.text, false, 0);
        }
        c.line(1102, 773, 1117, 758, p.muted, 1.2f);
        c.line(1107, 773, 1117, 763, p.muted, 1.2f);
        c.line(1112, 773, 1117, 768, p.muted, 1.2f);
    }
};

}  // namespace

void renderHistoryFrame(Canvas& canvas, const Snapshot& snapshot, float scale) {
    Frame f(canvas, snapshot, scale);
    canvas.graphics().clear(f.p.surface);
    canvas.fill({0, 0, 1120, 776}, f.p.surface, 0);
    f.header();
    f.strip();
    canvas.fill(plotPanel, f.p.canvas, 0);
    f.grooves();
    f.plotBackground();
    f.curveOutline();
    f.railOutline();
    f.overlays();
}

}  // namespace vask::lattisrender
