// The Smooth page: the modelled response of the fixed 2.25 kHz cut, live
// and at the largest cut the settings allow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "platform/path.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/transient_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;

// Draws the Smooth page: the modelled response of a bell cut fixed at 2.25 kHz with Q 4, on a log
// axis from 450 Hz to 11.25 kHz and a level axis from 0 to -6 dB. smoothView turns the parameters
// and one telemetry scalar into the cut to show, or into the reason none is shown. paintSmoothPage
// draws the grid, then a dashed curve at the largest cut the settings allow, then the live curve
// with its marker and reading. Both curves come from smoothModelledResponse, whose x positions
// match smoothFrequencyX.
constexpr double kSmoothCentreHz = 2250;
constexpr double kSmoothLowHz = 450;
constexpr double kSmoothSpan = 25;  // 450 Hz .. 11250 Hz
constexpr double kSmoothQ = 4;
constexpr Argb kSmoothFaintGrid = 0x1AE6E7E7;

std::u16string smoothAscii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

}  // namespace

// Log axis spanning a factor of 25, not clamped: 450 Hz gives s.x, 11250 Hz gives s.x + s.width,
// and 2250 Hz = 450 x 5 sits exactly halfway, since log 5 / log 25 = 0.5.
float smoothFrequencyX(const RectF& s, double hz) noexcept {
    return static_cast<float>(s.x + s.width * std::log(hz / kSmoothLowHz) / std::log(kSmoothSpan));
}

// 0 dB is the top edge and -6 dB the bottom; levels are clamped to that range and NaN reads as 0
// dB, so -3 dB lands at s.y + height / 2.
float smoothLevelY(const RectF& s, double db) noexcept {
    const double v = std::isnan(db) ? 0.0 : std::clamp(db, -6.0, 0.0);
    return static_cast<float>(s.y - (v / 6.0) * s.height);
}

void smoothModelledResponse(const RectF& s, double fs, double cutDb,
                            std::array<PointF, kSmoothResponsePoints>& out) noexcept {
    // Linear power gain at the centre, the square of the amplitude gain: a cut of -6 dB gives
    // about 0.251.
    const double a = std::pow(10.0, cutDb / 20.0) * std::pow(10.0, cutDb / 20.0);
    // Frequencies are compared through tan(pi f / fs), the bilinear prewarp, so the shape follows
    // a digital filter at this rate and e is 1 at the centre.
    const double centre = std::tan(std::numbers::pi * kSmoothCentreHz / fs);
    for (std::size_t i = 0; i < kSmoothResponsePoints; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(kSmoothResponsePoints - 1);
        const double f = kSmoothLowHz * std::pow(kSmoothSpan, t);
        const double e = std::tan(std::numbers::pi * f / fs) / centre;
        const double g = e / kSmoothQ;
        const double h = 1 - e * e;
        // Squared magnitude of the bell: at the centre h is 0 and the ratio is a, so r equals
        // cutDb; far below or above the centre the ratio tends to 1, which is 0 dB. A non-finite
        // result plots at 0 dB.
        const double r = 10 * std::log10((a * g * g + h * h) / (g * g + h * h));
        out[i] = {static_cast<float>(s.x + t * s.width), smoothLevelY(s, std::isfinite(r) ? r : 0.0)};
    }
}

SmoothView smoothView(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    SmoothView v;
    const TelemetrySnapshot& t = *context.telemetry;
    v.sampleRate = t.rate;
    // The rate must be known and between 32 kHz and 384 kHz for any curve to be modelled.
    v.rateOk = v.sampleRate >= 32000 && v.sampleRate <= 384000;
    v.bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    // The stage counts as off only when its enable parameter exists.
    v.off = context.exists(sid::kSmoothEnable) && m.normalizedValue(sid::kSmoothEnable) < 0.5;
    const float c = t.scalars[5];
    // The live cut is telemetry scalar 5, used only when it is finite and at or below 0 dB.
    v.valid = !v.bypassed && !v.off && v.rateOk && std::isfinite(c) && c <= 0;
    if (v.valid) v.cutDb = c;
    v.hasMaxCut = context.exists(sid::kSmoothMaxReduction);
    if (v.hasMaxCut)
        v.maxCutDb = -params::toPlain(sid::kSmoothMaxReduction, m.normalizedValue(sid::kSmoothMaxReduction));
    // The first matching reason wins; a rate of 0 or below means the rate is not known yet.
    if (!v.valid)
        v.message = v.bypassed         ? u"Chain bypassed"
                    : v.off            ? u"Stage off"
                    : v.rateOk         ? u"No measurement"
                    : v.sampleRate > 0 ? u"Unsupported sample rate"
                                       : u"Waiting for sample rate";
    return v;
}

void paintSmoothPage(const Canvas& page, const DynamicsPageContext& context) {
    const RectF s = layout::smoothGraph;
    const Argb accent = palette::accentSmooth;
    const SmoothView v = smoothView(context);
    const float xc = smoothFrequencyX(s, kSmoothCentreHz);

    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1E2221, 0xFF141716, palette::none, 0);
    page.fillGradientRoundRect(s, 5, 0xFF131817, 0xFF161B19, 0xFF38423E, 1);

    page.drawText({s.x, 105, 217, 32}, u"Modeled response \u00B7 dB", 15, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawText({xc - 105, 101, 210, 38}, u"2.25 kHz", 26, palette::text, kAlignCentre, kFontRegular,
                  u"Bahnschrift");
    page.drawText({s.x + s.width - 109, 107, 109, 26}, u"Q 4 \u00B7 Fixed band", 13, palette::textSecondary,
                  kAlignRight, kFontRegular, u"Segoe UI");

    for (const int db : {0, -2, -4, -6}) {
        const float y = smoothLevelY(s, db);
        page.drawLine({s.x, y}, {s.x + s.width, y}, db == 0 ? 0xFF65766C : kSmoothFaintGrid, 1);
        char label[8];
        std::snprintf(label, sizeof label, "%d", db);
        page.drawText({s.x - 39, y - 8, 29, 16}, smoothAscii(label), 12, palette::textSecondary, kAlignRight,
                      kFontRegular, u"Bahnschrift");
    }
    for (const double hz : {450.0, 1000.0, 2250.0, 5000.0, 11250.0}) {
        const float x = smoothFrequencyX(s, hz);
        page.drawLine({x, s.y}, {x, s.y + s.height}, hz == kSmoothCentreHz ? 0x4299D9BB : kSmoothFaintGrid, 1);
        char label[16];
        if (hz >= 1000) std::snprintf(label, sizeof label, "%.3g kHz", hz / 1000);
        else std::snprintf(label, sizeof label, "%.0f Hz", hz);
        page.drawText({x - 43, s.y + s.height + 5, 86, 20}, smoothAscii(label), 13, palette::textSecondary,
                      kAlignCentre, kFontRegular, u"Bahnschrift");
    }

    std::array<PointF, kSmoothResponsePoints> points{};
    // The dashed max-cut curve is drawn only on a canvas that exposes graphics.
    if (v.rateOk && v.hasMaxCut && page.graphics) {
        smoothModelledResponse(s, v.sampleRate, v.maxCutDb, points);
        vp::Pen dashed(dynamicsAlpha(accent, 0x8F), 1.3f);
        dashed.dash = vp::DashStyle::Dash;
        page.graphics->drawPolyline(points, dashed);
        const float legendY = s.y + s.height - 21;
        page.graphics->drawLine(s.x + s.width - 155, legendY, s.x + s.width - 125, legendY, dashed);
        page.drawText({s.x + s.width - 116, s.y + s.height - 31, 104, 22}, u"Max cut", 12, palette::textSecondary,
                      kAlignLeft, kFontRegular, u"Segoe UI");
    }

    if (v.valid) {
        if (page.graphics) {
            smoothModelledResponse(s, v.sampleRate, v.cutDb, points);
            vp::Path fill;
            fill.addLines(points);
            // The fill closes along the top edge, which is 0 dB, so it shades the area between 0
            // dB and the cut.
            fill.lineTo(s.x + s.width, s.y);
            fill.lineTo(s.x, s.y);
            fill.closeFigure();
            page.graphics->fillPath(fill, vp::Brush::vertical(s, 0x3A9FE5BB, 0x0C9FE5BB));
            page.graphics->drawPolyline(points, vp::Pen(0x239FE5BB, 7));
            page.graphics->drawPolyline(points, vp::Pen(accent, 2.3f));
        }
        const float yc = smoothLevelY(s, v.cutDb);
        // The leader's end is kept 40 units below the top and 32 above the bottom, so the two
        // reading lines stay inside the graph.
        const float ym = std::clamp(yc, s.y + 40, s.y + s.height - 32);
        page.drawLine({xc + 8, yc}, {xc + 74, ym}, 0x609FE5BB, 1);
        page.drawCircle({xc, yc}, 5.4f, palette::well, accent, 1.6f);
        page.drawCircle({xc, yc}, 2.3f, accent, palette::none, 0);
        page.drawText({xc + 82, ym - 33, 167, 23}, u"Cut command", 13, palette::textSecondary, kAlignLeft, kFontRegular,
                      u"Segoe UI");
        page.drawText({xc + 82, ym - 10, 167, 35}, formatLevelText(v.cutDb, u"dB"), 28, accent, kAlignLeft,
                      kFontRegular, u"Bahnschrift");
    } else {
        page.drawText({xc - 141, s.y + 82, 282, 38}, v.message, 16, palette::textSecondary, kAlignCentre, kFontRegular,
                      u"Segoe UI");
    }

    page.drawLine({87, 400}, {1033, 400}, 0xFF36413C, 1);
    page.drawLine({560, 416}, {560, 483}, 0xFF36413C, 1);
}

}  // namespace tavro::ui
