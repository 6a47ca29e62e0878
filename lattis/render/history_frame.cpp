// The history frame: what the frame fixes at its start, the shared text,
// button and groove helpers, the header, the mode strip, the plot panel's
// background and backdrop, and the overlays drawn last (band-view notice,
// focus ring, hint line, resize grip). The plot views are in
// plot_views.cpp, the control rail in control_rail_view.cpp.
#include "lattis/render/history_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "lattis/render/frame.h"

namespace vask::lattisrender {

// Adds `delta` to each of red, green and blue, clamps each to 0..255 and forces full alpha, so a
// shade is always opaque: 0xFF1C2328 shaded by +8 gives 0xFF242B30.
Colour shade(Colour colour, int delta) noexcept {
    auto channel = [&](int shift) {
        const int v = static_cast<int>((colour >> shift) & 0xFF) + delta;
        return static_cast<Colour>(std::clamp(v, 0, 255)) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

// Keeps the ink, made opaque, where its contrast with the background is at least 3.0; otherwise
// falls back to black over a background of luminance above 0.179 and to white over a darker one.
Colour visiblePeakInk(Colour ink, Colour background) noexcept {
    if (appearance::contrast(ink, background) >= 3.0) return ink | 0xFF000000u;
    return appearance::luminance(background) > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
}

std::string number(float value, int precision) {
    // Turns a negative zero into positive zero so it never prints as "-0.0".
    if (value == 0.0f) value = 0.0f;
    char buffer[64];
    // Precision is clamped to 0..20 decimals; if to_chars reports an error, the result is the
    // empty string.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, std::clamp(precision, 0, 20));
    return r.ec == std::errc{} ? std::string(buffer, r.ptr) : std::string();
}

namespace {

// The preset box's colours are fixed and do not follow the palette, custom or not.
constexpr Colour kPresetBox = 0xFF1C2328;
constexpr Colour kPresetBoxHover = 0xFF293238;
constexpr Colour kPresetText = 0xFFF6F4E9;
constexpr Colour kPresetChevron = 0xFFC3CBD1;

// Characters of a text (UTF-8 code points).
std::size_t characters(std::string_view text) noexcept {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts as one.
    std::size_t n = 0;
    for (const char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

// Numbers and short markers read on the plot without a plate behind them.
bool plateless(std::string_view text) noexcept {
    // Beyond the three markers, a text is plateless only if it has a digit and every other
    // character is one of + - . % space or s: "-12.5 s" qualifies, "12 ms" and the empty text do
    // not.
    if (text == "Waves off" || text == "Now" || text == "Held") return true;
    bool digit = false;
    for (const char ch : text) {
        if (ch >= '0' && ch <= '9') digit = true;
        else if (std::string_view("+-.% s").find(ch) == std::string_view::npos) return false;
    }
    return digit;
}

}  // namespace

// ----------------------------------------------------------------- frame

Frame::Frame(Canvas& canvas, const Snapshot& snapshot, float requestedScale) : c(canvas), s(snapshot) {
    // A scale that is not finite or not above 0 falls back to 1 and never counts as small; small
    // frames get larger strip and rail fonts.
    const bool validScale = std::isfinite(requestedScale) && requestedScale > 0;
    scale = validScale ? requestedScale : 1.0f;
    small = validScale && scale <= 0.5f;
    stripFont = small ? 20.0f : 17.0f;
    railFont = small ? 20.0f : 16.0f;
    p = snapshot.customPalette ? snapshot.palette : appearance::creamPalette;
    darkSurface = appearance::luminance(p.surface) < 0.18;
    groove = darkSurface ? 0xFF101316 : 0xFF374149;
    // The groove width is in device pixels, at least 2: scale 1 gives 3, scale 1.5 gives
    // round(4.5) = 5.
    grooveWidth = std::max(2.0f, std::round(scale * 3.0f));
}

// Until drawLabels ends collecting, drawLabel queues labels, so they are painted over the plot's
// waves.
void Frame::startLabels() noexcept {
    labelCount_ = 0;
    collecting_ = true;
}

void Frame::drawLabel(Rect r, std::string_view text, float size, Colour colour, bool bold, int align, bool mono) {
    // Drawn at once when not collecting or when the buffer is full; the empty-text check below
    // applies only to queued labels.
    if (!collecting_ || labelCount_ >= labelCapacity) {
        c.text(r, text, size, colour, bold, align, mono);
        return;
    }
    if (text.empty()) return;
    // Only the first matching case moves a label: boxes at x 4 and width 48 go to x 14, boxes at x
    // 1120 become 40 wide and right-aligned at 1066, and the y cases are tried from 602 down, all
    // keeping the labels inside fixed design bounds.
    if (r.x == 4 && r.width == 48) {
        r.x = 14;
        r.y = std::clamp(r.y, 172.0f, 568.0f);
    } else if (r.x == 1120) {
        r.x = 1066;
        r.width = 40;
        align = 2;
        r.y = std::clamp(r.y, 172.0f, 568.0f);
    } else if (r.y == 602) {
        r.y = 592;
        r.x = std::clamp(r.x, 18.0f, std::max(18.0f, 1114.0f - r.width - 12.0f));
    } else if (r.y >= 590) {
        r.y = 566;
        r.x = std::max(r.x, 70.0f);
        r.width = std::min(r.width, 980.0f);
    } else if (r.y >= 138 && r.y < 172 && r.y != 145) {
        r.y += 30;
        r.x = std::max(r.x, 70.0f);
        r.width = std::min(r.width, 980.0f);
    }
    if (small && size < 16) size = 16;
    // The text is copied, so the caller's string need not live until drawLabels.
    labels_[static_cast<std::size_t>(labelCount_++)] = PlotLabel{r, std::string(text), size, colour, bold, align, mono};
}

void Frame::drawLabels() {
    collecting_ = false;
    for (int i = 0; i < labelCount_; ++i) {
        PlotLabel& l = labels_[static_cast<std::size_t>(i)];
        // The plate's width is estimated from the character count, then capped at the box and
        // aligned like the text: "Now" at size 16 gives 3 × 16 × 0.61 + 10 = 39.28.
        const float estimate = static_cast<float>(characters(l.text)) * l.size * 0.61f + 10.0f;
        const float plate = std::min(estimate, l.rect.width);
        float x = l.rect.x;
        if (l.align == 2) x += l.rect.width - plate;
        else if (l.align == 1) x += (l.rect.width - plate) / 2;
        const bool plated = !plateless(l.text);
        const Colour plateColour = withAlpha(p.canvas, 0xE8);
        // The plate and the text touch nothing outside the label's box and
        // the plate (the text is clipped to its box): the canvas may keep
        // their pixels where the plot under them did not change.
        std::uint64_t key = 0xCBF29CE484222325ull;
        // FNV-1a over the text, the geometry, the colours and the flags, so any change to what the
        // label draws gives another key.
        const auto mix = [&key](const void* bytes, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                key ^= static_cast<const unsigned char*>(bytes)[k];
                key *= 0x100000001B3ull;
            }
        };
        mix(l.text.data(), l.text.size());
        const float numbers[] = {l.rect.x, l.rect.y, l.rect.width, l.rect.height, l.size, x, plate};
        mix(numbers, sizeof numbers);
        const std::uint32_t words[] = {l.colour, plateColour, l.bold ? 1u : 0u, static_cast<std::uint32_t>(l.align),
                                       l.mono ? 1u : 0u, plated ? 1u : 0u};
        mix(words, sizeof words);
        // The kept area is the union of the label's box and its plate.
        const float left = std::min(x, l.rect.x), right = std::max(x + plate, l.rect.x + l.rect.width);
        c.keptDrawing(
            key, {left, l.rect.y, right - left, l.rect.height},
            [&] {
                if (plated) c.fill({x, l.rect.y, plate, l.rect.height}, plateColour, 2);
            },
            [&] { c.text(l.rect, l.text, l.size, l.colour, l.bold, l.align, l.mono); });
    }
    labelCount_ = 0;
}

void Frame::drawButton(Rect r, std::string_view text, bool selected, bool enabled, float size, int id) {
    Colour fill = selected ? p.target : p.surface;
    // Hover shades a button only with an id of 0 or more, when enabled and targeted: lighter by 8
    // on dark surfaces, darker by 7 otherwise.
    if (id >= 0 && enabled && s.hoverTarget == id) fill = shade(fill, darkSurface ? 8 : -7);
    c.fill(r, fill, 0);
    const Colour ink = selected ? p.selected_text : enabled ? p.text : p.muted;
    // Size 0 picks 16 for texts under 4 characters and 11 for longer ones.
    if (size == 0) size = characters(text) < 4 ? 16.0f : 11.0f;
    drawLabel(r, text, size, ink, false, 1);
}

void Frame::drawGroove(bool vertical, float position, float start, float length, bool strong) {
    // Snaps the groove's start to a whole device pixel: at scale 1 with width 3, position 134
    // gives round(132.5) = 133, so the groove covers 133..136.
    const float at = std::round(position * scale - grooveWidth / 2) / scale;
    const float w = grooveWidth / scale;
    c.fill(vertical ? Rect{at, start, w, length} : Rect{start, at, length, w}, groove, 0);
    // On dark surfaces a one-device-pixel highlight lines the groove's far edge, brighter for
    // strong grooves.
    if (darkSurface) {
        const float edge = 1.0f / scale;
        c.fill(vertical ? Rect{at + w - edge, start, edge, length} : Rect{start, at + w - edge, length, edge},
               shade(p.surface, strong ? 70 : 22), 0);
    }
}

// ------------------------------------------------------------- the frame

namespace {

void drawHeader(Frame& f) {
    const Snapshot& s = f.s;
    const appearance::Palette& p = f.p;
    Canvas& c = f.c;
    const bool enabled = s.globalCommandsEnabled;
    c.image({34, 17.5f, 178, 35}, 0, p.text);
    c.line(229, 20.5f, 229, 49.5f, p.grid, 1);
    c.image({246, 19.5f, 121, 31}, 1, p.text);
    // Header buttons use hover ids 50 to 56; the empty buttons carry only hand-drawn marks.
    f.drawButton({378, 0, 48, 70}, "", false, enabled, 0, 55);
    c.fill({426, 0, 365, 70}, enabled && s.hoverTarget == 50 ? kPresetBoxHover : kPresetBox, 0);
    f.drawLabel({438, 0, 330, 70}, s.presetLabel, characters(s.presetLabel) <= 26 ? 20.0f : 18.0f,
                enabled ? kPresetText : p.muted, true, 1);
    const Colour chevron = enabled ? kPresetChevron : p.muted;
    c.line(772, 31.5f, 776, 35.5f, chevron, 1.2f);
    c.line(776, 35.5f, 780, 31.5f, chevron, 1.2f);
    f.drawButton({790, 0, 48, 70}, "", false, enabled, 0, 56);
    // One loop draws both chevrons: d = -1 points the mark at x 402 left, d = +1 the one at 814
    // right.
    for (const auto& [x, d] : {std::pair{402.0f, -1.0f}, std::pair{814.0f, 1.0f}}) {
        const Colour ink = enabled ? p.text : p.muted;
        c.line(x - 3 * d, 28, x + 3 * d, 35, ink, 2.2f);
        c.line(x + 3 * d, 35, x - 3 * d, 42, ink, 2.2f);
    }
    // With global commands off, neither A nor B shows as selected.
    f.drawButton({838, 0, 60, 70}, "A", enabled && !s.comparisonB, enabled, 20, 51);
    f.drawButton({898, 0, 60, 70}, "B", enabled && s.comparisonB, enabled, 20, 52);
    f.drawButton({958, 0, 56, 70}, s.comparisonB ? "B > A" : "A > B", false, enabled, 14, 53);
    f.drawButton({1014, 0, 106, 70}, "", false, true, 0, 54);
    for (const float y : {28.0f, 35.0f, 42.0f}) c.line(1055, y, 1079, y, p.text, 2);
}

void drawStrip(Frame& f) {
    const Snapshot& s = f.s;
    static constexpr Rect rects[5] = {{0, 70, 134, 62}, {134, 70, 110, 62}, {244, 70, 111, 62}, {355, 70, 129, 62},
                                      {484, 70, 128, 62}};
    // The five rail items double as hover ids 0 to 4.
    for (int i = 0; i < 5; ++i) {
        const RailItem& item = s.rail[static_cast<std::size_t>(i)];
        f.drawButton(rects[i], item.label, item.active, item.enabled, f.stripFont, i);
    }
    const bool sync = s.mode == 0;
    auto status = [&](Rect r, const char* text) { f.drawLabel(r, text, 16, f.p.text, false, 1); };
    if (s.bandArea) {
        // The band button shows in SYNC mode or while bands are retained; the status text then
        // narrows to 290 units beside it, else it spans 508.
        if (sync || s.bandsRetained)
            f.drawButton({902, 70, 218, 62}, s.bandsRetained ? "Return FullBand" : "Multiband", s.multiband, true, 24, -1);
        if (!sync && !s.bandsRetained) status({612, 70, 508, 62}, "Audio key: route in your DAW");
        else status({612, 70, 290, 62}, s.bandsRetained ? "SYNC bands retained" : "Host cycle");
    } else {
        status({612, 70, 508, 62}, sync ? "Host cycle" : "Audio key: route in your DAW");
    }
}

void drawGrooves(Frame& f) {
    // Vertical grooves split the header and strip cells; the two horizontal ones lie at the
    // header's and the strip's lower edges.
    for (const float x : {378.0f, 426.0f, 790.0f, 838.0f, 898.0f, 958.0f, 1014.0f}) f.drawGroove(true, x, 0, 70, false);
    for (const float x : {134.0f, 244.0f, 355.0f, 484.0f, 612.0f}) f.drawGroove(true, x, 70, 62, false);
    f.drawGroove(false, 70, 0, 1120, false);
    f.drawGroove(false, 132, 0, 1120, false);
}

void drawOverlays(Frame& f) {
    const Snapshot& s = f.s;
    const Rect r = plotRect;
    // Runs after drawLabels, so these labels are drawn at once and not queued.
    if (s.bandsRetained)
        f.drawLabel({r.x + 80, r.y + 0.42f * r.height, r.width - 160, 60}, "SYNC band view unavailable for requested mode",
                    24, f.p.text, true, 1);
    if (s.focusVisible) f.c.stroke(s.focusRect, f.p.focus, 2, 0);
    if (!s.notice.empty()) {
        f.c.fill({r.x + 64, r.y + r.height - 46, r.width - 128, 20}, f.p.surface, 3);
        f.drawLabel({74, 570, 972, 20}, s.notice, f.small ? 18.0f : 13.0f, f.p.text, false, 0);
    }
    // The three diagonal strokes form the resize grip in the bottom-right corner.
    f.c.line(1102, 773, 1117, 758, f.p.muted, 1.2f);
    f.c.line(1107, 773, 1117, 763, f.p.muted, 1.2f);
    f.c.line(1112, 773, 1117, 768, f.p.muted, 1.2f);
}

}  // namespace

void renderHistoryFrame(Canvas& canvas, const Snapshot& snapshot, float scale, const WaterGeometries& water,
                        PlotBase base) {
    Frame f(canvas, snapshot, scale);
    f.water = water;
    f.base = base;
    // The meter-readings pass draws those readings alone and nothing else of the frame.
    if (base == PlotBase::meterReadings) {
        f.meterReadingsAlone = true;
        drawMeterReadings(f);
        return;
    }
    if (base == PlotBase::withoutMeterReadings) {
        f.base = PlotBase::draw;
        f.meterReadings = false;
    }
    // Everything before the plot's waves is the base (kept: its pixels are
    // there already).
    if (f.base == PlotBase::draw || f.base == PlotBase::only) {
        // The base is painted only for draw and only; the wave layers paint over a base already in
        // the back buffer.
        canvas.graphics().clear(f.p.surface);
        canvas.fill({0, 0, 1120, 776}, f.p.surface, 0);
        drawHeader(f);
        drawStrip(f);
        canvas.fill(plotPanel, f.p.canvas, 0);
        drawGrooves(f);
    }
    // Peak marks never apply to history style 2.
    f.peakMarks = snapshot.historyPeakMarks && snapshot.historyStyle != 2;
    f.peakInk = f.peakMarks ? visiblePeakInk(f.p.warning, f.p.canvas) : 0;
    f.startLabels();
    drawPlot(f);
    // Partial passes stop after the plot, leaving queued labels, handles, rail and overlays to the
    // full pass, which draws them in this order.
    if (f.base == PlotBase::only || f.base == PlotBase::historyWaves || f.base == PlotBase::curveWaves) return;
    f.drawLabels();
    if (snapshot.curveVisible) drawCurveHandles(f);
    drawControlRail(f);
    drawOverlays(f);
}

}  // namespace vask::lattisrender
