#pragma once
// Whole-pixel drawings (aliased_boxes.h: boxes side by side, rectilinear
// strokes) kept in order and composited at once over a base whose columns
// are mostly alike (a plot's background under its few grid lines): each
// pixel becomes the base's with the drawings that cover it over it, in
// their order, exactly as drawing them one by one over the base leaves it.
// Where a column holds the base's common column, a set of covering drawings
// gives the same pixel in a row whatever the column, so the stack keeps,
// per set, that column of pixels and copies from it: a picture of a few
// thousand boxes and step outlines drawn afresh every frame costs one write
// per pixel, not a blend per drawing. The kept columns stay while the base
// and the drawings' colours do. Where the base is not the common column the
// drawings are blended one by one. With AVX2 the pixels over the common
// column are written row by row, each gathered from the kept column of the
// set over it (where each column's set changes, listed row by row), or,
// where the base's row is the one above it, the row above copied and only
// the columns whose set changes there written; else
// column by column in tiles of sixteen, transposed, the rows of a tile
// above and below every drawing there taking the common column's pixel
// across the tile at once.
//
// RasterCanvas::drawAliasedThrough hands a canvas's whole-pixel drawings to
// a stack until anything else draws.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/aliased_boxes.h"
#include "platform/geometry.h"
#include "platform/image.h"

namespace vask::platform::aliased {

class Stack {
public:
    // What lies under the drawings: `pixels`, whose first pixel is target
    // pixel `at`. Rows top..bottom - 1 of `pixels` hold, in every column x
    // with alike[x] nonzero, the pixels of column `reference` (the common
    // column); `generation` changes whenever the pixels may have.
    struct Base {
        ImageView pixels;
        IPoint at;
        int top = 0, bottom = 0;
        int reference = -1;
        std::vector<char> alike;
        std::uint64_t generation = 0;
    };
    // How a drawing was taken: kept for the composite, refused as
    // fillBoxes and strokeRectilinear refuse it (nothing to draw: the
    // caller draws it another way), or not kept here (the caller
    // composites what is kept and draws it itself).
    enum class Take { kept, refused, notKept };

    // Starts keeping drawings over `base`; what was kept is dropped.
    // `region` (target pixels inside the base): rectangles the composite
    // writes whole even without a drawing, and the clip every drawing must
    // have; empty: the clip of the first drawing.
    void begin(Base base, std::span<const IRect> region = {});
    // A fill or a stroke as aliased::fillBoxes / strokeRectilinear take
    // it, with the target's size (the clips are cut to it). All kept
    // drawings have the same clips, inside the base.
    Take fill(const Placement& at, std::span<const IRect> clips, ISize target, std::span<const RectF> boxes,
              std::uint32_t pixel);
    Take stroke(const Placement& at, std::span<const IRect> clips, ISize target, std::span<const PointF> points,
                float width, std::uint32_t pixel);
    // Whether a composite would write anything.
    bool pending() const noexcept { return !clips_.empty() && (!ops_.empty() || region_); }
    // Writes every pixel inside the clips (or the region) into `target`:
    // the base's with the kept drawings over it; then forgets the drawings.
    void composite(const ImageView& target);

    // Columns kept so far for sets of drawings (tests and benchmarks).
    std::size_t keptColumns() const noexcept { return tableCount_; }

private:
    // Beyond this many drawings no columns are kept (each pixel is blended).
    static constexpr int kTableOps = 12;
    static constexpr std::size_t kMaxTables = 2048;
    // At most this many drawings are kept (a canvas draws the next itself).
    static constexpr int kMaxOps = 31;
    struct Op {
        std::uint32_t pixel;
    };
    // A drawing's rows in a column (none: top at or below bottom).
    struct Span {
        int top, bottom;
    };
    // Rows of a drawing in column x apart from its span there.
    struct Apart {
        int x, top, bottom, op;
    };
    // Whether a drawing with these clips (inside the target) can be kept.
    bool takes(std::span<const IRect> clips) const;
    // A drawing whose rectangles `rects` hands to a sink (false: refused)
    // kept: spread over the columns as they come.
    template <class Rects>
    Take keep(std::uint32_t pixel, Rects&& rects);
    void forgetDrawings();
    bool withinBase(const IRect& r) const noexcept;
    // The columns the clips span (x0_..x1_ - 1), spans made for them.
    void spreadColumns();
    std::span<const Apart> apartIn(int x) const;
    // The kept drawings over the base written into the clip's pixels.
    void compositeClip(const ImageView& target, const IRect& clip, bool tables);
    // Column x (target pixels) of the clip in `out` (its rows from the
    // clip's top): the base's pixels with the drawings over them, from the
    // kept columns where `alike`.
    void makeColumn(int x, const IRect& clip, std::uint32_t* out, bool alike);
    // Whether column x comes out as the column before it (the same spans
    // over the common column).
    bool sameAsBefore(int x, const IRect& clip) const;
    // The rows of the clip that drawings cover in column x: their count,
    // and in `top` the first (from the clip's top); 0 where none does.
    int coveredRows(int x, const IRect& clip, int& top) const;
    // Hands each drawing's rows in column x to mark(op, top, bottom): one
    // piece for each run of its rectangles there that meet.
    template <class Mark>
    void eachPiece(int x, Mark&& mark);
    // The clip written row by row, each pixel over the common column read
    // from the kept column of the drawings over it (AVX2); false (some rows
    // written) where the kept columns would have to be forgotten midway.
    bool sweepRows(const ImageView& target, const IRect& clip);
    // The kept column of pixels of the drawings in `set` over the common
    // column (base rows top..bottom - 1), made when first asked for.
    const std::uint32_t* table(std::uint32_t set) {
        const std::int32_t at = tableAt_[set];
        return at >= 0 ? tablePool_.data() + static_cast<std::size_t>(at) * tableStride() : makeTable(set);
    }
    // A kept column's length: its rows and room for a copy of eight past them.
    std::size_t tableStride() const noexcept { return static_cast<std::size_t>(tableBottom_ - tableTop_ + 8); }
    const std::uint32_t* makeTable(std::uint32_t set);
    void forgetTables();

    Base base_;
    bool region_ = false;
    std::vector<Op> ops_;
    std::vector<IRect> clips_, inside_;
    std::vector<Over> overs_;
    // Each kept drawing's span in each column (drawing after drawing), and
    // its rows apart from them.
    int x0_ = 0, x1_ = 0;
    std::vector<Span> spans_;
    std::vector<Apart> apart_;
    std::vector<char> apartColumns_;
    // Kept columns: the colours and base they were made for, and where
    // each set's lies in the pool.
    std::vector<std::uint32_t> tablePixels_;
    std::uint64_t tableGeneration_ = 0;
    int tableTop_ = 0, tableBottom_ = 0, tableReference_ = -1;
    bool tablesMade_ = false;
    std::vector<std::int32_t> tableAt_;
    std::vector<std::uint32_t> tablePool_;
    std::size_t tableCount_ = 0;
    // Composite scratch: the rows where a column's set changes (a bit per
    // row) and the drawings that start or end there, seventeen columns of pixels.
    std::vector<std::uint64_t> rowBits_;
    std::vector<std::uint32_t> toggles_, columns_;
    std::vector<Span> joined_;
    // Row sweep scratch: each drawing's rows in a column (its piece), the
    // toggles of its bit where they start and end grouped by row (each
    // row's from rowStart_[row]), each column's set and where its kept
    // column starts in the pool, the columns not over the common one.
    struct Piece {
        std::uint32_t column, bits, top, bottom;
    };
    struct Toggle {
        std::uint32_t column, bits;
    };
    std::vector<Piece> rowPieces_;
    std::vector<Toggle> rowToggles_;
    std::vector<std::uint32_t> rowStart_, rowFill_;
    std::vector<std::int32_t> columnTables_;
    std::vector<std::uint32_t> columnSets_;
    std::vector<int> plainColumns_;
};

}  // namespace vask::platform::aliased
