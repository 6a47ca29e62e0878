// A drawing's own pixels (drawn alone into transparent pixels) kept as runs
// of equal pixels down each device column, and blended over some columns
// of a kept layer the way Cairo composites the drawing there. Used by the
// curve wave layer for the lines and shapes over its waves: a run per
// column keeps a curve's few pixels and a filled area's one colour in a
// few words, so blending a strip of columns reads little memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/geometry.h"
#include "platform/image.h"

namespace vask::lattiseditor {

struct ColumnPicture {
    platform::IRect at{};  // device rectangle of the columns and rows it drew
    // An opaque colour: Cairo blends its partly covered pixels itself
    // (rounded with 0x7f); a translucent one goes through pixman's over.
    bool opaque = false;
    struct Run {
        std::int32_t top = 0, bottom = 0;  // device rows [top, bottom)
        std::uint32_t pixel = 0;           // premultiplied
    };
    // The runs of column at.x + c are runs[starts[c]] .. runs[starts[c + 1]].
    std::vector<std::uint32_t> starts;
    std::vector<Run> runs;
};

// The picture of what a drawing left in `pixels` (whose first pixel is the
// device pixel `origin`; transparent where it did not draw); false when it
// drew nothing.
bool makeColumnPicture(const platform::ImageView& pixels, platform::IPoint origin, bool opaque, ColumnPicture& picture);

// `picture` over the device rectangle `clip` of `layer`, whose pixels are
// the device rectangle `area`: what Cairo leaves drawing it there.
void blendColumns(const platform::ImageView& layer, const platform::IRect& area, const ColumnPicture& picture,
                  const platform::IRect& clip);

}  // namespace vask::lattiseditor
