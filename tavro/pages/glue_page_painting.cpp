// The Glue page: the applied gain reduction now and over the last three
// seconds, from the history the tick samples while the page is shown.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/glue_history_layer.h"
#include "tavro/pages/still_base.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace sid = dsp::stage_ids;

// Widens each byte to one UTF-16 unit without decoding, so it only suits ASCII text such as the
// number labels built here.
std::u16string glueAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Maps a reduction in dB to a y on graph g: 0 dB at the top and 24 dB or more at the bottom,
// clamped so negative or larger values stay inside; e.g. 6 dB on a 200-high graph lands 50 below
// g.y.
float glueReductionY(const RectF& g, double reductionDb) noexcept {
    return static_cast<float>(g.y + g.height * std::clamp(reductionDb / 24.0, 0.0, 1.0));
}

void paintGluePage(const Canvas& page, const DynamicsPageContext& context, const GlueHistory& history,
                   GlueHistoryLayer* layer) {
    const ControlModel m = context.model();
    const RectF g = layout::glueGraph;
    const Argb accent = stageAccentColour(static_cast<std::int32_t>(PageKind::Glue));
    // A normalized value at or above 0.5 counts as on; the enable is read only when that stage
    // exists, so without it off stays false.
    const bool bypassed = m.normalizedValue(params::ids::kChainBypass) >= 0.5;
    const bool off = context.exists(sid::kGlueEnable) && m.normalizedValue(sid::kGlueEnable) < 0.5;
    // A non-finite or negative reading is shown as unavailable and gets no "now" dot.
    const float e = context.telemetry->scalars[4];
    const bool valid = !bypassed && !off && std::isfinite(e) && e >= 0;

    // The still parts: the backgrounds, the titles, the graph's body, its
    // reduction and time lines and their labels (none of them under the
    // read-outs below).
    const auto still = [&g](const Canvas& c) {
        paintDynamicsPageBackground(c);
        c.drawText({67, 103, 423, 32}, u"Gain reduction history", 18, palette::text, kAlignLeft, kFontRegular,
                   u"Segoe UI Semibold");
        c.drawText({67, 131, 342, 18}, u"After Blend \u00B7 3 seconds", 14, palette::textSecondary, kAlignLeft,
                   kFontRegular, u"Segoe UI");
        c.fillGradientRoundRect(g, 2, 0xFF101112, 0xFF171819, 0xFF3C3C3D, 1);
        // The 0 dB line is brighter and labelled "0 dB"; the other lines show the bare number.
        for (int reduction : {0, 3, 6, 12, 18, 24}) {
            const float y = glueReductionY(g, reduction);
            c.drawLine({g.x, y}, {g.x + g.width, y}, reduction == 0 ? 0x40DED8D0 : 0x1ADED8D0, 1);
            c.drawText({g.x - 42, y - 9, 34, 18}, reduction == 0 ? u"0 dB" : glueAscii(std::to_string(reduction)), 12,
                       palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
        }
        // Thirteen columns split the width into twelfths; every fourth is a full line labelled -3
        // s, -2 s, -1 s and finally Now, and the others are short ticks at the bottom.
        for (int col = 0; col <= 12; ++col) {
            const float x = g.x + col * g.width / 12;
            if (col % 4 == 0) {
                c.drawLine({x, g.y}, {x, g.y + g.height}, 0x23DED8D0, 1);
                const std::u16string label = col == 12 ? u"Now" : glueAscii(std::to_string(-(3 - col / 4)) + " s");
                c.drawText({x - 24, g.y + g.height + 8, 48, 20}, label, 12, palette::textSecondary, kAlignCentre,
                           kFontRegular, u"Bahnschrift");
            } else {
                c.drawLine({x, g.y + g.height - 6}, {x, g.y + g.height}, 0x16DED8D0, 1);
            }
        }
    };
    // When there is no layer, or paintStillOverBase returns false, the still parts are drawn
    // straight onto the page.
    if (!layer || !paintStillOverBase(page, layer->still(), g, 0, still)) still(page);

    // The read-out and status come after the still parts so they lie over them; the status checks
    // bypass before stage off.
    page.drawText({g.x + g.width - 232, 99, 232, 35}, formatLevelText(valid ? e : kUnavailable, u"dB"), 31,
                  valid ? accent : palette::textMuted, kAlignRight, kFontRegular, u"Bahnschrift");
    const std::u16string_view status = valid      ? u"Applied now"
                                       : bypassed ? u"Chain bypassed"
                                       : off      ? u"Stage off"
                                                  : u"Awaiting signal";
    page.drawText({g.x + g.width - 232, 132, 232, 19}, status, 14, palette::textSecondary, kAlignRight, kFontRegular,
                  u"Segoe UI");

    // The history is skipped while bypassed or off, and needs the graphics device for its
    // transform.
    if (!bypassed && !off && page.graphics) {
        // (The layer keeps the shape's vectors: no allocation per frame.)
        GlueHistoryShape own;
        // With a layer the shape lives in the layer's scratch vectors; otherwise it refers to own,
        // which lives until the end of this block.
        const GlueHistoryShape& shape = layer ? layer->shapeOf(history, g, page.graphics->transform())
                                              : (own = glueHistoryShape(history, g, page.graphics->transform()));
        // When the layer declines, the figures are drawn directly and clipped to the graph; save
        // and restore keep that clip away from the later drawing.
        if (!layer || !layer->paint(page, shape, g)) {
            page.graphics->save();
            page.graphics->clipRect(g);
            drawGlueHistoryFigures(page, shape, g);
            page.graphics->restore();
        }
    }

    // The "now" dot sits at the graph's right edge and is drawn last, over the history: a faint
    // wide circle under a solid smaller one.
    if (valid) {
        const PointF now{g.x + g.width, glueReductionY(g, e)};
        page.drawCircle(now, 8, dynamicsAlpha(accent, 0x30), palette::none, 0);
        page.drawCircle(now, 4.2f, accent, palette::well, 1.2f);
    }
}

}  // namespace tavro::ui
