// The Output page's Finish view: the limiter ceiling as a value and as a
// marker on its -12..0 dB bar, the production true peak against it, the
// gain-reduction gauge with the limiter's state, and the export dither.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

// Parameter ids. Both paths call context.exists on each id before reading it, so a model without
// them shows no ceiling value, marker or hint, and skips the enable-pending check.
constexpr std::uint32_t kFinishLimiterEnable = 929;
constexpr std::uint32_t kFinishCeiling = 930;
// The ceiling bar's baseline y. Both the ceiling marker and the true-peak marker sit on it.
constexpr float kFinishBaseline = 264.0f;
constexpr PointF kGaugeCentre{940, 228};
constexpr float kGaugeRadius = 101.0f;
// The arc starts 141° clockwise from +x and sweeps 258°, ending at 399°, which is 39°. The whole
// sweep stands for kGaugeFullDb.
constexpr float kGaugeStart = 141.0f;
constexpr float kGaugeSweep = 258.0f;
constexpr double kGaugeFullDb = 24.0;

// A finite value above zero gets a leading '+', so 0.3 gets '+' in front of formatLevelText's
// text. Zero, negatives and non-finite values keep that text as it is.
std::u16string finishSignedText(float v, std::u16string_view unit) {
    std::u16string text = formatLevelText(v, unit);
    if (std::isfinite(v) && v > 0) text.insert(text.begin(), u'+');
    return text;
}

// Widens each char on its own, which is right only for ASCII. Here it only receives std::to_string
// output.
std::u16string finishAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A point of the gauge at `degrees` (clockwise from +x) and radius r; the
// vertical offset undoes the page's y-stretch so the gauge stays round.
PointF gaugePoint(float degrees, float r, float yScale) noexcept {
    // Converts degrees to radians. The sine term is divided by yScale so that, after the page
    // stretches y by yScale, the point lands on a round circle.
    const double a = degrees * std::numbers::pi / 180.0;
    return {static_cast<float>(kGaugeCentre.x + r * std::cos(a)),
            static_cast<float>(kGaugeCentre.y + r * std::sin(a) / yScale)};
}

void paintReductionGauge(const Canvas& page, const FinishView& view) {
    // A zero or negative yScale falls back to 1, so gaugePoint and the bounds never divide by zero
    // or flip.
    const float s = page.yScale > 0 ? page.yScale : 1.0f;
    page.drawText({805, 116, 271, 31}, u"Applied reduction", 17, palette::text, kAlignCentre, kFontRegular,
                  u"Segoe UI");
    // The arc bounds are squashed vertically by s, the same way gaugePoint does it, so the ticks
    // and the dot line up with the arc.
    const RectF bounds{kGaugeCentre.x - kGaugeRadius, kGaugeCentre.y - kGaugeRadius / s, 2 * kGaugeRadius,
                       2 * kGaugeRadius / s};
    if (page.graphics)
        page.graphics->drawArc(bounds, kGaugeStart, kGaugeSweep, vp::Pen(0xFF0F1012, 9, vp::LineCap::Round));
    // Thirteen ticks at twelfths of the sweep, 2 dB apart. Every third one (0, 6, 12, 18, 24 dB)
    // is longer and brighter.
    for (int k = 0; k <= 12; ++k) {
        const float a = kGaugeStart + kGaugeSweep * static_cast<float>(k) / 12;
        const bool major = k % 3 == 0;
        page.drawLine(gaugePoint(a, 109, s), gaugePoint(a, major ? 115.0f : 111.0f, s),
                      major ? palette::textSecondary : palette::gridLineMajor, 1);
    }
    if (view.gaugeShown) {
        // The fraction of full scale, capped at 1. For example 12 dB gives 0.5, a 129° arc.
        // Anything over 24 dB pins the arc at the end, and 0 dB draws no arc or dot.
        const float f = static_cast<float>(std::min(view.reductionDb / kGaugeFullDb, 1.0));
        if (f > 0 && page.graphics) {
            page.graphics->drawArc(bounds, kGaugeStart, kGaugeSweep * f,
                                   vp::Pen(palette::accentLimiter, 4.2f, vp::LineCap::Round));
            // The dot marks the end of the filled arc, on the track's radius.
            page.drawCircle(gaugePoint(kGaugeStart + kGaugeSweep * f, kGaugeRadius, s), 3.7f, palette::accentLimiter,
                            palette::none, 0);
        }
    }
    // When the gauge is hidden, kUnavailable goes to formatLevelText so the readout shows its
    // unavailable text in the secondary colour.
    page.drawText({806, 202, 268, 53}, formatLevelText(view.gaugeShown ? view.reductionDb : kUnavailable, u"dB"), 39,
                  view.gaugeShown ? palette::accentLimiter : palette::textSecondary, kAlignCentre, kFontRegular,
                  u"Bahnschrift");
    page.drawText({815, 277, 60, 22}, u"0", 13, palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    page.drawText({1005, 277, 60, 22}, u"24", 13, palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
}

}  // namespace

// Maps -12..0 dB linearly onto x 47..763, the bar's tick span. For example -3 dB gives 47 +
// 716·9/12 = 584. It does not clamp, so callers clamp first.
float ceilingBarX(double levelDb) noexcept { return static_cast<float>(47.0 + 716.0 * (levelDb + 12.0) / 12.0); }

// Derives all of the view's state from the telemetry and the model. The branches for stateText are
// checked in order, so bypass outranks availability, which outranks the pending states.
FinishView finishView(const OutputPageContext& context) {
    const TelemetrySnapshot& t = *context.telemetry;
    const ControlModel m = context.model();
    FinishView v;
    v.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    // The limiter counts as on only when the host reports the effective state as exactly 1 and the
    // limiter is available.
    v.limiterOn = t.finishLimiterEffective == 1 && t.finishLimiterAvailable;
    if (v.bypassed) {
        v.stateText = u"Chain bypassed";
    } else if (!t.finishLimiterAvailable) {
        // If an effective state has been reported (>= 0) or a sample rate is known, the host is
        // running and the limiter is truly unavailable. Otherwise the host has not reported yet.
        v.stateText = t.finishLimiterEffective >= 0 || t.rate > 0 ? u"Limiter unavailable" : u"Awaiting host";
    } else if (t.finishLimiterEffective < 0) {
        v.stateText = u"Awaiting host";
    } else if (context.exists(kFinishLimiterEnable) && (m.normalizedValue(kFinishLimiterEnable) >= 0.5) != v.limiterOn) {
        v.pending = true;
        v.stateText = m.normalizedValue(kFinishLimiterEnable) >= 0.5 ? u"Enable pending" : u"Disable pending";
    } else if (t.finishLimiterPending) {
        v.pending = true;
        v.stateText = u"Waiting for host";
    } else if (v.limiterOn) {
        v.stateText = u"Limiter active";
        // Appends a positive latency, for example "Limiter active · 64 samples".
        if (t.finishLatency > 0) v.stateText += u" \u00B7 " + finishAscii(std::to_string(t.finishLatency)) + u" samples";
    } else {
        v.stateText = u"Limiter off";
    }

    const LoudnessRecord& l = t.loudness;
    const bool meterOn = m.normalizedValue(params::ids::kOutputLoudnessEnable) >= 0.5;
    // True peak is taken only from a live measurement. Otherwise it keeps FinishView's default.
    if (meterOn && l.active && !l.resetPending) v.truePeak = l.values[3];
    // The caption conditions are checked in order, so an off meter or a pending reset outranks the
    // bypass note.
    v.truePeakCaption = !meterOn         ? u"Enable peak measurement"
                        : l.resetPending ? u"Resetting"
                        : !l.active      ? u"Awaiting measurement"
                        : v.bypassed     ? u"Aligned raw during bypass"
                                         : u"Since last meter reset";
    // A true peak above 0 dBTP shows in the hot colour.
    v.truePeakColour = std::isnan(v.truePeak) ? palette::textSecondary
                       : v.truePeak > 0       ? palette::hot
                                              : palette::signalOut;

    const float r = t.finishReductionDb;
    // The gauge is shown only while the limiter is on, the chain is not bypassed, and the
    // reduction is finite and not negative.
    v.gaugeShown = v.limiterOn && !v.bypassed && std::isfinite(r) && r >= 0;
    v.reductionDb = v.gaugeShown ? r : kUnavailable;

    // A negative ditherEffective means the host has not reported yet, and a positive one means
    // dither is applied.
    v.ditherText = v.bypassed                 ? u"Chain bypassed"
                   : t.ditherEffective < 0    ? u"Awaiting host"
                   : t.ditherEffective > 0    ? u"Applied in this render"
                                              : u"Offline render only";
    return v;
}

void paintFinishView(const Canvas& page, const OutputPageContext& context) {
    const FinishView v = finishView(context);
    const ControlModel m = context.model();
    const bool hasCeiling = context.exists(kFinishCeiling);

    page.drawPageWell(layout::pageSpace);
    page.drawRoundRect(layout::limiterButton, 4, palette::well, palette::separator, 1);
    page.drawRoundRect(layout::peakMeterButton, 4, palette::well, palette::separator, 1);
    page.drawLine({785, 115}, {785, 372}, palette::separator, 1);
    page.drawLine({39, 393}, {1076, 393}, palette::separator, 1);

    // Ceiling and production true peak.
    page.drawText({39, 138, 245, 25}, u"Limiter ceiling", 15, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    // The ceiling value comes from params::formatValue on its normalized value. An em dash stands
    // in when the parameter is absent.
    page.drawValueWithUnit(layout::ceilingKnob,
                           hasCeiling ? params::formatValue(kFinishCeiling, m.normalizedValue(kFinishCeiling))
                                      : std::u16string(u"\u2014"),
                           48, 16, hasCeiling ? palette::accent : palette::textSecondary);
    page.drawText({430, 138, 330, 25}, u"Production true peak", 15, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawValueWithUnit({427, 157, 330, 57}, finishSignedText(v.truePeak, u"dBTP"), 48, 16, v.truePeakColour);
    page.drawText({430, 208, 324, 25}, v.truePeakCaption, 13, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");

    // Ceiling bar.
    page.fillGradientRoundRect({40, 252, 730, 26}, 4, 0xFF0F1012, 0xFF17181A, 0xFF111213, 1);
    page.drawLine({47, kFinishBaseline}, {763, kFinishBaseline}, palette::gridLineMajor, 1.3f);
    for (int i = 0; i <= 12; ++i) {
        // One tick per dB from -12 to 0. The majors (-12, -9, -6, -3, 0) are longer and labelled
        // as i - 12. The 0 dB tick uses accentDim.
        const float x = 47 + 716.0f * static_cast<float>(i) / 12;
        const bool major = i % 3 == 0;
        page.drawLine({x, major ? 256.0f : 260.0f}, {x, major ? 272.0f : 268.0f},
                      i == 12 ? palette::accentDim : palette::gridLineMajor, 1);
        if (major)
            page.drawText({x - 20, 303, 40, 20}, finishAscii(std::to_string(i - 12)), 13, palette::textSecondary,
                          kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    if (hasCeiling)
        page.drawTriangleMarker(47 + 716 * static_cast<float>(m.normalizedValue(kFinishCeiling)), true,
                                context.ceilingDragging ? palette::text : palette::accent, kFinishBaseline);
    if (std::isfinite(v.truePeak)) {
        // Out-of-range peaks are clamped onto the bar and flagged with an arrow. For example +1.2
        // dBTP sits at x 763 with ›, and -15 goes to x 47 with ‹.
        const float x = ceilingBarX(std::min(std::max(static_cast<double>(v.truePeak), -12.0), 0.0));
        page.drawTriangleMarker(x, false, v.truePeakColour, kFinishBaseline);
        if (v.truePeak < -12 || v.truePeak > 0)
            page.drawText({x - 11, 281, 22, 17}, v.truePeak < -12 ? u"\u2039" : u"\u203A", 16, v.truePeakColour,
                          kAlignCentre, kFontRegular, u"Segoe UI");
    }
    page.drawText({47, 333, 716, 21}, u"dBTP", 13, palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
    if (hasCeiling)
        page.drawText({39, 356, 710, 23}, u"Drag the ceiling marker or double-click its value", 13, palette::textMuted,
                      kAlignLeft, kFontRegular, u"Segoe UI");

    paintReductionGauge(page, v);
    page.drawText({805, 328, 271, 30}, v.stateText, 14, v.pending ? palette::accent : palette::textSecondary,
                  kAlignCentre, kFontRegular, u"Segoe UI");
    page.drawText({39, 468, 267, 24}, u"Time to recover 20 dB", 13, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");

    // The whole dither section is drawn only when the export-dither parameter exists.
    if (context.exists(params::ids::kExportDither)) {
        page.drawLine({343, 413}, {343, 482}, palette::separator, 1);
        page.drawText({378, 416, 195, 28}, u"Export dither", 17, palette::text, kAlignLeft, kFontRegular, u"Segoe UI");
        page.drawText({378, 444, 195, 25}, v.ditherText, 13, palette::textSecondary, kAlignLeft, kFontRegular,
                      u"Segoe UI");
        page.fillGradientRoundRect(layout::ditherRow, 4, 0xFF0F1012, 0xFF17181A, 0xFF111213, 1);
    }
}

}  // namespace tavro::ui
