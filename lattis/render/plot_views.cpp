// The plot rectangle {6, 138, 1108, 478} of the history frame: the curve
// view (the editable curve over one cycle with the SYNC waves or the KICK
// key window) and the history view (key, input and output waves and the
// gain-cut trace on a scrolling time axis), with the painters they share.
// Texts go through the frame's drawLabel, which collects them while the
// plot is drawn.
#include "lattis/render/plot_views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lattis/render/band_layout.h"
#include "lattis/render/frame.h"
#include "lattis/render/history_axis.h"
#include "foundation/lab_scope.h"

namespace vask::lattisrender {

namespace {

using Points = std::vector<PointF>;

// Values whose magnitude is below this level get no peak mark in markPeak; from here up to 1 they
// get a short dash, and above 1 a cross.
constexpr float kWarning = 0.7079458f;  // -3 dBFS
// An 18-unit strip inset 12 units from each side and sitting 4 units above the plot's bottom edge;
// messageLine draws every waiting message here.
constexpr Rect kMessageRect{plotRect.x + 12, plotRect.y + plotRect.height - 22, plotRect.width - 24, 18};

// A lane: where 0 lies and how far +-1 reaches.
struct Lane {
    // y grows downward, so 0 sits here and +1 lands at baseline - amplitude, the top of the lane.
    float baseline;
    float amplitude;
    // Out-of-range values are pinned to the lane's edge. For example, on centreLane 1.4 gives the
    // same y as 1, which is plotRect.y + 1.
    float y(float v) const noexcept { return baseline - std::clamp(v, -1.0f, 1.0f) * amplitude; }
};
// The SYNC waves use the lower part of the plot. +1 maps to 49 % of the height, 0 to 72 % and -1
// to 95 %, the same fractions curveView uses for its +1 / 0 / -1 labels.
constexpr Lane syncLane{plotRect.y + 0.72f * plotRect.height, 0.23f * plotRect.height};
// The build fails unless the lane's reach, plus the 0.3 units paintSyncWave adds to lower points,
// stays strictly between syncWavesTop and syncWavesBottom.
static_assert(syncWavesTop < syncLane.baseline - syncLane.amplitude &&
              syncWavesBottom > syncLane.baseline + syncLane.amplitude + 0.3f);
// The kick and history waves span the full height, with +-1 one unit inside the top and bottom
// edges.
constexpr Lane centreLane{plotRect.y + 0.5f * plotRect.height, 0.5f * plotRect.height - 1};

// Centres of 512 equal columns. For a 1108-wide plot each column is about 2.164 units, so bin 0
// sits about 1.08 units right of the plot's left edge.
float binX(int i) noexcept { return plotRect.x + (static_cast<float>(i) + 0.5f) * plotRect.width / 512.0f; }

// Formats one double with a printf pattern into a 64-byte buffer; longer output is cut at the
// buffer size.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The numbers of the formats below carry no locale (whole numbers), except
// the one-decimal ones, which go through `number`.
std::string percent(double value) { return number(static_cast<float>(std::round(value)), 0) + "%"; }

// waveSource selects the SYNC waves. 1, 3 and 5 include the program input, 2, 3 and 6 the key, and
// 4, 5 and 6 the output, so 3, 5 and 6 are pairs. 0 shows none of them.
bool showsInput(std::uint32_t source) noexcept { return source == 1 || source == 3 || source == 5; }
bool showsKey(std::uint32_t source) noexcept { return source == 2 || source == 3 || source == 6; }
bool showsOutput(std::uint32_t source) noexcept { return source >= 4 && source <= 6; }

// NaN and infinities count as zero, so they never raise a peak envelope.
float magnitude(float v) noexcept { return std::isfinite(v) ? std::fabs(v) : 0.0f; }

// The kick window's length in ms; 0 when unknown.
double kickWindowMs(const lattiskick::Snapshot& k) noexcept {
    // sampleRate × phaseIncrement is cycles per second, and 1000 over it is one cycle in ms. For
    // example, 48000 × 0.0005 = 24 cycles/s gives about 41.67 ms.
    const double step = k.sampleRate * k.phaseIncrement;
    return std::isfinite(step) && step > 0 ? 1000.0 / step : 0.0;
}

// ----------------------------------------------------------- shared bits

// Over-range marks: trackers keep marks of one kind 9 units apart.
struct Trackers {
    // Starting far left of the plot means the first mark of each kind always passes the 9-unit
    // spacing test.
    float warning = -1000, clip = -1000;
};

// Draws a warning dash or a clip cross at (x, y). Callers pass x in increasing order, because the
// spacing test compares against the last mark's x.
void markPeak(Frame& f, float x, float y, float value, Trackers& t) {
    if (!f.peakMarks) return;
    if (!std::isfinite(value) || std::fabs(value) < kWarning) return;
    // Warning and clip marks keep separate trackers, so a clip cross may sit right next to a
    // warning dash.
    const bool clip = std::fabs(value) > 1.0f;
    float& tracker = clip ? t.clip : t.warning;
    // A mark of the same kind within 9 units of the previous one is dropped. The tracker stores
    // the unclamped x.
    if (x - tracker < 9) return;
    tracker = x;
    // The cross reaches 3 units from its centre, so clamping the centre 4 units inside keeps the
    // whole mark within the plot.
    const float cx = std::clamp(x, plotRect.x + 4, plotRect.x + plotRect.width - 4);
    const float cy = std::clamp(y, plotRect.y + 4, plotRect.y + plotRect.height - 4);
    if (clip) {
        f.c.line(cx - 3, cy - 3, cx + 3, cy + 3, f.peakInk, 2);
        f.c.line(cx - 3, cy + 3, cx + 3, cy - 3, f.peakInk, 2);
    } else {
        f.c.line(cx - 2.6f, cy, cx + 2.6f, cy, f.peakInk, 2);
    }
}

// The upper points followed by the lower points in reverse.
Points band(const Points& upper, const Points& lower) {
    // For a polygon fill, walking the upper edge left to right and then the lower edge right to
    // left closes the band without crossing itself.
    Points outline;
    outline.reserve(upper.size() + lower.size());
    outline.insert(outline.end(), upper.begin(), upper.end());
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    return outline;
}

void plotBackdrop(Frame& f) {
    const Snapshot& s = f.s;
    // Only a custom palette with non-zero opacity gets a backdrop.
    if (!s.customPalette || s.recipe.opacity == 0) return;
    const Rect r = plotRect;
    if (s.recipe.backdrop == appearance::recipe::coastline) {
        // Opacity is a percentage scaled to the alpha byte. For example, 50 → 50 × 255 / 100 =
        // 127, which gives 0x7F000000.
        const Colour a = (s.recipe.opacity * 255u / 100u) << 24;
        f.c.gradient(r, a | 0xB4E2E4u, a | 0x55A8B7u, 0, false);
        Points shore;
        shore.reserve(19);
        // 17 shore points trace one sine period (6.2831855 ≈ 2π) across the width, at 72 % ± 9 %
        // of the height. The two bottom corners added next make 19 points, matching the reserve.
        for (int i = 0; i <= 16; ++i) {
            const float t = static_cast<float>(i) / 16.0f;
            shore.push_back({r.x + t * r.width, r.y + (0.72f + 0.09f * std::sin(t * 6.2831855f + 0.3f)) * r.height});
        }
        shore.push_back({r.x + r.width, r.y + r.height});
        shore.push_back({r.x, r.y + r.height});
        f.c.polygon(shore, a | 0xE9C68Du);
    } else if (s.recipe.backdrop == appearance::recipe::beachPainting) {
        // The image opacity is capped at 100 %, so it stays within 0..1.
        f.c.backdropImage(r, static_cast<float>(std::min(s.recipe.opacity, 100u)) / 100.0f);
    }
}

void plotBackground(Frame& f) {
    const Rect r = plotRect;
    // A vertical gradient from a lighter to a darker shade of the canvas colour; the shade steps
    // depend on the surface being dark.
    f.c.gradient(r, shade(f.p.canvas, f.darkSurface ? 5 : 1), shade(f.p.canvas, f.darkSurface ? -5 : -6), 0, false);
    plotBackdrop(f);
    // The faint white highlight over the top 38 % is painted after the backdrop, so it also lies
    // over the backdrop.
    f.c.gradient({r.x, r.y, r.width, 0.38f * r.height}, f.darkSurface ? 0x06FFFFFFu : 0x08FFFFFFu, 0x00FFFFFFu, 0, false);
}

// Whether the frame draws the plot's base (else its pixels are there).
bool drawsBase(const Frame& f) noexcept { return f.base == PlotBase::draw || f.base == PlotBase::only; }

// The grid's lines (not when the base is kept) and its labels.
void grid(Frame& f, bool percentAxis) {
    // Four horizontal lines at 0, 1/3, 2/3 and the full height. They read 0 to -36 dB in 12 dB
    // steps, the same 36 dB range cutY maps onto the height.
    const Rect r = plotRect;
    const bool lines = drawsBase(f);
    static const char* const dB[4] = {"0", "-12", "-24", "-36"};
    for (int i = 0; i < 4; ++i) {
        const float y = r.y + static_cast<float>(i) * r.height / 3.0f;
        if (lines) f.c.line(r.x, y, r.x + r.width, y, withAlpha(f.p.grid, 0x70), 0.7f);
        // The percent axis rounds thirds. For example, 33.33 becomes "33%" and 66.67 becomes
        // "67%".
        const std::string text = percentAxis ? format("%.0f%%", i * 100.0 / 3.0) : dB[i];
        // The axis labels are drawn whether or not the grid lines are.
        f.drawLabel({4, y - 11, 48, 22}, text, 16, f.p.muted, false, 0);
    }
    // Nine vertical lines at eighths; the whole loop is skipped when the base is kept.
    for (int i = 0; i <= 8 && lines; ++i) {
        const float x = r.x + static_cast<float>(i) * r.width / 8.0f;
        // Odd eighths get a fainter, thinner line, so the quarter lines stand out.
        if (i % 2) f.c.line(x, r.y, x, r.y + r.height, withAlpha(f.p.grid, 0x38), 0.7f);
        else f.c.line(x, r.y, x, r.y + r.height, withAlpha(f.p.grid, 0x90), 1.0f);
    }
}

void phaseLabels(Frame& f, bool wholeNumbers) {
    const Rect r = plotRect;
    // Five labels at the quarters, reading 0 % to 100 %.
    for (int k = 0; k <= 4; ++k) {
        const float x = r.x + static_cast<float>(k) * r.width / 4.0f;
        const std::string text = wholeNumbers ? number(static_cast<float>(k * 25), 0) + "%" : percent(k * 25.0);
        // Each 60-wide label box is clamped inside the plot, so the first and last labels do not
        // spill past its edges. The last argument is 0 for the first label, 2 for the last and 1
        // for the others.
        f.drawLabel({std::clamp(x - 30, r.x, r.x + r.width - 60), 602, 60, 20}, text, f.small ? 18.0f : 14.0f, f.p.muted,
                    false, k == 0 ? 0 : k == 4 ? 2 : 1);
    }
}

// "+1" at the top, "0" in the middle and (not for envelopes) "-1" at the bottom.
void waveScale(Frame& f, float size) {
    const Rect r = plotRect;
    // The labels sit at x = 1120, to the right of the plot.
    f.drawLabel({1120, r.y - 11, 46, 22}, "+1", size, f.p.muted, false, 0);
    f.drawLabel({1120, r.y + r.height / 2 - 11, 46, 22}, "0", size, f.p.muted, false, 0);
    // Style 2 draws envelopes, which have no negative half, so it gets no "-1".
    if (f.s.historyStyle != 2) f.drawLabel({1120, r.y + r.height - 11, 46, 22}, "-1", size, f.p.muted, false, 0);
}

void outline(Frame& f) { f.c.stroke(plotRect, f.p.grid, 1, 0); }

// A run of valid bins drawn by the history style, then emptied. `span` is
// the width of the plot in ms for the peak envelope (0: fractions).
void flushRun(Frame& f, Points& upper, Points& lower, const Lane& lane, double span, Colour colour, bool kick) {
    // An empty run returns at once, so consecutive gaps cost nothing.
    if (upper.empty()) return;
    if (f.s.historyStyle == 2) {
        paintPhaseEnvelope(f.c, upper, lower, plotRect, lane.baseline, lane.amplitude, span, colour);
    } else if (upper.size() == 1) {
        f.c.line(upper[0].x, upper[0].y, lower[0].x, lower[0].y, colour, 1);
    } else if (f.s.historyStyle == 0) {
        // Column by column where the canvas can: a column's pixels follow
        // from the bins around it alone, so the editor may draw again only
        // the columns of the bins a capture changed.
        f.c.band(upper, lower, withAlpha(colour, kick ? 0x24 : 0x20));
        f.c.tracePolyline(upper, colour, kick ? 0.7f : 0.65f);
        f.c.tracePolyline(lower, colour, kick ? 0.7f : 0.65f);
    } else {
        if (f.s.historyStyle == 1) paintSmoothPeak(f.c, upper, lower, lane.baseline, colour);
        else f.c.polygon(band(upper, lower), withAlpha(colour, kick ? 0x24 : 0x20));
        f.c.polyline(upper, colour, kick ? 0.7f : 0.65f);
        f.c.polyline(lower, colour, kick ? 0.7f : 0.65f);
    }
    // Emptying both vectors lets the caller start the next run in the same buffers.
    upper.clear();
    lower.clear();
}

// ------------------------------------------------------------ curve view

float syncValue(const lattiswave::Bin& b, int index) noexcept {
    // The indices come in min/max pairs: 0/1 for input, 2/3 for key and 4/5 for output.
    // paintSyncWave passes the pair's first index and that index + 1.
    switch (index) {
        case 0: return b.inputMin;
        case 1: return b.inputMax;
        case 2: return b.keyMin;
        case 3: return b.keyMax;
        case 4: return b.outputMin;
        default: return b.outputMax;
    }
}

// The bins whose pieces reach the columns the frame draws. Only the
// waves alone drawn again in a few columns (PlotBase::curveWaves) leave any
// out: a column's pixels there follow from the pieces reaching it alone
// (from the bin before to the bin after, the outlines' reach), so bins
// three or more away from every drawn column change none of them, and
// runs cut there end where nothing is drawn.
using BinsDrawn = std::array<bool, 512>;
// A bin is kept when any bin within kReach (3) on either side has a visible column. For example,
// if only bin 100's column is visible, bins 97 to 103 are drawn.
BinsDrawn binsDrawn(const Frame& f) {
    BinsDrawn drawn;
    // For every other base, all 512 bins are drawn.
    drawn.fill(true);
    if (f.base != PlotBase::curveWaves) return drawn;
    constexpr int kReach = 3;
    const float width = plotRect.width / 512.0f;
    std::array<bool, 512> visible{};
    for (int i = 0; i < 512; ++i)
        visible[static_cast<std::size_t>(i)] = f.c.graphics().isVisible({binX(i) - width / 2, plotRect.y, width, plotRect.height});
    for (int i = 0; i < 512; ++i) {
        bool near = false;
        // The scan stops at the first visible neighbour; near the ends the window is trimmed to
        // 0..511.
        for (int j = std::max(0, i - kReach); j <= std::min(511, i + kReach) && !near; ++j) near = visible[static_cast<std::size_t>(j)];
        drawn[static_cast<std::size_t>(i)] = near;
    }
    return drawn;
}

// Draws one SYNC wave as runs of present, drawn bins. first picks the min/max pair from syncValue.
void paintSyncWave(Frame& f, int first, Colour colour, const BinsDrawn& drawn) {
    const auto& bins = f.s.syncWave.bins;
    Points upper, lower;
    upper.reserve(bins.size());
    lower.reserve(bins.size());
    for (int i = 0; i < static_cast<int>(bins.size()); ++i) {
        const lattiswave::Bin& b = bins[static_cast<std::size_t>(i)];
        // A missing or undrawn bin ends the current run, so the band never bridges a gap.
        if (!b.present || !drawn[static_cast<std::size_t>(i)]) {
            flushRun(f, upper, lower, syncLane, 0, colour, false);
            continue;
        }
        upper.push_back({binX(i), syncLane.y(syncValue(b, first + 1))});
        // Lower points sit 0.3 units below the min, so a bin whose min equals its max still has a
        // sliver of height. paintSmoothPeak and paintPhaseEnvelope subtract this offset again.
        lower.push_back({binX(i), syncLane.y(syncValue(b, first)) + 0.3f});
    }
    flushRun(f, upper, lower, syncLane, 0, colour, false);
    if (!f.peakMarks) return;
    Trackers low, high;
    // The marks use every present bin, not only the drawn ones, so the 9-unit spacing picks the
    // same marks whichever columns are redrawn.
    for (int i = 0; i < static_cast<int>(bins.size()); ++i) {
        const lattiswave::Bin& b = bins[static_cast<std::size_t>(i)];
        if (!b.present) continue;
        markPeak(f, binX(i), syncLane.y(syncValue(b, first)), syncValue(b, first), low);
        markPeak(f, binX(i), syncLane.y(syncValue(b, first + 1)), syncValue(b, first + 1), high);
    }
}

void messageLine(Frame& f, const char* text, bool emphasisedWhenSmall) {
    // Only an emphasised message on a small frame gets the larger 18-point size and the text
    // colour; otherwise it is 13-point and muted.
    const bool big = emphasisedWhenSmall && f.small;
    f.drawLabel(kMessageRect, text, big ? 18.0f : 13.0f, big ? f.p.text : f.p.muted, false, 0);
}

void syncPlayhead(Canvas& c, const Snapshot& s, const appearance::Palette& p) {
    const float x = plotRect.x + s.syncWave.phase * plotRect.width;
    c.line(x, plotRect.y, x, plotRect.y + plotRect.height, withAlpha(p.accent, 0x69), 0.8f);
}

void syncWaves(Frame& f) {
    const Snapshot& s = f.s;
    // With the waves off there is no message either.
    if (s.waveSource == 0) return;
    if (!(s.syncWaveValid && s.syncWave.capturing)) {
        // This message replaces the waves and the playhead while there is no valid, capturing
        // transport.
        messageLine(f, "Waveform waiting for valid playing host transport", false);
        return;
    }
    const bool any = std::any_of(s.syncWave.bins.begin(), s.syncWave.bins.end(), [](const auto& b) { return b.present; });
    // The message does not return early, so the grid, curves and legends still follow. With no
    // present bins, the painters below only flush empty runs.
    if (!any) messageLine(f, "Waiting for SYNC waveform", true);
    // The waves' and the playhead's pixels are in the canvas already (the
    // editor's curve wave layer).
    if (f.base == PlotBase::overCurveWaves) return;
    const BinsDrawn drawn = binsDrawn(f);
    // Input, then key, then output: the later waves lie on top.
    if (showsInput(s.waveSource)) paintSyncWave(f, 0, withAlpha(f.p.measured, 0x70), drawn);
    if (showsKey(s.waveSource)) paintSyncWave(f, 2, withAlpha(f.p.key, 0xA0), drawn);
    if (showsOutput(s.waveSource)) paintSyncWave(f, 4, withAlpha(f.p.meter, 0x70), drawn);
    // The layer blends the playhead over the waves from its own pixels.
    if (f.base != PlotBase::curveWaves) syncPlayhead(f.c, s, f.p);
}

void kickWaves(Frame& f) {
    const Snapshot& s = f.s;
    const lattiskick::Snapshot& k = s.kickWave;
    // Each check below returns early with its own message. The order decides which message is
    // shown when several conditions fail.
    if (!s.kickWaveValid) {
        messageLine(f, "Waiting for KICK capture", false);
        return;
    }
    // The phase labels and the +1/0/-1 scale appear as soon as a trigger has happened and the
    // increment is positive, even before the key checks below.
    if (k.triggerCount != 0 && k.phaseIncrement > 0) {
        phaseLabels(f, true);
        waveScale(f, 16);
    }
    if (!k.keyConnected) {
        messageLine(f, "Route a sidechain key to capture", false);
        return;
    }
    if (k.triggerCount == 0) {
        messageLine(f, "Waiting for an accepted KICK trigger", false);
        return;
    }
    if (std::none_of(k.bins.begin(), k.bins.end(), [](const auto& b) { return b.valid; })) {
        messageLine(f, "Waiting for KICK waveform", true);
        return;
    }
    // The waves' pixels are in the canvas already (the editor's kick layer).
    if (f.base == PlotBase::overCurveWaves) return;
    // The window length in ms sets the hold/release time base for the style 2 envelope; 0 falls
    // back to fractions of the width there.
    const double span = kickWindowMs(k);
    const BinsDrawn drawn = binsDrawn(f);
    // Left channel first, more opaque (0xCD); then the right channel (0xA0) over it.
    for (const bool left : {true, false}) {
        const Colour colour = withAlpha(f.p.key, left ? 0xCD : 0xA0);
        auto lo = [&](const lattiskick::Bin& b) { return left ? b.keyLeftMin : b.keyRightMin; };
        auto hi = [&](const lattiskick::Bin& b) { return left ? b.keyLeftMax : b.keyRightMax; };
        Points upper, lower;
        upper.reserve(k.bins.size());
        lower.reserve(k.bins.size());
        for (int i = 0; i < static_cast<int>(k.bins.size()); ++i) {
            const lattiskick::Bin& b = k.bins[static_cast<std::size_t>(i)];
            // As in paintSyncWave, an invalid or undrawn bin ends the run.
            if (!b.valid || !drawn[static_cast<std::size_t>(i)]) {
                flushRun(f, upper, lower, centreLane, span, colour, true);
                continue;
            }
            upper.push_back({binX(i), centreLane.y(hi(b))});
            lower.push_back({binX(i), centreLane.y(lo(b)) + 0.3f});
        }
        flushRun(f, upper, lower, centreLane, span, colour, true);
        if (!f.peakMarks) continue;
        Trackers low, high;
        for (int i = 0; i < static_cast<int>(k.bins.size()); ++i) {
            const lattiskick::Bin& b = k.bins[static_cast<std::size_t>(i)];
            if (!b.valid) continue;
            markPeak(f, binX(i), centreLane.y(lo(b)), lo(b), low);
            markPeak(f, binX(i), centreLane.y(hi(b)), hi(b), high);
        }
    }
}

// The lines and shapes the curve view draws over its waves (legend lines,
// the target curve, the reference curve), in order: each drawn by Cairo,
// so the editor's kick layer may keep each one's own pixels.
struct OverlayOp {
    // A line uses only its first two points; a polygon ignores width.
    enum class Kind { line, polygon, polyline, dashed } kind;
    Points points;
    Colour colour;
    float width;
};
using Overlay = std::vector<OverlayOp>;

void drawOverlayOp(Canvas& c, const OverlayOp& op) {
    switch (op.kind) {
        case OverlayOp::Kind::line:
            c.line(op.points[0].x, op.points[0].y, op.points[1].x, op.points[1].y, op.colour, op.width);
            break;
        case OverlayOp::Kind::polygon: c.polygon(op.points, op.colour); break;
        case OverlayOp::Kind::polyline: c.polyline(op.points, op.colour, op.width); break;
        case OverlayOp::Kind::dashed: c.dashedPolyline(op.points, op.colour, op.width); break;
    }
}

void legendLine(Overlay& out, float x1, float x2, float y, Colour colour, float width) {
    out.push_back({OverlayOp::Kind::line, {{x1, y}, {x2, y}}, colour, width});
}

const auto& bandNames = bandlayout::names;
const auto& bandColours = bandlayout::colors;

// Keeps the index within the three entries of bandNames and bandColours; for example, -1 becomes 0
// and 5 becomes 2.
int clampedBand(const Snapshot& s) noexcept { return std::clamp(s.selectedBand, 0, 2); }

// The title depends on the mode, on multiband band area and on draft/pending state. The legends
// follow the title and depend on the mode and waveSource.
void curveTitleAndLegends(Frame& f, Overlay& lines) {
    const Snapshot& s = f.s;
    const bool bands = s.bandArea && s.multiband;
    const bool sync = s.mode == 0;
    const bool anyDraft = s.localDraft[0] || s.localDraft[1] || s.localDraft[2];
    const char* title;
    if (!sync) title = s.patternCurve ? "KICK / phase / next-trigger target / cut %" : "KICK / phase / next-trigger target / dB";
    else if (bands)
        title = anyDraft                     ? "SYNC / includes local draft curves / cut %"
                : s.nextActivationBands != 0 ? "SYNC / desired curves / next activation pending"
                                             : "SYNC / desired Low + Mid + High / cut %";
    else title = s.patternCurve ? "SYNC / phase-bucket sweep / cut %" : "SYNC / phase-bucket sweep / cut dB";
    f.drawLabel({76, 145, 550, 24}, title, 12, f.p.muted, false, 0);
    // With SYNC bands, drawCurveHandles puts its three band chips at x = 650 to 1102, so no legend
    // is drawn here.
    if (sync && bands) return;

    const int band = clampedBand(s);
    // bands can only be true here in KICK mode, where the selected band's colour stands in for the
    // target colour.
    legendLine(lines, 650, 674, 157, bands ? bandColours[band] : f.p.target, 2.8f);
    std::string target = "Target";
    if (bands) {
        target = bandNames[band];
        // A local draft wins over a pending activation. For example, band 1 is "next" when bit
        // 0b10 of nextActivationBands is set.
        if (s.localDraft[static_cast<std::size_t>(band)]) target += " draft";
        else if (s.nextActivationBands & (1u << band)) target += " next";
    }
    f.drawLabel({682, 145, 90, 24}, target, 14, f.p.text, false, 0);

    if (s.mode == 1) {
        legendLine(lines, 900, 924, 157, f.p.key, 2);
        f.drawLabel({932, 145, 112, 24}, s.historyStyle == 2 ? "Key envelope" : "Key L/R", 14, f.p.text, false, 2);
    } else if (sync && s.waveSource != 0) {
        struct Wave {
            bool shown;
            Colour colour;
            const char* name;
        } waves[3] = {{showsInput(s.waveSource), f.p.measured, "Prog in"},
                      {showsKey(s.waveSource), f.p.key, "Key"},
                      {showsOutput(s.waveSource), f.p.meter, "Prog out"}};
        // The shown waves share 254 units starting at x = 790. n is 0 only when none is shown, and
        // then the loop never divides by it.
        const int n = static_cast<int>(waves[0].shown) + waves[1].shown + waves[2].shown;
        int k = 0;
        for (const Wave& w : waves) {
            if (!w.shown) continue;
            // For example, with two waves the slots start at 790 and 917, each 127 wide; each
            // label starts 20 units after its 14-unit line.
            const float x = 790.0f + static_cast<float>(k++) * 254.0f / static_cast<float>(n);
            // The alpha byte is forced to full, so the legend line is opaque whatever alpha the
            // palette colour carries.
            legendLine(lines, x, x + 14, 157, w.colour | 0xFF000000u, 2);
            f.drawLabel({x + 20, 145, 254.0f / static_cast<float>(n) - 20, 24}, w.name, 14, f.p.text, false, 1);
        }
    } else if (sync) {
        f.drawLabel({932, 145, 112, 24}, "Waves off", 14, f.p.text, false, 2);
    }
}

// The band curves (drawn), or the target and reference curves (added to `out`).
void curves(Frame& f, Overlay& out) {
    const Snapshot& s = f.s;
    if (s.mode == 0 && s.bandArea && s.multiband) {
        for (const OverlayOp& op : out) drawOverlayOp(f.c, op);
        out.clear();
        bandlayout::paint(f.c, s.bandCurves, s.selectedBand, f.p.text);
        return;
    }
    // At least two points are needed for a line; with fewer, nothing is added for the target.
    if (s.curvePoints.size() >= 2) {
        Points points;
        points.reserve(s.curvePoints.size() + 2);
        for (const Point& q : s.curvePoints) points.push_back({q.x, q.y});
        // Adding the bottom-right and then the bottom-left corner closes the curve into an area
        // reaching down to the plot's bottom edge.
        points.push_back({plotRect.x + plotRect.width, plotRect.y + plotRect.height});
        points.push_back({plotRect.x, plotRect.y + plotRect.height});
        out.push_back({OverlayOp::Kind::polygon, points, withAlpha(f.p.target, 0x10), 0});
        // Dropping the two corners again leaves only the curve for the two strokes: a wide faint
        // halo, then the 3.4-unit line over it.
        points.resize(points.size() - 2);
        out.push_back({OverlayOp::Kind::polyline, points, withAlpha(f.p.target, 0x24), 5});
        out.push_back({OverlayOp::Kind::polyline, std::move(points), f.p.target, 3.4f});
    }
    if (s.referenceCurve.size() >= 2) {
        Points points;
        points.reserve(s.referenceCurve.size());
        for (const Point& q : s.referenceCurve) points.push_back({q.x, q.y});
        out.push_back({OverlayOp::Kind::dashed, std::move(points), f.p.key, 1.2f});
    }
}

// The ops the curve view draws over its waves (labels are collected).
Overlay curveOverlay(Frame& f) {
    // Order matters: the legend lines come before the curves, and drawCurveOverlayOp addresses ops
    // by their index in this list.
    Overlay ops;
    curveTitleAndLegends(f, ops);
    curves(f, ops);
    return ops;
}

// ---------------------------------------------------------- history view

double historySpanSamples(const Snapshot& s) noexcept {
    // ms × samples per second / 1000. For example, 2000 ms at 48000 Hz is 96000 samples.
    return static_cast<double>(s.historySpanMs) * static_cast<double>(s.sampleRate) * 0.001;
}

float historyX(const Snapshot& s, const foundation::ScopePoint& point, double span) noexcept {
    // Ages are measured from the newest point, which sits at the plot's right edge. The caller
    // needs at least one point.
    const foundation::ScopePoint& last = s.history.points[s.history.count - 1];
    const double age = static_cast<double>(last.frames) - static_cast<double>(point.frames);
    // For example, with a span of 96000 and an age of 48000, t is 0.5, the plot's middle. Points
    // older than the span pin to the left edge. A span below 1 is treated as 1.
    const double t = std::clamp(1.0 - age / std::max(1.0, span), 0.0, 1.0);
    return plotRect.x + static_cast<float>(t) * plotRect.width;
}

float cutY(float gain) noexcept {
    // No cut at unity gain or above (the clamp below gives the top edge).
    if (gain >= 1.0f && gain <= std::numeric_limits<float>::max()) return plotRect.y;
    // For example, gain 0.5 is a 6.02 dB cut, 1/6 of the 36 dB range, so about 80 units down a
    // 478-tall plot. Zero or negative gains hit the 1e-6 floor (120 dB) and clamp to the bottom.
    float cut = -20.0f * std::log10(std::max(gain, 0.000001f));
    // A NaN gain gives no cut.
    if (!std::isfinite(cut)) cut = std::isnan(gain) ? 0.0f : 36.0f;
    cut = std::clamp(cut, 0.0f, 36.0f);
    return plotRect.y + cut / 36.0f * plotRect.height;
}

// The history painters pass min/max pairs: 3/4 for input, 0/1 for key and 5/6 for output.
float scopeValue(const foundation::ScopePoint& p, int index) noexcept {
    switch (index) {
        case 0: return p.keyMin;
        case 1: return p.keyMax;
        case 2: return p.keyLevel;
        case 3: return p.inputMin;
        case 4: return p.inputMax;
        case 5: return p.outputMin;
        case 6: return p.outputMax;
        case 7: return p.gainMin;
        default: return p.gainMax;
    }
}

// Whether `point` continues `previous` without a gap (peak-envelope style).
bool contiguous(const Snapshot& s, const foundation::ScopePoint& previous, const foundation::ScopePoint& point) noexcept {
    const double rate = s.sampleRate;
    if (!std::isfinite(rate) || !(rate > 0)) return false;
    if (!(point.frames > previous.frames) || !(point.point > previous.point)) return false;
    // Samples per ms, rounded. For example, 48000 Hz gives 48 and 44100 Hz gives 44.
    const double perMs = std::max(1.0, std::floor(rate * 0.001 + 0.5));
    const double perBin = static_cast<double>(foundation::LabScope::spanBinPoints(
        static_cast<std::uint64_t>(std::ceil(s.historySpanMs * rate / (perMs * 1000.0)))));
    // The frame step may be at most perMs × perBin, and the point step at most perBin.
    return static_cast<double>(point.frames - previous.frames) <= perMs * perBin &&
           static_cast<double>(point.point - previous.point) <= perBin;
}

// The waves and the trace on the history axis: drawn under the canvas
// transform moved by the axis's whole device pixels.
class OnHistoryAxis {
public:
    OnHistoryAxis(Frame& f, const HistoryAxis& axis) : f_(f), on_(axis.valid) {
        if (!on_) return;
        f_.c.save();
        platform::Matrix m = f_.c.graphics().transform();
        // Only dx changes, so the scale and the vertical placement stay as they were.
        m.dx += axis.shiftX;
        f_.c.graphics().setTransform(m);
    }
    ~OnHistoryAxis() {
        if (on_) f_.c.restore();
    }
    OnHistoryAxis(const OnHistoryAxis&) = delete;
    OnHistoryAxis& operator=(const OnHistoryAxis&) = delete;

private:
    Frame& f_;
    bool on_;
};

// Where the span starts (age = span) in the units the history's points are
// drawn in, and one device pixel in design units.
float spanStartX(const HistoryAxis& axis) noexcept {
    return axis.valid ? axis.spanStartX : plotRect.x;
}
// Design units per device pixel. For example, scale 2 gives 0.5. The 0.01 floor keeps a zero or
// negative scale from dividing by zero.
float onePixel(const Frame& f) noexcept { return 1.0f / std::max(f.scale, 0.01f); }

// Two ways of drawing. In styles other than 2, each point's min/max is drawn as a box with aliased
// step outlines under the history axis, then peak marks in plain units. Style 2 draws a
// hold/release peak envelope. low and high are scopeValue indices.
void paintHistoryWave(Frame& f, const HistoryAxis& axis, int low, int high, Colour colour) {
    const Snapshot& s = f.s;
    // No more than kMaxPoints points are read, whatever count the snapshot reports.
    const std::uint32_t count = std::min(s.history.count, foundation::ScopeSnapshot::kMaxPoints);
    if (count == 0) return;
    const double span = historySpanSamples(s);
    if (s.historyStyle != 2) {
        // A point's x: on the history axis (under its transform), else
        // proportional to its age.
        const auto xAt = [&](std::uint32_t i) {
            // A valid axis supplies precomputed x positions.
            return axis.valid ? axis.x[i] : historyX(s, s.history.points[i], span);
        };
        {
            OnHistoryAxis on(f, axis);
            // A single point has no neighbour to give its bin a width, so it is drawn as a
            // vertical line.
            if (count == 1) {
                const foundation::ScopePoint& p = s.history.points[0];
                const float x = xAt(0);
                f.c.line(x, centreLane.y(scopeValue(p, high)), x, centreLane.y(scopeValue(p, low)) + 0.5f, colour, 1);
            } else {
                // Each point holds the extrema of one bin, which ends at the
                // point's x and starts at the previous point's (the first bin
                // as wide as the second). The bins are drawn as boxes with
                // step outlines on whole pixels (no antialiasing, outlines at
                // least one pixel wide): a smoothed polygon through the
                // extrema of audio, with edges hundreds of units tall and two
                // units apart, cost the rasterizer tens of milliseconds a frame.
                std::vector<platform::RectF> boxes;
                boxes.reserve(count);
                Points upper, lower;
                upper.reserve(2 * count);
                lower.reserve(2 * count);
                float previousX = 0;
                // The first bin starts where its points do: with a whole span
                // at the span's start (the plot's left edge, within half a
                // device pixel as the axis moves; taken a device pixel further
                // so the edge is always covered, the rest is clipped), else
                // as wide as the second.
                const float firstLeft =
                    historyFillsSpan(s) ? std::min(2 * xAt(0) - xAt(1), spanStartX(axis) - onePixel(f)) : 2 * xAt(0) - xAt(1);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const foundation::ScopePoint& p = s.history.points[i];
                    const float x = xAt(i);
                    const float left = i == 0 ? firstLeft : previousX;
                    const float top = centreLane.y(scopeValue(p, high)), bottom = centreLane.y(scopeValue(p, low)) + 0.5f;
                    previousX = x;
                    // A box is added only when it has positive width and height. The outlines
                    // below still take every bin, so the steps stay joined.
                    if (x > left && bottom > top) boxes.push_back({left, top, x - left, bottom - top});
                    // Each bin adds its left and right corner at one level, giving horizontal
                    // treads. The move to the next bin's level becomes the vertical riser.
                    upper.push_back({left, top});
                    upper.push_back({x, top});
                    lower.push_back({left, bottom});
                    lower.push_back({x, bottom});
                }
                f.c.save();
                platform::Canvas& g = f.c.graphics();
                // The save/restore pair keeps the antialias change from reaching later drawing.
                g.setAntialias(false);
                // Straight into the pixels where the canvas can (the same
                // pixels), else through the path fill and strokes.
                const Colour fill = withAlpha(colour, ((colour >> 24) & 0xFF) / 3);
                // fillBoxesAliased returns false when the canvas cannot fill directly, and the
                // same boxes then go through a path fill.
                if (!boxes.empty() && !g.fillBoxesAliased(boxes, fill)) {
                    platform::Path path;
                    for (const platform::RectF& box : boxes) path.addRect(box);
                    g.fillPath(path, fill);
                }
                // At least one device pixel wide, and never thinner than 0.65 units.
                const float width = std::max(0.65f, 1.0f / std::max(f.scale, 0.01f));
                // The same fallback applies to the outlines: strokeStepOutline strokes them in
                // pieces when the direct aliased stroke is unavailable.
                if (!g.strokeRectilinearAliased(upper, colour, width)) strokeStepOutline(f.c, upper, colour, width);
                if (!g.strokeRectilinearAliased(lower, colour, width)) strokeStepOutline(f.c, lower, colour, width);
                f.c.restore();
            }
        }
        // By here the axis transform has been restored, so marks are placed without the shift.
        if (!f.peakMarks) return;
        // The marks in plain design units (they keep inside the plot).
        const platform::Matrix m = f.c.graphics().transform();
        const auto plainX = [&](std::uint32_t i) {
            // Converts the axis's device x back to design units by removing the translation and
            // dividing by the horizontal scale. For example, device x 500, dx 20 and m11 2 give
            // 240.
            return axis.valid ? static_cast<float>((axis.deviceX(i, m) - m.dx) / m.m11) : historyX(s, s.history.points[i], span);
        };
        Trackers lowMarks, highMarks;
        for (std::uint32_t i = 0; i < count; ++i) {
            const foundation::ScopePoint& p = s.history.points[i];
            const float x = plainX(i);
            markPeak(f, x, centreLane.y(scopeValue(p, low)), scopeValue(p, low), lowMarks);
            markPeak(f, x, centreLane.y(scopeValue(p, high)), scopeValue(p, high), highMarks);
        }
        return;
    }
    // Peak envelope over time (t = -age in ms): hold 18 ms, release 24 ms.
    const double rate = s.sampleRate;
    // The envelope's time axis needs a finite, positive rate; without one nothing is drawn.
    if (!std::isfinite(rate) || !(rate > 0)) return;
    const foundation::ScopePoint& last = s.history.points[count - 1];
    Points envelope;
    envelope.reserve(count);
    const foundation::ScopePoint* previous = nullptr;
    double v = 0, holdEnd = 0, previousT = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const foundation::ScopePoint& p = s.history.points[i];
        // Points whose frame count lies past the last point's, or that are older than the span,
        // are skipped.
        if (p.frames > last.frames) continue;
        const double age = static_cast<double>(last.frames - p.frames) * 1000.0 / rate;
        if (age > s.historySpanMs) continue;
        // A gap strokes the run so far and starts a new one, so the envelope never bridges missing
        // data.
        if (previous && !contiguous(s, *previous, p)) {
            paintEnvelopeStroke(f.c, envelope, centreLane.baseline, colour);
            envelope.clear();
        }
        // The level is the larger magnitude of the bin's min and max, capped at 1.
        const double g = std::min(1.0f, std::max(magnitude(scopeValue(p, low)), magnitude(scopeValue(p, high))));
        const double t = -age;
        // The first point of a run, or time that does not advance, resets the envelope to the
        // point's level and starts an 18 ms hold.
        if (envelope.empty() || t <= previousT) {
            v = g;
            holdEnd = t + 18;
        } else {
            // There is no decay until the hold ends; after that the level decays with a 24 ms time
            // constant from the later of the hold end and the previous point. For example, 0.8
            // held, then 24 ms past the hold, gives 0.8·e⁻¹ ≈ 0.29.
            const double d = v * std::exp(-std::max(0.0, t - std::max(holdEnd, previousT)) / 24.0);
            // A level at or above 98 % of the decayed value restarts the hold and takes the larger
            // of the two.
            if (g >= 0.98 * d) {
                v = std::max(g, d);
                holdEnd = t + 18;
            } else {
                v = d;
            }
        }
        previousT = t;
        previous = &p;
        // The envelope is placed by age with historyX, not on the shifted axis.
        envelope.push_back({historyX(s, p, span), centreLane.baseline - centreLane.amplitude * static_cast<float>(v)});
    }
    paintEnvelopeStroke(f.c, envelope, centreLane.baseline, colour);
}

// Draws, on the history axis, a faint 1-unit range per point from gainMax to gainMin. Over the
// ranges it draws a trace through each point's deepest cut (gainMin) as a wide faint halo plus a
// 2-unit line. With no points nothing is drawn.
void gainCutTrace(Frame& f, const HistoryAxis& axis) {
    const Snapshot& s = f.s;
    const std::uint32_t count = std::min(s.history.count, foundation::ScopeSnapshot::kMaxPoints);
    const double span = historySpanSamples(s);
    OnHistoryAxis on(f, axis);
    Points trace;
    trace.reserve(count);
    // Fewer than two points make no line, but the buffer is still emptied so the next run starts
    // fresh.
    auto stroke = [&] {
        if (trace.size() >= 2) f.c.tracePolylines(trace, {{withAlpha(f.p.accent, 0x20), 5}, {f.p.accent, 2}});
        trace.clear();
    };
    // The cut range of each bin: a one-unit line, all of them filled as one
    // path of pixel boxes when there are several.
    std::vector<platform::RectF> ranges;
    // A whole span's first bin holds from the span's start (see the waves).
    if (count > 1 && s.historyStyle != 2 && historyFillsSpan(s))
        trace.push_back({spanStartX(axis) - onePixel(f), cutY(s.history.points[0].gainMin)});
    for (std::uint32_t i = 0; i < count; ++i) {
        const foundation::ScopePoint& p = s.history.points[i];
        const float x = axis.valid ? axis.x[i] : historyX(s, p, span);
        const float deep = cutY(p.gainMin), shallow = cutY(p.gainMax);
        // A single point gets only a vertical line, since there are no ranges to fill.
        if (count == 1) f.c.line(x, shallow, x, deep, withAlpha(f.p.accent, 0x41), 1);
        else if (deep > shallow) ranges.push_back({x - 0.5f, shallow, 1, deep - shallow});
        // In the envelope style the trace breaks at gaps, as the envelopes do.
        if (s.historyStyle == 2 && i > 0 && !contiguous(s, s.history.points[i - 1], p)) stroke();
        trace.push_back({x, deep});
    }
    // The ranges are filled aliased before the final stroke, so the trace lies over them.
    if (!ranges.empty()) {
        f.c.save();
        platform::Canvas& g = f.c.graphics();
        g.setAntialias(false);
        if (!g.fillBoxesAliased(ranges, withAlpha(f.p.accent, 0x41))) {
            platform::Path path;
            for (const platform::RectF& range : ranges) path.addRect(range);
            g.fillPath(path, withAlpha(f.p.accent, 0x41));
        }
        f.c.restore();
    }
    stroke();
}

void historyTexts(Frame& f) {
    const Snapshot& s = f.s;
    const Rect r = plotRect;
    const bool envelope = s.historyStyle == 2;
    // Each legend text's colour line is drawn at y = 157 to its left at the end of this function,
    // in the wave colours historyView paints with.
    f.drawLabel({76, 145, 188, 24}, s.frozen ? "Frozen history" : envelope ? "Peak envelopes" : "Min/max history", 13,
                f.p.muted, false, 0);
    f.drawLabel({310, 145, 152, 24}, "Gain cut / dB", 14, f.p.text, true, 0);
    f.drawLabel({480, 145, 96, 24}, "Key", 14, f.p.text, false, 0);
    f.drawLabel({598, 145, 120, 24}, "Program in", 14, f.p.text, false, 0);
    f.drawLabel({740, 145, 120, 24}, "Program out", 14, f.p.text, false, 0);
    f.drawLabel({864, 145, 180, 24}, envelope ? "Amplitude: 0\u20131" : "Waves: +/-1", 13, f.p.muted, false, 2);
    // The left end of the time axis; for example, a 2000 ms span reads "-2.0 s".
    f.drawLabel({r.x, 602, 160, 20}, "-" + number(static_cast<float>(s.historySpanMs) / 1000.0f, 1) + " s", 12, f.p.muted,
                false, 0);
    f.drawLabel({r.x + 160, 602, r.width - 320, 20},
                s.frozen     ? "Frozen snapshot / processing unchanged"
                : envelope   ? "Peak amplitude / shared sample clock"
                             : "Per-bin extrema / shared sample clock",
                11, f.p.muted, false, 1);
    f.drawLabel({r.x + r.width - 64, 602, 64, 20}, s.frozen ? "Held" : "Now", 12, f.p.muted, false, 2);
    // The waiting message appears only when no history points exist and neither blockMeterMode nor
    // bandsRetained is set.
    if (!s.blockMeterMode && !s.bandsRetained && s.history.count == 0)
        f.drawLabel({180, 340, 760, 26}, "Waiting for processed program audio and routed key", 12, f.p.muted, false, 1);
    f.c.line(292, 157, 306, 157, f.p.accent, 2.5f);
    f.c.line(462, 157, 476, 157, f.p.key, 2.5f);
    f.c.line(580, 157, 594, 157, f.p.measured, 2.5f);
    f.c.line(722, 157, 736, 157, f.p.meter, 2.5f);
}

// ------------------------------------------------------------- notices

void notices(Frame& f) {
    const Snapshot& s = f.s;
    const Rect r = plotRect;
    // The over-range warning takes the top line; the status line below moves down to make room for
    // it.
    const bool over = wavesOverRange(s);
    if (over) f.drawLabel({r.x + 12, r.y + 8, r.width - 24, 18}, "Waveform exceeds +/-1: display clipped", 12, f.p.warning, false, 0);
    const lattiskick::Snapshot& k = s.kickWave;
    const double windowMs = kickWindowMs(k);
    const bool keyLine = s.curveVisible && s.mode == 1 && s.kickWaveValid && k.keyConnected && k.triggerCount != 0 &&
                         k.phaseIncrement > 0 && k.sampleRate > 0 && windowMs > 0;
    // While display data arrives and a valid KICK key window is known, the key event line replaces
    // the status line. It is shown only if there is no notice.
    if (keyLine && s.displayStatus == "Receiving display data") {
        if (s.notice.empty()) {
            // For example, trigger 12, active, with a 41.67 ms window reads "Key event 12 /
            // capturing / 41.7 ms; target = next trigger".
            const std::string line = "Key event " + std::to_string(k.triggerCount) + (k.active ? " / capturing" : " / held") +
                                     " / " + number(static_cast<float>(windowMs), 1) + " ms; target = next trigger";
            f.drawLabel({r.x + 8, r.y + r.height - 24, r.width - 16, 20}, line, f.small ? 18.0f : 12.0f, f.p.muted, false, 2,
                        true);
        }
        return;
    }
    if (!s.displayStatus.empty() && s.displayStatus != "Receiving display data")
        f.drawLabel({r.x + 8, over ? r.y + 30 : r.y + 8, r.width - 16, 20}, s.displayStatus, f.small ? 18.0f : 13.0f,
                    f.p.muted, false, 0);
}

// Draws in a fixed order: base, grid, waves, overlay, labels, outline and notices. Each PlotBase
// value stops or skips at its own step, and some of those pixels are already in the canvas.
void curveView(Frame& f) {
    const Snapshot& s = f.s;
    // The base: background and grid lines (the labels are collected either way).
    if (drawsBase(f)) plotBackground(f);
    grid(f, s.patternCurve);
    // PlotBase::only stops after the base and the grid labels.
    if (f.base == PlotBase::only) return;
    if (s.mode == 0) syncWaves(f);
    else if (s.mode == 1) kickWaves(f);
    // PlotBase::curveWaves redraws only the waves, so it stops before the overlay.
    if (f.base == PlotBase::curveWaves) return;
    // The overlay is built even when its ops are not drawn, because building it also collects the
    // title and legend labels.
    const Overlay overlay = curveOverlay(f);
    // Over the kick waves their pixels are in the canvas already (the
    // editor's kick layer keeps them).
    if (f.base != PlotBase::overCurveWaves)
        for (const OverlayOp& op : overlay) drawOverlayOp(f.c, op);
    if (s.mode == 0) {
        phaseLabels(f, false);
        if (s.waveSource != 0) {
            const Rect r = plotRect;
            static const char* const scale[3] = {"+1", "0", "-1"};
            // The labels sit at 0.49, 0.72 and 0.95 of the height, which are syncLane's +1, 0 and
            // -1.
            for (int k = 0; k < 3; ++k) {
                if (k == 2 && s.historyStyle == 2) break;
                f.drawLabel({1120, r.y + (0.49f + 0.23f * static_cast<float>(k)) * r.height - 11, 46, 22}, scale[k], 14,
                            f.p.muted, false, 0);
            }
        }
    }
    outline(f);
    notices(f);
}

// Draws the base, the grid and scale labels, and a centre line under a plot clip, then the three
// waves and the gain trace. After that come the outline, texts and notices, unless only the waves
// are being redrawn.
void historyView(Frame& f) {
    const Rect r = plotRect;
    // The base: background, grid lines and centre line (the labels are
    // collected either way).
    if (drawsBase(f)) plotBackground(f);
    grid(f, false);
    waveScale(f, 16);
    f.c.save();
    // The clip keeps the boxes that start a pixel before the span, and the clamped x positions,
    // inside the plot.
    f.c.graphics().clipRect({r.x, r.y, r.width, r.height});
    if (drawsBase(f)) f.c.line(r.x, r.y + r.height / 2, r.x + r.width, r.y + r.height / 2, f.p.muted, 0.7f);
    if (f.base == PlotBase::only) {
        f.c.restore();
        return;
    }
    // The waves lie under the plot's clip: a part of the frame that misses
    // the plot (the meter cell drawn alone) skips placing them.
    if (f.base != PlotBase::overHistoryWaves && f.c.graphics().isVisible({r.x, r.y, r.width, r.height})) {
        const HistoryAxis axis = historyAxis(f.s, f.c.graphics().transform());
        // Input first, then key, then output, with the gain trace last on top.
        paintHistoryWave(f, axis, 3, 4, withAlpha(f.p.measured, 0x50));
        paintHistoryWave(f, axis, 0, 1, withAlpha(f.p.key, 0xA0));
        paintHistoryWave(f, axis, 5, 6, withAlpha(f.p.meter, 0xC0));
        gainCutTrace(f, axis);
    }
    f.c.restore();
    // historyWaves redraws only the waves, so it returns after restoring the clip.
    if (f.base == PlotBase::historyWaves) return;
    outline(f);
    historyTexts(f);
    notices(f);
}

}  // namespace

// --------------------------------------------------------------- painters

void paintSmoothPeak(Canvas& canvas, std::span<const PointF> upper, std::span<const PointF> lower, float baseline,
                     Colour colour) {
    const int n = static_cast<int>(std::min(upper.size(), lower.size()));
    if (n < 2) return;
    Points contour;
    contour.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        float sum = 0, weights = 0;
        for (int j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); ++j) {
            const float w = static_cast<float>(4 - std::abs(i - j));
            // 0.3 is subtracted from lower points first, undoing the offset the wave painters add.
            const float a = std::max(std::fabs(baseline - (lower[static_cast<std::size_t>(j)].y - 0.3f)),
                                     std::fabs(baseline - upper[static_cast<std::size_t>(j)].y));
            sum += a * w;
            weights += w;
        }
        contour.push_back({upper[static_cast<std::size_t>(i)].x, baseline - sum / weights});
    }
    canvas.polyline(contour, colour, 1.8f);
}

// Applies the same 18 ms hold and 24 ms release as the history envelope, with time taken from x. A
// point at fraction p of the width is at p × span ms; for example, 25 % of a 40 ms span is 10 ms.
void paintPhaseEnvelope(Canvas& canvas, std::span<const PointF> upper, std::span<const PointF> lower, Rect rect,
                        float baseline, float scale, double span, Colour colour) {
    const std::size_t n = std::min(upper.size(), lower.size());
    if (n == 0) return;
    double hold = 18, release = 24;
    // Without a usable span, time is measured in fractions of the width: the hold lasts 1/64 of it
    // and the release constant is 1/24.
    if (!std::isfinite(span) || !(span > 0)) {
        span = 1;
        hold = 1.0 / 64;
        release = 1.0 / 24;
    }
    Points envelope;
    envelope.reserve(n);
    double v = 0, holdEnd = 0, previousD = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The amplitude is normalised by the lane's reach and clamped to 0..1; a non-finite value
        // counts as 0.
        double q = std::max(std::fabs(baseline - (lower[i].y - 0.3f)), std::fabs(baseline - upper[i].y)) / scale;
        q = std::isfinite(q) ? std::clamp(q, 0.0, 1.0) : 0.0;
        const double d = (upper[i].x - rect.x) / rect.width * span;
        // The first point, or an x that does not advance, resets the level and the hold.
        if (i == 0 || d <= previousD) {
            v = q;
            holdEnd = d + hold;
        } else {
            v *= std::exp(-std::max(0.0, d - std::max(holdEnd, previousD)) / release);
            // After decaying, a level at or above 98 % of the decayed value restarts the hold.
            if (q >= 0.98 * v) {
                v = std::max(v, q);
                holdEnd = d + hold;
            }
        }
        previousD = d;
        envelope.push_back({upper[i].x, baseline - scale * static_cast<float>(v)});
    }
    paintEnvelopeStroke(canvas, envelope, baseline, colour);
}

// Fills the area between the envelope and the baseline faintly and strokes the envelope above it.
// A single point becomes a vertical line, drawn only when it rises more than half a unit above the
// baseline.
void paintEnvelopeStroke(Canvas& canvas, std::span<const PointF> points, float baseline, Colour colour) {
    if (points.empty()) return;
    if (points.size() == 1) {
        if (points[0].y < baseline - 0.5f) canvas.line(points[0].x, baseline, points[0].x, points[0].y, withAlpha(colour, 0xD0), 1.2f);
        return;
    }
    // Adding the last and then the first x at the baseline closes the area downward.
    Points area(points.begin(), points.end());
    area.push_back({points.back().x, baseline});
    area.push_back({points.front().x, baseline});
    canvas.polygon(area, withAlpha(colour, 0x22));
    canvas.polyline(points, withAlpha(colour, 0xD0), 1.6f);
}

// Strokes a step outline as several polylines of about 24 bins each; each bin owns two points,
// 2·bin and 2·bin + 1. Each piece ends in the middle of a horizontal level, and the next piece
// starts from that middle, so pieces join on a flat segment.
void strokeStepOutline(Canvas& canvas, std::span<const PointF> outline, Colour colour, float width) {
    constexpr std::size_t kBinsPerPiece = 24;
    std::size_t start = 0;  // the piece's first point of the outline
    PointF first{};         // after the first piece: the middle of a level where the piece starts
    Points piece;
    piece.reserve(2 * kBinsPerPiece + 4);
    const auto strokePiece = [&](std::size_t end, const PointF* last) {
        piece.clear();
        if (start > 0) piece.push_back(first);
        piece.insert(piece.end(), outline.begin() + static_cast<std::ptrdiff_t>(start),
                     outline.begin() + static_cast<std::ptrdiff_t>(end));
        if (last) piece.push_back(*last);
        canvas.polyline(piece, colour, width);
    };
    // Split candidates sit every 24 bins; a candidate needs both of its points inside the outline.
    for (std::size_t bin = kBinsPerPiece; 2 * bin + 1 < outline.size(); bin += kBinsPerPiece) {
        const PointF& a = outline[2 * bin];
        const PointF& b = outline[2 * bin + 1];
        // When the candidate bin has no width or no single level, no split is made there, and the
        // current piece runs on to the next candidate.
        if (!(b.x > a.x) || a.y != b.y) continue;  // no level to split: the next piece takes it
        const PointF middle{(a.x + b.x) / 2, a.y};
        // The piece ends with the point at 2·bin and the level's middle; the next piece resumes
        // with the middle and the point at 2·bin + 1.
        strokePiece(2 * bin + 1, &middle);
        first = middle;
        start = 2 * bin + 1;
    }
    strokePiece(outline.size(), nullptr);
}

// Checks the values of whichever view drawPlot would draw. The SYNC curve checks only the shown
// sources in present bins. The KICK curve checks both key channels of valid bins, and only once a
// key and a trigger exist. The history checks all six wave values of every point, but not the
// gain.
bool wavesOverRange(const Snapshot& s) noexcept {
    auto over = [](float v) { return std::fabs(v) > 1.0f; };
    if (s.curveVisible && s.mode == 0) {
        if (!(s.syncWaveValid && s.syncWave.capturing)) return false;
        for (const lattiswave::Bin& b : s.syncWave.bins) {
            if (!b.present) continue;
            if (showsInput(s.waveSource) && (over(b.inputMin) || over(b.inputMax))) return true;
            if (showsKey(s.waveSource) && (over(b.keyMin) || over(b.keyMax))) return true;
            if (showsOutput(s.waveSource) && (over(b.outputMin) || over(b.outputMax))) return true;
        }
        return false;
    }
    if (s.curveVisible && s.mode == 1) {
        const lattiskick::Snapshot& k = s.kickWave;
        if (!(s.kickWaveValid && k.keyConnected && k.triggerCount != 0)) return false;
        for (const lattiskick::Bin& b : k.bins)
            if (b.valid && (over(b.keyLeftMin) || over(b.keyLeftMax) || over(b.keyRightMin) || over(b.keyRightMax))) return true;
        return false;
    }
    const std::uint32_t count = std::min(s.history.count, foundation::ScopeSnapshot::kMaxPoints);
    for (std::uint32_t i = 0; i < count; ++i) {
        const foundation::ScopePoint& p = s.history.points[i];
        for (const float v : {p.keyMin, p.keyMax, p.inputMin, p.inputMax, p.outputMin, p.outputMax})
            if (over(v)) return true;
    }
    return false;
}

// ------------------------------------------------------------ entry points

int drawCurveOverlayOp(Canvas& canvas, const Snapshot& snapshot, float scale, int op, Colour& colour) {
    if (!snapshot.curveVisible || (snapshot.mode == 0 && snapshot.bandArea && snapshot.multiband)) return 0;
    Frame f(canvas, snapshot, scale);
    f.base = PlotBase::kept;
    f.startLabels();  // collected and dropped
    const Overlay overlay = curveOverlay(f);
    if (op >= 0 && op < static_cast<int>(overlay.size())) {
        colour = overlay[static_cast<std::size_t>(op)].colour;
        drawOverlayOp(canvas, overlay[static_cast<std::size_t>(op)]);
    }
    return static_cast<int>(overlay.size());
}

// Draws the playhead on its own under the conditions in which syncWaves would draw it, and reports
// its colour. It returns false, with colour untouched, when no playhead belongs on screen.
bool drawSyncPlayhead(Canvas& canvas, const Snapshot& snapshot, float scale, Colour& colour) {
    if (!snapshot.curveVisible || snapshot.mode != 0 || snapshot.waveSource == 0 ||
        !(snapshot.syncWaveValid && snapshot.syncWave.capturing))
        return false;
    Frame f(canvas, snapshot, scale);
    colour = withAlpha(f.p.accent, 0x69);
    syncPlayhead(canvas, snapshot, f.p);
    return true;
}

void drawPlot(Frame& f) {
    if (f.s.curveVisible) curveView(f);
    else historyView(f);
}

// Two layouts. With SYNC bands it draws three band chips, 148 wide and 152 apart from x = 650,
// with the selected one outlined, bold and drawn with a thicker line. Otherwise it draws the curve
// nodes as filled rings.
void drawCurveHandles(Frame& f) {
    const Snapshot& s = f.s;
    if (s.mode == 0 && s.bandArea && s.multiband) {
        const int selected = clampedBand(s);
        for (int b = 0; b < 3; ++b) {
            const float x = 650.0f + 152.0f * static_cast<float>(b);
            f.c.fill({x, 143, 148, 32}, withAlpha(f.p.canvas, 0xF5), 2);
            if (b == selected) f.c.stroke({x, 143, 148, 32}, f.p.text, 1.5f, 2);
            f.c.line(x + 8, 159, x + 34, 159, bandColours[b], b == selected ? 4.0f : 2.0f);
            f.c.text({x + 42, 143, 100, 32}, bandNames[b], 24, f.p.text, b == selected, 0, false);
        }
        return;
    }
    // Unselected nodes are drawn in the first pass and selected ones in the second, so a selected
    // node lies on top.
    for (const bool selectedPass : {false, true}) {
        for (const CurveNode& n : s.curveNodes) {
            if (n.selected != selectedPass) continue;
            // A selected node gets radius 7 only when it is more than 9 units inside the plot's
            // side edges; every other node gets radius 5.
            const float r = n.selected && n.x > plotRect.x + 9 && n.x < plotRect.x + plotRect.width - 9 ? 7.0f : 5.0f;
            const Rect box{n.x - r, n.y - r, 2 * r, 2 * r};
            f.c.ellipse(box, f.p.surface, 0, true);
            f.c.ellipse(box, n.selected ? f.p.focus : f.p.target, n.selected ? 2.8f : 2.0f, false);
        }
    }
}

}  // namespace vask::lattisrender
