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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
[[gnu::always_inline]] inline bool place(const Placement& at, float x, float y, FixedPoint& out) noexcept {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const double dx = at.xx * static_cast<double>(x) + at.x0 - static_cast<double>(at.origin.x);
    const double dy = at.yy * static_cast<double>(y) + at.y0 - static_cast<double>(at.origin.y);
    if (!(std::fabs(dx) < 1e6) || !(std::fabs(dy) < 1e6)) return false;
    out = {toFixed(dx), toFixed(dy)};
    return true;
}

// Both coordinates of points placed at once: the same sums as place,
// side by side. (A coordinate that is not finite leaves a sum that
// is not finite, or not a number, which the range check refuses as well.)
struct PointPlacer {
#if defined(__SSE2__)
    __m128d scale, offset, origin;
    explicit PointPlacer(const Placement& at) noexcept
        : scale(_mm_set_pd(at.yy, at.xx)), offset(_mm_set_pd(at.y0, at.x0)),
          origin(_mm_set_pd(static_cast<double>(at.origin.y), static_cast<double>(at.origin.x))) {}
    [[gnu::always_inline]] bool operator()(PointF q, FixedPoint& out) const noexcept {
        const __m128 f = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&q)));
        const __m128d d = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(scale, _mm_cvtps_pd(f)), offset), origin);
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), d);
        // (out written either way: a caller may place a run of points and
        // look at their checks together.)
        const __m128i fixed = _mm_castpd_si128(_mm_add_pd(d, _mm_set1_pd(26388279066624.0)));  // as toFixed
        const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi32(fixed, _MM_SHUFFLE(3, 1, 2, 0))));
        out = std::bit_cast<FixedPoint>(both);
        return _mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(1e6))) == 3;
    }
#else
    const Placement& at;
    explicit PointPlacer(const Placement& a) noexcept : at(a) {}
    [[gnu::always_inline]] bool operator()(PointF q, FixedPoint& out) const noexcept { return place(at, q.x, q.y, out); }
#endif
};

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
    std::size_t next = 1;
#if defined(__SSE2__)
    // Four boxes at a time: their left and right edges and widths against
    // the boxes before them.
    const auto edges = [](const RectF* b, __m128& x, __m128& w) __attribute__((always_inline)) {
        const __m128 xw01 = _mm_shuffle_ps(_mm_loadu_ps(&b[0].x), _mm_loadu_ps(&b[1].x), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 xw23 = _mm_shuffle_ps(_mm_loadu_ps(&b[2].x), _mm_loadu_ps(&b[3].x), _MM_SHUFFLE(2, 0, 2, 0));
        x = _mm_shuffle_ps(xw01, xw23, _MM_SHUFFLE(2, 0, 2, 0));
        w = _mm_shuffle_ps(xw01, xw23, _MM_SHUFFLE(3, 1, 3, 1));
    };
    for (; ordered && next + 4 <= boxes.size(); next += 4) {
        __m128 x, w, xBefore, wBefore;
        edges(&boxes[next], x, w);
        edges(&boxes[next - 1], xBefore, wBefore);
        const __m128 finite = _mm_and_ps(_mm_cmpge_ps(w, _mm_setzero_ps()), _mm_cmple_ps(w, _mm_set1_ps(FLT_MAX)));
        const __m128 ahead = _mm_and_ps(_mm_cmpge_ps(x, xBefore),
                                        _mm_cmpge_ps(_mm_add_ps(x, w), _mm_add_ps(xBefore, wBefore)));
        ordered = _mm_movemask_ps(_mm_and_ps(finite, ahead)) == 15;
    }
#endif
    for (; ordered && next < boxes.size(); ++next)
        ordered = boxes[next].x >= boxes[next - 1].x && finiteWidth(boxes[next].width) &&
                  boxes[next].x + boxes[next].width >= boxes[next - 1].x + boxes[next - 1].width;
    // From the first box whose right edge reaches a clip's span to the
    // first whose right edge lies beyond it (which may start inside).
    const auto runs = runsInSpans(
        boxes.size(), [&](std::size_t i) { return static_cast<double>(boxes[i].x + boxes[i].width); }, ordered,
        clipSpans(at, clips, 2.0), 1);
    const PointPlacer placer(at);
    for (const auto& [begin, end] : runs) {
        FixedPoint b{};
        for (std::size_t i = begin; i < end; ++i) {
            const RectF& box = boxes[i];
            // The corners as the path holds them (Path::addRect).
            FixedPoint a;
            if (!placer({box.x, box.y}, a)) return false;
            if (!placer({box.x + box.width, box.y + box.height}, b)) return false;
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
    std::size_t next = 1;
#if defined(__SSE2__)
    // Four points at a time: their x against the x of the points before.
    for (; ordered && next + 4 <= points.size(); next += 4) {
        const float* const from = &points[next - 1].x;
        const __m128 before = _mm_shuffle_ps(_mm_loadu_ps(from), _mm_loadu_ps(from + 4), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 now = _mm_shuffle_ps(_mm_loadu_ps(from + 2), _mm_loadu_ps(from + 6), _MM_SHUFFLE(2, 0, 2, 0));
        ordered = _mm_movemask_ps(_mm_cmpge_ps(now, before)) == 15;
    }
#endif
    for (; ordered && next < points.size(); ++next) ordered = points[next].x >= points[next - 1].x;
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
    const PointPlacer placer(at);
    // A run's points placed first, all at once, then walked as segments.
    thread_local std::vector<FixedPoint> placed;
    for (const auto& [begin, end] : runs) {
        // Each segment handed on once the next one (which decides its end)
        // is known: the one pending runs from `from` to `previous`, its start
        // lengthened where the segment before it turned into it. (A refused
        // stroke draws nothing: what was handed on is dropped by the caller.)
        if (begin == end) continue;  // no points
        if (placed.size() < end - begin) placed.resize(end - begin);
        FixedPoint* const fixed = placed.data();
        const std::size_t n = end - begin;
        bool placeable = true;
        for (std::size_t i = 0; i < n; ++i) placeable &= placer(points[begin + i], fixed[i]);
        if (!placeable) return false;
        FixedPoint previous = fixed[0], from{};
        bool havePending = false, pendingHorizontal = false, turnedIn = false;
        for (std::size_t i = 1; i < n; ++i) {
            const FixedPoint p = fixed[i];
            if (p == previous) continue;
            if (p.x != previous.x && p.y != previous.y) return false;
            const bool horizontal = p.y == previous.y;
            if (havePending) {
                const bool turns = horizontal != pendingHorizontal;
                segmentRect(Segment{from, previous, pendingHorizontal}, turnedIn, turns);
                turnedIn = turns;
            }
            from = previous;
            pendingHorizontal = horizontal;
            havePending = true;
            previous = p;
        }
        if (havePending) segmentRect(Segment{from, previous, pendingHorizontal}, turnedIn, false);
    }
    return true;
}

}  // namespace vask::platform::aliased::rects
