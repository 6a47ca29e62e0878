// The Gate page: detector level across (-104..0 dB), reduction down.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/path.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;

// Colours of the graph's vertical gradient, its border and its grid lines; the zero-reduction line
// uses the stronger grid alpha.
constexpr Argb kGateGraphTop = 0xFF101112;
constexpr Argb kGateGraphBottom = 0xFF171819;
constexpr Argb kGateGraphBorder = 0xFF3C3C3D;
constexpr Argb kGateGridFaint = 0x19DED8D0;
constexpr Argb kGateGridZero = 0x38DED8D0;
// Used for the range line when the Range parameter's plain value is not finite.
constexpr double kGateRangeDefaultDb = 60.0;

// Widens byte by byte; this is enough because std::to_string of an int yields only ASCII digits
// and a minus sign.
std::u16string gateIntegerLabel(int v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// A gate slot's value in its own units, converted from the normalized value the control model
// holds.
double gatePlain(const ControlModel& m, std::uint32_t id) { return params::toPlain(id, m.normalizedValue(id)); }

}  // namespace

// Linear level axis: -104 dB maps to the left edge and 0 dB to the right, so -52 dB lands at the
// centre. Nothing is clamped, so levels above 0 dB fall right of the graph; the live detector
// marker clamps before calling.
float gateLevelX(const RectF& g, double levelDb) noexcept {
    return static_cast<float>(g.x + g.width * (levelDb + 104.0) / 104.0);
}

// Two-slope reduction axis: 0..24 dB fills the top 60% of the height (24 / 40 = 0.6) and 24..96 dB
// the remaining 40% (72 / 180 = 0.4). For example, 12 dB gives 0.3 and 48 dB gives about 0.733.
// NaN is treated as 0 and values are clamped to 0..96, so the result always stays inside the
// graph.
float gateReductionY(const RectF& g, double reductionDb) noexcept {
    const double r = std::clamp(std::isnan(reductionDb) ? 0.0 : reductionDb, 0.0, 96.0);
    const double f = r <= 24.0 ? r / 40.0 : 0.6 + (r - 24.0) / 180.0;
    return static_cast<float>(g.y + g.height * f);
}

// Telemetry is read only when the chain is not bypassed and the stage is not off. Otherwise
// detector, reduction and state keep their GateReadout defaults. The stage counts as off only when
// its Enable parameter exists.
GateReadout gateReadout(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    GateReadout out;
    out.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    out.off = context.exists(sid::kGateEnable) && m.normalizedValue(sid::kGateEnable) < 0.5;
    if (!out.bypassed && !out.off) {
        const TelemetrySnapshot& t = *context.telemetry;
        out.detectorDb = t.gateDetectorDb;
        // A negative or non-finite reduction from the telemetry is shown as unavailable, not
        // drawn.
        out.reductionDb = std::isfinite(t.gateReductionDb) && t.gateReductionDb >= 0 ? t.gateReductionDb : kUnavailable;
        out.state = t.gateState;
    }
    // Telemetry state 2, 1 and 0 are open, hold and closed; any other value gets the secondary
    // text colour.
    switch (out.state) {
        case 2: out.stateColour = palette::accentSmooth; break;
        case 1: out.stateColour = palette::accentGate; break;
        case 0: out.stateColour = palette::accentGlue; break;
        default: out.stateColour = palette::textSecondary; break;
    }
    // Bypass takes precedence over the stage being off, and both take precedence over the detector
    // state.
    if (out.bypassed) out.stateText = u"Chain bypassed";
    else if (out.off) out.stateText = u"Stage off";
    else if (out.state == 2) out.stateText = u"Open";
    else if (out.state == 1) out.stateText = u"Hold";
    else if (out.state == 0) out.stateText = u"Closed";
    else out.stateText = u"Awaiting detector";
    return out;
}

void paintGateThresholdHandle(const DynamicsPageContext& context, const RectF& g, const Canvas& page,
                              std::uint32_t parameterId, float x, bool isOpen) {
    // The handle is highlighted while the pointer hovers over its parameter or while that
    // parameter's handle is being dragged.
    const bool highlighted = context.hoveredParameter == parameterId || context.handleGestureParameter == parameterId;
    const Argb colour = highlighted ? palette::text : isOpen ? palette::accentGate : palette::accentGlue;
    const float bottom = g.y + g.height;
    if (page.graphics) {
        // The open handle's triangle sits above the top edge with its tip touching it; the close
        // handle's triangle hangs below the bottom edge.
        const PointF open[3] = {{x, g.y}, {x - 5, g.y - 13}, {x + 5, g.y - 13}};
        const PointF close[3] = {{x, bottom}, {x - 5, bottom + 9}, {x + 5, bottom + 9}};
        page.graphics->fillPolygon(isOpen ? open : close, vp::Brush(colour));
    }
    page.drawLine({x, bottom}, {x, g.y}, dynamicsAlpha(colour, 0x66), 1.3f);
    // Centres the 68-wide label on the handle but pins it inside the graph near either edge. This
    // assumes the graph is at least 68 wide.
    const float left = std::clamp(x - 34, g.x, g.x + g.width - 68);
    if (isOpen)
        page.drawText({left, g.y + 6, 68, 20}, u"Open", 12, colour, kAlignCentre, kFontRegular, u"Segoe UI");
    else
        page.drawText({left, bottom - 24, 68, 19}, u"Close", 12, colour, kAlignCentre, kFontRegular, u"Segoe UI");
}

void paintGatePage(const Canvas& page, const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    const RectF g = layout::gateGraph;
    const GateReadout r = gateReadout(context);
    const bool hasOpen = context.exists(sid::kGateThreshold);
    // The close point is derived from the open threshold, so it is drawn only when both parameters
    // exist.
    const bool hasClose = hasOpen && context.exists(sid::kGateHysteresis);
    const double open = gatePlain(m, sid::kGateThreshold);
    // The close level sits one hysteresis below the open threshold: open -40 dB with 6 dB
    // hysteresis gives close at -46 dB.
    const double close = open - gatePlain(m, sid::kGateHysteresis);
    const float xOpen = gateLevelX(g, open);
    const float xClose = gateLevelX(g, close);

    paintDynamicsPageBackground(page);

    // Read-outs above the graph.
    page.drawText({67, 103, 164, 25}, u"Input detector", 16, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawText({67, 126, 213, 34}, formatLevelText(r.detectorDb, u"dBFS"), 23,
                  std::isnan(r.detectorDb) ? palette::textMuted : palette::accentTrackComp, kAlignLeft, kFontRegular,
                  u"Bahnschrift");
    page.drawText({g.x + g.width - 229, 103, 229, 25}, u"Applied reduction", 16, palette::textSecondary, kAlignRight,
                  kFontRegular, u"Segoe UI");
    page.drawText({g.x + g.width - 214, 126, 214, 34}, formatLevelText(r.reductionDb, u"dB"), 25,
                  std::isnan(r.reductionDb) ? palette::textMuted : palette::text, kAlignRight, kFontRegular,
                  u"Bahnschrift");

    // State indicator.
    page.drawLine({413, 117}, {472, 117}, dynamicsAlpha(r.stateColour, 0x6E), 1);
    page.drawLine({648, 117}, {707, 117}, dynamicsAlpha(r.stateColour, 0x6E), 1);
    page.drawCircle({473, 117}, 2.5f, r.stateColour, palette::none, 0);
    page.drawCircle({647, 117}, 2.5f, r.stateColour, palette::none, 0);
    page.drawText({478, 106, 164, 22}, r.stateText, 15, r.stateColour, kAlignCentre, kFontRegular, u"Segoe UI");

    page.fillGradientRoundRect(g, 2, kGateGraphTop, kGateGraphBottom, kGateGraphBorder, 1);

    // Closed, hold (hysteresis) and open regions.
    const float innerY = g.y + 1;
    const float innerH = g.height - 2;
    // The closed region runs from the inner left edge to the close point. It is skipped when the
    // close point falls at or left of the graph's start.
    if (hasClose && page.graphics) {
        const RectF closed{g.x + 1, innerY, xClose - (g.x + 1), innerH};
        if (closed.width > 0)
            page.graphics->fillRect(closed, vp::Brush::vertical(closed, dynamicsAlpha(palette::accentGlue, 0x08),
                                                                 dynamicsAlpha(palette::accentGlue, 0x21)));
        // The hold band between close and open gets a flat tint plus diagonal hatching 13 units
        // apart. Starting the lines innerH left of the band lets the first rising line cover the
        // band's bottom-left corner. The clip between save and restore trims the lines to the
        // band.
        if (xClose < xOpen) {
            const RectF band{xClose, innerY, xOpen - xClose, innerH};
            const Argb hatch = dynamicsAlpha(palette::accentGate, 0x1B);
            page.fillRect(band, hatch);
            page.graphics->save();
            page.graphics->clipRect(band);
            for (float s = xClose - innerH; s < xOpen; s += 13)
                page.drawLine({s, innerY + innerH}, {s + innerH, innerY}, hatch, 1);
            page.graphics->restore();
        }
    }
    // The open region spans from the open point to just inside the right border.
    if (hasOpen && g.x + g.width - xOpen - 1 > 0)
        page.fillRect({xOpen, innerY, g.x + g.width - xOpen - 1, innerH}, dynamicsAlpha(palette::accentSmooth, 0x0E));

    // Level grid and labels.
    for (int level : {-104, -80, -60, -40, -20, 0}) {
        const float x = gateLevelX(g, level);
        page.drawLine({x, g.y}, {x, g.y + g.height}, kGateGridFaint, 1);
        page.drawText({x - 26, g.y + g.height + 8, 52, 20}, gateIntegerLabel(level), 12, palette::textSecondary,
                      kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    // Reduction axis.
    for (int reduction : {0, 6, 12, 24, 48, 96}) {
        const float y = gateReductionY(g, reduction);
        page.drawLine({g.x, y}, {g.x + g.width, y}, reduction == 0 ? kGateGridZero : kGateGridFaint, 1);
        // Only the zero line carries a unit, which keeps the other labels inside the narrow
        // 34-wide column.
        page.drawText({g.x - 42, y - 9, 34, 18}, reduction == 0 ? std::u16string(u"0 dB") : gateIntegerLabel(reduction),
                      12, palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
    }

    // Range limit.
    if (context.exists(sid::kGateRange) && page.graphics) {
        double range = gatePlain(m, sid::kGateRange);
        if (!std::isfinite(range)) range = kGateRangeDefaultDb;
        // Clamped to the axis so an out-of-range Range value still draws a line at the graph's
        // edge.
        const float y = gateReductionY(g, std::clamp(range, 0.0, 96.0));
        vp::Pen pen(dynamicsAlpha(palette::accentGate, 0x8C), 1.1f);
        pen.dash = vp::DashStyle::Dash;
        page.graphics->drawLine(g.x, y, g.x + g.width, y, pen);
    }

    // Handles are drawn after the regions and grid so they stay on top.
    if (hasOpen) paintGateThresholdHandle(context, g, page, sid::kGateThreshold, xOpen, true);
    if (hasClose) paintGateThresholdHandle(context, g, page, sid::kGateHysteresis, xClose, false);

    // Live operating point.
    if (!std::isnan(r.detectorDb)) {
        // The detector level is clamped to -104..0 dB because gateLevelX itself does not clamp.
        const float xd = gateLevelX(g, std::clamp(static_cast<double>(r.detectorDb), -104.0, 0.0));
        page.drawLine({xd, g.y}, {xd, g.y + g.height}, dynamicsAlpha(palette::accentTrackComp, 0x8C), 1.4f);
        if (!std::isnan(r.reductionDb)) {
            // The horizontal trace and dot need a valid reduction as well; with only a detector
            // level, just the vertical line is drawn.
            const float yr = gateReductionY(g, r.reductionDb);
            page.drawLine({xd, yr}, {g.x + g.width, yr}, dynamicsAlpha(palette::accentTrackComp, 0x75), 1.4f);
            page.drawCircle({xd, yr}, 9, dynamicsAlpha(palette::accentTrackComp, 0x25), palette::none, 0);
            page.drawCircle({xd, yr}, 4.5f, palette::accentTrackComp, palette::well, 1.2f);
        }
    }

    // Legend.
    page.drawLine({542, 444}, {571, 444}, dynamicsAlpha(palette::accentGate, 0x90), 1.3f);
    // The legend's two line samples reuse the colours of the range line and the live detector
    // trace.
    page.drawText({580, 430, 234, 28}, u"Range limit", 13, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawLine({542, 470}, {571, 470}, dynamicsAlpha(palette::accentTrackComp, 0x90), 1.3f);
    page.drawText({580, 456, 234, 28}, u"Live detector & reduction", 13, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
}

}  // namespace tavro::ui
