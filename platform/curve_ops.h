#pragma once
// One frame of the curve device as a list of drawing operations: the
// frame's transform and clip, then strokes and fills of paths. The Cairo
// curve device records a frame instead of drawing it at once, so that it
// can draw it straight into the editor's canvas when it is shown (no
// offscreen clear, read-back copy and composite per frame).
//
// Storage is reused from frame to frame: once the lists have grown to the
// frames' sizes, recording allocates nothing.
#include "platform/canvas.h"

#include <cstddef>
#include <vector>

namespace vask::platform {

class CurveOps {
public:
    // Starts an empty frame.
    void begin(const Matrix& transform, const RectF& clip) noexcept;
    void stroke(const Path& path, const Pen& pen);
    void fill(const Path& path, const Brush& brush);
    // Canvas::fillBelowCurve and Canvas::strokeColumnCurve (analyzer traces).
    void fillBelow(const Path& curve, float floorY, const Brush& brush);
    void strokeColumns(const Path& curve, const Pen& pen);
    std::size_t size() const noexcept { return count_; }

    // Draws the frame on `canvas` as the device draws it into a target of
    // `size` pixels whose top-left corner sits at device pixel `origin`:
    // clipped to that target and (aliased) to the frame's clip, antialiased
    // curves composited over what is there. The canvas's state is kept.
    void replay(Canvas& canvas, IPoint origin, ISize size) const;

private:
    enum class Kind { Stroke, Fill, FillBelow, StrokeColumns };
    struct Op {
        Kind kind = Kind::Stroke;
        bool fill = false;  // a brush (Fill, FillBelow), else a pen
        float floorY = 0;
        Path path;
        Pen pen;
        Brush brush;
    };
    Op& next();

    Matrix transform_{};
    RectF clip_{};
    std::vector<Op> ops_;
    std::size_t count_ = 0;
};

}  // namespace vask::platform
