// The control rail {0, 622, 1120, 154}: up to four knobs (0..436), the
// Shape/History, Grid and Segment read-outs, Undo and Redo, the band cell of
// SYNC bands, the In and Out meters and the actual cut read-out. Texts are
// drawn at once (plot labels are no longer collected).
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "lattis/render/frame.h"
#include "lattis/render/meter_well.h"

namespace vask::lattisrender {

namespace {

constexpr float kPi = 3.14159265358979f;

// The controls 6..10 and 14 of the rail, by control index.
Rect controlRect(int control) noexcept {
    // Any index other than 6..10 falls to the default box, so 14 and any unexpected index both get
    // the cut read-out's cell at x 998.
    switch (control) {
        case 6: return {436, 622, 96, 154};
        case 7: return {532, 622, 96, 154};
        case 8: return {628, 622, 96, 154};
        case 9: return {724, 622, 72, 154};
        case 10: return {796, 622, 72, 154};
        default: return {998, 622, 122, 154};
    }
}

// Shades the surface by +8 on a dark surface and by -7 on a light one.
Colour hoverFill(const Frame& f) noexcept { return shade(f.p.surface, f.darkSurface ? 8 : -7); }

// The actual cut read-out's value: the rail item's label up to its " cut"
// ("No data", "Bypassed" or the measured cut).
void cutReading(Frame& f) {
    const Rect r = controlRect(14);
    // Centres a 67-high block in the 154-high cell: (154 - 67) / 2 + 622 = 665.5. The value sits
    // 31 below that, under the title that railControl draws at this same top.
    const float top = (r.height - 67) / 2 + r.y;
    std::string value = f.s.rail[14].label;
    // Only the text from the first " cut" on is dropped. A label without " cut" is shown whole.
    if (const std::size_t cut = value.find(" cut"); cut != std::string::npos) value.resize(cut);
    // "Bypassed" is drawn at 19, and every other value at 24.
    f.drawLabel({r.x + 4, top + 31, r.width - 8, 36}, value, value == "Bypassed" ? 19.0f : 24.0f, f.p.text, true, 1);
}

void railControl(Frame& f, int i) {
    const Snapshot& s = f.s;
    // The index is not range-checked. drawControlRail passes only 6..10 and 14.
    const RailItem& item = s.rail[static_cast<std::size_t>(i)];
    const Rect r = controlRect(i);
    const float cx = r.x + r.width / 2;
    // fH = (154 - 87) / 2 + 622 - 7 = 648.5, so the icon row iy is 686.5. Titles sit at fH + 7 and
    // values at fH + 67.
    const float fH = (r.height - 87) / 2 + r.y - 7;
    const float iy = fH + 38;
    const Colour c = item.enabled ? f.p.text : f.p.muted;
    // The hover fill needs the control enabled and hoverTarget equal to its rail index. It is
    // inset by 2 at the sides and 1 at the top and bottom.
    if (item.enabled && s.hoverTarget == i) f.c.fill({r.x + 2, r.y + 1, r.width - 4, r.height - 2}, hoverFill(f), 0);
    if (i >= 6 && i <= 8) {
        // Control 6 is titled History in mode 2 and Shape otherwise.
        const char* title = i == 6 ? (s.mode == 2 ? "History" : "Shape") : i == 7 ? "Grid" : "Segment";
        // In a small window only the Segment title drops to 18. The other titles keep railFont.
        const float size = (i == 8 && f.small) ? 18.0f : f.railFont;
        f.drawLabel({r.x, fH + 7, r.width, 24}, title, size, c, false, 1);
        if (i == 7) {
            // The dots' 4x4 boxes centre at (cx-10, iy+11), (cx, iy+3) and (cx+10, iy+11), the
            // same points that the two lines below join.
            for (int k = 0; k < 3; ++k)
                f.c.ellipse({cx - 12 + 10.0f * static_cast<float>(k), iy + 9 - 8.0f * static_cast<float>(k % 2), 4, 4}, c, 0, true);
            f.c.line(cx - 10, iy + 11, cx, iy + 3, c, 1.5f);
            f.c.line(cx, iy + 3, cx + 10, iy + 11, c, 1.5f);
        }
        // A disabled control shows "-" instead of its label.
        std::string value = item.enabled ? item.label : "-";
        constexpr std::string_view points = "Points: ";
        // With a pattern curve, "Points: 12" becomes "12 pts". Other labels pass unchanged.
        if (i == 6 && s.patternCurve && value.starts_with(points)) value = value.substr(points.size()) + " pts";
        f.drawLabel({r.x + 1, fH + 67, r.width - 2, 27}, value, f.railFont, c, true, 1);
        return;
    }
    if (i == 9 || i == 10) {
        // d mirrors the arrow: 9 uses the table as it stands, and 10 flips each x about cx.
        const float d = i == 9 ? 1.0f : -1.0f;
        static constexpr float arrow[9][2] = {{-12, 0}, {4, 0}, {8, 1}, {11, 4}, {12, 8}, {11, 12}, {8, 15}, {4, 16}, {-3, 16}};
        std::vector<platform::PointF> points;
        points.reserve(9);
        // Each table point is offset from (cx, iy) with its x scaled by d. The two lines below add
        // the head at the table's (-12, 0) end.
        for (const auto& q : arrow) points.push_back({cx + d * q[0], iy + q[1]});
        f.c.polyline(points, c, 2);
        f.c.line(cx - 12 * d, iy, cx - 5 * d, iy - 7, c, 2);
        f.c.line(cx - 12 * d, iy, cx - 5 * d, iy + 7, c, 2);
        // In a small window the label box is 24 high instead of 20.
        f.drawLabel({r.x + 2, fH + 65, r.width - 4, f.small ? 24.0f : 20.0f}, item.label, f.railFont, c, false, 1);
        return;
    }
    // 14: the actual cut read-out; its value is a reading of the display
    // data (drawn with the meters' readings).
    const float top = (r.height - 67) / 2 + r.y;
    // A frozen snapshot titles the cell "Current cut".
    f.drawLabel({r.x + 4, top, r.width - 8, f.small ? 26.0f : 22.0f}, s.frozen ? "Current cut" : "Actual cut",
                f.small ? 18.0f : 16.0f, f.p.text, false, 1);
    // The value is drawn here only when meterReadings is set. drawMeterReadings calls cutReading
    // directly.
    if (f.meterReadings) cutReading(f);
}

void bandCell(Frame& f) {
    const Snapshot& s = f.s;
    f.c.fill({328, 622, 108, 154}, f.p.surface, 0);
    f.drawLabel({328, 646, 108, 32}, "Band", 24, f.p.muted, false, 1);
    // Any selectedBand below 1, negatives included, reads Low; 1 reads Mid; anything above reads
    // High.
    f.drawLabel({328, 686, 108, 36}, s.selectedBand < 1 ? "Low" : s.selectedBand == 1 ? "Mid" : "High", 24, f.p.text, true, 1);
    f.c.line(372, 742, 382, 750, f.p.text, 2);
    f.c.line(382, 750, 392, 742, f.p.text, 2);
}

// A point of the knob's scale at fraction a (0 lower left .. 1 lower right).
platform::PointF onDial(const Knob& k, float a, float radius) noexcept {
    // a = 0 gives 135° and a = 1 gives 405°, a 270° sweep. With y growing downward, a = 0.5 gives
    // 270°, straight up.
    const float angle = (a * 270.0f + 135.0f) * kPi / 180.0f;
    return {k.cx + radius * std::cos(angle), k.cy + radius * std::sin(angle)};
}

void knob(Frame& f, const Knob& k) {
    // Knob hover targets are the parameter index plus 100. A negative parameter never shows hover.
    const bool hovered = k.parameter >= 0 && f.s.hoverTarget == k.parameter + 100;
    // "Threshold" is shortened to "Thresh" for the 90-wide title box.
    f.drawLabel({k.cx - 45, 634, 90, 22}, k.label == "Threshold" ? "Thresh" : k.label, f.railFont, f.p.text, false, 1);
    const Rect body{k.cx - k.radius, k.cy - k.radius, 2 * k.radius, 2 * k.radius};
    f.c.ellipse(body, shade(f.p.surface, f.darkSurface ? -6 : -4), 0, true);
    f.c.ellipse(body, f.p.grid, 1.2f, false);
    const float scaleRadius = k.radius + 3;
    std::vector<platform::PointF> points;
    points.reserve(73);
    // The scale track is 72 segments (73 points) across the full sweep.
    for (int i = 0; i <= 72; ++i) points.push_back(onDial(k, static_cast<float>(i) / 72.0f, scaleRadius));
    f.c.polyline(points, shade(f.p.surface, f.darkSurface ? -22 : -36), 2.5f);
    // A NaN or infinite value draws as 0. Other values are clamped to 0..1.
    const float v = std::isfinite(k.value) ? std::clamp(k.value, 0.0f, 1.0f) : 0.0f;
    if (v > 0) {
        // The value arc gets its share of the 72 segments, rounded up and at least 1. For example,
        // v = 0.5 gives 36 segments and v = 0.001 gives 1.
        const int n = std::max(1, static_cast<int>(std::ceil(v * 72.0f)));
        points.clear();
        for (int i = 0; i <= n; ++i) points.push_back(onDial(k, v * static_cast<float>(i) / static_cast<float>(n), scaleRadius));
        f.c.polyline(points, f.p.target, hovered ? 3.5f : 2.5f);
    }
    if (hovered)
        f.c.ellipse({k.cx - k.radius + 1, k.cy - k.radius + 1, 2 * k.radius - 2, 2 * k.radius - 2},
                    withAlpha(f.p.focus, 0x96), 1.5f, false);
    // The pointer runs from 45% to 85% of the radius at the value's angle. It is drawn at v = 0
    // too.
    const platform::PointF inner = onDial(k, v, 0.45f * k.radius), outer = onDial(k, v, 0.85f * k.radius);
    f.c.line(inner.x, inner.y, outer.x, outer.y, f.p.target, 3.2f);
    // valueText is split at its first space: "-12 dB" puts "-12" in valueBox and "dB" below in
    // muted text. With no space, substr(0, npos) takes the whole text and nothing is drawn below.
    const std::size_t space = k.valueText.find(' ');
    f.drawLabel(k.valueBox, std::string_view(k.valueText).substr(0, space), f.railFont, f.p.text, true, 1);
    if (space != std::string::npos)
        f.drawLabel({k.cx - 43, 742, 86, 22}, std::string_view(k.valueText).substr(space + 1), f.railFont, f.p.muted, false, 1);
}

// The linear peak a meter shows.
float meterLevel(const Snapshot& s, int m) noexcept {
    // In block meter mode an unavailable meter reads 0. Otherwise the level is the scope's recent
    // peak for meter m.
    if (s.blockMeterMode) return s.meterAvailable[static_cast<std::size_t>(m)] ? s.blockPeak[static_cast<std::size_t>(m)] : 0.0f;
    return recentPeak(s.scope, m);
}

// A meter: its label and well, then its reading over the well (the frame's
// meterReadings and meterReadingsAlone choose the parts).
void meter(Frame& f, int m) {
    const Snapshot& s = f.s;
    const float x = meterWellX(m);
    const bool unavailable = s.blockMeterMode && !s.meterAvailable[static_cast<std::size_t>(m)];
    // The base (label, then the well or "N/A") is drawn unless the readings are drawn alone. With
    // meterReadings off, the base is all that is drawn.
    if (!f.meterReadingsAlone) {
        f.drawLabel({x - 15, 651, 56, 24}, m == 0 ? "In" : "Out", f.railFont, f.p.text, false, 1);
        if (unavailable) f.drawLabel({x - 8, 690, 42, 42}, "N/A", f.railFont, f.p.muted, false, 1);
        else renderMeterWellBase(f.c, x, f.p.surface);
        if (!f.meterReadings) return;
    }
    // An unavailable meter has no reading, so a readings-alone pass draws nothing for it.
    if (unavailable) return;
    const float level = meterLevel(s, m);
    std::uint32_t style = appearance::recipe::segmented;
    Colour colour = f.p.meter;
    // A custom palette takes the style and colour from the recipe's input or output meter.
    // Otherwise the meter is segmented in the palette's meter colour.
    if (s.customPalette) {
        const appearance::recipe::Meter& chosen = m == 0 ? s.recipe.input_meter : s.recipe.output_meter;
        style = chosen.style;
        colour = chosen.colour;
    }
    // A live steam or lava material draws the whole well instead of the bars.
    if (f.c.steamAudition(m, level)) return;
    // A level of zero or below maps to -96 dB.
    const float dB = level > 0 ? 20.0f * std::log10(level) : -96.0f;
    // -72 dB maps to 0 and 0 dB to 1, and louder levels clamp to 1. For example, level 0.1 gives
    // -20 dB, a fraction of 52/72 ≈ 0.72 and a bar about 47.8 high.
    const float fraction = std::isfinite(dB) ? std::clamp((dB + 72.0f) / 72.0f, 0.0f, 1.0f) : 0.0f;
    const float h = 66.2f * fraction;
    switch (style) {
        case appearance::recipe::segmented:
            // Each lit segment lands on the same pixels of the well every
            // frame: the canvas may keep them and copy them back.
            for (int k = 0; k < 16; ++k) {
                // Segment k is lit while 16 × fraction exceeds k. A fraction of 0.72 gives 11.56,
                // which lights k = 0..11, stacked 4.2 apart upward from y 743.
                if (!(16.0f * fraction > static_cast<float>(k))) continue;
                const Rect segment{x + 2, 743 - 4.2f * static_cast<float>(k), 22, 3.2f};
                // (keptDrawing tells the segments apart by their boxes.)
                f.c.keptDrawing(0x5E67000000000000ull ^ colour, segment, [&] { f.c.fill(segment, colour, 0); });
            }
            break;
        case appearance::recipe::water:
            // The water style needs this meter's geometry. Without it, control falls through to
            // the solid bar.
            if (ocean::Geometry* geometry = f.water[static_cast<std::size_t>(m)]) {
                renderWaterWell(f.c, m, fraction, s.water[static_cast<std::size_t>(m)], colour, *geometry);
                break;
            }
            [[fallthrough]];  // without a water well: a solid bar
        case appearance::recipe::solid:
            if (h > 0) f.c.fill({x + 2, 746.2f - h, 22, h}, colour, 0);
            break;
        case appearance::recipe::peakLine:
            if (h > 0) {
                // The stem is 2 wide at x + 12. The 3-high cap at the bar's top has its y clamped
                // to 680..743.2.
                f.c.fill({x + 12, 746.2f - h, 2, h}, colour, 0);
                f.c.fill({x + 2, std::clamp(746.2f - h, 680.0f, 743.2f), 22, 3}, colour, 0);
            }
            break;
        default: break;
    }
    if (!s.meterPeakMarks || !std::isfinite(level) || std::fabs(level) < 0.7079458f) return;
    // The input meter's mark uses the measured ink, and the output meter's mark the meter ink.
    const Colour ink = m == 0 ? f.p.measured : f.p.meter;
    renderMeterWarningMark(f.c, x, visiblePeakInk(ink, shade(f.p.surface, -30)));
    // Only a level above 1 in magnitude adds the "!" beside the meter's label.
    if (std::fabs(level) > 1.0f)
        f.drawLabel({x + 26, 652, 16, 21}, "!", f.railFont, visiblePeakInk(ink, f.p.surface), true, 1);
}

}  // namespace

// The order matters: the fill and grooves come first, then the controls and the outline stroke,
// with the band cell, knobs and meters painted over them.
void drawControlRail(Frame& f) {
    const Snapshot& s = f.s;
    f.c.fill(railRegion, f.p.surface, 0);
    f.drawGroove(false, 622, 0, 1120, false);
    // The grooves separate the cells. 328..436 is the band cell, and 436..998 holds the controls
    // placed by controlRect.
    for (const float x : {112.0f, 220.0f, 328.0f, 436.0f, 532.0f, 628.0f, 724.0f, 796.0f, 868.0f, 998.0f})
        f.drawGroove(true, x, 622, 154, true);
    // In mode 2 with no knobs, the first cell shows "Auto" over rail item 3's label.
    if (s.mode == 2 && s.knobs.empty()) {
        f.drawLabel({2, 641, 108, 24}, "Auto", f.railFont, f.p.text, true, 1);
        f.drawLabel({2, 674, 108, 24}, s.rail[3].label, f.railFont, f.p.text, false, 1);
    }
    for (const int i : {6, 7, 8, 9, 10, 14}) railControl(f, i);
    f.c.stroke(railRegion, f.p.grid, 1.5f, 0);
    // The band cell is drawn only in mode 0 with a band area and multiband set.
    if (s.mode == 0 && s.bandArea && s.multiband) bandCell(f);
    for (const Knob& k : s.knobs) knob(f, k);
    meter(f, 0);
    meter(f, 1);
}

// Draws the cut value whatever meterReadings says. Each meter still follows meterReadings and
// meterReadingsAlone, so with meterReadingsAlone set only the bars or material, peak mark and "!"
// are drawn.
void drawMeterReadings(Frame& f) {
    cutReading(f);
    meter(f, 0);
    meter(f, 1);
}

}  // namespace vask::lattisrender
