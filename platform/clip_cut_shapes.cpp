#include "platform/clip_cut_shapes.h"

#include "platform/raster_canvas.h"

#include <array>
#include <cmath>

namespace vask::platform {

namespace {

// Shapes smaller than this many device pixels are drawn whole (a cut saves
// little there).
constexpr double kSmallestCut = 4096;
// How far outside a clip rectangle the cut edges lie (device pixels): an
// antialiased edge shades the pixel it crosses and no other.
constexpr int kCutMargin = 2;
// Each piece costs a fill of its own (a gradient's set-up, a few
// microseconds): past a few pieces the whole figure is cheaper.
constexpr std::size_t kMostPieces = 4;

}  // namespace

bool cutRoundRect(const RectF& rect, float radius, double left, double top, double right, double bottom, Path& path) {
    const double r = radius > 0 ? radius : 0;
    // A cut line must pass the corner curves on both sides of it: it then
    // crosses only the straight edges between them.
    const auto between = [r](double v, double low, double high) { return v > low && v >= low + r && v <= high - r; };
    const bool cutLeft = between(left, rect.x, rect.right());
    const bool cutRight = right < rect.right() && right >= rect.x + r && right <= rect.right() - r;
    const bool cutTop = between(top, rect.y, rect.bottom());
    const bool cutBottom = bottom < rect.bottom() && bottom >= rect.y + r && bottom <= rect.bottom() - r;
    const float l = cutLeft ? static_cast<float>(left) : rect.x;
    const float rt = cutRight ? static_cast<float>(right) : rect.right();
    const float t = cutTop ? static_cast<float>(top) : rect.y;
    const float b = cutBottom ? static_cast<float>(bottom) : rect.bottom();
    if (!(rt > l) || !(b > t)) return false;
    if (!cutLeft && !cutRight && !cutTop && !cutBottom) {
        path.addRoundRect(rect, radius);
        return true;
    }
    // The corners the cut leaves are the arcs Path::addRoundRect draws, on
    // the same squares; the others are square.
    const float d = 2 * radius;
    const bool round = radius > 0;
    // A rounded figure is rasterized with sampled coverage, a figure of
    // horizontal and vertical edges alone with exact coverage (a level apart
    // along fractional edges): a cut of a rounded figure keeps it rounded by
    // leaning its cut edges outward by a unit (they stay outside the box).
    const float lean = round ? 1.0f : 0.0f;
    path.startFigure();
    if (round && !cutLeft && !cutTop) path.arc({rect.x, rect.y, d, d}, 180, 90);
    else path.lineTo(l, cutTop ? t - lean : t);
    if (round && !cutRight && !cutTop) path.arc({rect.x + rect.width - d, rect.y, d, d}, 270, 90);
    else path.lineTo(cutRight ? rt + lean : rt, t);
    if (round && !cutRight && !cutBottom) path.arc({rect.x + rect.width - d, rect.y + rect.height - d, d, d}, 0, 90);
    else path.lineTo(rt, cutBottom ? b + lean : b);
    if (round && !cutLeft && !cutBottom) path.arc({rect.x, rect.y + rect.height - d, d, d}, 90, 90);
    else path.lineTo(cutLeft ? l - lean : l, b);
    path.closeFigure();
    return true;
}

namespace {

// Runs `draw(path)` for each piece of the rounded rectangle cut to the
// clip's rectangles (see fillRoundRectCutToClip); `reach` (device pixels)
// is how far the drawing reaches past the figure's outline.
template <class Draw>
bool drawCutToClip(Canvas& canvas, const RectF& rect, float radius, int reach, Draw&& draw) {
    // A rectangle through a clip of rectangles Cairo composites box by box,
    // cheaply; a rounded figure row by row over its whole extent.
    if (!(radius > 0)) return false;
    auto* raster = dynamic_cast<RasterCanvas*>(&canvas);
    if (!raster || !raster->valid()) return false;
    // A piece of a frame must come out as the whole frame: the figure cut at
    // the sides would lose its far corners' edges from rows the areas show,
    // and Cairo's scan converter shades a row from all its edges.
    if (raster->drawsPiece()) return false;
    const Matrix m = raster->transform();
    if (m.m12 != 0 || m.m21 != 0 || !(m.m11 > 0) || !(m.m22 > 0)) return false;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !(rect.width > 0) || !(rect.height > 0)) return false;
    // The shape's device pixels (and what the drawing reaches past them).
    const double x0 = std::floor(rect.x * m.m11 + m.dx) - 1 - reach;
    const double y0 = std::floor(rect.y * m.m22 + m.dy) - 1 - reach;
    const double x1 = std::ceil(static_cast<double>(rect.right()) * m.m11 + m.dx) + 1 + reach;
    const double y1 = std::ceil(static_cast<double>(rect.bottom()) * m.m22 + m.dy) + 1 + reach;
    if (!(x0 > -1e7) || !(y0 > -1e7) || !(x1 < 1e7) || !(y1 < 1e7)) return false;
    const double area = (x1 - x0) * (y1 - y0);
    if (area < kSmallestCut) return false;
    const IRect extent{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    RasterCanvas::ClipRects rects{};
    std::size_t count = 0;
    if (!raster->clipRectanglesIn(extent, rects, count) || count > kMostPieces) return false;
    double shown = 0;
    for (std::size_t k = 0; k < count; ++k) shown += static_cast<double>(rects[k].width) * rects[k].height;
    if (shown * 3 > area) return false;
    const int margin = kCutMargin + reach;
    for (std::size_t k = 0; k < count; ++k) {
        const IRect& c = rects[k];
        const double left = (c.x - margin - m.dx) / m.m11, right = (c.right() + margin - m.dx) / m.m11;
        const double top = (c.y - margin - m.dy) / m.m22, bottom = (c.bottom() + margin - m.dy) / m.m22;
        Path path;
        if (!cutRoundRect(rect, radius, left, top, right, bottom, path)) continue;
        raster->save();
        raster->resetTransform();
        raster->clipRect({static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.width),
                          static_cast<float>(c.height)});
        raster->setTransform(m);
        draw(*raster, path);
        raster->restore();
    }
    return true;
}

}  // namespace

bool fillRoundRectCutToClip(Canvas& canvas, const RectF& rect, float radius, const Brush& brush) {
    return drawCutToClip(canvas, rect, radius, 0, [&brush](Canvas& c, const Path& path) { c.fillPath(path, brush); });
}

bool strokeRoundRectCutToClip(Canvas& canvas, const RectF& rect, float radius, const Pen& pen) {
    // Hairline outlines only: a wider pen's joins shade a level apart near
    // the corners once the figure's other edges moved.
    if (!(pen.width > 0) || pen.width > 1 || pen.dash != DashStyle::Solid) return false;
    const Matrix m = canvas.transform();
    const int reach = static_cast<int>(std::ceil(pen.width * std::max(std::fabs(m.m11), std::fabs(m.m22))));
    return drawCutToClip(canvas, rect, radius, reach, [&pen](Canvas& c, const Path& path) { c.drawPath(path, pen); });
}

}  // namespace vask::platform
