// The Transient page: the Attack/Sustain pad and the applied gain strip.
#include <algorithm>
#include <cmath>
#include <string>

#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/transient_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace sid = dsp::stage_ids;

constexpr Argb kTransientPadCentreLine = 0x64A5D7D7;
constexpr Argb kTransientPadOddLine = 0x13A6BDBC;
constexpr Argb kTransientPadEvenLine = 0x28A6BDBC;
constexpr float kTransientScaleCentre = 553;
constexpr float kTransientScaleHalf = 357;  // one unit inside the scale line's ends (196..910)

// The pad's and the strip's scale labels, -12 .. +12 dB in 6 dB steps.
constexpr std::u16string_view kTransientScaleLabels[5] = {u"\u221212", u"\u22126", u"0", u"+6", u"+12"};

}  // namespace

PointF transientPadPoint(const RectF& p, double attack, double sustain) noexcept {
    return {static_cast<float>(p.x + sustain * p.width), static_cast<float>(p.y + p.height - attack * p.height)};
}

TransientReadout transientReadout(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    TransientReadout r;
    const bool bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    const bool off = context.exists(sid::kTransientEnable) && m.normalizedValue(sid::kTransientEnable) < 0.5;
    const float u = context.telemetry->transientGainDb;
    r.valid = !bypassed && !off && std::isfinite(u);
    r.colour = u < 0 ? palette::accentGlue : u > 0 ? palette::accentTransient : palette::text;
    if (r.valid) {
        r.gainDb = u;
        r.barEnd = kTransientScaleCentre + kTransientScaleHalf * std::clamp(u / 12.0f, -1.0f, 1.0f);
    }
    r.valueText = formatLevelText(r.gainDb, u"dB");
    if (std::isfinite(r.gainDb) && r.gainDb > 0) r.valueText.insert(r.valueText.begin(), u'+');
    if (!r.valid) r.message = bypassed ? u"Chain bypassed" : off ? u"Stage off" : u"No measurement";
    return r;
}

void paintTransientPage(const Canvas& page, const DynamicsPageContext& context, bool padDragging) {
    const ControlModel m = context.model();
    const RectF p = layout::transientGraph;
    const float cx = p.x + p.width / 2;
    const float cy = p.y + p.height / 2;
    const float bottom = p.y + p.height;

    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1E2324, 0xFF141718, palette::none, 0);

    // Pad body with the lighter upper half.
    page.fillGradientRoundRect(p, 6, 0xFF141C1E, 0xFF16191B, 0xFF425557, 1);
    page.fillGradientRoundRect({p.x + 2, p.y + 2, p.width - 4, p.height / 2 - 2}, 4, 0x0E5CAAAD, 0x015CAAAD,
                               palette::none, 0);

    page.drawText({cx - 160, 105, 320, 39}, u"\u2191  Sharper attack", 22, palette::accentTransient, kAlignCentre,
                  kFontRegular, u"Segoe UI Semibold");
    page.drawText({cx - 100, bottom - 28, 200, 23}, u"\u2193  Softer attack", 14, palette::textSecondary, kAlignCentre,
                  kFontRegular, u"Segoe UI");
    page.drawText({p.x + 13, p.y + 9, 151, 28}, u"\u2190  Less body", 15, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawText({p.x + p.width - 164, p.y + 9, 151, 28}, u"More body  \u2192", 15, palette::textSecondary,
                  kAlignRight, kFontRegular, u"Segoe UI");

    // Grid in eighths; the centre cross stronger; scale labels on the even lines.
    for (int i = 0; i <= 8; ++i) {
        const float x = p.x + static_cast<float>(i) * p.width / 8;
        const float y = bottom - static_cast<float>(i) * p.height / 8;
        const Argb colour = i == 4 ? kTransientPadCentreLine : (i % 2 != 0 ? kTransientPadOddLine : kTransientPadEvenLine);
        page.drawLine({x, p.y}, {x, bottom}, colour, 1);
        page.drawLine({p.x, y}, {p.x + p.width, y}, colour, 1);
        if (i % 2 == 0) {
            const std::u16string_view label = kTransientScaleLabels[i / 2];
            page.drawText({p.x - 28, y - 8, 22, 16}, label, 11, palette::textSecondary, kAlignRight, kFontRegular,
                          u"Bahnschrift");
            page.drawText({x - 20, bottom + 3, 40, 17}, label, 11, palette::textSecondary, kAlignCentre, kFontRegular,
                          u"Bahnschrift");
        }
    }
    page.drawCircle({cx, cy}, 3.3f, 0xFF1F2729, 0x7AA5D7D7, 1.2f);

    // The point of Attack and Sustain, its offsets from the centre and the handle.
    if (m.isParameterApplicable(sid::kTransientAttack) && m.isParameterApplicable(sid::kTransientSustain)) {
        const PointF v = transientPadPoint(p, m.normalizedValue(sid::kTransientAttack),
                                           m.normalizedValue(sid::kTransientSustain));
        if (std::fabs(v.x - cx) > 0.5f && std::fabs(v.y - cy) > 0.5f)
            page.fillRect({std::min(v.x, cx), std::min(v.y, cy), std::fabs(v.x - cx), std::fabs(v.y - cy)},
                          0x139BE2DB);
        page.drawLine({v.x, cy}, v, 0x9A9BE2DB, 1.6f);
        page.drawLine({cx, v.y}, v, 0x9A9BE2DB, 1.6f);
        page.drawLine({p.x, v.y}, {std::min(v.x, cx), v.y}, 0x2C9BE2DB, 1);
        page.drawLine({v.x, bottom}, {v.x, std::max(v.y, cy)}, 0x2C9BE2DB, 1);
        const Argb ring = padDragging ? palette::text : palette::accentTransient;
        if (padDragging) page.drawCircle(v, 15, 0x419BE2DB, palette::none, 0);
        else page.drawCircle(v, 11.6f, 0x259BE2DB, palette::none, 0);
        page.drawCircle(v, 7.6f, 0xFF161F21, ring, 2);
        page.drawCircle(v, 2.9f, ring, palette::none, 0);
    }

    // Applied gain strip.
    const TransientReadout r = transientReadout(context);
    page.fillGradientRoundRect({1, 455, 1118, 53}, 0, 0xFF1C2021, 0xFF141819, palette::none, 0);
    page.drawLine({30, 455}, {1090, 455}, 0xFF3C484A, 1);
    page.drawText({30, 468, 154, 26}, u"Applied gain", 16, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawText({935, 464, 155, 31}, r.valueText, 25, r.valid ? r.colour : palette::textSecondary, kAlignRight,
                  kFontRegular, u"Bahnschrift");
    page.drawLine({195, 476}, {911, 476}, 0xFF607171, 1.3f);
    page.drawLine({kTransientScaleCentre, 470}, {kTransientScaleCentre, 481}, palette::textSecondary, 1.3f);
    for (int j = 0; j < 5; ++j)
        page.drawText({195 + static_cast<float>(j) * 179 - 19, 483, 38, 15}, kTransientScaleLabels[j], 11,
                      palette::textSecondary, kAlignCentre, kFontRegular, u"Bahnschrift");
    if (r.valid) {
        page.drawLine({kTransientScaleCentre, 476}, {r.barEnd, 476}, dynamicsAlpha(r.colour, 0x2B), 6);
        page.drawLine({kTransientScaleCentre, 476}, {r.barEnd, 476}, r.colour, 2.2f);
        page.drawCircle({r.barEnd, 476}, 4.2f, palette::well, r.colour, 1.6f);
    } else {
        page.drawText({195, 456, 716, 15}, r.message, 12, palette::textSecondary, kAlignCentre, kFontRegular,
                      u"Segoe UI");
    }
}

}  // namespace tavro::ui
