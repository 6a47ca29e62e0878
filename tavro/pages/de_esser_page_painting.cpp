// The De-esser page: the sibilance detector filter, the gain shape the
// de-esser applies at the current reduction, the frequency handle and the
// reduction read-out (1..20 kHz across, 0..-36 dB down).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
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

// Colour of the detector filter's legend swatch and of its dashed curve.
constexpr Argb kDetectorColour = 0xFF9F93BF;
// Samples per curve, spaced logarithmically from 1 kHz up to the curves' top frequency.
constexpr int kDeEsserCurvePoints = 145;

// Widens each char to one char16_t, so it only suits ASCII text such as the snprintf and to_string
// output it is given here.
std::u16string deEsserAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// tan(pi f / fs) / tan(pi K / fs): the bilinear-transform frequency ratio.
double deEsserWarpedRatio(const DeEsserView& v, double hz) noexcept {
    // wc is the warped cutoff. The ratio is exactly 1 at the cutoff: at 48 kHz with a 6 kHz
    // cutoff, wc = tan(pi/8) ≈ 0.414, and 6 kHz gives 0.414 / 0.414.
    const double wc = std::tan(std::numbers::pi * v.cutoffHz / v.sampleRate);
    return std::tan(std::numbers::pi * hz / v.sampleRate) / wc;
}

}  // namespace

// Log axis with 1 kHz at the left edge and 20 kHz at the right. NaN is placed at the left edge.
// Example: 4472 Hz ≈ 1000·√20 gives log(4.472)/log(20) = 0.5, the middle.
float deEsserFrequencyX(const RectF& d, double hz) noexcept {
    const double f = std::clamp(std::isnan(hz) ? 1000.0 : hz, 1000.0, 20000.0);
    return static_cast<float>(d.x + d.width * std::log(f / 1000.0) / std::log(20.0));
}

// 0 dB at the top edge and -36 dB at the bottom. Positive gains clamp to the top: -18 dB lands
// halfway down, +3 dB on the top edge.
float deEsserGainY(const RectF& d, double gainDb) noexcept {
    return static_cast<float>(d.y + d.height * std::clamp(gainDb / -36.0, 0.0, 1.0));
}

// Chain bypass and mode are read as switches at the normalized midpoint. "Off" needs an existing
// Enable parameter that is below 0.5. The cutoff is held below 0.49 fs so the tangent warp stays
// finite. Example: at 32 kHz a 18 kHz setting gives cutoff 15680 Hz and top 16000 Hz. The
// reduction shows only when the stage is active and the telemetry value is finite and
// non-negative; otherwise it is kUnavailable.
DeEsserView deEsserView(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    DeEsserView v;
    v.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    v.off = context.exists(sid::kDeEsserEnable) && m.normalizedValue(sid::kDeEsserEnable) < 0.5;
    v.highBand = m.normalizedValue(sid::kDeEsserMode) >= 0.5;
    v.hasFrequency = context.exists(sid::kDeEsserFrequency);
    v.frequencyHz = params::toPlain(sid::kDeEsserFrequency, m.normalizedValue(sid::kDeEsserFrequency));
    v.sampleRate = context.telemetry->rate;
    v.rateKnown = v.sampleRate >= 8000 && v.sampleRate <= 384000;
    v.cutoffHz = v.rateKnown ? std::min(v.frequencyHz, 0.49 * v.sampleRate) : v.frequencyHz;
    v.topHz = v.rateKnown ? v.sampleRate / 2 : 20000.0;
    const float r = context.telemetry->deEsserReductionDb;
    const bool valid = !v.bypassed && !v.off && std::isfinite(r) && r >= 0;
    v.reductionDb = valid ? r : kUnavailable;
    // The first true condition wins, so bypass outranks Stage off, which outranks any reduction
    // wording.
    v.statusText = v.bypassed             ? u"Chain bypassed"
                   : v.off                ? u"Stage off"
                   : valid && v.highBand  ? u"High-band reduction"
                   : valid                ? u"Full-signal reduction"
                                          : u"Awaiting measurement";
    return v;
}

// Magnitude of the second-order high-pass: a / sqrt((1-a)² + 2a) = a / sqrt(1 + a²). At the cutoff
// (a = 1) this is 1/√2, about -3 dB, and it falls 12 dB per octave below.
double deEsserDetectorDb(const DeEsserView& v, double hz) noexcept {
    const double k = deEsserWarpedRatio(v, hz);
    const double a = k * k;
    const double l = std::sqrt((1 - a) * (1 - a) + 2 * a);
    return 20.0 * std::log10(a / l);
}

double deEsserAppliedGainDb(const DeEsserView& v, double hz) noexcept {
    // c is the linear gain of the current reduction. An unavailable (NaN) reduction gives c = 1, a
    // flat 0 dB curve.
    const double c = std::isnan(v.reductionDb) ? 1.0 : std::pow(10.0, -v.reductionDb / 20.0);
    // Full-signal mode attenuates every frequency alike. Example: a 6 dB reduction gives c ≈ 0.501
    // and a flat -6 dB.
    if (!v.highBand) return 20.0 * std::log10(c);
    const double k = deEsserWarpedRatio(v, hz);
    const double a = k * k;
    const double l2 = (1 - a) * (1 - a) + 2 * a;
    // Complex response of the matching low-pass, 1 / (1 - a + j√2k), written with a real
    // denominator.
    const std::complex<double> lowPass = std::complex<double>(1 - a, -std::numbers::sqrt2 * k) / l2;
    // The low-pass part passes unchanged and the rest is scaled by c, summed with phase. The curve
    // is near 0 dB well below the cutoff and tends to 20·log10(c) well above it. The 1e-12 floor
    // keeps log10 finite (at most -240 dB).
    return 20.0 * std::log10(std::max(std::abs(c + (1 - c) * lowPass), 1e-12));
}

// %.3g keeps three significant digits, so 12345 Hz reads "12.3 kHz". Below 1000 Hz the value is
// rounded to whole hertz, so 999.6 Hz reads "1000 Hz".
std::u16string deEsserCutoffText(double hz) {
    char text[32];
    if (hz >= 1000)
        std::snprintf(text, sizeof text, "%.3g kHz", hz / 1000);
    else
        std::snprintf(text, sizeof text, "%.0f Hz", hz);
    return deEsserAscii(text);
}

void paintDeEsserPage(const Canvas& page, const DynamicsPageContext& context) {
    const RectF d = layout::deEsserGraph;
    const DeEsserView v = deEsserView(context);
    const bool valid = !std::isnan(v.reductionDb);
    // xN is where Nyquist (or 20 kHz) falls on the axis, and xK is the effective cutoff.
    const float xN = deEsserFrequencyX(d, v.topHz);
    const float xK = deEsserFrequencyX(d, v.cutoffHz);

    paintDynamicsPageBackground(page);
    page.drawText({67, 103, 295, 35}, u"Sibilance detector", 18, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawText({67, 133, 295, 25}, u"Frequency \u00B7 Hz   /   Gain \u00B7 dB", 14, palette::textSecondary,
                  kAlignLeft, kFontRegular, u"Segoe UI");
    page.drawLine({408, 122}, {429, 122}, kDetectorColour, 1.25f);
    page.drawText({439, 108, 110, 28}, u"Detector filter", 13, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawLine({572, 122}, {593, 122}, palette::accentDeHum, 2);
    page.drawText({603, 108, 156, 28}, u"Applied gain shape", 13, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    page.drawText({836, 100, 217, 32}, formatLevelText(v.reductionDb, u"dB"), 28,
                  valid ? palette::accentDeHum : palette::textMuted, kAlignRight, kFontRegular, u"Bahnschrift");
    page.drawText({836, 135, 217, 24}, v.statusText, 14, palette::textSecondary, kAlignRight, kFontRegular,
                  u"Segoe UI");

    page.fillGradientRoundRect(d, 2, 0xFF101112, 0xFF171819, 0xFF3C3C3D, 1);
    // Tints the band between the cutoff and Nyquist, the range the detector reacts to. It is drawn
    // only when the Frequency parameter exists and a graphics canvas is present.
    if (v.hasFrequency && xN > xK && page.graphics) {
        const RectF band{xK, d.y + 1, xN - xK, d.height - 2};
        page.graphics->fillRect(band, vp::Brush::vertical(band, dynamicsAlpha(palette::accentDeHum, 0x23),
                                                          dynamicsAlpha(palette::accentDeHum, 0x03)));
    }
    // Greys the part of the axis above Nyquist. Example: at 32 kHz the span from 16 to 20 kHz is
    // greyed.
    if (xN < d.x + d.width) page.fillRect({xN, d.y + 1, d.x + d.width - xN, d.height - 2}, 0x12A39DAF);

    for (int hz : {1000, 2000, 4000, 6000, 8000, 12000, 20000}) {
        const float x = deEsserFrequencyX(d, hz);
        page.drawLine({x, d.y}, {x, d.y + d.height}, 0x18DED8D0, 1);
        // Integer division makes the labels "1k" … "12k" "20k".
        page.drawText({x - 25, d.y + d.height + 8, 50, 22}, deEsserAscii(std::to_string(hz / 1000) + "k"), 12,
                      palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    for (int db : {0, -6, -12, -24, -36}) {
        const float y = deEsserGainY(d, db);
        // The 0 dB line is drawn brighter than the other gain lines.
        page.drawLine({d.x, y}, {d.x + d.width, y}, db == 0 ? 0x35DED8D0 : 0x18DED8D0, 1);
        page.drawText({d.x - 36, y - 9, 28, 18}, deEsserAscii(std::to_string(db)), 12, palette::textSecondary,
                      kAlignRight, kFontRegular, u"Bahnschrift");
    }

    // The curves need a known rate, because the tangent warp divides by it.
    if (v.hasFrequency && v.rateKnown && page.graphics) {
        // The curves end at Nyquist or at 20 kHz, whichever is lower, so every sample lands inside
        // the axis.
        const double top = std::min(v.topHz, 20000.0);
        std::array<PointF, kDeEsserCurvePoints> detector;
        std::array<PointF, kDeEsserCurvePoints> applied;
        for (int j = 0; j < kDeEsserCurvePoints; ++j) {
            // j = 0 gives 1000 Hz and j = 144 gives top, in equal frequency ratios.
            const double f = 1000.0 * std::pow(top / 1000.0, static_cast<double>(j) / (kDeEsserCurvePoints - 1));
            const float x = deEsserFrequencyX(d, f);
            detector[static_cast<std::size_t>(j)] = {x, deEsserGainY(d, deEsserDetectorDb(v, f))};
            applied[static_cast<std::size_t>(j)] = {x, deEsserGainY(d, deEsserAppliedGainDb(v, f))};
        }
        vp::Canvas& g = *page.graphics;
        g.save();
        // The clip keeps the curves and the fill inside the graph during the save/restore pair.
        g.clipRect(d);
        vp::Pen dashed(kDetectorColour, 1.6f);
        dashed.dash = vp::DashStyle::Dash;
        g.drawPolyline(detector, dashed);
        if (valid) {
            // The reduction: between the applied-gain curve and the 0 dB line. (Closing straight back
            // to the first point would cut a diagonal wedge through a flat full-signal curve.)
            vp::Path fill;
            fill.addLines(applied);
            // The last applied point sits at top, which maps to xN in both cases: top equals fs/2
            // below 20 kHz, and otherwise both clamp to the right edge. This step therefore rises
            // straight up to the 0 dB line.
            fill.lineTo(xN, d.y);
            fill.lineTo(applied[0].x, d.y);
            fill.closeFigure();
            g.fillPath(fill, vp::Brush::vertical(d, dynamicsAlpha(palette::accentDeHum, 0x1C),
                                                 dynamicsAlpha(palette::accentDeHum, 0x3E)));
            // A wide translucent stroke first, then the 2 px line over it, gives the curve a glow.
            g.drawPolyline(applied, vp::Pen(dynamicsAlpha(palette::accentDeHum, 0x21), 7));
            g.drawPolyline(applied, vp::Pen(palette::accentDeHum, 2));
        }
        g.restore();
    }

    // The frequency handle.
    const float xF = deEsserFrequencyX(d, v.frequencyHz);
    // The handle turns to the text colour while a Frequency drag is open.
    const Argb colour = context.gestureParameter == sid::kDeEsserFrequency ? palette::text : palette::accentDeHum;
    page.drawLine({xF, d.y + d.height}, {xF, d.y - 5}, dynamicsAlpha(colour, 0x7A), 1.5f);
    page.drawCircle({xF, d.y - 5}, 7.2f, palette::well, colour, 1.5f);
    page.drawCircle({xF, d.y - 5}, 2, colour, palette::none, 0);

    // Only when the requested frequency exceeds 0.49 fs, because only then does the cutoff differ
    // from the handle. It is marked with a separate line and label.
    if (v.frequencyHz > v.cutoffHz) {
        page.drawLine({xK, d.y}, {xK, d.y + d.height}, palette::textSecondary, 1.5f);
        page.drawText({d.x + 10, d.y + d.height - 32, 250, 26}, u"Effective cutoff  " + deEsserCutoffText(v.cutoffHz),
                      14, palette::textSecondary, kAlignLeft, kFontRegular, u"Segoe UI");
    }
}

}  // namespace tavro::ui
