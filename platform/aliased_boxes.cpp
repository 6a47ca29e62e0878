#include "platform/aliased_boxes.h"

#include <algorithm>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <vector>

#include "platform/aliased_rects.h"

namespace vask::platform::aliased {

namespace {

#if defined(__SSE2__)
// The same OVER on four pixels (pixman's SSE2 arithmetic, which equals the
// scalar one), keeping the pixels whose lane of `keep` is all ones.
struct Over4 {
    __m128i source, inverse;
    explicit Over4(std::uint32_t pixel) noexcept
        : source(_mm_set1_epi32(static_cast<int>(pixel))), inverse(_mm_set1_epi16(static_cast<short>(255 - (pixel >> 24)))) {}
    void operator()(std::uint32_t* p, __m128i take) const noexcept {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80), scale = _mm_set1_epi16(0x101);
        __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
        lo = _mm_mulhi_epu16(_mm_adds_epu16(_mm_mullo_epi16(lo, inverse), half), scale);
        hi = _mm_mulhi_epu16(_mm_adds_epu16(_mm_mullo_epi16(hi, inverse), half), scale);
        const __m128i blended = _mm_adds_epu8(_mm_packus_epi16(lo, hi), source);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(take, blended), _mm_andnot_si128(take, d)));
    }
};
#endif

void blendRect(const ImageView& target, const IRect& r, const Over& over, std::uint32_t pixel) {
    if (r.empty()) return;
#if defined(__SSE2__)
    // Four pixels at a time while four fit in the row; the lanes past the
    // rectangle keep their pixels.
    const Over4 over4(pixel);
    const int rowPixels = target.strideBytes / 4;
    if (r.x + 4 <= rowPixels) {
        alignas(16) static constexpr std::int32_t lanes[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
        for (int y = r.y; y < r.bottom(); ++y) {
            std::uint32_t* row = target.row(y);
            int x = r.x;
            for (; x + 4 <= r.right(); x += 4) over4(row + x, _mm_set1_epi32(-1));
            const int left = r.right() - x;
            if (left == 0) continue;
            if (x + 4 <= rowPixels) {
                over4(row + x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 4 - left)));
            } else {
                for (; x < r.right(); ++x) row[x] = over(row[x]);
            }
        }
        return;
    }
#endif
    (void)pixel;
    for (int y = r.y; y < r.bottom(); ++y) {
        std::uint32_t* row = target.row(y);
        for (int x = r.x; x < r.right(); ++x) row[x] = over(row[x]);
    }
}

// The clip rectangles inside the target.
std::vector<IRect> targetClips(const ImageView& target, std::span<const IRect> clips) {
    std::vector<IRect> inside;
    inside.reserve(clips.size());
    for (const IRect& c : clips) {
        const IRect r = intersect(c, IRect{0, 0, target.width, target.height});
        if (!r.empty()) inside.push_back(r);
    }
    return inside;
}

void blendColumn(const ImageView& target, int x, int top, int bottom, const Over& over) {
    const std::size_t step = static_cast<std::size_t>(target.strideBytes) / 4;
    std::uint32_t* p = target.row(top) + x;
    for (int y = top; y < bottom; ++y, p += step) *p = over(*p);
}

// The union of the boxes when each column of the clip holds one run of it:
// the boxes taken in order, each meeting the run its columns hold so far
// (a polyline whose x never goes back: the boxes of its segments follow
// one another). False, with nothing drawn, at the first box that does not.
bool blendColumnRuns(const ImageView& target, const IRect& clip, std::span<const IRect> boxes, const Over& over,
                     std::vector<std::pair<int, int>>& runs) {
    runs.assign(static_cast<std::size_t>(clip.width), {0, 0});
    for (const IRect& box : boxes) {
        const IRect r = intersect(box, clip);
        if (r.empty()) continue;
        for (int x = r.x; x < r.right(); ++x) {
            auto& [top, bottom] = runs[static_cast<std::size_t>(x - clip.x)];
            if (top == bottom) {
                top = r.y;
                bottom = r.bottom();
            } else if (r.y > bottom || r.bottom() < top) {
                return false;
            } else {
                top = std::min(top, r.y);
                bottom = std::max(bottom, r.bottom());
            }
        }
    }
    for (int x = 0; x < clip.width; ++x) {
        const auto [top, bottom] = runs[static_cast<std::size_t>(x)];
        if (top < bottom) blendColumn(target, clip.x + x, top, bottom, over);
    }
    return true;
}

// Where boxes whose left edges never go back (a polyline whose x never
// goes back, boxes side by side) may meet a clip: the run of them from the
// first whose left edge lies within the widest box's width of the clip's
// left edge to the last that starts before its right edge. Any other
// order: all of them. The boxes left out miss the clip, so drawing the run
// in order draws what drawing all of them does (many clips side by side:
// a moved picture's changed columns).
class BoxesNear {
public:
    explicit BoxesNear(std::span<const IRect> boxes) : boxes_(boxes) {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (i > 0 && boxes[i].x < boxes[i - 1].x) {
                ordered_ = false;
                return;
            }
            widest_ = std::max(widest_, boxes[i].width);
        }
    }
    std::span<const IRect> near(const IRect& clip) const {
        if (!ordered_) return boxes_;
        const auto leftOf = [](const IRect& box, int x) { return box.x < x; };
        const auto from = std::lower_bound(boxes_.begin(), boxes_.end(), clip.x - widest_, leftOf);
        const auto to = std::lower_bound(from, boxes_.end(), clip.right(), leftOf);
        return {from, to};
    }

private:
    std::span<const IRect> boxes_;
    bool ordered_ = true;
    int widest_ = 0;
};

// Composites the union of the boxes once, inside each clip: per column of
// the clip, the boxes' row spans there, merged.
void blendUnion(const ImageView& target, std::span<const IRect> clips, std::span<const IRect> allBoxes, const Over& over) {
    std::vector<int> first;
    std::vector<std::pair<int, int>> spans;
    const BoxesNear near(allBoxes);
    for (const IRect& clip : clips) {
        const std::span<const IRect> boxes = near.near(clip);
        if (blendColumnRuns(target, clip, boxes, over, spans)) continue;
        first.assign(static_cast<std::size_t>(clip.width) + 1, 0);
        for (const IRect& box : boxes) {
            const IRect r = intersect(box, clip);
            if (r.empty()) continue;
            for (int x = r.x; x < r.right(); ++x) ++first[static_cast<std::size_t>(x - clip.x) + 1];
        }
        for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
        if (first.back() == 0) continue;
        spans.resize(static_cast<std::size_t>(first.back()));
        std::vector<int> next(first.begin(), first.end() - 1);
        for (const IRect& box : boxes) {
            const IRect r = intersect(box, clip);
            if (r.empty()) continue;
            for (int x = r.x; x < r.right(); ++x)
                spans[static_cast<std::size_t>(next[static_cast<std::size_t>(x - clip.x)]++)] = {r.y, r.bottom()};
        }
        for (int column = 0; column < clip.width; ++column) {
            auto* begin = spans.data() + first[static_cast<std::size_t>(column)];
            auto* end = spans.data() + first[static_cast<std::size_t>(column) + 1];
            if (begin == end) continue;
            std::sort(begin, end);
            const auto blendRun = [&](int top, int bottom) { blendColumn(target, clip.x + column, top, bottom, over); };
            int top = begin->first, bottom = begin->second;
            for (auto* s = begin + 1; s != end; ++s) {
                if (s->first > bottom) {
                    blendRun(top, bottom);
                    top = s->first;
                }
                bottom = std::max(bottom, s->second);
            }
            blendRun(top, bottom);
        }
    }
}

}  // namespace

bool roundBoxes(const Placement& at, std::span<const IRect> clips, std::span<const RectF> boxes,
                std::vector<IRect>& rounded) {
    rounded.clear();
    rounded.reserve(boxes.size());
    return rects::eachBoxRect(at, clips, boxes, [&](const IRect& r) { rounded.push_back(r); });
}

bool fillBoxes(const ImageView& target, const Placement& at, std::span<const IRect> clips,
               std::span<const RectF> boxes, std::uint32_t pixel) {
    if (!target.valid()) return false;
    const std::vector<IRect> inside = targetClips(target, clips);
    std::vector<IRect> rounded;
    if (!roundBoxes(at, inside, boxes, rounded)) return false;
    if ((pixel >> 24) == 0) return true;
    const Over over(pixel);
    const BoxesNear near(rounded);
    for (const IRect& clip : inside)
        for (const IRect& r : near.near(clip)) blendRect(target, intersect(r, clip), over, pixel);
    return true;
}

bool roundStroke(const Placement& at, std::span<const IRect> clips, std::span<const PointF> points, float width,
                 std::vector<IRect>& rounded) {
    rounded.clear();
    rounded.reserve(points.size());
    return rects::eachStrokeRect(at, clips, points, width, [&](const IRect& r) { rounded.push_back(r); });
}

bool strokeRectilinear(const ImageView& target, const Placement& at, std::span<const IRect> clips,
                       std::span<const PointF> points, float width, std::uint32_t pixel) {
    if (!target.valid()) return false;
    const std::vector<IRect> inside = targetClips(target, clips);
    std::vector<IRect> rounded;
    if (!roundStroke(at, inside, points, width, rounded)) return false;
    if ((pixel >> 24) == 0 || rounded.empty()) return true;
    blendUnion(target, inside, rounded, Over(pixel));
    return true;
}

}  // namespace vask::platform::aliased
