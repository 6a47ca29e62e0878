// The Track Comp page: the modelled curve of reduction over key level
// (-72..+12 dBFS), the threshold marker, the live key level and the read-out
// column with the key source.
#include <algorithm>
#include <array>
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

constexpr Argb kTrackGridFaint = 0x18DED8D0;
constexpr Argb kTrackDivider = 0x1CDFDACF;
// 97 points give 96 steps over the 84 dB axis, one every 0.875 dB.
constexpr int kTrackCurvePoints = 97;

// Adds a plus only to positive values, so 0 and negatives print as to_string gives them; the
// byte-by-byte copy to char16_t relies on the text being ASCII.
std::u16string trackIntegerLabel(int v, bool plusSign) {
    const std::string s = (plusSign && v > 0 ? "+" : "") + std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Reads the model's normalized value and converts it to the parameter's plain units with
// params::toPlain.
double trackPlain(const ControlModel& m, std::uint32_t id) { return params::toPlain(id, m.normalizedValue(id)); }

}  // namespace

// Turns the computer's gain at levelDb into a linear factor, blends it with the unity dry path by
// mix and reports the drop in dB. Example: -6 dB is about 0.501; at mix 0.5 the blend is about
// 0.751, a reduction of about 2.49 dB.
double trackCompReductionDb(const dsp::GainComputer& computer, double mix, double levelDb) noexcept {
    const double gainDb = computer.evaluate(static_cast<float>(levelDb));
    const double wet = std::pow(10.0, gainDb / 20.0);
    const double mixed = 1.0 + (wet - 1.0) * mix;
    const double reduction = -20.0 * std::log10(mixed);
    return reduction > 0 ? reduction : 0.0;  // also turns -0 into 0
}

// Threshold and mix are read even when parameters are missing, but the curve is configured only
// when all four exist and configure succeeds; mix arrives in percent and is kept as 0..1.
TrackCompModel trackCompModel(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    TrackCompModel out;
    out.thresholdDb = trackPlain(m, sid::kTrackThreshold);
    out.mix = trackPlain(m, sid::kTrackMix) / 100.0;
    if (context.exists(sid::kTrackThreshold) && context.exists(sid::kTrackRatio) && context.exists(sid::kTrackKnee) &&
        context.exists(sid::kTrackMix))
        out.configured = out.computer.configure(static_cast<float>(out.thresholdDb),
                                                static_cast<float>(trackPlain(m, sid::kTrackRatio)),
                                                static_cast<float>(trackPlain(m, sid::kTrackKnee)));
    // The reduction axis spans the modelled reduction at +12 dBFS rounded up to a multiple of 12,
    // never under 12: 20 dB gives 24, 0 gives 12 and exactly 12 stays 12.
    const double r12 = out.configured ? trackCompReductionDb(out.computer, out.mix, 12.0) : 0.0;
    out.spanDb = std::max(12.0, 12.0 * std::ceil(r12 / 12.0));
    return out;
}

// Maps -72..+12 dBFS across the graph width, clamping levels outside to the edges; -30 dBFS lands
// at the middle.
float trackCompLevelX(const RectF& t, double levelDb) noexcept {
    return static_cast<float>(t.x + t.width * std::clamp((levelDb + 72.0) / 84.0, 0.0, 1.0));
}

// Reduction grows downward, 0 at the top edge and spanDb at the bottom, clamped to the graph.
float trackCompReductionY(const RectF& t, double reductionDb, double spanDb) noexcept {
    return static_cast<float>(t.y + t.height * std::clamp(reductionDb / spanDb, 0.0, 1.0));
}

// Status precedence: a missing external key first, then bypass, stage off, a detector reporting
// the selected key, and otherwise waiting.
TrackCompReadout trackCompReadout(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    TrackCompReadout out;
    out.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    // Without an enable parameter the stage never counts as off.
    out.off = context.exists(sid::kTrackEnable) && m.normalizedValue(sid::kTrackEnable) < 0.5;
    const bool hasKey = context.exists(sid::kTrackKey);
    const bool external = hasKey && m.normalizedValue(sid::kTrackKey) >= 0.5;
    // The telemetry key state must be 1 while the external key is selected, or 0 for program, to
    // match; 2 while external is selected marks the missing key.
    const std::int32_t key = context.telemetry->trackKeyState;
    out.keyMatches = !out.bypassed && !out.off && hasKey && key == (external ? 1 : 0);
    out.noExternalKey = !out.bypassed && !out.off && external && key == 2;
    if (out.noExternalKey) {
        out.statusText = u"No external key";
        out.statusColour = palette::accentGlue;
    } else if (out.bypassed) {
        out.statusText = u"Chain bypassed";
        out.statusColour = palette::textSecondary;
    } else if (out.off) {
        out.statusText = u"Stage off";
        out.statusColour = palette::textSecondary;
    } else if (out.keyMatches) {
        out.statusText = external ? u"External key" : u"Program key";
        out.statusColour = external ? palette::accentSmooth : palette::accentTrackComp;
    } else {
        out.statusText = u"Awaiting detector";
        out.statusColour = palette::textSecondary;
    }
    // Detector and reduction figures are copied only for a matching key, otherwise they keep the
    // struct's defaults; a negative or non-finite reduction becomes kUnavailable.
    if (out.keyMatches) {
        const TelemetrySnapshot& t = *context.telemetry;
        out.detectorDb = t.trackDetectorDb;
        out.reductionDb = std::isfinite(t.trackReductionDb) && t.trackReductionDb >= 0 ? t.trackReductionDb
                                                                                        : kUnavailable;
    }
    return out;
}

// Drawing order puts later items above earlier ones: background and titles, graph well, grid,
// curve, threshold marker, live key marker, then the read-out column.
void paintTrackCompPage(const Canvas& page, const DynamicsPageContext& context) {
    const RectF t = layout::trackCompGraph;
    const TrackCompModel model = trackCompModel(context);
    const TrackCompReadout r = trackCompReadout(context);
    const auto x = [&](double level) { return trackCompLevelX(t, level); };
    const auto y = [&](double reduction) { return trackCompReductionY(t, reduction, model.spanDb); };

    paintDynamicsPageBackground(page);
    page.drawText({t.x, 108, 376, 38}, u"Key level \u2192 gain reduction", 18, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawText({t.x + t.width - 230, 111, 230, 30}, u"Key dBFS  \u00B7  Reduction dB", 14, palette::textSecondary,
                  kAlignRight, kFontRegular, u"Segoe UI");
    page.fillGradientRoundRect(t, 2, 0xFF101112, 0xFF171819, 0xFF3C3C3D, 1);

    // Vertical grid lines every 12 dB across the axis, each with a signed label; the 0 dBFS line
    // is drawn brighter.
    for (int level : {-72, -60, -48, -36, -24, -12, 0, 12}) {
        const float lx = x(level);
        page.drawLine({lx, t.y}, {lx, t.y + t.height}, level == 0 ? 0x30DED8D0 : kTrackGridFaint, 1);
        page.drawText({lx - 27, t.y + t.height + 8, 54, 22}, trackIntegerLabel(level, true), 12,
                      palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    // Five horizontal lines at quarters of the span; since the span is a multiple of 12, each
    // quarter is a multiple of 3 and the int label loses nothing, e.g. 0, 6, 12, 18, 24 for a span
    // of 24.
    for (int k = 0; k <= 4; ++k) {
        const double reduction = k * model.spanDb / 4;
        const float ry = y(reduction);
        page.drawLine({t.x, ry}, {t.x + t.width, ry}, k == 0 ? 0x35DED8D0 : kTrackGridFaint, 1);
        page.drawText({t.x - 36, ry - 8, 29, 16}, trackIntegerLabel(static_cast<int>(reduction), false), 12,
                      palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
    }

    // The modelled curve, filled down from the top edge.
    if (model.configured && page.graphics) {
        // Samples the curve evenly from -72 to +12 dBFS; i = 48 gives -30.
        std::array<PointF, kTrackCurvePoints> points;
        for (int i = 0; i < kTrackCurvePoints; ++i) {
            const double level = -72.0 + 84.0 * i / (kTrackCurvePoints - 1);
            points[static_cast<std::size_t>(i)] = {x(level), y(trackCompReductionDb(model.computer, model.mix, level))};
        }
        vp::Canvas& g = *page.graphics;
        // The clip keeps the fill and the 7 px halo inside the graph; the matching restore keeps
        // later drawing unclipped.
        g.save();
        g.clipRect(t);
        vp::Path fill;
        // The fill runs along the curve, up to the top-right corner and back to the first point,
        // closing the area between the curve and the top edge.
        fill.addLines(points);
        fill.lineTo(t.x + t.width, t.y);
        fill.lineTo(points[0].x, points[0].y);
        fill.closeFigure();
        g.fillPath(fill, vp::Brush::vertical(t, dynamicsAlpha(palette::accentTrackComp, 0x13),
                                             dynamicsAlpha(palette::accentTrackComp, 0x4A)));
        // A wide translucent pen under a thin solid one gives the curve a glow.
        g.drawPolyline(points, vp::Pen(dynamicsAlpha(palette::accentTrackComp, 0x20), 7));
        g.drawPolyline(points, vp::Pen(palette::accentTrackComp, 2.1f));
        g.restore();
    }

    // Threshold marker: highlighted only while its handle is dragged.
    if (context.exists(sid::kTrackThreshold)) {
        const float xT = x(model.thresholdDb);
        // The handle sits on the curve at the threshold level, or on the top edge when the curve
        // is not configured.
        const float yT = model.configured ? y(trackCompReductionDb(model.computer, model.mix, model.thresholdDb)) : t.y;
        const Argb colour = context.handleGestureParameter == sid::kTrackThreshold ? palette::text : palette::accent;
        page.drawLine({xT, t.y + t.height}, {xT, t.y}, dynamicsAlpha(colour, 0x6D), 1.2f);
        page.drawCircle({xT, yT}, 7, palette::well, colour, 1.4f);
        page.drawCircle({xT, yT}, 2.1f, colour, palette::none, 0);
        page.drawText({xT - 42, t.y + 15, 84, 19}, u"Threshold", 12, colour, kAlignCentre, kFontRegular,
                      u"Segoe UI");
    }

    // Live key level and reduction.
    if (!std::isnan(r.detectorDb)) {
        // The key line needs only a detector level; the dot and its leader to the right edge also
        // need a reduction value.
        const float xk = x(r.detectorDb);
        page.drawLine({xk, t.y}, {xk, t.y + t.height}, dynamicsAlpha(palette::accentSmooth, 0x6D), 1);
        if (!std::isnan(r.reductionDb)) {
            const float yk = y(r.reductionDb);
            page.drawLine({xk, yk}, {t.x + t.width, yk}, dynamicsAlpha(palette::accentSmooth, 0x5F), 1);
            page.drawCircle({xk, yk}, 8, dynamicsAlpha(palette::accentSmooth, 0x2A), palette::none, 0);
            page.drawCircle({xk, yk}, 4, palette::accentSmooth, palette::well, 1.2f);
        }
    }

    // Read-out column.
    page.drawLine({914, 150}, {914, 377}, kTrackDivider, 1);
    // The read-out sits at fixed coordinates right of the graph, and the status dot and text share
    // the status colour.
    page.drawCircle({936, 172}, 4, r.statusColour, palette::none, 0);
    page.drawText({948, 158, 151, 29}, r.statusText, 15, r.statusColour, kAlignLeft, kFontRegular, u"Segoe UI");
    // formatLevelText turns a NaN level into the dash, which is drawn muted.
    page.drawText({930, 187, 166, 30}, formatLevelText(r.detectorDb, u"dBFS"), 21,
                  std::isnan(r.detectorDb) ? palette::textMuted : palette::text, kAlignLeft, kFontRegular,
                  u"Bahnschrift");
    page.drawLine({932, 232}, {1095, 232}, kTrackDivider, 1);
    page.drawText({928, 239, 171, 54}, formatLevelText(r.reductionDb, u"dB"), 37,
                  std::isnan(r.reductionDb) ? palette::textMuted : palette::accentTrackComp, kAlignLeft, kFontRegular,
                  u"Bahnschrift");
    page.drawText({930, 295, 166, 27}, u"Applied reduction", 14, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawText({930, 324, 166, 24}, u"After Mix \u00B7 Before Makeup", 12, palette::textMuted, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    // The sidechain hint appears only together with the no-external-key status.
    if (r.noExternalKey)
        page.drawText({930, 353, 167, 24}, u"Connect host sidechain", 13, palette::textSecondary, kAlignLeft,
                      kFontRegular, u"Segoe UI");
}

}  // namespace tavro::ui
