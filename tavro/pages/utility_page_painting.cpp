// The Utility page: Width and Balance, the stereo field they give, the
// delivered correlation, and the frames of the button rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/path.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/utility_page_painting.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

constexpr std::uint32_t kUtilityBalance = 945;
constexpr std::uint32_t kUtilityWidth = 950;
constexpr float kUtilityFieldY = 217;
constexpr float kUtilityCorrelationY = 336;
constexpr Argb kUtilityBoxTop = 0xFF0F1012;
constexpr Argb kUtilityBoxBottom = 0xFF17181A;
constexpr Argb kUtilityBoxBorder = 0xFF111213;

void paintUtilityBox(const Canvas& page, const RectF& r) {
    page.fillGradientRoundRect(r, 3, kUtilityBoxTop, kUtilityBoxBottom, kUtilityBoxBorder, 1);
}

}  // namespace

float utilityBalanceX(double p) noexcept { return static_cast<float>(704.5 + 347.5 * p); }

float utilityCorrelationX(double c) noexcept { return static_cast<float>(776 + 216 * c); }

UtilityCorrelation utilityCorrelation(const TelemetrySnapshot& t) {
    UtilityCorrelation out;
    const float c = t.outputCorrelation;
    out.valid = t.channels == 2 && std::isfinite(c) && c >= -1 && c <= 1;
    if (out.valid) {
        out.value = c;
        out.colour = c < 0 ? palette::accentDeHum : palette::accentTrackComp;
        const double r = std::round(100.0 * static_cast<double>(c)) / 100.0;  // halves away from zero
        char text[16];
        if (r == 0) std::snprintf(text, sizeof text, "%.2f", 0.0);
        else std::snprintf(text, sizeof text, "%+.2f", r);
        out.text.assign(text, text + std::char_traits<char>::length(text));
        out.status = u"300 ms";
    } else {
        out.colour = palette::textMuted;
        out.text = u"\u2014";
        out.status = t.channels == 1   ? u"Stereo output required"
                     : t.channels == 2 ? u"Awaiting both channels"
                                       : u"Awaiting host layout";
    }
    return out;
}

StereoFieldFigure stereoFieldFigure(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    StereoFieldFigure f;
    f.shown = context.exists(kUtilityWidth) && context.exists(kUtilityBalance);
    f.colour = context.telemetry->channels == 2 && m.normalizedValue(params::ids::kChainBypass) < 0.5
                   ? palette::accentTrackComp
                   : palette::textSecondary;
    if (!f.shown) return f;
    const double w = m.normalizedValue(kUtilityWidth);
    const double b = 2 * m.normalizedValue(kUtilityBalance) - 1;
    f.m = utilityBalanceX(b);
    f.n = utilityBalanceX(std::max(b - w, -1.0));
    f.o = utilityBalanceX(std::min(b + w, 1.0));
    f.h = static_cast<float>(41 * std::sqrt(w));
    f.lens = f.o - f.n > 1;
    return f;
}

void paintUtilityKnob(const Canvas& page, const DynamicsPageContext& context, const RectF& r, std::uint32_t id,
                      std::u16string_view label) {
    const ControlModel m = context.model();
    const bool enabled = m.isParameterApplicable(id);
    const Argb textColour = enabled ? palette::text : palette::textMuted;
    const double value = m.normalizedValue(id);
    page.drawText({r.x, r.y, r.width, 27}, label, 16, textColour, kAlignCentre, kFontRegular, u"Segoe UI");
    page.drawKnob({r.x + r.width / 2, r.y + 64}, 39, value, knobOrigin(id), enabled, context.gestureParameter == id,
                  palette::accentTrackComp, layout::pageScaleY);
    page.drawText({r.x + 6, r.y + r.height - 41, r.width - 12, 31},
                  context.exists(id) ? params::formatValue(id, value) : std::u16string(u"\u2014"), 20, textColour,
                  kAlignCentre, kFontRegular, u"Bahnschrift");
}

void paintUtilityPage(const Canvas& page, const DynamicsPageContext& context) {
    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1F1E1D, 0xFF151616, palette::none, 0);
    page.drawLine({1, 97}, {1119, 97}, 0x12DDDDDB, 1);

    paintUtilityKnob(page, context, layout::widthKnob, kUtilityWidth, u"Width");
    paintUtilityKnob(page, context, layout::balanceKnob, kUtilityBalance, u"Balance");

    page.drawLine({31, 294}, {277, 294}, palette::separator, 1);
    page.drawRoundRect(layout::bassMonoButton, 3, palette::well, palette::separator, 1);
    page.drawLine({300, 120}, {300, 409}, palette::separator, 1);

    // Stereo field.
    paintUtilityBox(page, {321, 128, 767, 169});
    page.drawText({336, 133, 737, 27}, u"Stereo field \u00B7 Settings", 15, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    for (const double p : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        const float x = utilityBalanceX(p);
        page.drawLine({x, 168}, {x, 268}, p == 0 ? palette::gridLineMajor : palette::gridLine, 1);
    }
    page.drawLine({utilityBalanceX(-1), kUtilityFieldY}, {utilityBalanceX(1), kUtilityFieldY}, palette::gridLineMajor, 1);
    page.drawText({utilityBalanceX(-1) - 22, 267, 44, 24}, u"L", 15, palette::accentTrackComp, kAlignCentre,
                  kFontRegular, u"Bahnschrift");
    page.drawText({utilityBalanceX(1) - 22, 267, 44, 24}, u"R", 15, palette::accentTrackComp, kAlignCentre,
                  kFontRegular, u"Bahnschrift");
    page.drawText({660.5f, 267, 88, 24}, u"Center", 13, palette::textSecondary, kAlignCentre, kFontRegular,
                  u"Segoe UI");

    const StereoFieldFigure f = stereoFieldFigure(context);
    if (f.shown) {
        const Argb q = f.colour;
        if (f.lens) {
            if (page.graphics) {
                vp::Path lens;
                lens.moveTo(f.n, kUtilityFieldY);
                lens.bezierTo(f.m, kUtilityFieldY - f.h, f.m, kUtilityFieldY - f.h, f.o, kUtilityFieldY);
                lens.bezierTo(f.m, kUtilityFieldY + f.h, f.m, kUtilityFieldY + f.h, f.n, kUtilityFieldY);
                lens.closeFigure();
                page.graphics->fillPath(lens, vp::Brush(dynamicsAlpha(q, 0x19)));
                page.graphics->drawPath(lens, vp::Pen(dynamicsAlpha(q, 0x99), 1.5f));
            }
            page.drawCircle({f.n, kUtilityFieldY}, 3.3f, q, palette::none, 0);
            page.drawCircle({f.o, kUtilityFieldY}, 3.3f, q, palette::none, 0);
        }
        page.drawLine({f.m, 199}, {f.m, 235}, q, 1.4f);
        page.drawCircle({f.m, kUtilityFieldY}, 5, palette::well, q, 1.4f);
    }

    // Delivered correlation.
    const UtilityCorrelation c = utilityCorrelation(*context.telemetry);
    page.drawText({321, 311, 252, 23}, u"Delivered stereo correlation", 14, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawLine({560, kUtilityCorrelationY}, {992, kUtilityCorrelationY}, palette::gridLineMajor, 1.5f);
    for (const float x : {560.0f, 668.0f, 776.0f, 884.0f, 992.0f})
        page.drawLine({x, 332}, {x, 341}, x == 776 ? palette::accentDim : palette::gridLineMajor, 1);
    page.drawText({536, 343, 48, 18}, u"\u22121", 12, palette::textSecondary, kAlignCentre, kFontRegular,
                  u"Bahnschrift");
    page.drawText({752, 343, 48, 18}, u"0", 12, palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    page.drawText({968, 343, 48, 18}, u"+1", 12, palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    if (c.valid) {
        const float x = utilityCorrelationX(c.value);
        page.drawLine({776, kUtilityCorrelationY}, {x, kUtilityCorrelationY}, c.colour, 3.5f);
        page.drawCircle({x, kUtilityCorrelationY}, 4.5f, c.colour, palette::none, 0);
    }
    page.drawText({1000, 316, 88, 36}, c.text, 22, c.colour, kAlignRight, kFontRegular, u"Bahnschrift");
    page.drawText({321, 336, 230, 23}, c.status, 12, palette::textSecondary, kAlignLeft, kFontRegular, u"Segoe UI");

    paintUtilityBox(page, {321, 372, 767, 37});
    page.drawLine({31, 428}, {1090, 428}, palette::separator, 1);
    page.drawText({31, 443, 146, 23}, u"Monitor", 16, palette::text, kAlignLeft, kFontRegular, u"Segoe UI");
    page.drawText({31, 466, 146, 20}, u"Playback only", 12, palette::textSecondary, kAlignLeft, kFontRegular,
                  u"Segoe UI");
    paintUtilityBox(page, layout::auditionRow);
}

}  // namespace tavro::ui
