// The Clip page: transfer graph (grid, unity line, threshold zone, curve),
// operating-point marker with its leader, and the stage peaks strip.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/path.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/centred_span.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;

constexpr Argb kClipGridFaint = 0x16B8B3A8;
constexpr Argb kClipZoneTint = 0xF5906D;  // RGB of the threshold zone
constexpr float kClipGraphRight = 907;    // clipGraph's right edge
constexpr float kClipGraphBottom = 395;   // clipGraph's bottom edge
constexpr float kClipStripY = 451;        // the peaks strip's base line

// Reads the parameter's normalized value from the model and converts it to its plain value for
// that id with params::toPlain.
double clipPlain(const ControlModel& m, std::uint32_t id) { return params::toPlain(id, m.normalizedValue(id)); }

// Positive levels get an explicit '+' and zero does not, while std::to_string already supplies
// '-', so 12 gives "+12", 0 gives "0" and -84 gives "-84". Each ASCII character is widened to one
// UTF-16 code unit.
std::u16string clipLevelLabel(int v) {
    const std::string s = (v > 0 ? "+" : "") + std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// The clipper's static curve for ceiling T and knee k; false when the span
// cannot be built (T not a positive finite value).
bool clipCurveFor(double ceiling, double knee, dsp::clip::ClipCurve& curve) {
    CentredSpan span;
    if (!span.set(ceiling, knee)) return false;
    // The curve's ceiling and knee bounds are copied straight from the span. If set fails, the
    // curve is left untouched and the caller must not evaluate it.
    curve.ceiling = span.centre;
    curve.kneeStart = span.low;
    curve.kneeEnd = span.high;
    curve.halfWidth = span.halfWidth;
    curve.halfOverWidth = span.halfOverWidth;
    return true;
}

// The static curve value at amplitude a (the previous input set to a, so no
// anti-aliasing average).
double clipStaticValue(dsp::clip::ClipCurve& curve, double a) {
    // The amplitude is narrowed to float first, and previous is set from that same float, so
    // previous and the evaluated input match exactly. The call mutates the curve, so each result
    // depends only on a and not on earlier calls.
    const float x = static_cast<float>(a);
    curve.previous = static_cast<double>(x);
    return static_cast<double>(curve.evaluate(x));
}

// Steps of 6 dB run from -84 to +12, which is 17 values. The same v is used for both x and y
// because the input and output axes share one range.
void paintClipGrid(const Canvas& page) {
    const RectF& g = layout::clipGraph;
    for (int v = -84; v <= 12; v += 6) {
        const float x = clipGraphX(v), y = clipGraphY(v);
        // Multiples of 12 (-84, -72, ... 0, 12) get full-length lines in both directions, with 0
        // drawn in the tick colour. Other steps get only 4-px ticks on the bottom edge (y
        // 391..395) and the left edge (x 213..217). In C++, -78 % 12 is -6, so negative odd steps
        // take the tick branch as well.
        if (v % 12 == 0) {
            const Argb colour = v == 0 ? palette::tick : kClipGridFaint;
            page.drawLine({x, g.y}, {x, g.y + g.height}, colour, 1);
            page.drawLine({g.x, y}, {g.x + g.width, y}, colour, 1);
        } else {
            page.drawLine({x, 391}, {x, 395}, kClipGridFaint, 1);
            page.drawLine({213, y}, {217, y}, kClipGridFaint, 1);
        }
    }
    // Only a subset of levels is labelled, and -60 and -36 are skipped. Each x label is a 44-px
    // box centred on its line below the graph, and each y label is right-aligned in a 34-px box
    // left of the graph.
    for (int v : {-84, -72, -48, -24, -12, 0, 12}) {
        const Argb colour = v == 0 ? palette::textSecondary : palette::textMuted;
        const std::u16string label = clipLevelLabel(v);
        page.drawText({clipGraphX(v) - 22, 398, 44, 19}, label, 12, colour, kAlignCentre, kFontRegular, u"Bahnschrift");
        page.drawText({170, clipGraphY(v) - 9, 34, 18}, label, 12, colour, kAlignRight, kFontRegular, u"Bahnschrift");
    }
    // The dashed diagonal runs from the bottom-left corner (-84 in, -84 out) to the top-right
    // corner (+12, +12), which is where output equals input. It is drawn with literal corners
    // matching kClipGraphRight, kClipGraphBottom and the top edge 138.
    if (page.graphics) {
        vp::Pen unity(0x51BCB7AE, 1);
        unity.dash = vp::DashStyle::Dash;
        page.graphics->drawLine(213, 395, 907, 138, unity);
    }
}

// Zone above the threshold right of the operating point, hatched, with the ceiling line.
void paintClipZone(const Canvas& page, PointF p, float yT) {
    // The zone spans from the operating point's x to the graph's right edge, and from the top (y
    // 138) down to the threshold's y. It is empty when p sits at or past the right edge, or when
    // the threshold lies at or above the top. In either case nothing is drawn.
    const RectF zone{p.x, 138, kClipGraphRight - p.x, yT - 138};
    if (!(zone.width > 0 && zone.height > 0) || !page.graphics) return;
    vp::Canvas& g = *page.graphics;
    // The tint has no alpha byte, so the alpha is OR'd in here and on the hatch pen. This gives a
    // vertical gradient from faint to slightly stronger.
    page.fillGradientRoundRect(zone, 0, 0x08000000u | kClipZoneTint, 0x1D000000u | kClipZoneTint, palette::none, 0);
    g.save();
    g.clipRect(zone);
    const float h = zone.height;
    const vp::Pen hatch(0x18000000u | kClipZoneTint, 1);
    // Hatch lines are spaced 13 px apart and each rises h px while moving h px right. Starting at
    // p.x - h lets lines whose foot lies left of the zone still cross it. The clip set just above
    // trims them to the zone.
    for (float n = p.x - h; n < kClipGraphRight; n += 13) g.drawLine(n, yT, n + h, 138, hatch);
    g.restore();
    // The ceiling line is drawn after restore, so it is limited only by the caller's graph clip,
    // not by the zone clip.
    page.drawLine({p.x, yT}, {kClipGraphRight, yT}, dynamicsAlpha(palette::accentClip, 0x54), 1);
}

// The fill closes the polyline down to the bottom-right corner and back along the bottom edge.
// This relies on the points running left to right, which clipTransfer gives by sorting. A wide
// translucent glow is stroked under the 2.4-px curve.
void paintClipCurve(const Canvas& page, const ClipTransfer& transfer) {
    if (!page.graphics) return;
    vp::Canvas& g = *page.graphics;
    vp::Path fill;
    fill.addLines(transfer.points);
    fill.lineTo(kClipGraphRight, kClipGraphBottom);
    fill.lineTo(213, kClipGraphBottom);
    fill.closeFigure();
    g.fillPath(fill, vp::Brush::vertical(layout::clipGraph, 0x19FFA787, 0x04FFA787));
    vp::Pen glow(0x21FF9972, 8);
    glow.join = vp::LineJoin::Round;
    g.drawPolyline(transfer.points, glow);
    vp::Pen line(palette::accentClip, 2.4f);
    line.join = vp::LineJoin::Round;
    g.drawPolyline(transfer.points, line);
}

// The operating point's marker and the leader to the threshold value box.
void paintClipThresholdMarker(const Canvas& page, PointF p, bool adjusting) {
    // The value box is 124 px wide and placed 18 px right of the point. If it would cross the
    // right edge, it moves to 142 px left, keeping an 18-px gap. Example for p = (800, 300): 818 +
    // 124 > 907 gives boxX = 658, nearEdge = 782 and cornerX = 789. Then k = 300 - 56 + 21.5 =
    // 265.5, so the leader goes from p to (789, 265.5) and then across to 782.
    float boxX = p.x + 18;
    if (boxX + 124 > kClipGraphRight) boxX = p.x - 142;
    const bool boxRight = boxX > p.x;
    const float nearEdge = boxRight ? boxX : boxX + 124;
    const float cornerX = boxRight ? nearEdge - 7 : nearEdge + 7;
    // The box row sits 56 px above the point unless that would rise above the graph top (138). In
    // that case it sits 15 px below. The leader meets the box 21.5 px below that row.
    const float k = (p.y - 56 >= 138 ? p.y - 56 : p.y + 15) + 21.5f;
    const Argb leader = dynamicsAlpha(palette::accentClip, 0x54);
    page.drawLine(p, {cornerX, k}, leader, 1);
    page.drawLine({cornerX, k}, {nearEdge, k}, leader, 1);

    // While the threshold is being dragged, the halo grows from radius 10 to 13 with a stronger
    // fill, and the ring and dot switch to the text colour.
    const Argb ring = adjusting ? palette::text : palette::accentClip;
    if (adjusting) page.drawCircle(p, 13, 0x44F78F6F, palette::none, 0);
    else page.drawCircle(p, 10, 0x1EF78F6F, palette::none, 0);
    page.drawCircle(p, 6.5f, 0xFF191514, ring, 1.7f);
    page.drawCircle(p, 2.1f, ring, palette::none, 0);
}

// One read-out column of the peaks strip. x is the left of a 149-px column, align and title set
// its text, value is the peak in dBFS, and input chooses whether the marker sits above (true) or
// below the strip line.
struct ClipReadoutSide {
    float x;
    int align;
    Argb title;
    const char16_t* name;
    const char16_t* caption;
    float value;
    bool input;
};

void paintClipReadout(const Canvas& page, const ClipReadoutSide& s) {
    // A positive peak is drawn in the hot colour with a '+' prefix. NaN, which is what inactive
    // peaks carry, is drawn in the secondary colour, and infinities in the plain text colour. No
    // marker is drawn for any non-finite value.
    const bool finite = std::isfinite(s.value);
    const bool hot = finite && s.value > 0;
    page.drawText({s.x, 420, 149, 20}, s.name, 13, s.title, s.align, kFontBold, u"Segoe UI");
    std::u16string text = formatLevelText(s.value, u"dBFS");
    if (hot) text.insert(text.begin(), u'+');
    const Argb valueColour = std::isnan(s.value) ? palette::textSecondary : hot ? palette::hot : palette::text;
    page.drawText({s.x, 440, 149, 31}, text, 24, valueColour, s.align, kFontRegular, u"Bahnschrift");
    page.drawText({s.x, 472, 149, 19}, s.caption, 12, palette::textSecondary, s.align, kFontRegular, u"Segoe UI");
    if (!finite || !page.graphics) return;
    const float mx = clipPeakStripX(s.value);
    const Argb colour = hot ? palette::hot : s.title;
    // The input marker's base is above the line (y 436) with its tip at 449 pointing down toward
    // it. The output marker's base is below (y 466) with its tip at 453 pointing up. A short bar
    // is drawn along each base.
    const float tipY = s.input ? 449 : 453;
    const float baseY = s.input ? 436 : 466;
    const PointF triangle[] = {{mx, tipY}, {mx - 6, baseY}, {mx + 6, baseY}};
    page.graphics->fillPolygon(triangle, colour);
    page.drawLine({mx - 8, baseY}, {mx + 8, baseY}, colour, 1.4f);
}

// The strip runs from x 221 to 899 (221 + 678) along y 451. Ticks mark fixed levels, and 0 dBFS
// gets a 10-px tick in the dim accent where others get 4 px. Peaks outside -60..+6 are pinned to
// the strip's ends by clipPeakStripX.
void paintClipPeaksStrip(const Canvas& page, const ClipPeaks& peaks) {
    page.drawText({221, 422, 678, 20}, u"Stage peaks \u00B7 dBFS", 13, palette::textSecondary, kAlignCentre,
                  kFontRegular, u"Segoe UI");
    page.drawLine({899, kClipStripY}, {221, kClipStripY}, 0xFF5D5B56, 1.2f);
    for (int v : {-60, -48, -36, -24, -12, 0, 6}) {
        const float x = clipPeakStripX(v);
        const float len = v == 0 ? 10.0f : 4.0f;
        page.drawLine({x, kClipStripY - len}, {x, 456}, v == 0 ? palette::accentDim : palette::tick, 1);
        page.drawText({x - 18, 475, 36, 16}, clipLevelLabel(v), 11, palette::textSecondary, kAlignCentre,
                      kFontRegular, u"Bahnschrift");
    }
    // Input read-out in the left column, left-aligned. Output read-out in the right column at x
    // 945, right-aligned.
    paintClipReadout(page, {26, kAlignLeft, palette::signalIn, u"Clip in", u"Before input trim", peaks.inputDb, true});
    paintClipReadout(page,
                     {945, kAlignRight, palette::signalOut, u"Clip out", u"After output trim", peaks.outputDb, false});
}

}  // namespace

// Maps the 96 dB span -84..+12 linearly across the graph width. For example, -84 gives g.x, +12
// gives the right edge, and -36 gives the midpoint.
float clipGraphX(double inputDb) noexcept {
    const RectF& g = layout::clipGraph;
    return static_cast<float>((inputDb + 84) / 96 * g.width + g.x);
}

// Inverted scale: +12 dBFS is at the top (g.y) and -84 at the bottom (g.y + g.height).
float clipGraphY(double outputDb) noexcept {
    const RectF& g = layout::clipGraph;
    return static_cast<float>((12 - outputDb) / 96 * g.height + g.y);
}

// The level is clamped to -60..+6 and then mapped over 66 dB onto 678 px from x 221. For example,
// 0 dBFS gives 60 / 66 × 678 + 221 ≈ 837.4, -60 gives 221 and +6 gives 899.
float clipPeakStripX(double levelDb) noexcept {
    return static_cast<float>((std::clamp(levelDb, -60.0, 6.0) + 60) / 66 * 678 + 221);
}

// x is the stage input that, after trim and drive, just reaches the threshold, t - pre, clamped to
// the graph. For example, t = -6 with drive 12 and trim 0 lands at -18 dBFS, 66/96 of the way
// across. y is the output at the ceiling, and it is not clamped.
PointF clipOperatingPointOf(const ControlModel& m) {
    const double t = clipPlain(m, sid::kClipThreshold);
    const double pre = clipPlain(m, sid::kClipInputTrim) + clipPlain(m, sid::kClipDrive);
    double out = t;
    // This uses the same 0.5 split of the normalized shape value as clipTransfer. With a hard
    // shape the output stays at t. If the curve cannot be built, out also stays t.
    if (m.normalizedValue(sid::kClipShape) >= 0.5) {  // rounded: the knee bends below the ceiling there
        const double ceiling = std::pow(10.0, t / 20);
        dsp::clip::ClipCurve curve;
        if (clipCurveFor(ceiling, dsp::clip::kRoundedShape, curve))
            out = 20 * std::log10(clipStaticValue(curve, ceiling));
    }
    const RectF& g = layout::clipGraph;
    const double x = std::clamp(g.x + g.width * (t - pre + 84) / 96, static_cast<double>(g.x),
                                static_cast<double>(g.x + g.width));
    return {static_cast<float>(x), static_cast<float>(g.y + g.height * (12 - out) / 96)};
}

// present requires the threshold, drive and shape parameters to exist. configured requires the
// curve to build. When either is false, inputsDb and points keep their zeroed defaults, so callers
// must check both flags before using them.
ClipTransfer clipTransfer(const DynamicsPageContext& context) {
    // The model is built per call from the context.
    const ControlModel m = context.model();
    ClipTransfer out;
    out.present = context.exists(sid::kClipThreshold) && context.exists(sid::kClipDrive) &&
                  context.exists(sid::kClipShape);
    if (!out.present) return out;
    out.thresholdDb = clipPlain(m, sid::kClipThreshold);
    out.knee = m.normalizedValue(sid::kClipShape) >= 0.5 ? dsp::clip::kRoundedShape : 0.0;
    out.gainDb = clipPlain(m, sid::kClipInputTrim) + clipPlain(m, sid::kClipDrive);
    out.kneeInDb = out.thresholdDb - out.gainDb;
    dsp::clip::ClipCurve curve;
    out.configured = clipCurveFor(std::pow(10.0, out.thresholdDb / 20), out.knee, curve);
    if (!out.configured) return out;
    // 129 evenly spaced inputs cover -84..+12 in 0.75 dB steps (128 × 0.75 = 96). The last three
    // slots hold the knee's start, centre and end, so the polyline has vertices exactly at the
    // bend.
    for (std::size_t j = 0; j <= 128; ++j) out.inputsDb[j] = -84 + 0.75 * static_cast<double>(j);
    // The knee edges are kneeInDb + 20·log10(1 ∓ k). With a hypothetical k = 0.5 they are about
    // -6.02 dB and +3.52 dB around kneeInDb. With a hard knee (k = 0), all three equal kneeInDb
    // and simply duplicate a point.
    out.inputsDb[129] = out.kneeInDb + 20 * std::log10(1 - out.knee);
    out.inputsDb[130] = out.kneeInDb;
    out.inputsDb[131] = out.kneeInDb + 20 * std::log10(1 + out.knee);
    // Sorting merges the knee points into the grid so that x increases along the polyline.
    // paintClipCurve's fill closure depends on this order.
    std::sort(out.inputsDb.begin(), out.inputsDb.end());
    for (std::size_t i = 0; i < kClipCurvePoints; ++i) {
        const double n = out.inputsDb[i];
        // Each input is raised by the gain to the amplitude the clipper sees. The curve's output
        // is converted back to dB for y, while x keeps the undriven input.
        const double a = std::pow(10.0, (out.gainDb + n) / 20);
        out.points[i] = {clipGraphX(n), clipGraphY(20 * std::log10(clipStaticValue(curve, a)))};
    }
    return out;
}

// The stage counts as inactive when the chain bypass is on, or when a clip enable parameter exists
// and is off. In that case both peaks stay kUnavailable. Otherwise they come from the telemetry
// copy.
ClipPeaks clipPeaks(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    ClipPeaks out;
    out.inactive = m.normalizedValue(params::ids::kChainBypass) >= 0.5 ||
                   (context.exists(sid::kClipEnable) && m.normalizedValue(sid::kClipEnable) < 0.5);
    if (!out.inactive) {
        out.inputDb = context.telemetry->clipInputPeakDb;
        out.outputDb = context.telemetry->clipOutputPeakDb;
    }
    return out;
}

// The paint order is backgrounds, axis titles, the graph frame and grid, then the zone and curve,
// then the marker, then the peaks strip. Each later layer draws over the earlier ones.
void paintClipPage(const Canvas& page, const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1F1E1D, 0xFF171717, palette::none, 0);
    page.fillGradientRoundRect({0, 406, 1080, 102}, 0, 0xFF191918, 0xFF141515, palette::none, 0);
    page.drawText({213, 104, 290, 26}, u"Wet output \u00B7 dBFS", 14, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawText({649, 104, 258, 26}, u"Stage input \u00B7 dBFS", 14, palette::textSecondary, kAlignRight,
                  kFontRegular, u"Segoe UI");
    page.fillGradientRoundRect({212, 137, 696, 259}, 5, 0xFF141414, 0xFF191817, 0xFF3B3531, 1);
    paintClipGrid(page);

    const ClipTransfer transfer = clipTransfer(context);
    // The operating point is computed unconditionally but used only when the threshold parameter
    // exists.
    const PointF p = clipOperatingPointOf(m);
    if (!transfer.present) {
        page.drawText(layout::clipGraph, u"Wet transfer settings unavailable", 15, palette::textSecondary,
                      kAlignCentre, kFontRegular, u"Segoe UI");
    } else if (transfer.configured && page.graphics) {
        vp::Canvas& g = *page.graphics;
        g.save();
        g.clipRect(layout::clipGraph);
        // The zone uses the threshold's own y rather than p.y. With a rounded knee, the marker
        // therefore sits below the ceiling line. The zone is drawn before the curve, so the curve
        // lies on top.
        paintClipZone(page, p, clipGraphY(transfer.thresholdDb));
        paintClipCurve(page, transfer);
        g.restore();
    }

    // The marker is painted outside the graph clip and even when the curve is unconfigured. Its
    // emphasis follows whether the current gesture is on the threshold.
    if (context.exists(sid::kClipThreshold)) paintClipThresholdMarker(page, p, context.gestureParameter == sid::kClipThreshold);
    paintClipPeaksStrip(page, clipPeaks(context));
}

}  // namespace tavro::ui
