// The match panel and the Spectrum Grab targets (see match_panel_painting.h).
#include "tavro/pages/match_panel_painting.h"

#include <algorithm>

#include "tavro/editor/layout.h"
#include "tavro/pages/palette.h"

namespace tavro::ui {

namespace {

// Keeps the colour's RGB bits and replaces its top byte with alpha. For example, alpha 0x92 turns
// 0xFFRRGGBB into 0x92RRGGBB, so the stem below is drawn partly transparent.
constexpr Argb matchAlpha(Argb c, std::uint32_t alpha) noexcept { return (c & 0x00FFFFFFu) | (alpha << 24); }

}  // namespace

void paintMatchPanel(const Canvas& c, const EqPageModel& eq, const AnalyzerState& a) {
    const RectF g = layout::eqGraph;
    const std::u16string text = matchPanelText(a);
    // An empty panel text skips only the box and its text; the proposal markers below are still
    // drawn.
    if (!text.empty()) {
        c.drawRoundRect({52, g.y + 6, 364, 24}, 4, palette::boxFill, palette::boxBorder, 1);
        c.drawText({63, g.y + 6, 342, 24}, text, 13, palette::signalIn, kAlignLeft, kFontRegular, u"Segoe UI");
    }
    const MatchState& m = a.matchState;
    // Caps the loop at kMatchBands, so a proposal count larger than the proposals array is never
    // indexed past it.
    const std::size_t count = std::min<std::size_t>(m.proposalCount, kMatchBands);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(eq.xForFrequency(m.proposals[i].frequencyHz));
        // A proposal whose frequency maps outside the graph's x range is skipped rather than
        // clamped to an edge.
        if (!eq.inGraphXRange(x)) continue;
        // Clamps 7 px inside the graph's top and bottom, so the 8 px marker (4 px each side of y)
        // stays within the graph.
        const float y = std::clamp(static_cast<float>(eq.yForGain(m.proposals[i].gainDb)), g.y + 7,
                                   g.y + g.height - 7);
        // The stem runs from the graph's vertical middle to the marker, so its direction shows the
        // sign of the proposed gain.
        c.drawLine({x, g.y + g.height / 2}, {x, y}, matchAlpha(palette::signalIn, 0x92), 1);
        c.drawRoundRect({x - 4, y - 4, 8, 8}, 1, palette::boxFill, palette::signalIn, 1.2f);
    }
}

void paintGrabTargets(const Canvas& c, const EqPageModel& eq, const AnalyzerState& a, std::int32_t displayTilt) {
    const RectF g = layout::eqGraph;
    for (const SpectrumPoint& point : a.grabCandidates) {
        const PointF p = spectrumPointToView(eq, displayTilt, point);
        // The bounds test is inclusive on all four edges; a target mapped outside the graph draws
        // nothing at all.
        if (!(p.x >= g.x && p.x <= g.x + g.width && p.y >= g.y && p.y <= g.y + g.height)) continue;
        c.drawCircle(p, 6.5f, palette::boxFill, palette::accent, 1.4f);
        c.drawLine({p.x - 3, p.y}, {p.x + 3, p.y}, palette::accent, 1);
        c.drawLine({p.x, p.y - 3}, {p.x, p.y + 3}, palette::accent, 1);
    }
}

}  // namespace tavro::ui
