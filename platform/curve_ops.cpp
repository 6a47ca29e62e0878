#include "platform/curve_ops.h"

#include <algorithm>

namespace vask::platform {

namespace {

bool sameMatrix(const Matrix& a, const Matrix& b) noexcept {
    return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx && a.dy == b.dy;
}

bool sameRect(const RectF& a, const RectF& b) noexcept {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool samePoint(const PointF& a, const PointF& b) noexcept { return a.x == b.x && a.y == b.y; }

bool samePath(const Path& a, const Path& b) noexcept {
    return a.fillRule() == b.fillRule() && std::ranges::equal(a.types(), b.types()) &&
           std::ranges::equal(a.points(), b.points(), samePoint);
}

bool samePen(const Pen& a, const Pen& b) noexcept {
    return a.colour == b.colour && a.width == b.width && a.cap == b.cap && a.join == b.join &&
           a.miterLimit == b.miterLimit && a.dash == b.dash && a.dashOffset == b.dashOffset &&
           a.dashPattern == b.dashPattern;
}

bool sameBrush(const Brush& a, const Brush& b) noexcept {
    if (a.isGradient != b.isGradient) return false;
    if (!a.isGradient) return a.colour == b.colour;
    const LinearGradient& g = a.gradient;
    const LinearGradient& h = b.gradient;
    return samePoint(g.from, h.from) && samePoint(g.to, h.to) && g.fromColour == h.fromColour &&
           g.toColour == h.toColour && g.wrap == h.wrap;
}

}  // namespace

void CurveOps::begin(const Matrix& transform, const RectF& clip) noexcept {
    transform_ = transform;
    clip_ = clip;
    count_ = 0;
}

CurveOps::Op& CurveOps::next() {
    if (count_ == ops_.size()) ops_.emplace_back();
    return ops_[count_++];
}

void CurveOps::stroke(const Path& path, const Pen& pen) {
    Op& op = next();
    op.kind = Kind::Stroke;
    op.fill = false;
    op.path = path;
    op.pen = pen;
}

void CurveOps::fill(const Path& path, const Brush& brush) {
    Op& op = next();
    op.kind = Kind::Fill;
    op.fill = true;
    op.path = path;
    op.brush = brush;
}

void CurveOps::fillBelow(const Path& curve, float floorY, const Brush& brush) {
    Op& op = next();
    op.kind = Kind::FillBelow;
    op.fill = true;
    op.floorY = floorY;
    op.path = curve;
    op.brush = brush;
}

void CurveOps::strokeColumns(const Path& curve, const Pen& pen) {
    Op& op = next();
    op.kind = Kind::StrokeColumns;
    op.fill = false;
    op.path = curve;
    op.pen = pen;
}

bool CurveOps::sameAs(const CurveOps& other) const noexcept {
    if (count_ != other.count_ || !sameMatrix(transform_, other.transform_) || !sameRect(clip_, other.clip_))
        return false;
    for (std::size_t i = 0; i < count_; ++i) {
        const Op& a = ops_[i];
        const Op& b = other.ops_[i];
        if (a.kind != b.kind || a.floorY != b.floorY || !samePath(a.path, b.path)) return false;
        if (a.fill ? !sameBrush(a.brush, b.brush) : !samePen(a.pen, b.pen)) return false;
    }
    return true;
}

void CurveOps::assign(const CurveOps& other) {
    if (&other == this) return;
    transform_ = other.transform_;
    clip_ = other.clip_;
    count_ = 0;
    for (std::size_t i = 0; i < other.count_; ++i) {
        const Op& from = other.ops_[i];
        Op& to = next();
        to.kind = from.kind;
        to.fill = from.fill;
        to.floorY = from.floorY;
        to.path = from.path;
        if (from.fill) to.brush = from.brush;
        else to.pen = from.pen;
    }
}

void CurveOps::replay(Canvas& canvas, IPoint origin, ISize size) const {
    if (size.width <= 0 || size.height <= 0) return;
    canvas.save();
    canvas.resetTransform();
    canvas.setCompositing(Compositing::SourceOver);
    canvas.setAntialias(false);
    canvas.clipRect({static_cast<float>(origin.x), static_cast<float>(origin.y), static_cast<float>(size.width),
                     static_cast<float>(size.height)});
    Matrix placed = transform_;
    placed.dx += origin.x;
    placed.dy += origin.y;
    canvas.setTransform(placed);
    canvas.clipRect(clip_);
    canvas.setAntialias(true);
    for (std::size_t i = 0; i < count_; ++i) {
        const Op& op = ops_[i];
        switch (op.kind) {
            case Kind::Stroke: canvas.drawPath(op.path, op.pen); break;
            case Kind::Fill: canvas.fillPath(op.path, op.brush); break;
            case Kind::FillBelow: canvas.fillBelowCurve(op.path, op.floorY, op.brush); break;
            case Kind::StrokeColumns: canvas.strokeColumnCurve(op.path, op.pen); break;
        }
    }
    canvas.restore();
}

}  // namespace vask::platform
