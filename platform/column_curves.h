#pragma once
// Curves that are functions of x (an analyzer trace: each figure's x only
// grows), rasterized column by column straight into premultiplied ARGB
// pixels: the area between a curve and a horizontal floor (a solid colour or
// a vertical gradient), and the curve's antialiased line. A general scan
// converter finds every edge crossing of a path; here each device column
// takes a few samples of the curve and the coverage of its pixels follows
// from them, and the rows under the curve are blended a row at a time.
//
// Coverage: every column is sampled at K points across it (4, 16 where the
// curve is steep); a pixel's coverage is the mean over the samples of the
// part of its height the shape spans there. The line at a sample spans the
// stroke's vertical thickness around the curve (its width over the cosine
// of the slope), kept within the width's reach of the curve nearby, so
// flat ends and peaks do not grow spikes. The result differs from Cairo's
// exact-area coverage by a level or two along the edges.
//
// RasterCanvas draws its `fillBelowCurve` and `strokeColumnCurve` through
// these when its transform is axis-aligned and its clip is a box (plus
// whole-pixel rectangles); otherwise it takes the general path.
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/path.h"

#include <span>
#include <vector>

namespace vask::platform::columns {

// Device pixel (x, y) is pixels.row(y - origin.y)[x - origin.x].
struct Target {
    ImageView pixels;
    IPoint origin;
};

// Where drawing may land, in device pixels; pixels the edges cut are
// covered in part.
struct ClipBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// x' = sx x + dx, y' = sy y + dy, with sx and sy above 0.
struct AxisTransform {
    double sx = 1, dx = 0, sy = 1, dy = 0;
};

// Fills between every figure of `curve` and the line y = `floorY` (world
// units) over the figure's x extent. `brush` is a solid colour or a linear
// gradient along y (any wrap); false (nothing drawn) for other gradients.
bool fillBelow(const Target& target, const ClipBox& clip, const AxisTransform& m, const Path& curve, float floorY,
               const Brush& brush);

// Strokes every figure of `curve` with `pen` (solid, flat ends).
void stroke(const Target& target, const ClipBox& clip, const AxisTransform& m, const Path& curve, const Pen& pen);

// Disjoint rectangles covering exactly the union of `rects`.
std::vector<IRect> disjointUnion(std::span<const IRect> rects);

}  // namespace vask::platform::columns
