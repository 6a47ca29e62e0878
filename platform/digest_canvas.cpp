#include "platform/digest_canvas.h"

#include "platform/column_curves.h"

#include "platform/font_map.h"
#include "platform/path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vask::platform {

namespace {

// Antialiasing and rounding to whole pixels, in device pixels.
constexpr float kEdgeMargin = 2.0f;

// Above this many call pairs between the equal ends of two drawings with
// different call counts, the calls are not matched one by one (the table
// costs two bytes a pair; a common run is never longer than 512).
constexpr std::size_t kMostMatchedCells = std::size_t{1} << 18;

enum Op : std::uint32_t {
    opClipRect = 1,
    opClipPath,
    opClear,
    opFillRect,
    opFillRoundRect,
    opFillEllipse,
    opFillPolygon,
    opFillPie,
    opFillPath,
    opDrawLine,
    opDrawPolyline,
    opDrawPolygon,
    opDrawRect,
    opDrawRoundRect,
    opDrawEllipse,
    opDrawArc,
    opDrawPath,
    opDrawImage,
    opDrawText,
    opFillBelowCurve,
    opStrokeColumnCurve,
};

// How far a stroke reaches beyond its points (world units): joins may
// reach the miter limit, caps half the width (a square cap's corner less
// than the whole width).
float strokeReach(const Pen& p, bool joins) noexcept {
    const float half = std::fabs(p.width) * 0.5f;
    if (!std::isfinite(half)) return std::numeric_limits<float>::infinity();
    if (joins && p.join == LineJoin::Miter) return half * std::max(p.miterLimit, 1.5f);
    return half * 1.5f;
}

// The smallest box holding every point (world units); `points` is not empty.
struct PointBox {
    float l, t, r, b;
};
PointBox boxOf(std::span<const PointF> points) noexcept {
    PointBox box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const PointF& p : points) {
        box.l = std::min(box.l, p.x);
        box.r = std::max(box.r, p.x);
        box.t = std::min(box.t, p.y);
        box.b = std::max(box.b, p.y);
    }
    return box;
}

}  // namespace

DigestCanvas::DigestCanvas(ISize deviceSize) : size_(deviceSize) {
    state_.clip = {0, 0, size_.width, size_.height};
    state_.clipInner = state_.clip;
}

namespace {

// A fingerprint of the pixels of a view outside any image.
std::uint64_t pixelPrint(const ImageView& image) noexcept {
    if (!image.valid()) return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* row = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            h ^= row[x];
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

}  // namespace

void DigestCanvas::mix(const void* bytes, std::size_t count) noexcept {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        hash_ ^= b[i];
        hash_ *= 0x100000001b3ull;
    }
}

namespace {

// Covers smaller than this are not subtracted (not worth the pieces).
constexpr long long kLeastCover = 256;

// Adds to `areas` the bounds of the calls at `changed` (rising indexes into
// `calls`) less what the calls after each cover: a pixel's colour depends
// only on the calls from the last one that covers it on.
void addUncovered(const std::vector<DigestCanvas::Call>& calls, const std::vector<std::size_t>& changed,
                  std::vector<IRect>& areas) {
    std::vector<IRect> covers, pieces, next;
    std::size_t k = calls.size();
    for (std::size_t n = changed.size(); n-- > 0;) {
        const std::size_t at = changed[n];
        for (; k > at + 1; --k) {
            const IRect& c = calls[k - 1].cover;
            if (static_cast<long long>(c.width) * c.height >= kLeastCover) covers.push_back(c);
        }
        const IRect& r = calls[at].bounds;
        if (r.empty()) continue;
        pieces.assign(1, r);
        for (const IRect& c : covers) {
            next.clear();
            for (const IRect& p : pieces) subtractRect(p, c, [&next](const IRect& piece) { next.push_back(piece); });
            pieces.swap(next);
            if (pieces.empty()) break;
        }
        for (const IRect& p : pieces)
            if (!p.empty()) areas.push_back(p);
    }
}

}  // namespace

std::vector<IRect> DigestCanvas::changedAreas(const std::vector<Call>& before, const std::vector<Call>& after) {
    // The calls of each drawing the other has not (in order), then their
    // uncovered parts.
    std::vector<std::size_t> gone, came;
    if (before.size() != after.size()) {
        // Calls came or went: what lies between the equal beginning and end.
        const std::size_t n = std::min(before.size(), after.size());
        std::size_t head = 0, tail = 0;
        while (head < n && before[head] == after[head]) ++head;
        while (tail < n - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
        const std::size_t rows = before.size() - tail - head, columns = after.size() - tail - head;
        if (rows * columns > kMostMatchedCells) {
            for (std::size_t i = head; i < before.size() - tail; ++i) gone.push_back(i);
            for (std::size_t i = head; i < after.size() - tail; ++i) came.push_back(i);
        } else {
            // Between them, the longest common run of calls (in order) stays:
            // a pixel that no other call touches sees the same calls in the
            // same order in both drawings. A meter that draws its fill only
            // when it has one then costs its own area, not everything drawn
            // after it.
            const auto& a = before;
            const auto& b = after;
            const std::size_t width = columns + 1;
            std::vector<std::uint16_t> rest((rows + 1) * width, 0);  // common calls from (i, j) on
            for (std::size_t i = rows; i-- > 0;)
                for (std::size_t j = columns; j-- > 0;)
                    rest[i * width + j] = a[head + i] == b[head + j]
                                              ? static_cast<std::uint16_t>(rest[(i + 1) * width + j + 1] + 1)
                                              : std::max(rest[(i + 1) * width + j], rest[i * width + j + 1]);
            std::size_t i = 0, j = 0;
            while (i < rows && j < columns) {
                if (a[head + i] == b[head + j]) {
                    ++i;
                    ++j;
                } else if (rest[(i + 1) * width + j] >= rest[i * width + j + 1]) {
                    gone.push_back(head + i++);
                } else {
                    came.push_back(head + j++);
                }
            }
            for (; i < rows; ++i) gone.push_back(head + i);
            for (; j < columns; ++j) came.push_back(head + j);
        }
    } else {
        for (std::size_t i = 0; i < before.size(); ++i)
            if (!(before[i] == after[i])) {
                gone.push_back(i);
                came.push_back(i);
            }
    }
    // Why the covers may be taken out: a pixel outside every uncovered part
    // has, in both drawings, its last cover in a call both share (an
    // unshared one would leave the pixel in its own uncovered part), the
    // same one on both sides (shared calls keep their order), and after it
    // only shared calls.
    std::vector<IRect> areas;
    addUncovered(before, gone, areas);
    addUncovered(after, came, areas);
    return areas;
}

IRect DigestCanvas::changedArea(const std::vector<Call>& before, const std::vector<Call>& after) {
    IRect area;
    for (const IRect& r : changedAreas(before, after)) area = unite(area, r);
    return area;
}

std::vector<IRect> DigestCanvas::mergeAreas(std::vector<IRect> areas, std::size_t most) {
    const auto size = [](const IRect& r) { return static_cast<long long>(r.width) * r.height; };
    std::erase_if(areas, [](const IRect& r) { return r.empty(); });
    // What joins for free: areas inside another go, areas that stack into
    // one rectangle (the cells of a strip, a strip's changed and uncovered
    // parts) become it. Sorted by column, then row, so that those meet.
    std::sort(areas.begin(), areas.end(), [](const IRect& a, const IRect& b) {
        return a.x != b.x ? a.x < b.x : a.width != b.width ? a.width > b.width : a.y < b.y;
    });
    {
        std::vector<IRect> kept;
        for (const IRect& r : areas) {
            if (!kept.empty()) {
                IRect& last = kept.back();
                if (last.x == r.x && last.width == r.width && r.y <= last.bottom()) {
                    last = unite(last, r);  // one column of cells, overlapping or touching
                    continue;
                }
            }
            kept.push_back(r);
        }
        areas = std::move(kept);
    }
    if (areas.size() <= 256) {
        std::vector<bool> inside(areas.size(), false);
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = 0; j < areas.size() && !inside[i]; ++j)
                if (i != j && !inside[j] && intersect(areas[j], areas[i]) == areas[i] &&
                    (areas[j] != areas[i] || j < i))
                    inside[i] = true;
        std::size_t n = 0;
        for (std::size_t i = 0; i < areas.size(); ++i)
            if (!inside[i]) areas[n++] = areas[i];
        areas.resize(n);
    }
    if (areas.size() > 64) {
        // Too many to weigh pair by pair: first one area per eighth of them
        // from left to right (a curve's strips stay apart).
        std::sort(areas.begin(), areas.end(), [](const IRect& a, const IRect& b) {
            return a.x * 2 + a.width < b.x * 2 + b.width;
        });
        std::vector<IRect> groups;
        const std::size_t per = (areas.size() + 7) / 8;
        for (std::size_t i = 0; i < areas.size(); i += per) {
            IRect group;
            for (std::size_t k = i; k < std::min(areas.size(), i + per); ++k) group = unite(group, areas[k]);
            groups.push_back(group);
        }
        areas = std::move(groups);
    }
    // Two areas become one when their union costs little more than both:
    // at most a quarter more, and no more pixels than half the smaller of
    // the two holds (a meter's column beside a graph as tall as it, or a
    // readout in a corner, would otherwise pull whatever lies between them
    // into the repaint).
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < areas.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < areas.size() && !merged; ++j) {
                const IRect u = unite(areas[i], areas[j]);
                const long long a = size(areas[i]), b = size(areas[j]);
                const long long growth = size(u) - a - b;
                if (growth * 4 <= a + b + 4096 && growth <= std::max(std::min(a, b) / 2, 4096LL)) {
                    areas[i] = u;
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
    }
    // At most `most`: the pair whose union grows least, until it fits.
    while (areas.size() > std::max<std::size_t>(most, 1)) {
        std::size_t bi = 0, bj = 1;
        long long best = -1;
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                const long long growth = size(unite(areas[i], areas[j])) - size(areas[i]) - size(areas[j]);
                if (best < 0 || growth < best) {
                    best = growth;
                    bi = i;
                    bj = j;
                }
            }
        areas[bi] = unite(areas[bi], areas[bj]);
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return areas;
}

void DigestCanvas::mixOp(std::uint32_t op) noexcept {
    hash_ = 0xcbf29ce484222325ull;
    mixValue(op);
    mixValue(state_.matrix);
    mixValue(state_.clip);
    mixValue(state_.clipShape);
    mixValue(state_.antialias);
    mixValue(state_.compositing);
}

void DigestCanvas::mixRect(const RectF& r) noexcept { mixValue(r); }

void DigestCanvas::mixPoints(std::span<const PointF> points) noexcept {
    const std::size_t n = points.size();
    mixValue(n);
    if (n) mix(points.data(), n * sizeof(PointF));
}

void DigestCanvas::mixPathShape(const Path& path) noexcept {
    mixPoints(path.points());
    const std::size_t n = path.types().size();
    mixValue(n);
    if (n) mix(path.types().data(), n * sizeof(path.types()[0]));
}

void DigestCanvas::mixBrush(const Brush& b) noexcept {
    mixValue(b.isGradient);
    if (!b.isGradient) {
        mixValue(b.colour);
        return;
    }
    mixValue(b.gradient.from);
    mixValue(b.gradient.to);
    mixValue(b.gradient.fromColour);
    mixValue(b.gradient.toColour);
    mixValue(b.gradient.wrap);
}

void DigestCanvas::mixPen(const Pen& p) noexcept {
    mixValue(p.colour);
    mixValue(p.width);
    mixValue(p.cap);
    mixValue(p.join);
    mixValue(p.miterLimit);
    mixValue(p.dash);
    mixValue(p.dashOffset);
    const std::size_t n = p.dashPattern.size();
    mixValue(n);
    if (n) mix(p.dashPattern.data(), n * sizeof(float));
}

IRect DigestCanvas::deviceBounds(float left, float top, float right, float bottom) const {
    const Matrix& m = state_.matrix;
    const PointF corners[4] = {m.map(left, top), m.map(right, top), m.map(left, bottom), m.map(right, bottom)};
    float l = corners[0].x, r = corners[0].x, t = corners[0].y, b = corners[0].y;
    for (const PointF& c : corners) {
        l = std::min(l, c.x);
        r = std::max(r, c.x);
        t = std::min(t, c.y);
        b = std::max(b, c.y);
    }
    if (!std::isfinite(l) || !std::isfinite(r) || !std::isfinite(t) || !std::isfinite(b)) return state_.clip;
    const float big = 1.0e7f;
    l = std::clamp(l - kEdgeMargin, -big, big);
    t = std::clamp(t - kEdgeMargin, -big, big);
    r = std::clamp(r + kEdgeMargin, -big, big);
    b = std::clamp(b + kEdgeMargin, -big, big);
    return coveringPixels(RectF{l, t, r - l, b - t});
}

IRect DigestCanvas::innerPixels(const RectF& r, float inset) const {
    const Matrix& m = state_.matrix;
    if (m.m12 != 0 || m.m21 != 0) return {};
    const PointF a = m.map(r.x + inset, r.y + inset), b = m.map(r.right() - inset, r.bottom() - inset);
    return innerDevicePixels(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

IRect DigestCanvas::innerDevicePixels(double left, double top, double right, double bottom) const {
    // The rasterizer's fixed point moves an edge by a fraction of a pixel:
    // a pixel the edge nearly reaches counts as cut.
    constexpr double kSlack = 1.0 / 64;
    const double l = left + kSlack, rt = right - kSlack, t = top + kSlack, bt = bottom - kSlack;
    if (!std::isfinite(l) || !std::isfinite(rt) || !std::isfinite(t) || !std::isfinite(bt)) return {};
    constexpr double big = 1.0e7;
    const int x0 = static_cast<int>(std::ceil(std::clamp(l, -big, big)));
    const int x1 = static_cast<int>(std::floor(std::clamp(rt, -big, big)));
    const int y0 = static_cast<int>(std::ceil(std::clamp(t, -big, big)));
    const int y1 = static_cast<int>(std::floor(std::clamp(bt, -big, big)));
    if (x1 <= x0 || y1 <= y0) return {};
    return intersect({x0, y0, x1 - x0, y1 - y0}, state_.clipInner);
}

namespace {

bool opaqueBrush(const Brush& brush) noexcept {
    if (!brush.isGradient) return (brush.colour >> 24) == 0xFF;
    const LinearGradient& g = brush.gradient;
    return (g.fromColour >> 24) == 0xFF && (g.toColour >> 24) == 0xFF && std::isfinite(g.from.x) &&
           std::isfinite(g.from.y) && std::isfinite(g.to.x) && std::isfinite(g.to.y) &&
           (g.from.x != g.to.x || g.from.y != g.to.y);
}

double cross(double ax, double ay, double bx, double by) noexcept { return ax * by - ay * bx; }

}  // namespace

IRect DigestCanvas::coverOf(const RectF& r, const Brush& brush, float inset) const {
    if (!opaqueBrush(brush) || !(r.width > 0) || !(r.height > 0)) return {};
    return innerPixels(r, inset);
}

IRect DigestCanvas::pathCover(const Path& path, const Brush& brush) const {
    const Matrix& m = state_.matrix;
    const auto points = path.points();
    const auto types = path.types();
    if (!opaqueBrush(brush) || m.m12 != 0 || m.m21 != 0 || points.size() < 3 || points.size() > 64 ||
        types.size() != points.size() || (types[0] & 0x07) != Path::kStart || !(types.back() & Path::kCloseFlag))
        return {};
    // The figure's points on its outline (in device pixels), and for each
    // edge ending at one, the control points of its curve (if any).
    struct Vertex {
        double x, y;
        int controls;  // index of the first control point, or -1
    };
    std::vector<Vertex> outline;
    std::vector<PointF> device(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) device[i] = m.map(points[i].x, points[i].y);
    outline.push_back({device[0].x, device[0].y, -1});
    for (std::size_t i = 1; i < points.size();) {
        const int type = types[i] & 0x07;
        if (type == Path::kLine) {
            outline.push_back({device[i].x, device[i].y, -1});
            ++i;
        } else if (type == Path::kBezier && i + 2 < points.size()) {
            outline.push_back({device[i + 2].x, device[i + 2].y, static_cast<int>(i)});
            i += 3;
        } else {
            return {};  // a second figure, or a broken curve
        }
        if (types[i - 1] & Path::kCloseFlag && i != points.size()) return {};
    }
    // (The closing edge back to the first point is a line.)
    std::vector<Vertex> ring;
    for (const Vertex& v : outline)
        if (ring.empty() || v.x != ring.back().x || v.y != ring.back().y) ring.push_back(v);
    while (ring.size() > 1 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) {
        if (ring.back().controls >= 0) ring.front().controls = ring.back().controls;  // its curve ends at the first
        ring.pop_back();
    }
    const std::size_t n = ring.size();
    if (n < 3) return {};
    double area = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Vertex& a = ring[k];
        const Vertex& b = ring[(k + 1) % n];
        area += cross(a.x, a.y, b.x, b.y);
    }
    if (!std::isfinite(area) || std::fabs(area) < 1) return {};
    const double side = area > 0 ? 1 : -1;  // the inside is where cross(edge, p - start) * side > 0
    // Convex: every turn the same way, once around; every curve bulging out.
    double turning = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Vertex& a = ring[k];
        const Vertex& b = ring[(k + 1) % n];
        const Vertex& c = ring[(k + 2) % n];
        const double ex = b.x - a.x, ey = b.y - a.y, fx = c.x - b.x, fy = c.y - b.y;
        const double turn = cross(ex, ey, fx, fy) * side;
        if (turn < -1e-6 * (std::fabs(ex) + std::fabs(ey)) * (std::fabs(fx) + std::fabs(fy))) return {};
        turning += std::atan2(cross(ex, ey, fx, fy), ex * fx + ey * fy);
        if (b.controls >= 0) {
            for (int q = 0; q < 2; ++q) {
                const PointF& control = device[static_cast<std::size_t>(b.controls + q)];
                if (cross(ex, ey, control.x - a.x, control.y - a.y) * side > 1e-3 * (std::fabs(ex) + std::fabs(ey)))
                    return {};  // a curve bending inwards
            }
        }
    }
    if (std::fabs(std::fabs(turning) - 2 * 3.14159265358979) > 1e-3) return {};
    // The widest box around the outline's box centre whose corners lie inside.
    double l = ring[0].x, r = ring[0].x, t = ring[0].y, b = ring[0].y;
    for (const Vertex& v : ring) {
        l = std::min(l, v.x);
        r = std::max(r, v.x);
        t = std::min(t, v.y);
        b = std::max(b, v.y);
    }
    const auto inside = [&](double px, double py) {
        for (std::size_t k = 0; k < n; ++k) {
            const Vertex& a = ring[k];
            const Vertex& c = ring[(k + 1) % n];
            if (cross(c.x - a.x, c.y - a.y, px - a.x, py - a.y) * side < 0) return false;
        }
        return true;
    };
    const auto fits = [&](double inset) {
        return inside(l + inset, t + inset) && inside(r - inset, t + inset) && inside(l + inset, b - inset) &&
               inside(r - inset, b - inset);
    };
    double lo = 0, hi = std::min(r - l, b - t) / 2;
    if (!fits(hi)) return {};
    if (!fits(lo)) {
        for (int step = 0; step < 12; ++step) {
            const double mid = (lo + hi) / 2;
            if (fits(mid)) hi = mid;
            else lo = mid;
        }
        lo = hi;
    }
    // (A curve's flattening stays outside its chords; a quarter pixel more
    // keeps the box off the rasterizer's rounding.)
    bool curved = false;
    for (const Vertex& v : ring) curved = curved || v.controls >= 0;
    const double margin = lo + (curved ? 0.25 : 0.0);
    return innerDevicePixels(l + margin, t + margin, r - margin, b - margin);
}

void DigestCanvas::touch(float left, float top, float right, float bottom, float reach) {
    IRect area = state_.clip;
    if (std::isfinite(reach)) {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        area = intersect(deviceBounds(left - reach, top - reach, right + reach, bottom + reach), state_.clip);
    }
    calls_.push_back({hash_, area, {}});
    bounds_ = unite(bounds_, area);
}

void DigestCanvas::touch(std::span<const PointF> points, float reach) {
    if (points.empty()) {
        calls_.push_back({hash_, {}, {}});
        return;
    }
    const PointBox box = boxOf(points);
    touch(box.l, box.t, box.r, box.b, reach);
}

void DigestCanvas::save() {
    saved_.push_back(state_);
}

void DigestCanvas::restore() {
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
}

void DigestCanvas::translate(float dx, float dy) { state_.matrix = state_.matrix.after(Matrix::translation(dx, dy)); }

void DigestCanvas::scale(float sx, float sy) { state_.matrix = state_.matrix.after(Matrix::scaling(sx, sy)); }

void DigestCanvas::rotate(float degrees) { state_.matrix = state_.matrix.after(Matrix::rotation(degrees)); }

void DigestCanvas::setTransform(const Matrix& m) { state_.matrix = m; }

void DigestCanvas::clipRect(const RectF& r) {
    mixOp(opClipRect);
    mixRect(r);
    state_.clipShape = hash_;
    state_.clip = intersect(state_.clip, deviceBounds(r.x, r.y, r.right(), r.bottom()));
    state_.clipInner = innerPixels(r, 0);
}

void DigestCanvas::clipPath(const Path& path) {
    mixOp(opClipPath);
    const std::span<const PointF> points = path.points();
    mixPoints(points);
    mixValue(path.fillRule());
    state_.clipShape = hash_;
    state_.clipInner = {};  // (a path's inside is not worked out)
    if (points.empty()) {
        state_.clip = {};
        return;
    }
    const PointBox box = boxOf(points);
    state_.clip = intersect(state_.clip, deviceBounds(box.l, box.t, box.r, box.b));
}

bool DigestCanvas::isVisible(const RectF& r) const {
    return !intersect(state_.clip, deviceBounds(r.x, r.y, r.right(), r.bottom())).empty();
}

void DigestCanvas::setAntialias(bool on) { state_.antialias = on; }

void DigestCanvas::setCompositing(Compositing mode) { state_.compositing = mode; }

void DigestCanvas::clear(Argb colour) {
    mixOp(opClear);
    mixValue(colour);
    calls_.push_back({hash_, state_.clip, state_.clipInner});
    bounds_ = unite(bounds_, state_.clip);
}

void DigestCanvas::fillRect(const RectF& r, const Brush& brush) {
    mixOp(opFillRect);
    mixRect(r);
    mixBrush(brush);
    touch(r, 0);
    calls_.back().cover = coverOf(r, brush, 0);
}

void DigestCanvas::fillRoundRect(const RectF& r, float radius, const Brush& brush) {
    mixOp(opFillRoundRect);
    mixRect(r);
    mixValue(radius);
    mixBrush(brush);
    // A radius larger than the rectangle makes arcs that stick out.
    touch(r, std::max(0.0f, std::fabs(radius) * 2 - std::min(r.width, r.height) * 0.5f));
    // The corners' arcs pass through 0.293 x radius in from both edges at
    // 45 degrees: a box 0.3 x radius in lies inside them.
    if (!(radius > 0))
        calls_.back().cover = coverOf(r, brush, 0);
    else if (radius <= std::min(std::fabs(r.width), std::fabs(r.height)) * 0.5f)
        calls_.back().cover = coverOf(r, brush, 0.3f * radius);
}

void DigestCanvas::fillEllipse(const RectF& bounds, const Brush& brush) {
    mixOp(opFillEllipse);
    mixRect(bounds);
    mixBrush(brush);
    touch(bounds, 0);
}

void DigestCanvas::fillPolygon(std::span<const PointF> points, const Brush& brush, FillRule rule) {
    mixOp(opFillPolygon);
    mixPoints(points);
    mixBrush(brush);
    mixValue(rule);
    touch(points, 0);
}

void DigestCanvas::fillPie(const RectF& bounds, float startDegrees, float sweepDegrees, const Brush& brush) {
    mixOp(opFillPie);
    mixRect(bounds);
    mixValue(startDegrees);
    mixValue(sweepDegrees);
    mixBrush(brush);
    touch(bounds, 0);
}

void DigestCanvas::fillPath(const Path& path, const Brush& brush) {
    mixOp(opFillPath);
    mixPathShape(path);
    mixValue(path.fillRule());
    mixBrush(brush);
    touch(path.points(), 0);
    calls_.back().cover = pathCover(path, brush);
}

void DigestCanvas::drawLine(float x1, float y1, float x2, float y2, const Pen& pen) {
    mixOp(opDrawLine);
    const float xy[4] = {x1, y1, x2, y2};
    mixValue(xy);
    mixPen(pen);
    touch(x1, y1, x2, y2, strokeReach(pen, false));
}

void DigestCanvas::drawPolyline(std::span<const PointF> points, const Pen& pen) {
    mixOp(opDrawPolyline);
    mixPoints(points);
    mixPen(pen);
    touch(points, strokeReach(pen, true));
}

void DigestCanvas::drawPolygon(std::span<const PointF> points, const Pen& pen) {
    mixOp(opDrawPolygon);
    mixPoints(points);
    mixPen(pen);
    touch(points, strokeReach(pen, true));
}

void DigestCanvas::drawRect(const RectF& r, const Pen& pen) {
    mixOp(opDrawRect);
    mixRect(r);
    mixPen(pen);
    touch(r, strokeReach(pen, true));
}

void DigestCanvas::drawRoundRect(const RectF& r, float radius, const Pen& pen) {
    mixOp(opDrawRoundRect);
    mixRect(r);
    mixValue(radius);
    mixPen(pen);
    touch(r, strokeReach(pen, true) + std::max(0.0f, std::fabs(radius) * 2 - std::min(r.width, r.height) * 0.5f));
}

void DigestCanvas::drawEllipse(const RectF& bounds, const Pen& pen) {
    mixOp(opDrawEllipse);
    mixRect(bounds);
    mixPen(pen);
    touch(bounds, strokeReach(pen, false));
}

void DigestCanvas::drawArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) {
    mixOp(opDrawArc);
    mixRect(bounds);
    mixValue(startDegrees);
    mixValue(sweepDegrees);
    mixPen(pen);
    // The arc's own curves (their control points hold them), not the whole
    // ellipse: a meter segment on a ring around a dial covers its segment.
    Path path;
    path.arc(bounds, startDegrees, sweepDegrees);
    if (path.empty())
        touch(bounds, strokeReach(pen, false));
    else
        touch(path.points(), strokeReach(pen, false));
}

void DigestCanvas::drawPath(const Path& path, const Pen& pen) {
    mixOp(opDrawPath);
    mixPathShape(path);
    mixPen(pen);
    touch(path.points(), strokeReach(pen, true));
}

namespace {

// Curves that are functions of x are looked at in strips of columns (and
// the area under them in cells of rows), so a trace that moves changes the
// strips and cells it passes through, not the whole area under it. Strips
// and cells sit on a grid of the device, the same from drawing to drawing.
constexpr int kCurveCell = 32;
constexpr int kCurveStrips = 8;
constexpr int kMostCurveEntries = 1024;

bool axisAligned(const Matrix& m) noexcept { return m.m12 == 0 && m.m21 == 0 && m.m11 > 0 && m.m22 > 0; }

int cellFloor(int v) noexcept { return v >= 0 ? v / kCurveCell * kCurveCell : -((-v + kCurveCell - 1) / kCurveCell) * kCurveCell; }

}  // namespace

std::uint64_t DigestCanvas::entryHash(std::uint64_t base, const IRect& cell, std::uint64_t content, int kind) const noexcept {
    std::uint64_t h = base;
    auto mixInto = [&h](const void* bytes, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    };
    mixInto(&cell, sizeof cell);
    mixInto(&content, sizeof content);
    mixInto(&kind, sizeof kind);
    return h;
}

void DigestCanvas::fillBelowCurve(const Path& curve, float floorY, const Brush& brush) {
    mixOp(opFillBelowCurve);
    mixValue(floorY);
    mixBrush(brush);
    const Matrix& m = state_.matrix;
    const IRect clip = state_.clip;
    // Strips and cells cover a curve above its floor; one crossing it (drawn
    // through the path fill) takes the box around curve and floor below.
    const auto points = curve.points();
    const bool aboveFloor =
        std::all_of(points.begin(), points.end(), [floorY](const PointF& p) { return p.y <= floorY; });
    if (!points.empty() && aboveFloor && axisAligned(m) && std::isfinite(floorY) && !clip.empty()) {
        const double floorDevice = static_cast<double>(floorY) * m.m22 + m.dy;
        const int bottom = std::min(clip.bottom(), static_cast<int>(std::ceil(std::min(floorDevice, 1.0e7))) + 1);
        const int stripWidth =
            std::max(kCurveCell, (clip.width / kCurveStrips + kCurveCell - 1) / kCurveCell * kCurveCell);
        const int x0 = cellFloor(clip.x), y0 = cellFloor(clip.y);
        const long strips = (clip.right() - x0 + stripWidth - 1) / stripWidth;
        const long bands = bottom > y0 ? (bottom - y0 + kCurveCell - 1) / kCurveCell : 0;
        if (strips * bands <= kMostCurveEntries) {
            const std::uint64_t base = hash_;
            const columns::CurvePieces pieces =
                columns::devicePieces(curve, columns::AxisTransform{m.m11, m.dx, m.m22, m.dy});
            for (long s = 0; s < strips; ++s) {
                const IRect strip = intersect({x0 + static_cast<int>(s) * stripWidth, clip.y, stripWidth, bottom - clip.y}, clip);
                columns::ColumnSpan span;
                const bool any = !strip.empty() && columns::columnSpan(pieces, strip.x - 1, strip.right() + 1, span);
                const double top = span.top - 2, under = span.bottom + 2;
                // Where the pieces reach within the strip (bounds only: the
                // entries stay on the grid).
                const int inkLeft = static_cast<int>(std::floor(std::max(span.left, -1.0e7))) - 1;
                const int inkRight = static_cast<int>(std::ceil(std::min(span.right, 1.0e7))) + 1;
                const IRect reached{inkLeft, strip.y, inkRight - inkLeft, strip.height};
                for (long b = 0; b < bands; ++b) {
                    const IRect cell = intersect({strip.x, y0 + static_cast<int>(b) * kCurveCell, strip.width, kCurveCell}, strip);
                    if (!any || cell.empty() || cell.bottom() <= top) {
                        calls_.push_back({entryHash(base, cell, 0, 0), {}, {}});  // nothing drawn there
                    } else if (cell.y >= under) {
                        // Wholly under the curve: the fill there depends only
                        // on where the curve begins and ends (a strip it does
                        // not cross from side to side).
                        const IRect area = span.covered ? cell : intersect(cell, reached);
                        calls_.push_back({entryHash(base, cell, span.extent, 1), area, {}});
                        bounds_ = unite(bounds_, area);
                    } else {
                        const int from = std::max(cell.y, static_cast<int>(std::floor(top)));
                        const IRect area = intersect({cell.x, from, cell.width, cell.bottom() - from}, reached);
                        calls_.push_back({entryHash(base, cell, span.hash, 2), area, {}});
                        bounds_ = unite(bounds_, area);
                    }
                }
            }
            return;
        }
    }
    mixPathShape(curve);
    if (curve.points().empty()) {
        touch(curve.points(), 0);
        return;
    }
    const PointBox box = boxOf(curve.points());
    touch(box.l, std::min(box.t, floorY), box.r, std::max(box.b, floorY), 0);
}

void DigestCanvas::strokeColumnCurve(const Path& curve, const Pen& pen) {
    mixOp(opStrokeColumnCurve);
    mixPen(pen);
    const Matrix& m = state_.matrix;
    const IRect clip = state_.clip;
    const float reach = strokeReach(pen, true);
    if (!curve.points().empty() && axisAligned(m) && std::isfinite(reach) && !clip.empty()) {
        const int stripWidth =
            std::max(kCurveCell, (clip.width / kCurveStrips + kCurveCell - 1) / kCurveCell * kCurveCell);
        const int x0 = cellFloor(clip.x);
        const long strips = (clip.right() - x0 + stripWidth - 1) / stripWidth;
        const double reachX = reach * m.m11 + 2, reachY = reach * m.m22 + 2;
        const std::uint64_t base = hash_;
        const columns::CurvePieces pieces =
            columns::devicePieces(curve, columns::AxisTransform{m.m11, m.dx, m.m22, m.dy});
        for (long s = 0; s < strips; ++s) {
            const IRect strip = intersect({x0 + static_cast<int>(s) * stripWidth, clip.y, stripWidth, clip.height}, clip);
            columns::ColumnSpan span;
            if (strip.empty() || !columns::columnSpan(pieces, strip.x - reachX, strip.right() + reachX, span)) {
                calls_.push_back({entryHash(base, strip, 0, 0), {}, {}});
                continue;
            }
            const int top = static_cast<int>(std::floor(std::max(span.top - reachY, -1.0e7)));
            const int under = static_cast<int>(std::ceil(std::min(span.bottom + reachY, 1.0e7)));
            const int inkLeft = static_cast<int>(std::floor(std::max(span.left - reachX, -1.0e7)));
            const int inkRight = static_cast<int>(std::ceil(std::min(span.right + reachX, 1.0e7)));
            const IRect area = intersect(intersect({strip.x, top, strip.width, under - top}, strip),
                                         {inkLeft, top, inkRight - inkLeft, under - top});
            calls_.push_back({entryHash(base, strip, span.hash, 3), area, {}});
            bounds_ = unite(bounds_, area);
        }
        return;
    }
    mixPathShape(curve);
    touch(curve.points(), reach);
}

void DigestCanvas::drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& o) {
    mixOp(opDrawImage);
    mixValue(image.pixels);
    mixValue(image.width);
    mixValue(image.height);
    mixValue(image.strideBytes);
    // Which pixels: an image's generation (new whenever its pixels may have
    // changed), else, for pixels kept outside any image, the pixels themselves.
    const std::uint64_t pixels = image.generation ? image.generation->value() : pixelPrint(image);
    mixValue(pixels);
    mixRect(dst);
    mixRect(src);
    mixValue(o.interpolation);
    mixValue(o.edge);
    mixValue(o.alpha);
    mixValue(o.tint);
    mixValue(o.useTint);
    touch(dst, 0);
}

void DigestCanvas::drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour, const TextFormat& format) {
    mixOp(opDrawText);
    const std::size_t n = utf8.size();
    mixValue(n);
    mix(utf8.data(), n);
    mixRect(box);
    const std::size_t familyLength = font.family.size();
    mixValue(familyLength);
    mix(font.family.data(), familyLength);
    mixValue(font.sizePx);
    mixValue(font.weight);
    mixValue(font.italic);
    mixValue(colour);
    mixValue(format.horizontal);
    mixValue(format.vertical);
    mixValue(format.ellipsis);
    mixValue(format.clip);
    if (format.clip) {
        touch(box, 0);
        return;
    }
    // Asked for, under an axis-aligned transform: where its glyphs ink, from
    // the line a canvas drawing it lays out (kept: that canvas draws the
    // same line).
    const Matrix& m = state_.matrix;
    const double scale = std::min(std::fabs(m.m11), std::fabs(m.m22));
    if (textInkBounds_ && m.m12 == 0 && m.m21 == 0 && scale > 0 && n > 0 && alphaOf(colour) != 0) {
        if (const text::LaidOutLine* line = text::laidOutLine(m, utf8, font, text::ellipsisWidthOf(box, format))) {
            touch(text::inkBox(*line, box, format, text::kInkMarginPixels / scale), 0);
            return;
        }
    }
    // Otherwise the line may leave its box: at most 1.25 em a character
    // wide and two em high around the box by the alignment (nothing laid
    // out: a frame looked at every tick must stay cheap).
    std::size_t characters = 0;
    for (const char c : utf8) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const float em = std::fabs(font.sizePx);
    const float overhang = em * 0.25f;
    const float w = std::max(static_cast<float>(characters) * em * 1.25f, box.width) + 2 * overhang;
    const float h = std::max(em * 2.0f, box.height) + 2 * overhang;
    const float left = format.horizontal == HAlign::Near     ? box.x - overhang
                       : format.horizontal == HAlign::Far    ? box.right() + overhang - w
                                                             : box.x + (box.width - w) * 0.5f;
    const float top = format.vertical == VAlign::Top      ? box.y - overhang
                      : format.vertical == VAlign::Bottom ? box.bottom() + overhang - h
                                                          : box.y + (box.height - h) * 0.5f;
    touch(left, top, left + w, top + h, 0);
}

SizeF DigestCanvas::measureText(std::string_view utf8, const Font& font) { return text::measure(utf8, font); }

FontMetrics DigestCanvas::fontMetrics(const Font& font) { return text::metrics(font); }

}  // namespace vask::platform
