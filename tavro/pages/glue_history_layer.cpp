// The Glue page's history: its points on the device-pixel time grid, its
// figures, and the kept pixels that scroll with it.
#include "tavro/pages/glue_history_layer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>

#include "platform/path.h"
#include "platform/raster_canvas.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/palette.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

constexpr std::uint64_t kGlueWindowMs = 3000;
constexpr std::uint64_t kGlueGapMs = 150;
constexpr std::size_t kGlueMaxPoints = 110;
constexpr double kGridSteps = 256.0;  // positions on the time axis in 1/256 device pixel
constexpr float kGlowWidth = 8.0f;
constexpr float kLineWidth = 2.15f;
constexpr float kDotRadius = 2.5f;
constexpr int kTileColumns = 32;  // device columns drawn together

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Device pixels a figure's drawing reaches beyond its points across x: half
// the glow's width (round joins, butt caps), scaled, plus antialiasing.
double figureReach(const vp::Matrix& m) noexcept {
    return std::ceil(kGlowWidth / 2 * std::max(m.m11, m.m22)) + 3.0;
}

// The pieces of a shape's drawing, sorted by what they are (not where).
void piecesOf(const GlueHistoryShape& s, std::vector<GluePiece>& out) {
    out.clear();
    std::size_t begin = 0;
    for (const std::size_t end : s.figureEnds) {
        for (std::size_t i = begin; i < end; ++i) {
            GluePiece p;
            p.first = s.times[i];
            p.before = i > begin ? s.times[i - 1] : 0;
            p.after = i + 1 < end ? s.times[i + 1] : 0;
            p.firstY = std::bit_cast<std::uint32_t>(s.points[i].y);
            p.left = p.right = s.deviceX[i];
            out.push_back(p);
            if (i + 1 < end) {
                GluePiece line;
                line.first = s.times[i];
                line.second = s.times[i + 1];
                line.firstY = p.firstY;
                line.secondY = std::bit_cast<std::uint32_t>(s.points[i + 1].y);
                line.left = p.left;
                line.right = s.deviceX[i + 1];
                out.push_back(line);
            }
        }
        begin = end;
    }
    std::sort(out.begin(), out.end(), [](const GluePiece& a, const GluePiece& b) { return a.key() < b.key(); });
}

// Device columns where two shapes' drawings can differ, the older one's
// pieces `a` moved left by `shift` device pixels: around every piece found
// in one and not the other.
void changedColumns(const std::vector<GluePiece>& a, const std::vector<GluePiece>& b, double shift, double reach,
                    std::vector<std::pair<double, double>>& out) {
    out.clear();
    const auto less = [](const GluePiece& x, const GluePiece& y) { return x.key() < y.key(); };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && less(a[i], b[j]))) {
            out.emplace_back(a[i].left - shift - reach, a[i].right - shift + reach);
            ++i;
        } else if (i == a.size() || less(b[j], a[i])) {
            out.emplace_back(b[j].left - reach, b[j].right + reach);
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
}

}  // namespace

GlueHistoryShape glueHistoryShape(const GlueHistory& history, const RectF& g, const vp::Matrix& m) {
    GlueHistoryShape s;
    glueHistoryShape(history, g, m, s);
    return s;
}

void glueHistoryShape(const GlueHistory& history, const RectF& g, const vp::Matrix& m, GlueHistoryShape& s) {
    s.times.clear();
    s.gridX.clear();
    s.deviceX.clear();
    s.points.clear();
    s.figureEnds.clear();
    const double sx = m.m11 > 0 ? m.m11 : 1.0;
    const double pixelsPerMs = g.width * sx / static_cast<double>(kGlueWindowMs);
    // The right edge on the 1/256-pixel grid, so every point's device x is a
    // whole number of grid steps and lands on the same fraction of a pixel
    // however far the frame has moved.
    const double right = std::round(((static_cast<double>(g.x) + g.width) * sx + m.dx) * kGridSteps) / kGridSteps;
    const auto grid = [&](std::uint64_t t) {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(t) * pixelsPerMs * kGridSteps));
    };
    const std::uint64_t last = history.lastSampleMs;
    s.offset = floorDiv(grid(last) + static_cast<std::int64_t>(kGridSteps / 2), static_cast<std::int64_t>(kGridSteps));

    std::size_t figureBegin = 0;
    const auto endFigure = [&] {
        if (s.times.size() > figureBegin) s.figureEnds.push_back(s.times.size());
        figureBegin = s.times.size();
    };
    bool havePrevious = false;
    std::uint64_t previous = 0;
    for (std::size_t n = 0; n < kGlueHistorySize; ++n) {
        const GlueHistory::Sample& sample = history.samples[(history.writeIndex + n) % kGlueHistorySize];
        const bool counts = sample.timeMs != 0 && sample.timeMs <= last && last - sample.timeMs <= kGlueWindowMs &&
                            std::isfinite(sample.reductionDb);
        if (!counts) {
            endFigure();
            havePrevious = false;
            continue;
        }
        if (havePrevious && sample.timeMs - previous > kGlueGapMs) endFigure();
        if (s.times.size() - figureBegin < kGlueMaxPoints) {
            const std::int64_t x = grid(sample.timeMs);
            const double device = right - static_cast<double>(s.offset * static_cast<std::int64_t>(kGridSteps) - x) /
                                              kGridSteps;
            s.times.push_back(sample.timeMs);
            s.gridX.push_back(x);
            s.deviceX.push_back(device);
            s.points.push_back({static_cast<float>((device - m.dx) / sx), glueReductionY(g, sample.reductionDb)});
        }
        previous = sample.timeMs;
        havePrevious = true;
    }
    endFigure();
}

namespace {

struct GlueHistoryPens {
    Argb accent;
    vp::Brush fill;
    vp::Pen glow;
    vp::Pen line;
    explicit GlueHistoryPens(const RectF& g)
        : accent(stageAccentColour(static_cast<std::int32_t>(PageKind::Glue))),
          fill(vp::Brush::vertical(g, dynamicsAlpha(accent, 0x1D), dynamicsAlpha(accent, 0x52))),
          glow(dynamicsAlpha(accent, 0x2A), kGlowWidth),
          line(accent, kLineWidth) {
        glow.join = vp::LineJoin::Round;
        line.join = vp::LineJoin::Round;
    }
};

// A figure's points: a fill up to the graph's top, the glow and the line;
// a lone point a dot.
void drawFigure(const Canvas& page, std::span<const PointF> points, const RectF& g, const GlueHistoryPens& pens) {
    if (points.size() == 1) {
        page.drawCircle(points.front(), kDotRadius, pens.accent, palette::none, 0);
        return;
    }
    vp::Path area;
    area.addLines(points);
    area.lineTo(points.back().x, g.y);
    area.lineTo(points.front().x, g.y);
    area.closeFigure();
    page.graphics->fillPath(area, pens.fill);
    page.graphics->drawPolyline(points, pens.glow);
    page.graphics->drawPolyline(points, pens.line);
}

// The part of every figure that reaches the device columns [left, left +
// kTileColumns): its points from the last one left of them by more than
// `reach` to the first one right of them by more than `reach` (the cut ends
// lie beyond anything drawn in the columns), drawn with x measured from
// `left` (canvas transform m with no x offset, the piece's first column at
// device x 0) and the gradient starting there. What the rasterizer is given
// then depends only on the figures' places relative to the columns.
void drawFiguresAcross(const Canvas& tile, const GlueHistoryShape& shape, const RectF& g, int left, double sx,
                       double reach, std::vector<PointF>& scratch) {
    const GlueHistoryPens pens(RectF{0, g.y, g.width, g.height});
    const double from = left - reach, to = left + kTileColumns + reach;
    std::size_t begin = 0;
    for (const std::size_t end : shape.figureEnds) {
        std::size_t first = begin;
        begin = end;
        if (shape.deviceX[end - 1] < from || shape.deviceX[first] >= to) continue;
        std::size_t last = end - 1;
        while (first + 1 < end && shape.deviceX[first + 1] < from) ++first;
        for (std::size_t i = first; i < end; ++i)
            if (shape.deviceX[i] > to) {
                last = i;
                break;
            }
        scratch.clear();
        for (std::size_t i = first; i <= last; ++i)
            scratch.push_back({static_cast<float>((shape.deviceX[i] - left) / sx), shape.points[i].y});
        drawFigure(tile, scratch, g, pens);
    }
}

}  // namespace

void drawGlueHistoryFigures(const Canvas& page, const GlueHistoryShape& shape, const RectF& g) {
    if (!page.graphics || shape.figureEnds.empty()) return;
    const GlueHistoryPens pens(g);
    std::size_t begin = 0;
    for (const std::size_t end : shape.figureEnds) {
        drawFigure(page, std::span<const PointF>(shape.points.data() + begin, end - begin), g, pens);
        begin = end;
    }
}

bool GlueHistoryLayer::paint(const Canvas& page, const GlueHistoryShape& shape, const RectF& g) {
    if (!page.graphics || !dynamic_cast<vp::RasterCanvas*>(page.graphics)) return false;
    const vp::Matrix m = page.graphics->transform();
    if (m.m12 != 0.0 || m.m21 != 0.0 || !(m.m11 > 0.0) || !(m.m22 > 0.0)) return false;
    update(page, shape, g, m);
    if (!known_) return false;
    if (shape.figureEnds.empty()) return true;  // the layer is empty
    vp::ImageDrawOptions copy;
    copy.interpolation = vp::Interpolation::Nearest;
    page.graphics->save();
    page.graphics->clipRect(RectF{g.x, g.y - 1e4f, g.width, g.height + 2e4f});  // the graph's left and right edges
    page.graphics->resetTransform();
    // The ring's columns from the seam on are the box's first ones.
    const vp::ImageView all = std::as_const(pixels_).view();
    const int right = box_.width - phase_;
    const vp::ImageView runs[2] = {all.part({phase_, 0, right, all.height}), all.part({0, 0, phase_, all.height})};
    const int at[2] = {box_.x, box_.x + right};
    for (int k = 0; k < 2; ++k) {
        if (runs[k].width <= 0) continue;
        page.graphics->drawImage(runs[k],
                                 RectF{static_cast<float>(at[k]), static_cast<float>(box_.y),
                                       static_cast<float>(runs[k].width), static_cast<float>(box_.height)},
                                 RectF{0, 0, static_cast<float>(runs[k].width), static_cast<float>(box_.height)}, copy);
    }
    page.graphics->restore();
    return true;
}

vp::Image GlueHistoryLayer::picture() const {
    vp::Image out;
    picture(out);
    return out;
}

void GlueHistoryLayer::picture(vp::Image& out) const {
    if (!out.valid() || out.width() != pixels_.width() || out.height() != pixels_.height())
        out = vp::Image::create(pixels_.width(), pixels_.height());
    if (!out.valid() || !pixels_.valid()) return;
    // Column c of the picture is column (c + phase) % w of the ring: each
    // row in the two runs either side of the seam.
    const int w = pixels_.width(), phase = ((phase_ % w) + w) % w;
    const vp::ImageView to = out.view(), from = pixels_.view();
    for (int y = 0; y < pixels_.height(); ++y) {
        std::memcpy(to.row(y), from.row(y) + phase, static_cast<std::size_t>(w - phase) * 4);
        std::memcpy(to.row(y) + (w - phase), from.row(y), static_cast<std::size_t>(phase) * 4);
    }
}

void GlueHistoryLayer::update(const Canvas& page, const GlueHistoryShape& shape, const RectF& g, const vp::Matrix& m) {
    const vp::IRect box = vp::coveringPixels(
        RectF{static_cast<float>(g.x * m.m11 + m.dx), static_cast<float>(g.y * m.m22 + m.dy),
              static_cast<float>(g.width * m.m11), static_cast<float>(g.height * m.m22)});
    const bool sameFrame = known_ && box == box_ && m == transform_;
    if (sameFrame && shape.times == shown_.times && shape.gridX == shown_.gridX &&
        shape.figureEnds == shown_.figureEnds && shape.offset == shown_.offset &&
        std::equal(shape.points.begin(), shape.points.end(), shown_.points.begin(), shown_.points.end(),
                   [](const PointF& a, const PointF& b) { return a.x == b.x && a.y == b.y; }))
        return;  // nothing moved
    known_ = false;
    if (box.empty()) return;
    if (pixels_.width() != box.width || pixels_.height() != box.height) {
        pixels_ = vp::Image::create(box.width, box.height);
        if (!pixels_.valid()) return;
        phase_ = 0;
    }
    const double reach = figureReach(m);
    const std::int64_t shift = shape.offset - shown_.offset;
    piecesOf(shape, pieces_);
    // Columns are drawn in tiles fixed to the history's time axis (device
    // column c lies at c + offset on it), each alone into a piece of its own
    // size: a tile then gets the same pixels wherever the frame has moved it,
    // which drawing any other set of columns at once would not promise (the
    // rasterizer's rounding in a row depends on every edge it meets there).
    const auto tileOf = [&](int column) { return floorDiv(column + shape.offset, kTileColumns); };
    std::vector<std::int64_t>& tiles = tiles_;
    tiles.clear();
    bool whole = !sameFrame || shift < 0 || shift >= box.width / 2;
    if (!whole) {
        // Move the columns left by the whole pixels the frame moved on: the
        // ring turns (what was column c + k is column c now).
        const int k = static_cast<int>(shift);
        phase_ = (phase_ + k) % box.width;
        // Redrawn: the columns moved in on the right and every column a
        // changed piece of the drawing reaches.
        changedColumns(shownPieces_, pieces_, static_cast<double>(k), reach, columns_);
        columns_.emplace_back(box.right() - k, box.right());
        for (const auto& [l, r] : columns_) {
            const int from = std::max(box.x, static_cast<int>(std::floor(l)));
            const int to = std::min(box.right(), static_cast<int>(std::ceil(r)));
            for (std::int64_t j = from < to ? tileOf(from) : 1, last = from < to ? tileOf(to - 1) : 0; j <= last; ++j)
                tiles.push_back(j);
        }
        std::sort(tiles.begin(), tiles.end());
        tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    } else {
        phase_ = 0;
        for (std::int64_t j = tileOf(box.x); j <= tileOf(box.right() - 1); ++j) tiles.push_back(j);
    }

    if (piece_.width() != kTileColumns || piece_.height() != box.height) {
        piece_ = vp::Image::create(kTileColumns, box.height);
        if (!piece_.valid()) return;
    }
    const vp::ImageView layer = pixels_.view(), piece = piece_.view();
    for (const std::int64_t j : tiles) {
        const int x = static_cast<int>(j * kTileColumns - shape.offset);
        {
            vp::RasterCanvas c(piece, {0, box.y});
            if (!c.valid()) return;
            c.clear(0);
            c.setTransform(vp::Matrix{m.m11, 0, 0, m.m22, 0, m.dy});
            // The graph's top and bottom edges cut here (the same rows
            // wherever the tile lies); its left and right edges when the
            // layer is blended onto the page.
            c.clipRect(RectF{-1e5f, g.y, 2e5f, g.height});
            drawFiguresAcross(Canvas{&c, page.yScale, page.fontCache}, shape, g, x, m.m11, reach, points_);
            c.flush();
        }
        const int from = std::max(x, box.x), to = std::min(x + kTileColumns, box.right());
        if (to <= from) continue;
        // Into the ring: up to its end, the rest from its start.
        const int ring = (from - box.x + phase_) % box.width;
        const int first = std::min(to - from, box.width - ring);
        for (int y = 0; y < box.height; ++y) {
            const std::uint32_t* source = piece.row(y) + (from - x);
            std::memcpy(layer.row(y) + ring, source, static_cast<std::size_t>(first) * sizeof(std::uint32_t));
            if (first < to - from)
                std::memcpy(layer.row(y), source + first, static_cast<std::size_t>(to - from - first) * sizeof(std::uint32_t));
        }
    }
    shown_ = shape;
    std::swap(shownPieces_, pieces_);
    transform_ = m;
    box_ = box;
    known_ = true;
    ++(whole ? whole_ : scrolls_);
}

}  // namespace tavro::ui
