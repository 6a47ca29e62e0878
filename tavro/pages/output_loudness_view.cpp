// The Output page's Loudness view: integrated loudness and maximum true peak
// since the last reset, the measured time and the meter's status, the
// momentary loudness of the last 15 seconds from the tick's history, and the
// short-term and momentary readouts.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/path.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

// The history plot's area. loudnessHistoryY maps 0 LUFS to its top (144) and -72 LUFS to its
// bottom (364).
constexpr RectF kLoudnessHistoryBox{366, 144, 706, 220};
constexpr double kLoudnessWindowSeconds = 15.0;
// Points more than 0.8 s apart are not joined, so a gap in the history breaks the trace.
constexpr double kLoudnessJoinSeconds = 0.8;

// Replaces the colour's alpha byte and keeps its RGB.
constexpr Argb loudnessAlpha(Argb colour, std::uint32_t alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

std::u16string loudnessSignedText(float v, std::u16string_view unit) {
    std::u16string text = formatLevelText(v, unit);
    if (std::isfinite(v) && v > 0) text.insert(text.begin(), u'+');
    return text;
}

std::u16string loudnessAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The history's used points as stroke and fill figures, and where the dot goes.
void paintLoudnessTrace(const Canvas& page, const OutputMeterHolds& holds, double now) {
    // Draws the history only over the last 15 s, so the plot scrolls with the measured time.
    const RectF& box = kLoudnessHistoryBox;
    const float bottom = box.y + box.height;
    // The left edge of the window in measured seconds. It never goes below 0, so early on the
    // trace starts partway across.
    const double w0 = std::max(now - kLoudnessWindowSeconds, 0.0);
    vp::Path line, area;
    std::array<PointF, kLoudnessHistoryCapacity> segment{};
    std::size_t count = 0;
    double previous = 0;
    // Emits the collected run as an open line figure, and again as an area closed down to the box
    // bottom. A run of one point is dropped. count resets either way.
    auto flush = [&] {
        if (count >= 2) {
            line.startFigure();
            line.addLines(std::span<const PointF>(segment.data(), count));
            area.startFigure();
            area.addLines(std::span<const PointF>(segment.data(), count));
            area.lineTo(segment[count - 1].x, bottom);
            area.lineTo(segment[0].x, bottom);
            area.closeFigure();
        }
        count = 0;
    };
    bool lastOpen = false;
    PointF newest{};
    for (std::size_t i = 0; i < holds.historyCount && i < holds.history.size(); ++i) {
        const LoudnessPoint& p = holds.history[i];
        // A point is plotted only if it falls in the window, is not NaN and is at most 24. Any
        // other point ends the current run.
        const bool used = p.seconds >= w0 && !std::isnan(p.value) && p.value <= 24.0f;
        if (!used) {
            flush();
            lastOpen = false;
            continue;
        }
        // A gap over the join limit starts a new figure. For example points at 3.0 s and 4.0 s are
        // not connected.
        if (count > 0 && p.seconds - previous > kLoudnessJoinSeconds) flush();
        // x comes from the point's age: age 0 is the right edge (1072) and age 15 s is box.x
        // (366). For example 5 s old gives 1072 − 5·706/15 ≈ 836.7.
        const PointF at{static_cast<float>(box.x + box.width - (now - p.seconds) * box.width / kLoudnessWindowSeconds),
                        loudnessHistoryY(p.value)};
        segment[count++] = at;
        previous = p.seconds;
        newest = at;
        // lastOpen is true only when the final history point was plotted, so a trailing gap hides
        // the dot.
        lastOpen = true;
    }
    flush();

    // The clip keeps the glow and the fill inside the box. save and restore keep the clip from
    // leaking to later drawing.
    page.graphics->save();
    page.graphics->clipRect(box);
    if (lastOpen) page.drawCircle(newest, 3.1f, palette::accentSmooth, palette::none, 0);
    // The fill fades from alpha 0x41 at the box top to 0x04 at its bottom.
    page.graphics->fillPath(area, vp::Brush::vertical(box, loudnessAlpha(palette::accentSmooth, 0x41),
                                                      loudnessAlpha(palette::accentSmooth, 0x04)));
    // A 6 px faint stroke drawn under the 2 px line as a glow. Round joins avoid spikes at sharp
    // turns.
    vp::Pen glow(loudnessAlpha(palette::accentSmooth, 0x1F), 6);
    glow.join = vp::LineJoin::Round;
    page.graphics->drawPath(line, glow);
    vp::Pen pen(palette::accentSmooth, 2);
    pen.join = vp::LineJoin::Round;
    page.graphics->drawPath(line, pen);
    page.graphics->restore();
}

}  // namespace

float loudnessHistoryY(double lufs) noexcept {
    // Clamps to -72..0 LUFS and maps linearly. For example -18 gives 364 − 54·220/72 = 199, -72
    // gives 364 and 0 gives 144.
    return static_cast<float>(364.0 - (std::min(std::max(lufs, -72.0), 0.0) + 72.0) * 220.0 / 72.0);
}

LoudnessView loudnessView(const OutputPageContext& context) {
    const LoudnessRecord& l = context.telemetry->loudness;
    const bool meterOn = context.model().normalizedValue(params::ids::kOutputLoudnessEnable) >= 0.5;
    LoudnessView v;
    // The meter's values are read only while it is on, active and not resetting. values[0..3] are
    // momentary, short-term, integrated and true peak.
    v.valid = meterOn && l.active && !l.resetPending;
    if (v.valid) {
        v.momentary = l.values[0];
        v.shortTerm = l.values[1];
        v.integrated = l.values[2];
        v.truePeak = l.values[3];
    }
    // The status conditions are checked in order. A failed reset outranks waiting, and a finite
    // integrated value outranks the two waiting messages.
    if (!meterOn) v.status = u"Meter off";
    else if (l.resetPending) v.status = u"Resetting at next audio block";
    else if (context.loudnessResetFailed) v.status = u"Reset could not be started";
    else if (!l.active) v.status = u"Waiting for measurement";
    else if (l.limitReached) v.status = u"Integrated held at four hours";
    else if (std::isfinite(v.integrated)) v.status = u"Measuring since reset";
    else if (l.seconds < 0.4) v.status = u"Waiting for integrated window";
    else v.status = u"Waiting for qualifying audio";
    return v;
}

void paintLoudnessView(const Canvas& page, const OutputPageContext& context) {
    const LoudnessView v = loudnessView(context);
    const double seconds = context.telemetry->loudness.seconds;
    const bool bypassed = context.model().normalizedValue(params::ids::kChainBypass) >= 0.5;

    page.drawPageWell(layout::pageSpace);
    page.drawLine({299, 119}, {299, 484}, palette::separator, 1);
    page.drawRoundRect(layout::loudnessMeterButton, 4, palette::well, palette::separator, 1);
    page.drawRoundRect(layout::loudnessResetButton, 4, palette::well, palette::separator, 1);

    // Left column.
    page.drawText({29, 113, 251, 26}, u"Integrated loudness", 17, palette::text, kAlignLeft, kFontRegular, u"Segoe UI");
    page.drawValueWithUnit({25, 145, 259, 71}, loudnessSignedText(v.integrated, u"LUFS"), 58, 16,
                           std::isnan(v.integrated) ? palette::textSecondary : palette::accentSmooth);
    page.drawLine({30, 236}, {257, 236}, palette::separator, 1);
    page.drawText({29, 250, 251, 26}, u"Max True Peak", 17, palette::text, kAlignLeft, kFontRegular, u"Segoe UI");
    const Argb peakColour = std::isnan(v.truePeak) ? palette::textSecondary
                            : v.truePeak > 0       ? palette::hot
                                                   : palette::signalIn;
    page.drawValueWithUnit({25, 280, 259, 60}, loudnessSignedText(v.truePeak, u"dBTP"), 46, 16, peakColour);
    page.drawLine({30, 356}, {257, 356}, palette::separator, 1);
    // The measured duration shows only while the values are valid. Otherwise an em dash appears.
    page.drawText({30, 369, 230, 24}, u"Measured  " + (v.valid ? formatDuration(seconds) : std::u16string(u"\u2014")),
                  16, palette::text, kAlignLeft, kFontRegular, u"Bahnschrift");
    page.drawText({30, 399, 243, 24}, v.status, 13,
                  context.loudnessResetFailed ? palette::accentGlue : palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");

    // History.
    page.drawText({340, 105, 380, 30}, u"Momentary history \u00B7 LUFS", 17, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawText({730, 105, 343, 30},
                  bypassed ? u"Chain bypass \u00B7 Aligned raw" : u"Production \u00B7 Before audition", 14,
                  palette::textSecondary, kAlignRight, kFontRegular, u"Segoe UI");
    const RectF& box = kLoudnessHistoryBox;
    page.fillGradientRoundRect(box, 3, 0xFF0F1012, 0xFF17181A, 0xFF111213, 1);
    // Horizontal grid lines every 18 LUFS, labelled to the left of the box.
    for (int level : {0, -18, -36, -54, -72}) {
        const float y = loudnessHistoryY(level);
        page.drawLine({box.x, y}, {box.x + box.width, y}, palette::gridLine, 1);
        page.drawText({318, y - 8, 37, 16}, loudnessAscii(std::to_string(level)), 12, palette::textSecondary,
                      kAlignRight, kFontRegular, u"Bahnschrift");
    }
    // Four vertical lines split 15 s into 5 s steps. They are labelled -15 s, -10 s and -5 s, and
    // the right edge shows "Now", right-aligned so it stays inside.
    for (int i = 0; i <= 3; ++i) {
        const float x = box.x + static_cast<float>(i) * box.width / 3;
        page.drawLine({x, box.y}, {x, box.y + box.height}, palette::gridLine, 1);
        if (i < 3)
            page.drawText({x - 46, 369, 92, 21}, loudnessAscii("-" + std::to_string(15 - 5 * i) + " s"), 12,
                          palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
        else
            page.drawText({x - 92, 369, 92, 21}, u"Now", 12, palette::textSecondary, kAlignRight, kFontRegular,
                          u"Segoe UI");
    }
    // paintLoudnessTrace uses page.graphics directly, so it runs only with graphics present. It
    // also needs valid values and a non-empty history.
    if (v.valid && context.holds && context.holds->historyCount > 0 && page.graphics)
        paintLoudnessTrace(page, *context.holds, seconds);

    // Bottom readouts.
    page.drawLine({340, 405}, {1072, 405}, palette::separator, 1);
    page.drawLine({680, 421}, {680, 483}, palette::separator, 1);
    page.drawText({340, 419, 231, 30}, u"Short-term \u00B7 3 s", 15, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawText({709, 419, 278, 30}, u"Momentary \u00B7 400 ms", 15, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawText({340, 447, 231, 36}, loudnessSignedText(v.shortTerm, u"LUFS"), 24, palette::text, kAlignLeft,
                  kFontRegular, u"Bahnschrift");
    page.drawText({709, 447, 278, 36}, loudnessSignedText(v.momentary, u"LUFS"), 24, palette::text, kAlignLeft,
                  kFontRegular, u"Bahnschrift");
}

}  // namespace tavro::ui
