#pragma once
// Laid-out lines of text kept between paints. Editors draw the same labels
// every frame; shaping them anew (itemising, font lookup, shaping, line
// breaking) is most of a text call's cost. A line is laid out once per
// text, font, ellipsis width and the linear part of the Cairo transform it
// is drawn under (glyph positions depend on it, not on the translation),
// then reused: drawing a kept line gives the same pixels as a fresh one.
//
// At most kKeptLines lines are kept (least recently used dropped). One
// store per thread: canvases are used on one (UI) thread at a time. The
// store is let go when the last window system closes (releaseKeptLines), so
// a host that opens and closes editors keeps nothing between them.
#include "platform/canvas.h"

#include <cstddef>
#include <string_view>

typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

namespace vask::platform::text {

inline constexpr std::size_t kKeptLines = 256;

struct LaidOutLine {
    PangoLayout* layout = nullptr;  // owned by the store; valid until the next laidOutLine call
    // Logical extents in user units.
    double left = 0, width = 0, height = 0;
    // Ink extents (where the glyphs' outlines lie) in user units, from the
    // layout's origin.
    double inkLeft = 0, inkTop = 0, inkWidth = 0, inkHeight = 0;
};

// The line for `utf8` in `font` under `cr`'s current transform, ellipsised
// to `ellipsisWidth` user units when wider (a negative width: never).
// Null when Pango cannot lay it out.
const LaidOutLine* laidOutLine(cairo_t* cr, std::string_view utf8, const Font& font, double ellipsisWidth);

// The same kept line for a canvas whose transform has the linear part of
// `transform` (a canvas that only looks at what it would draw finds the
// line one drawing it under that transform then draws, and its extents).
const LaidOutLine* laidOutLine(const Matrix& transform, std::string_view utf8, const Font& font, double ellipsisWidth);

// How many lines are kept now (for tests).
std::size_t keptLines();

// Drops this thread's kept lines and contexts and their memory (the last
// window system went: no editor is open to draw them again soon). The next
// call lays out anew.
void releaseKeptLines() noexcept;

}  // namespace vask::platform::text
