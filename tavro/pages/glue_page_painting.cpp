// The Glue page: the applied gain reduction now and over the last three
// seconds, from the history the tick samples while the page is shown.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;

constexpr std::uint64_t kGlueWindowMs = 3000;
constexpr std::uint64_t kGlueGapMs = 150;
constexpr std::size_t kGlueMaxPoints = 110;

std::u16string glueAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct GlueStroke {
    vp::Brush fill;
    vp::Pen glow;
    vp::Pen line;
    Argb accent = 0;
};

// Draws the points of one history segment and empties the list: a filled
// band up to the top edge with its line, or a dot for a lone sample.
void flushGlueHistorySegment(const Canvas& page, const RectF& g, std::vector<PointF>& points,
                             const GlueStroke& stroke) {
    if (points.size() >= 2) {
        vp::Path fill;
        fill.addLines(points);
        fill.lineTo(points.back().x, g.y);
        fill.lineTo(points.front().x, g.y);
        fill.closeFigure();
        page.graphics->fillPath(fill, stroke.fill);
        page.graphics->drawPolyline(points, stroke.glow);
        page.graphics->drawPolyline(points, stroke.line);
    } else if (points.size() == 1) {
        page.drawCircle(points.front(), 2.5f, stroke.accent, palette::none, 0);
    }
    points.clear();
}

}  // namespace

float glueReductionY(const RectF& g, double reductionDb) noexcept {
    return static_cast<float>(g.y + g.height * std::clamp(reductionDb / 24.0, 0.0, 1.0));
}

void paintGluePage(const Canvas& page, const DynamicsPageContext& context, const GlueHistory& history) {
    const ControlModel m = context.model();
    const RectF g = layout::glueGraph;
    const Argb accent = stageAccentColour(static_cast<std::int32_t>(PageKind::Glue));
    const bool bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    const bool off = context.exists(sid::kGlueEnable) && m.normalizedValue(sid::kGlueEnable) < 0.5;
    const float e = context.telemetry->scalars[4];
    const bool valid = !bypassed && !off && std::isfinite(e) && e >= 0;

    paintDynamicsPageBackground(page);
    page.drawText({67, 103, 423, 32}, u"Gain reduction history", 18, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawText({67, 131, 342, 18}, u"After Blend \u00B7 3 seconds", 14, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawText({g.x + g.width - 232, 99, 232, 35}, formatLevelText(valid ? e : kUnavailable, u"dB"), 31,
                  valid ? accent : palette::textMuted, kAlignRight, kFontRegular, u"Bahnschrift");
    const std::u16string_view status = valid      ? u"Applied now"
                                       : bypassed ? u"Chain bypassed"
                                       : off      ? u"Stage off"
                                                  : u"Awaiting signal";
    page.drawText({g.x + g.width - 232, 132, 232, 19}, status, 14, palette::textSecondary, kAlignRight, kFontRegular,
                  u"Segoe UI");

    page.fillGradientRoundRect(g, 2, 0xFF101112, 0xFF171819, 0xFF3C3C3D, 1);
    for (int reduction : {0, 3, 6, 12, 18, 24}) {
        const float y = glueReductionY(g, reduction);
        page.drawLine({g.x, y}, {g.x + g.width, y}, reduction == 0 ? 0x40DED8D0 : 0x1ADED8D0, 1);
        page.drawText({g.x - 42, y - 9, 34, 18}, reduction == 0 ? u"0 dB" : glueAscii(std::to_string(reduction)), 12,
                      palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
    }
    for (int c = 0; c <= 12; ++c) {
        const float x = g.x + c * g.width / 12;
        if (c % 4 == 0) {
            page.drawLine({x, g.y}, {x, g.y + g.height}, 0x23DED8D0, 1);
            const std::u16string label = c == 12 ? u"Now" : glueAscii(std::to_string(-(3 - c / 4)) + " s");
            page.drawText({x - 24, g.y + g.height + 8, 48, 20}, label, 12, palette::textSecondary, kAlignCentre,
                          kFontRegular, u"Bahnschrift");
        } else {
            page.drawLine({x, g.y + g.height - 6}, {x, g.y + g.height}, 0x16DED8D0, 1);
        }
    }

    if (!bypassed && !off && page.graphics) {
        GlueStroke stroke{vp::Brush::vertical(g, dynamicsAlpha(accent, 0x1D), dynamicsAlpha(accent, 0x52)),
                          vp::Pen(dynamicsAlpha(accent, 0x2A), 8), vp::Pen(accent, 2.15f), accent};
        stroke.glow.join = vp::LineJoin::Round;
        stroke.line.join = vp::LineJoin::Round;
        std::vector<PointF> points;
        points.reserve(kGlueMaxPoints);
        page.graphics->save();
        page.graphics->clipRect(g);
        bool havePrevious = false;
        std::uint64_t previous = 0;
        const std::uint64_t last = history.lastSampleMs;
        for (std::size_t n = 0; n < kGlueHistorySize; ++n) {
            const GlueHistory::Sample& s = history.samples[(history.writeIndex + n) % kGlueHistorySize];
            const bool counts = s.timeMs != 0 && s.timeMs <= last && last - s.timeMs <= kGlueWindowMs &&
                                std::isfinite(s.reductionDb);
            if (!counts) {
                flushGlueHistorySegment(page, g, points, stroke);
                havePrevious = false;
                continue;
            }
            if (havePrevious && s.timeMs - previous > kGlueGapMs) flushGlueHistorySegment(page, g, points, stroke);
            const float x = static_cast<float>(g.x + g.width - static_cast<double>(last - s.timeMs) / kGlueWindowMs *
                                                                     g.width);
            if (points.size() < kGlueMaxPoints) points.push_back({x, glueReductionY(g, s.reductionDb)});
            previous = s.timeMs;
            havePrevious = true;
        }
        flushGlueHistorySegment(page, g, points, stroke);
        page.graphics->restore();
    }

    if (valid) {
        const PointF now{g.x + g.width, glueReductionY(g, e)};
        page.drawCircle(now, 8, dynamicsAlpha(accent, 0x30), palette::none, 0);
        page.drawCircle(now, 4.2f, accent, palette::well, 1.2f);
    }
}

}  // namespace tavro::ui
