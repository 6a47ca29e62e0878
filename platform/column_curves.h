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

#include <cstdint>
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

struct CurvePieces;

// Fills between every figure of `curve` and the line y = `floorY` (world
// units) over the figure's x extent. `brush` is a solid colour or a linear
// gradient along y (any wrap); false (nothing drawn) for other gradients.
// `made`, when given, is devicePieces(curve, m) made already (a curve
// drawn through several clip boxes).
bool fillBelow(const Target& target, const ClipBox& clip, const AxisTransform& m, const Path& curve, float floorY,
               const Brush& brush, const CurvePieces* made = nullptr);

// Fills between the first figure of `upper` and the first figure of
// `lower` (lines: polylines whose x only grows) where both are defined: at
// each sample across a column the shape spans from one curve to the other.
// `source` is the premultiplied pixel of a solid colour. The pixels of a
// column depend only on the curves within it, so a piece drawn through clip
// rectangles has the whole band's pixels there. The pieces are
// devicePieces of the two curves.
void fillBetween(const Target& target, const ClipBox& clip, const CurvePieces& upper, const CurvePieces& lower,
                 std::uint32_t source);

// Strokes every figure of `curve` with `pen` (solid, flat ends).
void stroke(const Target& target, const ClipBox& clip, const AxisTransform& m, const Path& curve, const Pen& pen,
            const CurvePieces* made = nullptr);
// Strokes `curve` with each pen in turn, with the pixels of stroking it
// pen after pen; the curve is sampled once for all of them (a halo and its
// line).
void strokes(const Target& target, const ClipBox& clip, const AxisTransform& m, const Path& curve,
             std::span<const Pen> pens, const CurvePieces* made = nullptr);

// One piece of a figure in device pixels, from x0 to x1: a line or a cubic
// whose x grows evenly with its parameter (control points a third of the
// way: a monotone curve's segments), so y at x is the cubic at (x - x0) / w.
struct CurvePiece {
    double x0, x1;
    double y0, y1, y2, y3;  // a line uses y0 and y3
    bool cubic;
};
struct CurvePieces {
    std::vector<CurvePiece> pieces;
    std::vector<std::size_t> starts;  // first piece of each figure; one past the last at the end
};
// The figures of `curve` on the device (other cubics as sixteen lines each).
CurvePieces devicePieces(const Path& curve, const AxisTransform& m);

// What reaches device columns x0..x1: the curve's y-range there (control
// points included), the x extent of those pieces, a fingerprint of them, and whether one figure
// spans them all. False when no figure reaches them.
struct ColumnSpan {
    double top = 0, bottom = 0;
    double left = 0, right = 0;  // x extent of those pieces
    std::uint64_t hash = 0;
    // Of where each figure meeting the columns begins and ends: what a fill
    // below the curve looks like under its lowest point there.
    std::uint64_t extent = 0;
    bool covered = false;
};
bool columnSpan(const CurvePieces& curve, double x0, double x1, ColumnSpan& out);

// The calling thread's stroke scratch let go (kept from one stroke to the
// next; made again on the next stroke).
void releaseStrokeScratch() noexcept;

// Tests only: false keeps the fills (and the raster canvas's 1:1 image
// blend) to their SSE2 kernels where the processor has AVX2 (both give the
// same pixels). Not while another thread draws.
void allowWideKernelsForTesting(bool allowed) noexcept;
// Whether the AVX2 kernels may run (the processor has AVX2 and tests did not forbid them).
bool wideKernelsUsable() noexcept;

// Disjoint rectangles covering exactly the union of `rects`.
std::vector<IRect> disjointUnion(std::span<const IRect> rects);

}  // namespace vask::platform::columns
