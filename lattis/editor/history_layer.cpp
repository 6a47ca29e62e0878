// The plot part's kept pixels: the base under moving waves (drawn once after
// a whole frame), and the history view's layer, that base with the min/max
// waves and the gain-cut trace over it.
//
// The history's points sit on a time axis of whole device pixels
// (lattisrender::HistoryAxis): from one history to the next the layer's
// plot columns move left by the pixels the axis moved on, and only these
// columns are drawn again (the base copied there first, then the waves
// under a clip of just those columns): the newest bins and the pens' reach
// around where they start, the pens' reach at the left edge (and up to the
// oldest bin kept, in a history younger than the span), and wherever
// the base under a moved column differs from the base that was under it
// (the grid's vertical lines). Every drawing route the waves take there
// (whole-pixel boxes and steps, the trace's columns) gives a pixel from the
// figures' places relative to it alone, so the layer then equals the
// waves drawn whole over the base.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lattis/editor/column_runs.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/history_axis.h"
#include "lattis/render/history_frame.h"
#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

namespace {

bool whole(double v) noexcept { return std::fabs(v - std::round(v)) < 1e-9; }

// A fingerprint of each column of `image` over rows [top, bottom).
std::vector<std::uint64_t> columnPrints(const platform::ImageView& image, int top, int bottom) {
    std::vector<std::uint64_t> prints(static_cast<std::size_t>(image.width), 0x9E3779B97F4A7C15ull);
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* row = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            std::uint64_t h = prints[static_cast<std::size_t>(x)] ^ row[x];
            h *= 0xFF51AFD7ED558CCDull;
            prints[static_cast<std::size_t>(x)] = h ^ (h >> 29);
        }
    }
    return prints;
}

}  // namespace

bool RackWindowsView::keepPlotBase(const platform::IRect& area, const std::function<void(platform::Canvas&)>& drawBase) {
    if (paint_.baseValid && paint_.baseArea == area && paint_.base.width() == area.width &&
        paint_.base.height() == area.height)
        return true;
    paint_.layerValid = false;
    paint_.baseColumns.clear();
    paint_.gridColumn.clear();
    paint_.gridKnown = false;
    paint_.base = platform::Image::create(area.width, area.height);
    if (!paint_.base.valid()) {
        paint_.baseValid = false;
        return false;
    }
    platform::RasterCanvas piece(paint_.base.view(), {area.x, area.y});
    drawBase(piece);
    piece.flush();
    ++paint_.baseMade;
    paint_.baseArea = area;
    paint_.baseValid = true;
    return true;
}

bool RackWindowsView::historyInterior(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale,
                                      int height, platform::IRect& interior) const {
    // The transform the frame draws under (paintFrame's draw).
    const platform::Matrix m{static_cast<double>(scale), 0, 0,
                             static_cast<double>(static_cast<float>(height) / designHeight), 0, 0};
    const lattisrender::Rect& plot = lattisrender::plotRect;
    const double left = plot.x * m.m11, right = (plot.x + plot.width) * m.m11;
    const double top = plot.y * m.m22, bottom = (plot.y + plot.height) * m.m22;
    // Only with the plot's edges on whole pixels: a clip through pixels
    // shades them, and the waves then take the general routes.
    if (snapshot.curveVisible || snapshot.historyPeakMarks || !whole(left) || !whole(right) || !whole(top) ||
        !whole(bottom) || !lattisrender::historyAxis(snapshot, m).valid)
        return false;
    // The plot's interior in the area's pixels.
    const int l = static_cast<int>(std::lround(left)) - area.x, r = static_cast<int>(std::lround(right)) - area.x;
    const int t = static_cast<int>(std::lround(top)) - area.y, b = static_cast<int>(std::lround(bottom)) - area.y;
    if (l < 0 || t < 0 || r > area.width || b > area.height || r - l < 16 || b <= t) return false;
    interior = {l, t, r - l, b - t};
    return true;
}

platform::aliased::Stack::Base RackWindowsView::stackBase(const platform::IRect& area, const platform::IRect& interior) const {
    platform::aliased::Stack::Base under{paint_.base.view(), {area.x, area.y}, interior.y, interior.bottom(),
                                         paint_.gridReference, {}, paint_.baseMade};
    under.alike.assign(static_cast<std::size_t>(area.width), 0);
    for (int c = interior.x; c < interior.right(); ++c)
        under.alike[static_cast<std::size_t>(c)] = paint_.gridColumn[static_cast<std::size_t>(c)] == 0;
    return under;
}

bool RackWindowsView::drawHistoryDirect(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale,
                                        int height, platform::Canvas& target,
                                        const std::function<void(platform::Canvas&)>& drawWaves) {
    // Bins that merge points fall anew with every point: such a history
    // is drawn whole every frame, so nothing is kept to move.
    const std::uint32_t count = std::min(snapshot.history.count, foundation::ScopeSnapshot::kMaxPoints);
    if (count < 2 || snapshot.history.points[count - 1].point - snapshot.history.points[0].point < count) return false;
    auto* raster = dynamic_cast<platform::RasterCanvas*>(&target);
    platform::IRect interior;
    platform::RasterCanvas::ClipRects clip{};
    std::size_t clipCount = 0;
    if (!raster || !paint_.baseValid || paint_.baseArea != area || !historyInterior(snapshot, area, scale, height, interior) ||
        !raster->clipRectanglesIn(area, clip, clipCount) || clipCount != 1 || clip[0] != area)
        return false;
    const int t = interior.y, b = interior.bottom();
    const platform::ImageView base = paint_.base.view();
    if (paint_.baseColumns.size() != static_cast<std::size_t>(area.width)) paint_.baseColumns = columnPrints(base, t, b);
    if (paint_.gridColumn.size() != static_cast<std::size_t>(area.width))
        findGridColumns(base, interior.x, interior.right(), t, b);
    if (!paint_.gridKnown) return false;
    paint_.layerValid = false;
    // The base around the plot's interior; inside it the waves' boxes and
    // steps composited over the base at once, then the trace.
    const platform::IRect margins[4] = {
        {area.x, area.y, area.width, t},
        {area.x, area.y + b, area.width, area.height - b},
        {area.x, area.y + t, interior.x, b - t},
        {area.x + interior.right(), area.y + t, area.width - interior.right(), b - t},
    };
    for (const platform::IRect& margin : margins) {
        if (margin.empty()) continue;
        target.save();
        target.resetTransform();
        target.clipRect({static_cast<float>(margin.x), static_cast<float>(margin.y), static_cast<float>(margin.width),
                         static_cast<float>(margin.height)});
        raster->copyPixels(base, {area.x, area.y});
        target.restore();
    }
    const platform::IRect inside{area.x + interior.x, area.y + t, interior.width, interior.height};
    paint_.waveStack.begin(stackBase(area, interior), std::span<const platform::IRect>(&inside, 1));
    raster->drawAliasedThrough(paint_.waveStack);
    drawWaves(target);
    raster->flush();
    ++paint_.layerDirectDraws;
    return true;
}

bool RackWindowsView::updateHistoryLayer(
    const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, int height,
    const std::function<void(platform::Canvas&, std::span<const platform::IRect>)>& drawWaves) {
    const platform::Matrix m{static_cast<double>(scale), 0, 0,
                             static_cast<double>(static_cast<float>(height) / designHeight), 0, 0};
    platform::IRect interior;
    if (!historyInterior(snapshot, area, scale, height, interior)) {
        paint_.layerValid = false;
        return false;
    }
    const int l = interior.x, r = interior.right(), t = interior.y, b = interior.bottom();
    if (paint_.layer.width() != area.width || paint_.layer.height() != area.height) {
        paint_.layer = platform::Image::create(area.width, area.height);
        paint_.layerValid = false;
        if (!paint_.layer.valid()) return false;
    }
    const platform::ImageView layer = paint_.layer.view(), base = paint_.base.view();

    std::vector<platform::IRect> clips;
    if (paint_.layerValid && paint_.layerArea == area && paint_.layerShows) {
        const lattisrender::HistoryScroll scroll = lattisrender::historyScroll(*paint_.layerShows, snapshot, m);
        const int width = r - l;
        if (scroll.possible && scroll.shift >= 0 && scroll.shift < width / 2) {
            const int k = scroll.shift;
            if (k > 0)
                for (int y = t; y < b; ++y)
                    std::memmove(layer.row(y) + l, layer.row(y) + l + k, static_cast<std::size_t>(width - k) * sizeof(std::uint32_t));
            if (paint_.baseColumns.size() != static_cast<std::size_t>(area.width)) paint_.baseColumns = columnPrints(base, t, b);
            if (paint_.gridColumn.size() != static_cast<std::size_t>(area.width)) findGridColumns(base, l, r, t, b);
            // Drawn again: the pens' reach at the left edge, the columns from
            // where the history changed on, and the columns whose base
            // differs from the one their pixels came from.
            const int reach = static_cast<int>(std::ceil(6.0 * m.m11)) + 2;
            std::vector<char> marked(static_cast<std::size_t>(width), 0);
            const double kept = std::ceil(scroll.keptFrom) - area.x - l + reach;
            std::fill(marked.begin(), marked.begin() + static_cast<int>(std::clamp(kept, static_cast<double>(std::min(reach, width)),
                                                                              static_cast<double>(width))),
                      1);
            const double changed = std::floor(scroll.changedFrom) - area.x - l - reach;
            const int from = static_cast<int>(std::clamp(changed, 0.0, static_cast<double>(width)));
            std::fill(marked.begin() + from, marked.end(), 1);
            std::fill(marked.end() - k, marked.end(), 1);
            if (paint_.gridKnown && k > 0) {
                // A column moved out of a grid column takes the pixels that
                // column had over the common column, kept when it was moved
                // in (else it is drawn again); the grid columns now keep
                // theirs (those not drawn again anyway), then are drawn
                // over their own base.
                const auto grid = [&](int c) { return paint_.gridColumn[static_cast<std::size_t>(l + c)] != 0; };
                const auto plain = [&](int c) -> char& { return paint_.plainValid[static_cast<std::size_t>(l + c)]; };
                const platform::ImageView plainPixels = paint_.gridPlain.view();
                for (int c = 0; c + k < width; ++c) {
                    if (!grid(c + k) || marked[static_cast<std::size_t>(c)]) continue;
                    if (plain(c + k)) {
                        for (int y = t; y < b; ++y) layer.row(y)[l + c] = plainPixels.row(y)[l + c + k];
                        ++paint_.gridColumnsCopied;
                    } else {
                        marked[static_cast<std::size_t>(c)] = 1;
                    }
                }
                for (int c = 0; c < width; ++c) {
                    if (!grid(c)) continue;
                    plain(c) = !marked[static_cast<std::size_t>(c)];
                    if (plain(c))
                        for (int y = t; y < b; ++y) plainPixels.row(y)[l + c] = layer.row(y)[l + c];
                    marked[static_cast<std::size_t>(c)] = 1;
                }
            } else {
                for (int c = 0; c + k < width; ++c)
                    if (paint_.baseColumns[static_cast<std::size_t>(l + c)] != paint_.baseColumns[static_cast<std::size_t>(l + c + k)])
                        marked[static_cast<std::size_t>(c)] = 1;
                // Grid columns drawn again keep no pixels over the common column.
                if (paint_.gridKnown)
                    for (int c = 0; c < width; ++c)
                        if (marked[static_cast<std::size_t>(c)]) paint_.plainValid[static_cast<std::size_t>(l + c)] = 0;
            }
            for (const auto& [c0, c1] : columnRuns(marked)) {
                copyColumns(base, layer, l + c0, l + c1, t, b);
                clips.push_back({area.x + l + c0, area.y + t, c1 - c0, b - t});
            }
            ++paint_.layerScrolls;
        }
    }
    if (clips.empty()) {
        std::fill(paint_.plainValid.begin(), paint_.plainValid.end(), 0);
        copyColumns(base, layer, 0, area.width, 0, area.height);
        clips.push_back(area);
        ++paint_.layerWholeDraws;
    }
    if (paint_.baseColumns.size() != static_cast<std::size_t>(area.width)) paint_.baseColumns = columnPrints(base, t, b);
    if (paint_.gridColumn.size() != static_cast<std::size_t>(area.width)) findGridColumns(base, l, r, t, b);
    {
        platform::RasterCanvas piece(layer, {area.x, area.y});
        // Over a base of one common column between the grid lines, the
        // waves' boxes and steps are composited at once (the same pixels).
        if (paint_.gridKnown) {
            platform::aliased::Stack::Base under = stackBase(area, interior);
            under.at = {0, 0};  // the layer holds the area
            paint_.waveStack.begin(std::move(under));
            piece.drawAliasedThrough(paint_.waveStack);
        }
        drawWaves(piece, clips);
        piece.flush();
    }
    if (!paint_.layerShows) paint_.layerShows = std::make_unique<lattisrender::Snapshot>();
    lattisrender::Snapshot& shows = *paint_.layerShows;
    shows.history = snapshot.history;
    shows.historySpanMs = snapshot.historySpanMs;
    shows.sampleRate = snapshot.sampleRate;
    shows.historyStyle = snapshot.historyStyle;
    shows.historyPeakMarks = snapshot.historyPeakMarks;
    shows.curveVisible = snapshot.curveVisible;
    paint_.layerArea = area;
    paint_.layerValid = true;
    return true;
}

void RackWindowsView::findGridColumns(const platform::ImageView& base, int l, int r, int t, int b) {
    paint_.gridColumn.assign(static_cast<std::size_t>(base.width), 0);
    paint_.plainValid.assign(static_cast<std::size_t>(base.width), 0);
    paint_.gridKnown = false;
    paint_.gridReference = -1;
    // The plot's common column: the most frequent fingerprint among its columns.
    std::vector<std::uint64_t> prints(paint_.baseColumns.begin() + l, paint_.baseColumns.begin() + r);
    std::sort(prints.begin(), prints.end());
    std::uint64_t common = 0;
    std::size_t most = 0;
    for (std::size_t i = 0; i < prints.size();) {
        std::size_t j = i;
        while (j < prints.size() && prints[j] == prints[i]) ++j;
        if (j - i > most) {
            most = j - i;
            common = prints[i];
        }
        i = j;
    }
    int reference = -1;
    for (int c = l; c < r && reference < 0; ++c)
        if (paint_.baseColumns[static_cast<std::size_t>(c)] == common) reference = c;
    if (reference < 0) return;
    paint_.gridReference = reference;
    int count = 0;
    for (int c = l; c < r; ++c) {
        bool same = true;
        for (int y = t; y < b && same; ++y) same = base.row(y)[c] == base.row(y)[reference];
        paint_.gridColumn[static_cast<std::size_t>(c)] = same ? 0 : 1;
        count += same ? 0 : 1;
    }
    // A base of many kinds of column (a picture under the plot): the
    // columns whose base differs from the one their pixels came from are
    // drawn again instead.
    if (count > (r - l) / 8) return;
    if (paint_.gridPlain.width() != base.width || paint_.gridPlain.height() != base.height)
        paint_.gridPlain = platform::Image::create(base.width, base.height);
    paint_.gridKnown = paint_.gridPlain.valid();
}

}  // namespace vask::lattiseditor
