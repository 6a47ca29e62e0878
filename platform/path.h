#pragma once
// A vector path in the manner of a GDI+ GraphicsPath: figures made of
// lines and cubic Béziers, each point tagged Start, Line or Bezier, with a
// close flag on a figure's last point. Arcs, ellipses and rounded
// rectangles are turned into Béziers when added, so the point list is all a
// consumer (the canvas, the curve layer) needs.
//
// Angles are in degrees, 0 along +x, growing clockwise on screen (y down),
// measured to the point on the ellipse as GDI+ does.
#include "platform/geometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vask::platform {

enum class FillRule {
    EvenOdd,  // GDI+ FillModeAlternate (its default)
    Winding,  // GDI+ FillModeWinding
};

class Path {
public:
    enum PointType : std::uint8_t { kStart = 0, kLine = 1, kBezier = 3, kCloseFlag = 0x80 };

    // Starts a new figure at the point.
    void moveTo(float x, float y);
    // A line from the current point; without an open figure the point starts one.
    void lineTo(float x, float y);
    // A cubic Bézier from the current point.
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    // An arc of the ellipse inscribed in `bounds`; an open figure is joined
    // to the arc's start with a line (GDI+ AddArc).
    void arc(const RectF& bounds, float startDegrees, float sweepDegrees);

    void addLine(float x1, float y1, float x2, float y2);
    void addLines(std::span<const PointF> points);
    void addBezier(PointF p0, PointF c1, PointF c2, PointF p1);
    // Closed figures of their own.
    void addRect(const RectF& rect);
    void addEllipse(const RectF& bounds);
    void addPolygon(std::span<const PointF> points);
    // Four quarter arcs whose bounding squares have side 2 x radius, at the
    // top-left (from 180 degrees), top-right (270), bottom-right (0) and
    // bottom-left (90) corners, closed. The radius is not clamped: a radius
    // above half a side makes the arcs overlap, as the GDI+ code did.
    // A radius <= 0 adds the plain rectangle.
    void addRoundRect(const RectF& rect, float radius);
    // A pie wedge: centre, arc, back to the centre, closed.
    void addPie(const RectF& bounds, float startDegrees, float sweepDegrees);

    // Closes the current figure; the next point starts a new one.
    void closeFigure();
    // Ends the current figure open; the next point starts a new one.
    void startFigure();
    void reset();

    FillRule fillRule() const noexcept { return fillRule_; }
    void setFillRule(FillRule rule) noexcept { fillRule_ = rule; }

    bool empty() const noexcept { return points_.empty(); }
    std::span<const PointF> points() const noexcept { return points_; }
    std::span<const std::uint8_t> types() const noexcept { return types_; }
    // Bounds of all points (control points included).
    RectF bounds() const noexcept;

private:
    void append(float x, float y, std::uint8_t type);
    bool figureOpen() const noexcept { return open_; }

    std::vector<PointF> points_;
    std::vector<std::uint8_t> types_;
    FillRule fillRule_ = FillRule::EvenOdd;
    bool open_ = false;
};

}  // namespace vask::platform
