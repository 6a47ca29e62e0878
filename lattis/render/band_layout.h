#pragma once
// The three SYNC band curves (Low, Mid, High) of the multiband view: drawn
// into the history graph and hit-tested by the band gestures with one rule,
// so what is drawn is exactly what is hit. A band is used only when its
// record is present and valid (patternEnabled exactly 1, a whole count
// 2..12, every point of the count finite and in range); its pattern is
// normalized like the processor's and sampled at 513 phases.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lattis/editor/shared_canvas.h"
#include "lattis/processor/engine/multipoint_envelope.h"
#include "lattis/processor/private/settings.h"
#include "lattis/render/rect.h"

namespace vask::bandlayout {

using Colour = std::uint32_t;
using Point = platform::PointF;

// Index 0 Low, 1 Mid, 2 High: the plain values of the 38 pattern
// parameters and a present flag, as the private settings hold them.
using Curves = std::array<lattis_private::OptionalCurve, 3>;

inline constexpr std::array<Colour, 3> colors{0xFF30C9AC, 0xFFE7AC51, 0xFFBB91EF};
inline constexpr std::array<const char*, 3> names{"Low", "Mid", "High"};
// The band view toggle of the mode strip and the band selector of the rail.
inline constexpr lattisrender::Rect toggle{902, 70, 218, 62};
inline constexpr lattisrender::Rect selector{328, 622, 108, 154};

// The normalized pattern of a usable band record; empty when the band is unusable.
std::optional<MultipointEnvelope::Pattern> pattern(const lattis_private::OptionalCurve& band);
// 513 samples of a pattern across the graph {6, 138, 1108, 478}.
std::vector<Point> trace(const MultipointEnvelope::Pattern& pattern);
// The three curves, the selected one (clamped to 0..2) last with a halo and
// its nodes; clipped to the graph.
void paint(lattiseditor::SharedGdiCanvas& canvas, const Curves& curves, int selected, Colour haloColour);
// The band whose curve passes within `tolerance` of the point, the
// selected band first and another only when closer by more than 0.01; -1 none.
int hitBand(const Curves& curves, float x, float y, int selected, float tolerance);

}  // namespace vask::bandlayout
