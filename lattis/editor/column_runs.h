// Column runs of the plot's kept layers: which device columns a frame draws
// again, joined into few rectangles, and the copies of those columns from a
// kept base.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/image.h"

namespace vask::lattiseditor {

// At most this many column runs are drawn again at once (the canvas keeps a
// clip of up to 16 whole-pixel rectangles on its own drawing routes; the
// plot's clip over them keeps their number).
inline constexpr std::size_t kMaxColumnRuns = 15;

// The runs [first, second) of marked columns, joined across the smallest
// gaps until at most `most` are left.
std::vector<std::pair<int, int>> columnRuns(const std::vector<char>& marked, std::size_t most = kMaxColumnRuns);

// Copies columns [left, right) of rows [top, bottom) from one image into
// another of the same size.
void copyColumns(const platform::ImageView& from, const platform::ImageView& to, int left, int right, int top, int bottom);

}  // namespace vask::lattiseditor
