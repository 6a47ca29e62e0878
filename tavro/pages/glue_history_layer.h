#pragma once
// The Glue page's gain-reduction history: where its points land, how its
// figures are drawn, and a layer of kept pixels that scrolls with it.
//
// The history moves left with every 30 ms sample, so redrawing only what
// changed would still redraw all of it. Instead its points sit on a grid of
// whole device pixels in time: a sample's device x is fixed relative to the
// other samples' (a 1/256-pixel position on an absolute time axis), and the
// frame's offset on that axis is a whole device pixel, the newest sample
// within half a device pixel of the graph's right edge. From one sample to
// the next every point then moves by the same whole number of device pixels
// and its fraction of a pixel stays, so the layer's pixels can be moved by
// that many columns and only the columns where figures began, ended or grew
// are drawn again: the layer then holds, pixel for pixel, what drawing the
// whole history into it afresh gives.
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/image.h"
#include "tavro/editor/tick_state.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/still_base.h"

namespace tavro::ui {

// The points of the history's figures (runs of samples without a gap), as
// the page draws them, oldest first.
struct GlueHistoryShape {
    std::vector<std::uint64_t> times;
    std::vector<std::int64_t> gridX;  // position on the absolute time axis, 1/256 device pixel
    std::vector<double> deviceX;      // device x in this frame
    std::vector<PointF> points;       // page space
    std::vector<std::size_t> figureEnds;  // one past each figure's last point
    std::int64_t offset = 0;              // the frame's whole device pixel on the time axis
};

// The figures of the last three seconds of `history` on graph `g` under the
// page transform `m` (axis-aligned; device = m applied to page space).
GlueHistoryShape glueHistoryShape(const GlueHistory& history, const RectF& g, const vask::platform::Matrix& m);
// The same into `out`, whose vectors keep their capacity (no allocation
// once they have grown to the history's size).
void glueHistoryShape(const GlueHistory& history, const RectF& g, const vask::platform::Matrix& m,
                      GlueHistoryShape& out);

// Draws the figures: each as a fill up to the graph's top, a glow and a
// line, a lone point as a dot. The caller clips to the graph.
void drawGlueHistoryFigures(const Canvas& page, const GlueHistoryShape& shape, const RectF& g);

// One piece of the history's drawing whose pixels depend only on its own
// points: a point with its neighbours in its figure (its join, cap or dot)
// or a line between two neighbouring points (with the fill above it).
struct GluePiece {
    std::uint64_t first = 0, second = 0;  // times; second 0 for a point
    std::uint64_t before = 0, after = 0;  // a point's neighbours' times (0 none)
    std::uint32_t firstY = 0, secondY = 0;
    double left = 0, right = 0;  // device x of its points
    auto key() const noexcept { return std::tie(first, second, before, after, firstY, secondY); }
};

// The history's pixels kept from one frame to the next. They are kept as a
// ring of columns: moving the history on by k device pixels turns the ring
// by k columns (nothing is copied) and the k columns that come in on the
// right are drawn where the k that went out on the left were; the layer is
// blended onto the page in the two runs of columns either side of the
// ring's seam.
class GlueHistoryLayer {
public:
    // Draws the history onto `page` (a raster canvas whose transform is the
    // page transform, axis-aligned) through the kept pixels, moving and
    // redrawing them as the shape asks. False, with nothing drawn, when the
    // canvas or its transform does not allow it (the caller then draws the
    // figures itself).
    bool paint(const Canvas& page, const GlueHistoryShape& shape, const RectF& g);
    // The history's shape for this frame, in vectors the layer keeps.
    const GlueHistoryShape& shapeOf(const GlueHistory& history, const RectF& g, const vask::platform::Matrix& m) {
        glueHistoryShape(history, g, m, scratch_);
        return scratch_;
    }
    // The layer drawn whole next time.
    void forget() noexcept { known_ = false; }
    // The still pixels under the history (backgrounds, grid), kept beside it.
    StillBase& still() noexcept { return still_; }

    // The kept pixels in device order (the ring turned back) and the device
    // pixels they cover (tests).
    vask::platform::Image picture() const;
    // The same into `out`, whose pixels are reused when it has the layer's size.
    void picture(vask::platform::Image& out) const;
    vask::platform::IRect box() const noexcept { return box_; }
    // Whole redraws and moves with partial redraws so far (tests, benchmarks).
    std::uint64_t wholeDraws() const noexcept { return whole_; }
    std::uint64_t scrolls() const noexcept { return scrolls_; }

private:
    void update(const Canvas& page, const GlueHistoryShape& shape, const RectF& g, const vask::platform::Matrix& m);

    vask::platform::Image pixels_;  // column c of the box at (c + phase_) % width
    vask::platform::Image piece_;
    int phase_ = 0;
    vask::platform::IRect box_;  // device pixels the layer covers
    vask::platform::Matrix transform_{};
    GlueHistoryShape shown_;
    GlueHistoryShape scratch_;
    // The shown shape's pieces (sorted) and this frame's; the tiles and
    // columns redrawn; a figure's points cut to a tile. Kept for their capacity.
    std::vector<GluePiece> shownPieces_, pieces_;
    std::vector<std::int64_t> tiles_;
    std::vector<std::pair<double, double>> columns_;
    std::vector<PointF> points_;
    StillBase still_;
    bool known_ = false;
    std::uint64_t whole_ = 0;
    std::uint64_t scrolls_ = 0;
};

}  // namespace tavro::ui
