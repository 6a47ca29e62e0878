// The Noise Reduction page: the learned noise profile (48 points from 20 Hz
// to 20 kHz, dB relative to its peak), the learn status as a title and a
// detail line, the applied reduction with its 0..48 dB meter, and the
// latency the stage adds.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/path.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/restoration_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

constexpr Argb kNoiseMutedCurve = 0xFF7FA599;

// Widens each byte to one char16_t, which is exact for the ASCII that std::to_string produces
// here.
std::u16string noiseAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the RGB bits and replaces the top byte with alpha, for example 0x4D for the fill's top and
// 0x0A for its bottom.
constexpr Argb noiseAlpha(Argb colour, std::uint32_t alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// The title of a learn command the processor has not answered yet.
std::u16string_view noiseCommandTitle(std::int32_t command) noexcept {
    // Commands 0..3 each have a title; any other value falls back to the generic waiting title.
    switch (command) {
        case 0: return u"Starting capture";
        case 1: return u"Saving profile";
        case 2: return u"Canceling capture";
        case 3: return u"Clearing profile";
        default: return u"Waiting for host";
    }
}

}  // namespace

// Spaces 48 points logarithmically over three decades. i = 0 gives 20 Hz, i = 47 gives 20 kHz, and
// i = 23 gives about 588 Hz.
double noiseProfileHz(std::size_t i) noexcept { return 20.0 * std::pow(1000.0, static_cast<double>(i) / 47.0); }

float noiseProfileX(double hz) noexcept {
    const RectF& p = layout::noiseProfileGraph;
    // Inverse of the Hz spacing: 20 Hz maps to p.x, 20 kHz to the right edge, and about 632 Hz (20
    // times the square root of 1000) to the middle.
    return static_cast<float>(std::log(hz / 20.0) / std::log(1000.0) * p.width + p.x);
}

float noiseProfileY(double db) noexcept {
    const RectF& p = layout::noiseProfileGraph;
    // 0 dB maps to the graph's top and -60 dB to its bottom; for example, -15 dB lands a quarter
    // of the height down. Positive values map above the box, where the curve's clip cuts them off.
    return static_cast<float>(p.y - db / 60.0 * p.height);
}

float noiseMeterX(double reductionDb) noexcept {
    // NaN reads as 0 dB and the value is clamped to 0..48 dB over 296 px. For example, 12 dB gives
    // 757 + 74 = 831, and 60 dB stops at 1053.
    const double fraction = std::isnan(reductionDb) ? 0.0 : std::clamp(reductionDb / 48.0, 0.0, 1.0);
    return static_cast<float>(757.0 + fraction * 296.0);
}

NoiseStatusView noiseStatusView(const RestorationPageContext& context) {
    const ControlModel m = context.model();
    const NoiseStatusRecord& n = context.telemetry->noise;
    const NoiseOptionStatus& option = context.telemetry->noiseOption;
    const bool enableOn = m.normalizedValue(params::ids::kNoiseReductionEnable) >= 0.5;
    NoiseStatusView v;
    // Profile states 2 and 3 both count as a present profile; the titles below treat state 3 as a
    // profile that needs a retake.
    v.profilePresent = n.profileState == 2 || n.profileState == 3;
    // A negative effective state alone never makes the option pending; only the telemetry flag or
    // a known state that disagrees with the request does.
    v.pending = option.pending || (option.effective >= 0 && enableOn != (option.effective == 1));
    v.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    // Omitting detail leaves it empty, and paintNoiseReductionPage then skips the detail line.
    const auto set = [&](Argb colour, std::u16string_view title, std::u16string_view detail = {}) {
        v.colour = colour;
        v.title = title;
        v.detail = detail;
    };
    // The else-if chain is a priority order in which the first match wins. Pending and restart
    // outrank bypass, which outranks learn commands, errors, capture state and finally the saved
    // profile.
    if (v.pending && context.restartNeeded)
        set(palette::accentGlue, u"Host restart needed", u"Reopen the project to apply the latency change");
    else if (v.pending)
        set(palette::accent, enableOn ? u"Enable pending" : u"Disable pending", u"Waiting for the host to apply latency");
    else if (v.bypassed)
        set(palette::text, u"Chain bypassed");
    else if (n.actionPending && context.noiseCommandPending)
        set(palette::accent, noiseCommandTitle(context.noiseCommand));
    else if (n.actionPending)
        set(palette::accent, u"Waiting for host");
    else if (context.noiseCommandDeclined)
        set(palette::accentGlue, u"Capture command declined", u"Check playback and try again");
    else if (n.captureInsufficient)
        set(palette::accentGlue, u"Capture too short or silent",
            v.profilePresent ? u"Retake with a longer noise-only passage" : u"Learn a longer noise-only passage");
    else if (n.profileState == 1)
        set(palette::accentNoise, n.captureReady ? u"Ready to finish" : u"Capturing noise",
            n.captureReady ? u"" : u"Keep playing noise only");
    else if (n.profileState == 3)
        set(palette::accentGlue, u"Profile needs a retake", u"Use the original rate and layout, or retake");
    else if (option.effective < 0 || n.profileState == -1)
        set(palette::accent, u"Waiting for host");
    else if (option.effective == 0)
        set(palette::text, u"Turn on Noise", v.profilePresent ? u"Your profile is saved" : u"Then play noise only");
    else if (n.profileState != 2)
        set(palette::text, u"No noise profile", u"Play noise only");
    else
        set(palette::accentNoise, u"Profile saved");
    // The reading needs profile state exactly 2, so a profile needing a retake (state 3) shows no
    // reduction. NaN, infinite and negative readings are hidden as well.
    v.showReduction = option.effective == 1 && n.profileState == 2 && !v.bypassed && !v.pending &&
                      std::isfinite(n.appliedReductionDb) && n.appliedReductionDb >= 0;
    return v;
}

bool noiseProfileCapturing(const RestorationPageContext& context) {
    const NoiseStatusRecord& n = context.telemetry->noise;
    // Also counts as capturing while command 0 is pending locally, so the curve mutes and its
    // label changes before the processor answers.
    return n.profileState == 1 || (n.actionPending && context.noiseCommandPending && context.noiseCommand == 0);
}

Argb noiseProfileCurveColour(const RestorationPageContext& context) {
    const ControlModel m = context.model();
    const TelemetrySnapshot& t = *context.telemetry;
    // Any one of these conditions mutes the curve: capture, a profile needing a retake, an option
    // not effectively on, a pending enable change, or chain bypass.
    const bool muted = noiseProfileCapturing(context) || t.noise.profileState == 3 || t.noiseOption.effective != 1 ||
                       m.noiseReductionEnablePending() || m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    return muted ? kNoiseMutedCurve : palette::accentNoise;
}

void paintNoiseProfile(const Canvas& page, const RestorationPageContext& context) {
    const NoiseStatusRecord& n = context.telemetry->noise;
    const RectF p = layout::noiseProfileGraph;
    const bool capturing = noiseProfileCapturing(context);
    const bool stored = n.profileState == 2 || n.profileState == 3;
    const bool anyFinite = std::any_of(n.profileDb.begin(), n.profileDb.end(), [](float v) { return std::isfinite(v); });
    // Curve data needs a capture or a stored profile, plus at least one finite point.
    const bool hasData = (capturing || stored) && anyFinite;
    const Argb curve = noiseProfileCurveColour(context);

    page.drawText({65, 101, 420, 28}, u"Learned profile \u00B7 dB relative to peak", 16, palette::textSecondary,
                  kAlignLeft, kFontRegular, u"Segoe UI Semibold");
    // The step guide is hidden in the Advanced overlay even when showNoiseGuide is set.
    if (context.showNoiseGuide && context.state->overlay != OverlayMode::Advanced)
        page.drawText({429, 101, 381, 28}, u"Play noise only  \u2192  Learn or Retake  \u2192  Finish", 13,
                      palette::accentNoise, kAlignCentre, kFontRegular, u"Segoe UI");
    // During capture an existing curve is labelled as the previous profile. A stored profile with
    // no finite points gets the unavailable note instead.
    if (hasData && capturing)
        page.drawText({775, 101, 281, 28}, u"Previous profile", 14, palette::textSecondary, kAlignRight, kFontRegular,
                      u"Segoe UI");
    else if (!hasData && stored)
        page.drawText({775, 101, 281, 28}, u"Spectrum unavailable", 14, palette::textSecondary, kAlignRight,
                      kFontRegular, u"Segoe UI");

    page.fillGradientRoundRect(p, 5, 0xFF141A18, 0xFF111616, 0xFF38463F, 1);
    const float right = p.x + p.width;
    // Grid lines at 0, -15, -30, -45 and -60 dB; only the 0 dB line uses the warm colour.
    for (int db = 0; db >= -60; db -= 15) {
        const float y = noiseProfileY(db);
        page.drawLine({p.x, y}, {right, y}, db == 0 ? palette::gridLineWarm : palette::gridLine, 1);
        page.drawText({17, y - 9, 35, 18}, noiseAscii(std::to_string(db)), 12, palette::textSecondary, kAlignRight,
                      kFontRegular, u"Bahnschrift");
    }
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const float x = noiseProfileX(hz);
        // Only 200 Hz and 2 kHz get the major grid colour.
        const bool major = hz == 200.0 || hz == 2000.0;
        page.drawLine({x, p.y}, {x, p.y + p.height + 4}, major ? palette::gridLineMajor : palette::gridLine, 1);
        const bool full = hz == 20.0 || hz == 20000.0;  // the axis ends carry the unit
        page.drawText({x - 33, 342, 66, 20}, formatFrequencyText(hz, !full), 12, palette::textSecondary, kAlignCentre,
                      kFontRegular, u"Bahnschrift");
    }

    // The title, grid and labels are still drawn when there is no data or no graphics object; only
    // the curve is skipped.
    if (!hasData || !page.graphics) return;
    // save and restore bracket the clip, so the fill and the 7 px glow cannot spill outside the
    // graph box.
    page.graphics->save();
    page.graphics->clipRect(p);
    DisplayRunBuilder run(page, p, curve);
    for (std::size_t i = 0; i < n.profileDb.size(); ++i) {
        const float v = n.profileDb[i];
        // A non-finite point is not added and ends the current run with flush, so a gap in the
        // data splits the curve.
        if (!std::isfinite(v)) {
            run.flush();
            continue;
        }
        run.add({noiseProfileX(noiseProfileHz(i)), noiseProfileY(v)});
    }
    run.flush();
    if (run.filled) {
        // The wide translucent glow is stroked before the 2.2 px line, so the line stays crisp on
        // top.
        page.graphics->fillPath(run.fill, vp::Brush::vertical(p, noiseAlpha(curve, 0x4D), noiseAlpha(curve, 0x0A)));
        vp::Pen glow(noiseAlpha(curve, 0x22), 7);
        glow.join = vp::LineJoin::Round;
        vp::Pen line(curve, 2.2f);
        line.join = vp::LineJoin::Round;
        page.graphics->drawPath(run.stroke, glow);
        page.graphics->drawPath(run.stroke, line);
    }
    page.graphics->restore();
}

void paintNoiseReductionPage(const Canvas& page, const RestorationPageContext& context) {
    const NoiseStatusView s = noiseStatusView(context);
    const TelemetrySnapshot& t = *context.telemetry;

    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1D2221, 0xFF131716, palette::none, 0);
    paintNoiseProfile(page, context);

    page.fillGradientRoundRect({1, 366, 1118, 142}, 0, 0xFF1B201E, 0xFF161918, palette::none, 0);
    page.drawLine({65, 366}, {1056, 366}, 0xFF374440, 1);
    // A neutral title colour gets a muted dot; every other status colour is reused for the dot.
    page.drawCircle({70, 391}, 3.6f, s.colour == palette::text ? palette::textMuted : s.colour, palette::none, 0);
    page.drawText({80, 375, 312, 32}, s.title, 20, s.colour, kAlignLeft, kFontRegular, u"Segoe UI Semibold");
    if (!s.detail.empty())
        page.drawText({65, 408, 320, 25}, s.detail, 13, palette::textSecondary, kAlignLeft, kFontRegular, u"Segoe UI");
    page.drawLine({401, 490}, {401, 382}, 0xFF36413C, 1);
    page.drawLine({727, 490}, {727, 382}, 0xFF36413C, 1);

    const float applied = t.noise.appliedReductionDb;
    page.drawText({754, 377, 151, 25}, u"Applied reduction", 15, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    // When the reduction is hidden, kUnavailable is formatted in place of the telemetry value.
    page.drawText({754, 402, 147, 40}, formatLevelText(s.showReduction ? applied : kUnavailable, u"dB"), 33,
                  s.showReduction ? palette::accentNoise : palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Bahnschrift");
    // The latency note appears only when the option is effectively on with a positive latency, and
    // nothing is pending or bypassed.
    if (t.noiseOption.effective == 1 && t.noiseOption.latency > 0 && !s.pending && !s.bypassed)
        page.drawText({901, 378, 155, 23}, noiseAscii(std::to_string(t.noiseOption.latency)) + u" samples latency", 12,
                      palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");

    page.drawLine({1053, 458}, {757, 458}, 0xFF5B6A65, 1.2f);
    // Ticks every 6 dB and labels every 12 dB: 0, 12, 24, 36 and 48.
    for (int db = 0; db <= 48; db += 6) {
        const float x = noiseMeterX(db);
        const bool major = db % 12 == 0;
        page.drawLine({x, 459}, {x, major ? 465.0f : 462.0f}, major ? palette::textSecondary : palette::separator, 1);
        if (major)
            page.drawText({x - 18, 468, 36, 18}, noiseAscii(std::to_string(db)), 11, palette::textSecondary,
                          kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    if (s.showReduction) {
        const float f = noiseMeterX(applied);
        // The bar runs from the 0 dB end at 757 to the reading. It is drawn as a 6 px translucent
        // glow, then a 2 px line, then the handle on top.
        page.drawLine({f, 458}, {757, 458}, 0x279EE4CD, 6);
        page.drawLine({f, 458}, {757, 458}, palette::accentNoise, 2);
        page.drawCircle({f, 458}, 4, palette::well, palette::accentNoise, 1.6f);
    }
}

}  // namespace tavro::ui
