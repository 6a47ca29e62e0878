/*
 * Records a curve-device frame as a list of ops and draws it later on any canvas. begin resets the
 * count, and next hands out slots from a vector that only grows. A reused slot therefore keeps
 * fields of an earlier op that its kind does not read.
 */
#include "platform/curve_ops.h"

namespace vask::platform {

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

void CurveOps::replay(Canvas& canvas, IPoint origin, ISize size) const {
    if (size.width <= 0 || size.height <= 0) return;
    canvas.save();
    canvas.resetTransform();
    canvas.setCompositing(Compositing::SourceOver);
    canvas.setAntialias(false);
    // The target box is clipped first, under the identity transform and without antialiasing, so
    // its edges fall on whole device pixels.
    canvas.clipRect({static_cast<float>(origin.x), static_cast<float>(origin.y), static_cast<float>(size.width),
                     static_cast<float>(size.height)});
    // The frame's transform is shifted by the target's corner: a dx of 5 with origin.x 10 places
    // world x 0 at device x 15.
    Matrix placed = transform_;
    placed.dx += origin.x;
    placed.dy += origin.y;
    canvas.setTransform(placed);
    // The frame's clip is set under that transform and is still aliased; antialiasing is turned on
    // only for the curves.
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
