#pragma once
// How much of each device pixel an antialiased drawing covers, read back
// once from Cairo, and Cairo's blend of an opaque colour through those
// levels made again without it. For an opaque solid colour Cairo's image
// compositor blends each span of coverage c as a linear interpolation of
// every channel: source x c + pixel x (255 - c), each product rounded with
// +127 before its division by 255 (an exact one), the sum saturated at
// 255. Drawn in white over opaque black, the levels are the pixels' blue
// channel. RasterCanvas keeps the levels of the rectangles it strokes
// (a plot's outline, stroked again over moving waves every frame) and
// checks them against Cairo's own pixels before it uses them.
#include <cstdint>
#include <vector>

#include "platform/geometry.h"
#include "platform/image.h"

namespace vask::platform::coverage {

// Pixels x .. x + length - 1 of rows y .. y + rows - 1 (device pixels),
// each covered `level` of 255.
struct Run {
    int x, y, length;
    std::uint32_t level;
    int rows = 1;
};

struct Levels {
    // By their first row, left to right; a run down a rectangle's side
    // holds every row it lies in alike.
    std::vector<Run> runs;
};

// Cairo's blend of an opaque premultiplied `source` through `level` over `pixel`.
std::uint32_t lerp(std::uint32_t source, std::uint32_t level, std::uint32_t pixel) noexcept;

// The levels of a drawing made in opaque white over opaque black into
// `pixels` (device pixel (x, y) at pixels.row(y - at.y)[x - at.x]); false
// when a pixel is not an opaque grey (not such a drawing).
bool read(const ImageView& pixels, IPoint at, Levels& out);

// Blends an opaque `source` through the levels into `target` (device pixel
// (x, y) at target.row(y - origin.y)[x - origin.x]) within `clip` (device
// pixels, inside the target).
void blend(const ImageView& target, IPoint origin, const Levels& levels, const IRect& clip, std::uint32_t source);

}  // namespace vask::platform::coverage
