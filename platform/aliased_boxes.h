#pragma once
// Whole-pixel drawing with antialiasing off, written straight into an
// image with the pixels Cairo gives it: rectangles filled side by side, and
// polylines of horizontal and vertical segments stroked with flat caps and
// mitred joins. Cairo turns both into boxes in 24.8 fixed point, rounds
// each box edge to the nearest pixel edge (a half rounds down, so a pixel
// counts when its centre lies inside the box or on its far edge), and
// composites the union of the boxes over the target once. The routes here
// take the same steps in the same arithmetic, so their pixels are Cairo's
// (platform_canvas_tests compares them), without Cairo's path, tessellation
// and mask work: a LATTIS history wave is 512 boxes and two step outlines
// of about a thousand segments, redrawn 25 times a second.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/geometry.h"
#include "platform/image.h"

namespace vask::platform::aliased {

// Where world units land in the target: target x = xx * x + x0 - origin.x
// (likewise y), as Cairo computes it (the canvas's transform, then the
// target's place in the device); no rotation or shear.
struct Placement {
    double xx = 1, x0 = 0, yy = 1, y0 = 0;
    IPoint origin;
};

// Pixman's OVER of a premultiplied solid pixel: each channel of the target
// times (255 - source alpha) / 255, rounded, plus the source, saturated.
// Four channels at once in 16-bit lanes.
struct Over {
    std::uint64_t source;  // spread into lanes
    std::uint64_t inverse;

    explicit Over(std::uint32_t pixel) noexcept : source(spread(pixel)), inverse(255 - (pixel >> 24)) {}

    static std::uint64_t spread(std::uint32_t p) noexcept {
        return (p & 0x00FF00FFu) | (static_cast<std::uint64_t>(p & 0xFF00FF00u) << 24);
    }
    std::uint32_t operator()(std::uint32_t d) const noexcept {
        constexpr std::uint64_t lanes = 0x00FF00FF00FF00FFull;
        std::uint64_t t = spread(d) * inverse + 0x0080008000800080ull;
        t = ((t + ((t >> 8) & lanes)) >> 8) & lanes;
        t += source;
        t = (t | (((t >> 8) & 0x0001000100010001ull) * 0xFF)) & lanes;
        return static_cast<std::uint32_t>((t & 0x00FF00FFu) | ((t >> 24) & 0xFF00FF00u));
    }
};

// The whole-pixel rectangles (target pixels) that fillBoxes and
// strokeRectilinear composite inside `clips` (target pixels within the
// target): fillBoxes blends each (they never overlap), strokeRectilinear
// their union. False where those refuse (nothing to draw); only the boxes
// and points that may reach a clip are placed and checked.
bool roundBoxes(const Placement& at, std::span<const IRect> clips, std::span<const RectF> boxes,
                std::vector<IRect>& rounded);
bool roundStroke(const Placement& at, std::span<const IRect> clips, std::span<const PointF> points, float width,
                 std::vector<IRect>& rounded);

// Fills the boxes (world units; each a path of four corners as
// Path::addRect makes it) with the premultiplied `pixel` composited over,
// inside `clips` (target pixels, not overlapping each other). The boxes
// come left to right: false, with nothing drawn, when a box is not finite
// or, rounded to pixels, starts left of the right edge of one before it
// (boxes that could overlap, which Cairo's even-odd fill would cut out).
bool fillBoxes(const ImageView& target, const Placement& at, std::span<const IRect> clips,
               std::span<const RectF> boxes, std::uint32_t pixel);

// Strokes the polyline with a pen `width` world units wide (flat caps,
// mitred joins) in `pixel` composited over, inside `clips`. False, with
// nothing drawn, when a point is not finite or a segment is neither
// horizontal nor vertical in the target.
bool strokeRectilinear(const ImageView& target, const Placement& at, std::span<const IRect> clips,
                       std::span<const PointF> points, float width, std::uint32_t pixel);

}  // namespace vask::platform::aliased
