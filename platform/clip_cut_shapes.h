#pragma once
// Rounded rectangles of which the clip shows only a sliver: a repaint of the
// areas beside an open panel reaches a few pixels into the panel's edge, and
// Cairo rasterizes a filled shape over its whole extent whatever the clip (a
// 232 x 346 panel costs the same through two thin clip rectangles as drawn
// whole). Here the shape is filled once per clip rectangle, cut a few device
// pixels outside that rectangle and clipped to it alone: inside the
// rectangle the cut figure has the same edges, the same corner curves and
// the same brush, so the same pixels (within a level, see below); the cut
// edges lie outside it. The clip's rectangles are disjoint, so nothing is
// drawn twice.
#include "platform/canvas.h"
#include "platform/path.h"

namespace vask::platform {

// Fills the rounded rectangle `rect` (corner radius `radius` > 0, as
// Path::addRoundRect makes it) with `brush` cut to the clip's rectangles,
// when `canvas` is a raster canvas with an axis-aligned transform and a
// clip of whole device pixels, at most four of its rectangles reach the
// shape and they show at most a third of its device pixels (a plain
// rectangle Cairo composites box by box already: never cut). False when it drew nothing:
// the caller fills the shape whole. Cairo rounds a gradient's colours with
// the extent of the drawing, so a gradient may shade a level apart here and
// there, as it does drawn whole through a clip of several rectangles (and
// there far more often).
bool fillRoundRectCutToClip(Canvas& canvas, const RectF& rect, float radius, const Brush& brush);
// The same for the outline drawn with `pen` (solid, at most a unit wide:
// a wider pen's joins may shade a level apart near the corners when cut).
bool strokeRoundRectCutToClip(Canvas& canvas, const RectF& rect, float radius, const Pen& pen);

// The rounded rectangle `rect` cut to the box [left, right] x [top, bottom]
// (user units): a side is moved in to the box only where the box edge lies
// past the corner curves on both sides of it (the corners beyond it become
// square); elsewhere the side and its corners stay. False when nothing is left.
bool cutRoundRect(const RectF& rect, float radius, double left, double top, double right, double bottom, Path& path);

}  // namespace vask::platform
