#pragma once
// The wave painters the plot views share (curve view and history view,
// drawn by the history frame): the smooth peak contour of a min/max run,
// the hold-and-release peak envelope of a run, the envelope stroke, and the
// test whether any wave on display leaves -1..1.
#include <span>

#include "lattis/render/history_frame.h"

namespace vask::lattisrender {

using platform::PointF;

// A contour over a run of at least two points: each point's distance from
// the baseline averaged over +-3 neighbours with weights 4 - |i - j|; a
// 1.8-unit polyline.
void paintSmoothPeak(Canvas& canvas, std::span<const PointF> upper, std::span<const PointF> lower, float baseline,
                     Colour colour);
// The peak envelope of a run: hold 18, release 24 (ms of `span`); without a
// usable span the widths are fractions of the rectangle (hold 1/64,
// release 1/24). `scale` is the lane's amplitude.
void paintPhaseEnvelope(Canvas& canvas, std::span<const PointF> upper, std::span<const PointF> lower, Rect rect,
                        float baseline, float scale, double span, Colour colour);
// One point: a line from the baseline; more: a filled area down to the
// baseline and its outline.
void paintEnvelopeStroke(Canvas& canvas, std::span<const PointF> points, float baseline, Colour colour);
// A step outline (two points per bin, the bin's start and end at its level)
// stroked as canvas.polyline strokes it, in pieces of 24 bins. Cairo strokes
// a polyline through a mask as large as its extent (the whole plot for a
// history wave: allocated, cleared, filled and composited every frame);
// pieces need smaller masks. A piece ends and the next begins in the middle
// of a bin's level, where their flat caps meet: the pixels are those of one
// stroke.
void strokeStepOutline(Canvas& canvas, std::span<const PointF> outline, Colour colour, float width);
// The rows the SYNC curve view's waves reach (design units): their lane
// (baseline at 0.72 of the plot, amplitude 0.23, values held to +-1), the
// lower edges' 0.3 and the outlines' half width, with a unit to spare.
inline constexpr float syncWavesTop = plotRect.y + 0.49f * plotRect.height - 1;
inline constexpr float syncWavesBottom = plotRect.y + 0.95f * plotRect.height + 1.3f;
// Whether a wave the plot shows has a value beyond +-1.
bool wavesOverRange(const Snapshot& snapshot) noexcept;
// The curve view draws over its waves a few lines and shapes, each one
// drawing (the legend lines, the target curve's area and two lines, the
// reference curve; not the band curves of the SYNC band view, drawn apart).
// Returns how many; with `op` one of them, draws that one alone as the
// frame draws it (under the canvas's transform for the frame's `scale`)
// and sets `colour` to its colour.
int drawCurveOverlayOp(Canvas& canvas, const Snapshot& snapshot, float scale, int op, Colour& colour);
// The SYNC curve view's playhead over its waves, alone, as the frame draws
// it (under the canvas's transform for the frame's `scale`), with `colour`
// set to its colour; false (nothing drawn) where the frame draws none.
bool drawSyncPlayhead(Canvas& canvas, const Snapshot& snapshot, float scale, Colour& colour);

}  // namespace vask::lattisrender
