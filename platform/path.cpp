/*
 * Builds a list of points and a parallel list of type tags. append() is the only place that adds
 * to them, and it marks the figure open; whether lineTo() starts a figure or continues one depends
 * on that open flag. arc() turns ellipse arcs into cubic Béziers of at most a quarter turn each.
 * The add* shapes bracket their points with startFigure() and closeFigure(), and closeFigure()
 * sets the close flag on the figure's last point.
 */
#include "platform/path.h"

#include <cmath>

namespace vask::platform {

namespace {
constexpr double kPi = 3.14159265358979323846;

// The ellipse parameter of the point seen at `angle` (radians) from the centre.
double parameterOfAngle(double angle, double a, double b) { return std::atan2(a * std::sin(angle), b * std::cos(angle)); }
}  // namespace

void Path::append(float x, float y, std::uint8_t type) {
    points_.push_back({x, y});
    types_.push_back(type);
    open_ = true;
}

void Path::moveTo(float x, float y) { append(x, y, kStart); }

void Path::lineTo(float x, float y) { append(x, y, open_ ? kLine : kStart); }

void Path::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    // With no open figure, the first control point also serves as the figure's start point.
    if (!open_) append(c1x, c1y, kStart);
    append(c1x, c1y, kBezier);
    append(c2x, c2y, kBezier);
    append(x, y, kBezier);
}

void Path::arc(const RectF& bounds, float startDegrees, float sweepDegrees) {
    // A non-positive or NaN size, or a non-finite angle, adds nothing, not even the joining line.
    if (!(bounds.width > 0) || !(bounds.height > 0) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) return;
    const double a = bounds.width / 2.0, b = bounds.height / 2.0;
    const double cx = bounds.x + a, cy = bounds.y + b;
    // A sweep beyond one full turn is clamped to one full turn.
    const double sweep = std::clamp<double>(sweepDegrees, -360.0, 360.0);
    const double theta0 = startDegrees * kPi / 180.0;
    const double t0 = parameterOfAngle(theta0, a, b);
    double delta;
    // For a full turn, t1 would equal t0, so the change in parameter is set to ±2π directly.
    if (std::fabs(sweep) >= 360.0) {
        delta = sweep > 0 ? 2 * kPi : -2 * kPi;
    } else {
        const double t1 = parameterOfAngle(theta0 + sweep * kPi / 180.0, a, b);
        delta = t1 - t0;
        // The delta is brought to the sign of the sweep within one turn. For example, a start of
        // 170° and a sweep of 20° on a circle give t1 - t0 = -340°, which becomes +20°.
        if (sweep > 0) {
            while (delta <= 0) delta += 2 * kPi;
            while (delta > 2 * kPi) delta -= 2 * kPi;
        } else if (sweep < 0) {
            while (delta >= 0) delta -= 2 * kPi;
            while (delta < -2 * kPi) delta += 2 * kPi;
        } else {
            delta = 0;
        }
    }
    auto at = [&](double t) { return PointF{static_cast<float>(cx + a * std::cos(t)), static_cast<float>(cy + b * std::sin(t))}; };
    const PointF start = at(t0);
    // This joins an open figure to the arc's start, or starts a new figure there when none is
    // open.
    lineTo(start.x, start.y);
    if (delta == 0) return;
    // Each segment covers at most π/2; the epsilon keeps an exact quarter turn at one segment,
    // while 100° needs two and a full turn needs four.
    const int segments = static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9));
    const double step = delta / segments;
    // The handle length 4/3·tan(step/4) fits a cubic to a circular arc. It is scaled per axis by a
    // and b along the tangent (-a sin t, b cos t).
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    double t = t0;
    for (int i = 0; i < segments; ++i) {
        const double tn = t + step;
        const double c0x = cx + a * std::cos(t) - k * a * std::sin(t);
        const double c0y = cy + b * std::sin(t) + k * b * std::cos(t);
        const double c1x = cx + a * std::cos(tn) + k * a * std::sin(tn);
        const double c1y = cy + b * std::sin(tn) - k * b * std::cos(tn);
        const PointF end = at(tn);
        append(static_cast<float>(c0x), static_cast<float>(c0y), kBezier);
        append(static_cast<float>(c1x), static_cast<float>(c1y), kBezier);
        append(end.x, end.y, kBezier);
        t = tn;
    }
}

void Path::addLine(float x1, float y1, float x2, float y2) {
    lineTo(x1, y1);
    lineTo(x2, y2);
}

// Space is reserved only when the path is empty, so appending to an existing path does not shrink
// or fix its capacity.
void Path::addLines(std::span<const PointF> points) {
    if (points_.empty()) {
        points_.reserve(points.size());
        types_.reserve(points.size());
    }
    for (const PointF& p : points) lineTo(p.x, p.y);
}

void Path::addBezier(PointF p0, PointF c1, PointF c2, PointF p1) {
    lineTo(p0.x, p0.y);
    bezierTo(c1.x, c1.y, c2.x, c2.y, p1.x, p1.y);
}

void Path::addRect(const RectF& rect) {
    startFigure();
    moveTo(rect.x, rect.y);
    lineTo(rect.x + rect.width, rect.y);
    lineTo(rect.x + rect.width, rect.y + rect.height);
    lineTo(rect.x, rect.y + rect.height);
    closeFigure();
}

void Path::addEllipse(const RectF& bounds) {
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    startFigure();
    arc(bounds, 0, 360);
    closeFigure();
}

void Path::addPolygon(std::span<const PointF> points) {
    if (points.empty()) return;
    startFigure();
    for (const PointF& p : points) lineTo(p.x, p.y);
    closeFigure();
}

void Path::addRoundRect(const RectF& rect, float radius) {
    // The negated test also sends a NaN radius to the plain rectangle.
    if (!(radius > 0)) {
        addRect(rect);
        return;
    }
    const float d = 2 * radius;
    startFigure();
    // After the first arc the figure is open, so each later arc is joined to the previous corner
    // by a straight line.
    arc({rect.x, rect.y, d, d}, 180, 90);
    arc({rect.x + rect.width - d, rect.y, d, d}, 270, 90);
    arc({rect.x + rect.width - d, rect.y + rect.height - d, d, d}, 0, 90);
    arc({rect.x, rect.y + rect.height - d, d, d}, 90, 90);
    closeFigure();
}

void Path::addPie(const RectF& bounds, float startDegrees, float sweepDegrees) {
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    startFigure();
    // The arc's joining line runs from the centre to the arc's start, and the close flag brings
    // the figure back to the centre.
    moveTo(bounds.x + bounds.width / 2, bounds.y + bounds.height / 2);
    arc(bounds, startDegrees, sweepDegrees);
    closeFigure();
}

void Path::closeFigure() {
    // Closing when no figure is open changes nothing, so calling it twice in a row sets the flag
    // only once.
    if (open_ && !types_.empty()) types_.back() |= kCloseFlag;
    open_ = false;
}

// Unlike closeFigure(), this adds no close flag; it only makes the next point start a new figure.
void Path::startFigure() { open_ = false; }

void Path::reset() {
    points_.clear();
    types_.clear();
    open_ = false;
    // reset() also puts the fill rule back to EvenOdd.
    fillRule_ = FillRule::EvenOdd;
}

RectF Path::bounds() const noexcept {
    // An empty path gives a default-constructed rectangle; otherwise the bounds include Bézier
    // control points, so they can exceed the drawn curve.
    if (points_.empty()) return {};
    float l = points_[0].x, t = points_[0].y, r = l, b = t;
    for (const PointF& p : points_) {
        l = std::min(l, p.x);
        t = std::min(t, p.y);
        r = std::max(r, p.x);
        b = std::max(b, p.y);
    }
    return {l, t, r - l, b - t};
}

}  // namespace vask::platform
