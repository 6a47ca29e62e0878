#pragma once
// The whole-pixel rectangles of aliased_boxes.h's routes, made one at a
// time: each box or stroke segment placed in 24.8 fixed point as Cairo
// places it and rounded to pixel edges, handed to a callable as it is made.
// aliased::roundBoxes and roundStroke collect them; aliased::Stack spreads
// them over its columns as they come. Internal to those two.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/aliased_boxes.h"

namespace vask::platform::aliased::rects {

// Cairo's conversion of a device coordinate to 24.8 fixed point: the
// nearest 1/256 (ties to even), by the same addition of a magic number.
inline std::int32_t toFixed(double d) noexcept {
    constexpr double magic = 26388279066624.0;  // 1.5 * 2^44
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d + magic)));
}

// The pixel edge a fixed-point box edge rounds to with antialiasing off:
// the nearest, a half rounding down.
inline int pixelEdge(std::int32_t f) noexcept { return (f + 127) >> 8; }

struct FixedPoint {
    std::int32_t x, y;
    bool operator==(const FixedPoint&) const = default;
};

// World to target, as Cairo computes it: the transform, then the target's
// place in the device.
// Each coordinate alone (a point is placed where both are).
[[gnu::always_inline]] inline bool placeX(const Placement& at, float x, std::int32_t& out) noexcept {
    if (!std::isfinite(x)) return false;
    const double dx = at.xx * static_cast<double>(x) + at.x0 - static_cast<double>(at.origin.x);
    if (!(std::fabs(dx) < 1e6)) return false;
    out = toFixed(dx);
    return true;
}
[[gnu::always_inline]] inline bool placeY(const Placement& at, float y, std::int32_t& out) noexcept {
    if (!std::isfinite(y)) return false;
    const double dy = at.yy * static_cast<double>(y) + at.y0 - static_cast<double>(at.origin.y);
    if (!(std::fabs(dy) < 1e6)) return false;
    out = toFixed(dy);
    return true;
}
[[gnu::always_inline]] inline bool place(const Placement& at, float x, float y, FixedPoint& out) noexcept {
    return placeX(at, x, out.x) && placeY(at, y, out.y);
}

// A segment of a rectilinear polyline in fixed point.
struct Segment {
    FixedPoint a, b;
    bool horizontal;
};

[[gnu::always_inline]] inline IRect roundedBox(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) noexcept {
    const int left = pixelEdge(std::min(x0, x1)), right = pixelEdge(std::max(x0, x1));
    const int top = pixelEdge(std::min(y0, y1)), bottom = pixelEdge(std::max(y0, y1));
    return {left, top, right - left, bottom - top};
}

// The world x ranges the clips (target pixels) take, widened by `pad`
// target pixels on both sides, in the order of the clips.
inline std::vector<std::pair<double, double>> clipSpans(const Placement& at, std::span<const IRect> clips, double pad) {
    std::vector<std::pair<double, double>> spans;
    spans.reserve(clips.size());
    for (const IRect& c : clips) {
        double a = (c.x - pad + at.origin.x - at.x0) / at.xx, b = (c.right() + pad + at.origin.x - at.x0) / at.xx;
        if (b < a) std::swap(a, b);
        spans.emplace_back(a, b);
    }
    return spans;
}

// The index runs [begin, end) of items whose x (finite, never going back:
// `ordered`) lie in the spans, each run widened by `extra` items on both
// sides, merged; every item when they are not ordered or nothing clips.
template <class X>
std::vector<std::pair<std::size_t, std::size_t>> runsInSpans(std::size_t n, X x, bool ordered,
                                                             const std::vector<std::pair<double, double>>& spans,
                                                             std::size_t extra) {
    if (!ordered || spans.empty()) return {{0, n}};
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (const auto& [from, to] : spans) {
        std::size_t lo = 0, hi = n;
        {  // first item at or right of `from`
            std::size_t a = 0, b = n;
            while (a < b) {
                const std::size_t m = (a + b) / 2;
                if (x(m) < from) a = m + 1;
                else b = m;
            }
            lo = a;
        }
        {  // first item right of `to`
            std::size_t a = lo, b = n;
            while (a < b) {
                const std::size_t m = (a + b) / 2;
                if (x(m) <= to) a = m + 1;
                else b = m;
            }
            hi = a;
        }
        runs.emplace_back(lo > extra ? lo - extra : 0, std::min(n, hi + extra));
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& r : runs) {
        if (r.first >= r.second) continue;
        if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
        else merged.push_back(r);
    }
    return merged;
}


// The rounded rectangles of fillBoxes (each handed to `emit`, empty ones
// left out); false where fillBoxes refuses (some may have been handed on).
template <class Emit>
bool eachBoxRect(const Placement& at, std::span<const IRect> clips, std::span<const RectF> boxes, Emit&& emit) {
    int right = INT_MIN;
    // Boxes left to right (their left and right edges never going back):
    // only those that may reach a clip are placed and checked.
    // (Left edges never going back from a finite first to a finite last:
    // every one finite, as no comparison with a NaN holds.)
    const auto finiteWidth = [](float w) { return w >= 0 && w <= FLT_MAX; };
    bool ordered = at.xx > 0 && (boxes.empty() || (boxes.front().x >= -FLT_MAX && boxes.back().x <= FLT_MAX &&
                                                   finiteWidth(boxes.front().width)));
    for (std::size_t i = 1; ordered && i < boxes.size(); ++i)
        ordered = boxes[i].x >= boxes[i - 1].x && finiteWidth(boxes[i].width) &&
                  boxes[i].x + boxes[i].width >= boxes[i - 1].x + boxes[i - 1].width;
    // From the first box whose right edge reaches a clip's span to the
    // first whose right edge lies beyond it (which may start inside).
    const auto runs = runsInSpans(
        boxes.size(), [&](std::size_t i) { return static_cast<double>(boxes[i].x + boxes[i].width); }, ordered,
        clipSpans(at, clips, 2.0), 1);
    for (const auto& [begin, end] : runs) {
        // A box's left edge is mostly the right edge of the one before
        // (placed already): the same float places the same.
        float placedRight = 0;
        FixedPoint b{};
        for (std::size_t i = begin; i < end; ++i) {
            const RectF& box = boxes[i];
            // The corners as the path holds them (Path::addRect).
            FixedPoint a;
            if (i > begin && std::bit_cast<std::uint32_t>(box.x) == std::bit_cast<std::uint32_t>(placedRight)) {
                a.x = b.x;
                if (!placeY(at, box.y, a.y)) return false;
            } else if (!place(at, box.x, box.y, a)) {
                return false;
            }
            placedRight = box.x + box.width;
            if (!place(at, placedRight, box.y + box.height, b)) return false;
            const IRect r = roundedBox(a.x, a.y, b.x, b.y);
            if (r.empty()) continue;
            if (r.x < right) return false;  // side by side only
            right = r.right();
            emit(r);
        }
    }
    return true;
}

// The rounded rectangles of strokeRectilinear (their union is what it
// draws); false where it refuses (some may have been handed on).
template <class Emit>
bool eachStrokeRect(const Placement& at, std::span<const IRect> clips, std::span<const PointF> points, float width,
                    Emit&& emit) {
    if (!(width > 0) || !std::isfinite(width)) return false;
    // A polyline whose x never goes back is taken in pieces that reach the
    // clips: the points in a clip's span (widened by the pen and two
    // pixels) and two more on each side, so every segment that can reach
    // the clip is there with its neighbours (which decide its corners).
    // Points further away are not placed or checked.
    // (x never going back from a finite first to a finite last: every x
    // finite, as no comparison with a NaN holds.)
    bool ordered = points.empty() || (points.front().x >= -FLT_MAX && points.back().x <= FLT_MAX);
    for (std::size_t i = 1; ordered && i < points.size(); ++i) ordered = points[i].x >= points[i - 1].x;
    const double pad = std::fabs(at.xx) * static_cast<double>(width) / 2.0 + 2.0;
    const auto runs = runsInSpans(
        points.size(), [&](std::size_t i) { return static_cast<double>(points[i].x); }, ordered,
        clipSpans(at, clips, pad), 2);
    const std::int32_t halfX = toFixed(std::fabs(at.xx) * static_cast<double>(width) / 2.0);
    const std::int32_t halfY = toFixed(std::fabs(at.yy) * static_cast<double>(width) / 2.0);
    // A segment's rectangle: flat ends; a corner (the neighbour turns)
    // takes half the pen width more, which makes the mitre of a right angle.
    const auto segmentRect = [&](Segment s, bool lengthenStart, bool lengthenEnd) __attribute__((always_inline)) {
        if (s.horizontal) {
            const std::int32_t d = s.a.x < s.b.x ? halfX : -halfX;
            if (lengthenStart) s.a.x -= d;
            if (lengthenEnd) s.b.x += d;
            s.a.y -= halfY;
            s.b.y += halfY;
        } else {
            const std::int32_t d = s.a.y < s.b.y ? halfY : -halfY;
            if (lengthenStart) s.a.y -= d;
            if (lengthenEnd) s.b.y += d;
            s.a.x -= halfX;
            s.b.x += halfX;
        }
        const IRect r = roundedBox(s.a.x, s.a.y, s.b.x, s.b.y);
        if (!r.empty()) emit(r);
    };
    for (const auto& [begin, end] : runs) {
        // Each segment handed on once the next one (which decides its end)
        // is known. (A refused stroke draws nothing: what was handed on is
        // dropped by the caller.)
        Segment pending{};
        bool havePending = false, haveBefore = false, beforeHorizontal = false;
        FixedPoint previous{};
        for (std::size_t i = begin; i < end; ++i) {
            // A step outline's points share x or y with the one before
            // (placed already): the same float places the same.
            FixedPoint p;
            const PointF q = points[i];
            if (i > begin && std::bit_cast<std::uint32_t>(q.x) == std::bit_cast<std::uint32_t>(points[i - 1].x)) {
                p.x = previous.x;
                if (!placeY(at, q.y, p.y)) return false;
            } else if (i > begin && std::bit_cast<std::uint32_t>(q.y) == std::bit_cast<std::uint32_t>(points[i - 1].y)) {
                p.y = previous.y;
                if (!placeX(at, q.x, p.x)) return false;
            } else if (!place(at, q.x, q.y, p)) {
                return false;
            }
            if (i > begin && !(p == previous)) {
                if (p.x != previous.x && p.y != previous.y) return false;
                const Segment next{previous, p, p.y == previous.y};
                if (havePending) {
                    segmentRect(pending, haveBefore && beforeHorizontal != pending.horizontal,
                                next.horizontal != pending.horizontal);
                    haveBefore = true;
                    beforeHorizontal = pending.horizontal;
                }
                pending = next;
                havePending = true;
            }
            previous = p;
        }
        if (havePending) segmentRect(pending, haveBefore && beforeHorizontal != pending.horizontal, false);
    }
    return true;
}

}  // namespace vask::platform::aliased::rects
