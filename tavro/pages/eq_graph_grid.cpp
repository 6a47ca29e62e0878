// The EQ graph's static part, drawn once into the grid layer: background,
// strips, frequency axis, piano ruler keys, gain and dBFS scales, frame lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tavro/editor/layout.h"
#include "tavro/pages/eq_graph_frame.h"

namespace tavro::ui::eqgraph {

namespace {

// Widens each byte to one char16_t, so only ASCII text comes out right; the snprintf output fed to
// it here is digits, signs, '.' and 'k'. An empty string gives an empty result.
std::u16string gridAscii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

// Exact equality, so only 100 Hz, 1 kHz and 10 kHz count; 10 Hz and 20 kHz do not. The callers'
// values are literals or a decade times 1, which are exact.
bool isDecadeValue(double hz) { return hz == 100.0 || hz == 1000.0 || hz == 10000.0; }

void gridAxisLine(const Canvas& c, double x, Argb colour) {
    c.drawLine({static_cast<float>(x), kGraph.y}, {static_cast<float>(x), kGraph.y + kGraph.height}, colour, 1.0f);
}

// Draws nothing, neither tick nor text, while the piano ruler is shown. Otherwise it draws a
// 5-unit tick below the graph's bottom edge and centres a 58-wide label on the tick.
void gridAxisLabel(const Frame& frame, const Canvas& c, double x, double hz, std::u16string_view text) {
    if (frame.state.pianoRulerShown) return;
    const bool decade = isDecadeValue(hz);
    const float xf = static_cast<float>(x);
    c.drawLine({xf, kGraph.y + kGraph.height}, {xf, kGraph.y + kGraph.height + 5},
               decade ? palette::curve : palette::gridLineMajor, 1.0f);
    // Clamping keeps edge labels from running off the graph. For example, a tick at x = 10 still
    // gets its label box at 1..59.
    const float centre = std::clamp(xf, 30.0f, 1090.0f);
    c.drawText({centre - 29, 478, 58, 19}, text, 14, decade ? palette::textSecondary : palette::gridText,
               kAlignCentre, kFontRegular, kBahnschrift);
}

// Uses two layouts. The full view (viewSpan exactly 1.0) uses fixed frequency lists. A zoomed view
// steps through mantissas in each decade and labels only the lines far enough from the previous
// label.
void paintFrequencyAxis(const Frame& frame, const Canvas& c) {
    if (frame.state.viewSpan == 1.0) {
        // These unlabelled lines are range-checked. The labelled lines below are drawn without a
        // range test.
        for (double hz : {30.0, 70.0, 300.0, 700.0, 3000.0, 7000.0, 30000.0, 70000.0}) {
            const double x = frame.x(hz);
            if (frame.eq.inGraphXRange(x)) gridAxisLine(c, x, palette::gridLineFaint);
        }
        struct Labelled {
            double hz;
            const char16_t* text;
        };
        constexpr Labelled kLabelled[] = {{20, u"20"},   {50, u"50"},   {100, u"100"},   {200, u"200"},
                                          {500, u"500"}, {1000, u"1k"}, {2000, u"2k"},   {5000, u"5k"},
                                          {10000, u"10k"}, {20000, u"20k"}};
        for (const Labelled& l : kLabelled) {
            const double x = frame.x(l.hz);
            gridAxisLine(c, x, isDecadeValue(l.hz) ? palette::gridLineMajor : palette::gridLine);
            gridAxisLabel(frame, c, x, l.hz, l.text);
        }
        return;
    }
    // Across the four decades this gives candidate lines from 10 Hz to 90 kHz; each is kept only
    // when its x falls inside the graph.
    constexpr double kSteps[] = {1, 1.2, 1.5, 1.8, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9};
    // Starts at -127 so the first visible candidate always gets a label, because its clamped
    // centre is at least 30.
    double lastCentre = -63.0 - 64.0;
    for (double decade : {10.0, 100.0, 1000.0, 10000.0}) {
        for (double m : kSteps) {
            const double hz = decade * m;
            const double x = frame.x(hz);
            if (!frame.eq.inGraphXRange(x)) continue;
            const bool major = isDecadeValue(hz);
            const double centre = std::clamp(x, 30.0, 1090.0);
            // A label needs its clamped centre at least 64 units past the last label's. For
            // example, after a label at 200, a line at 250 gets no text and the next label needs
            // 264 or more. Points beyond either edge share the clamped centre, so each edge gets
            // at most one label.
            if (centre >= lastCentre + 64.0) {
                char text[32];
                // For example, 2500 gives "2.5k", 1000 gives "1k" and 350 gives "350".
                if (hz >= 1000.0) std::snprintf(text, sizeof text, "%.3gk", hz / 1000.0);
                else std::snprintf(text, sizeof text, "%.0f", hz);
                gridAxisLine(c, x, major ? palette::gridLineMajor : palette::gridLine);
                gridAxisLabel(frame, c, x, hz, gridAscii(text));
                lastCentre = centre;
            } else {
                gridAxisLine(c, x, major ? palette::gridLineMajor : palette::gridLineFaint);
            }
        }
    }
}

// Draws key rectangles for notes 16..135. Keys with zero or NaN width are skipped, because !(width
// > 0) catches both. Pitch classes 1, 3, 6, 8 and 10 are dark, which is the black-key pattern when
// class 0 is C.
void paintPianoRuler(const Frame& frame, const Canvas& c) {
    const RectF ruler = layout::pianoRuler;
    c.fillRect(ruler, palette::boxFill);
    for (std::int32_t n = 16; n <= 135; ++n) {
        const RectF key = frame.eq.noteKeyRect(n);
        if (!(key.width > 0)) continue;
        const std::int32_t pitch = n % 12;
        const bool black = pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
        c.fillRect(key, black ? 0xff202327 : 0xff42464c);
        c.drawLine({key.x, key.y}, {key.x, key.y + key.height}, palette::graphBottom, 1.0f);
    }
    // Labels every twelfth note from 24 to 132. A label is skipped unless its 24-wide box lies
    // wholly inside the ruler.
    for (std::int32_t n = 24; n <= 132; n += 12) {
        const double x = frame.x(noteFrequency(n));
        if (!(x >= ruler.x + 12 && x <= ruler.right() - 12)) continue;
        const float xf = static_cast<float>(x);
        c.drawText({xf - 12, ruler.y, 24, ruler.height}, noteName(n), 10, palette::text, kAlignCentre, kFontRegular,
                   kSegoe);
    }
}

}  // namespace

// Draws in layer order: the page background, the strips above and below the graph, the frequency
// axis, the ruler, the gain lines, then the gain labels, the dBFS scale and the frame lines. Later
// items cover earlier ones.
void paintGrid(const Frame& frame, const Canvas& c) {
    const float X = kGraph.x, Y = kGraph.y, W = kGraph.width, H = kGraph.height;
    c.fillGradientRoundRect(layout::pageSpace, 0, palette::graphTop, palette::graphBottom, palette::none, 0);
    c.fillGradientRoundRect({X, 96, W, Y - 96}, 0, 0xff262523, 0xff19191a, palette::none, 0);
    c.fillGradientRoundRect({X, Y + H, W, 508 - (Y + H)}, 0, 0xff191919, 0xff1f1e1d, palette::none, 0);
    paintFrequencyAxis(frame, c);
    if (frame.state.pianoRulerShown) paintPianoRuler(frame, c);

    // The range is truncated to whole dB and divided into thirds, with a step of at least 1. For
    // example, range 12 gives lines at -12, -8, -4, 0, 4, 8, 12, and range 2 gives five lines one
    // dB apart.
    const auto r = static_cast<std::int32_t>(frame.range);
    const std::int32_t step = std::max(1, r / 3);
    for (std::int32_t l = -r; l <= r; l += step) {
        const float y = static_cast<float>(frame.yClamped(l));
        c.drawLine({X, y}, {X + W, y}, l == 0 ? palette::gridLineWarm : palette::gridLine, 1.0f);
    }
    // Ticks and labels are drawn in a second pass, after every line. Each label sits above its
    // line, except the top one, which goes below so it stays inside the graph.
    for (std::int32_t l = -r; l <= r; l += step) {
        const float y = static_cast<float>(frame.yClamped(l));
        c.drawLine({X, y}, {X + 6, y}, l == 0 ? palette::curve : palette::gridLineMajor, 1.0f);
        char text[16];
        std::snprintf(text, sizeof text, l > 0 ? "+%d" : "%d", l);
        c.drawText({X + 9, l == r ? y + 2 : y - 19, 31, 17}, gridAscii(text), 13,
                   l == 0 ? palette::curve : palette::gridText, kAlignCentre, kFontRegular, kSegoe);
    }
    // The dBFS scale is fixed and does not follow the gain range: +12 is at the top edge and -96
    // at the bottom, over 108 dB. For example, 0 dBFS lands at Y + H/9.
    for (std::int32_t m : {12, 0, -24, -48, -72, -96}) {
        const float y = Y + H * static_cast<float>(12 - m) / 108.0f;
        c.drawLine({X + W - 6, y}, {X + W, y}, palette::gridLineMajor, 1.0f);
        char text[16];
        std::snprintf(text, sizeof text, "%d", m);
        c.drawText({X + W - 40, m == 12 ? y + 2 : y - 19, 31, 17}, gridAscii(text), 13, palette::gridText,
                   kAlignCentre, kFontRegular, kSegoe);
    }
    c.drawLine({X, Y}, {X + W, Y}, palette::boxBorder, 1.0f);
    c.drawLine({X, Y + H}, {X + W, Y + H}, palette::boxBorder, 1.0f);
    c.drawLine({X + 48, Y - 2}, {X + 48, 98}, palette::boxBorder, 1.0f);
    c.drawLine({1061, Y - 2}, {1061, 98}, palette::boxBorder, 1.0f);
    c.drawText({10, 97, 32, 21}, u"dB", 13, palette::curve, kAlignCentre, kFontRegular, kSegoe);
    c.drawText({1070, 97, 42, 21}, u"dBFS", 13, palette::gridText, kAlignCentre, kFontRegular, kSegoe);
}

}  // namespace tavro::ui::eqgraph
