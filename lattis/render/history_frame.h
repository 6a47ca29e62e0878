#pragma once
// The history frame: one complete frame of the LATTIS editor drawn from a
// render snapshot alone (header with the brand images, preset box and A/B
// controls; the mode strip; the plot, as the curve view or the history view;
// the control rail with knobs and meters; notices, focus ring and resize
// grip), and the small drawing helpers the plot views and the rail share.
// Keeps nothing between frames; drawing failures stay inside the canvas.
// The renderers read the snapshot and nothing else: this library does not
// link the controller.
#include <array>
#include <string>

#include "lattis/editor/shared_canvas.h"
#include "lattis/render/palette.h"
#include "lattis/render/snapshot.h"

namespace vask::lattisrender {

using Canvas = lattiseditor::SharedGdiCanvas;
using appearance::Colour;

// The regions of the 1120 x 776 design.
inline constexpr Rect headerRegion{0, 0, 1120, 70};
inline constexpr Rect stripRegion{0, 70, 1120, 62};
inline constexpr Rect plotPanel{0, 132, 1120, 490};
inline constexpr Rect plotRect{6, 138, 1108, 478};
inline constexpr Rect railRegion{0, 622, 1120, 154};

// The point lists of the two meters' water wells; an entry is null for a
// meter without a water well in the frame (it then draws a solid bar).
using WaterGeometries = std::array<ocean::Geometry*, 2>;

// The plot's base: what the frame draws under the waves in the plot panel
// (the window's fill, the plot background, the grid lines and, in the
// history view, the centre line; texts and marks come later). It depends
// on nothing the display data changes, so a repaint of moving waves or a
// moving history may keep its pixels.
enum class PlotBase {
    draw,  // the whole frame
    only,  // the frame up to and with the base, nothing after it
    kept,  // the frame without the base (its pixels are in the canvas already)
    // The history view's waves and gain-cut trace alone, over the base's
    // pixels (the editor's history layer: lattisrender::HistoryAxis).
    historyWaves,
    // The frame without the base and, in the history view, without the
    // waves and trace (their pixels are in the canvas already).
    overHistoryWaves,
    // The whole frame without the meter cell's readings (everything it
    // draws from display data: the meters' bars, peak mark and "!", the
    // actual cut's value, "No data" included): the meter cell's base, kept
    // while display data alone moves.
    withoutMeterReadings,
    // The meter cell's readings alone, over that base's pixels (nothing drawn
    // after them in the frame reaches them: no layer over the frame, no
    // focus ring on them).
    meterReadings,
    // The curve view's waves alone (KICK's kick waves, SYNC's waves without
    // their playhead), over the base's pixels (the editor's curve wave
    // layer).
    curveWaves,
    // The frame without the base, the curve view's waves, SYNC's playhead
    // and the lines and shapes over them (drawCurveOverlayOp: their pixels
    // are in the canvas already).
    overCurveWaves,
};

// `scale` is the window width / 1120 (anything not finite or not above 0
// counts as 1).
void renderHistoryFrame(Canvas& canvas, const Snapshot& snapshot, float scale, const WaterGeometries& water = {},
                        PlotBase base = PlotBase::draw);

// Each of red, green and blue moved by `delta` and clamped; alpha 0xFF.
Colour shade(Colour colour, int delta) noexcept;
// The ink made opaque when its contrast against the background is at least
// 3, else black (a light background, luminance above 0.179) or white.
Colour visiblePeakInk(Colour ink, Colour background) noexcept;
// `value` with `precision` decimals and a decimal point under any locale;
// a negative zero prints without its sign.
std::string number(float value, int precision);

}  // namespace vask::lattisrender
