#include "platform/stroke_coverage.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vask::platform::coverage {

namespace {

// Two channels (bits 0-7 and 16-23) times `level`, each rounded as Cairo
// rounds: (v + 127 + ((v + 127) >> 8)) >> 8.
inline std::uint32_t scaleTwo(std::uint32_t channels, std::uint32_t level) noexcept {
    std::uint32_t t = (channels & 0x00FF00FFu) * level + 0x007F007Fu;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Two channel sums, each saturated at 255.
inline std::uint32_t addTwo(std::uint32_t a, std::uint32_t b) noexcept {
    std::uint32_t t = a + b;
    t |= 0x01000100u - ((t >> 8) & 0x00FF00FFu);
    return t & 0x00FF00FFu;
}

// The source's share (its even and odd channels times the level, made
// once for a run) plus the pixel times the rest.
inline std::uint32_t withSource(std::uint32_t sourceEven, std::uint32_t sourceOdd, std::uint32_t rest,
                                std::uint32_t pixel) noexcept {
    return addTwo(sourceEven, scaleTwo(pixel, rest)) | (addTwo(sourceOdd, scaleTwo(pixel >> 8, rest)) << 8);
}

}  // namespace

std::uint32_t lerp(std::uint32_t source, std::uint32_t level, std::uint32_t pixel) noexcept {
    return withSource(scaleTwo(source, level), scaleTwo(source >> 8, level), 255u - level, pixel);
}

bool read(const ImageView& pixels, IPoint at, Levels& out) {
    out.runs.clear();
    if (!pixels.valid()) return false;
    // The runs that reached the row before (their places in out.runs, left
    // to right): a run of this row alike in place and level joins one.
    std::vector<std::size_t> above, reaching;
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint32_t* row = pixels.row(y);
        std::size_t next = 0;
        reaching.clear();
        for (int x = 0; x < pixels.width;) {
            const std::uint32_t p = row[x];
            const std::uint32_t level = p & 0xFFu;
            if ((p >> 24) != 0xFFu || ((p >> 8) & 0xFFu) != level || ((p >> 16) & 0xFFu) != level) return false;
            int end = x + 1;
            while (end < pixels.width && row[end] == p) ++end;
            if (level != 0) {
                const int left = at.x + x, length = end - x;
                while (next < above.size() && out.runs[above[next]].x < left) ++next;
                if (next < above.size() && out.runs[above[next]].x == left && out.runs[above[next]].length == length &&
                    out.runs[above[next]].level == level) {
                    ++out.runs[above[next]].rows;
                    reaching.push_back(above[next]);
                } else {
                    reaching.push_back(out.runs.size());
                    out.runs.push_back({left, at.y + y, length, level});
                }
            }
            x = end;
        }
        std::swap(above, reaching);
    }
    return true;
}

void blend(const ImageView& target, IPoint origin, const Levels& levels, const IRect& clip, std::uint32_t source) {
    // The source's share of a run's level is the same along the run.
    for (const Run& run : levels.runs) {
        const int top = std::max(run.y, clip.y), bottom = std::min(run.y + run.rows, clip.bottom());
        const int from = std::max(run.x, clip.x), to = std::min(run.x + run.length, clip.right());
        if (top >= bottom || from >= to) continue;
        const std::uint32_t rest = 255u - run.level;
        const std::uint32_t sourceEven = scaleTwo(source, run.level), sourceOdd = scaleTwo(source >> 8, run.level);
#if defined(__SSE2__)
        // Four pixels at a time in 16-bit lanes: the same products and
        // roundings (no lane passes 16 bits), the sums saturated by the pack.
        const std::uint32_t part = sourceEven | (sourceOdd << 8);
        const __m128i zero = _mm_setzero_si128();
        const __m128i sourcePart = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(part)), zero);
        const __m128i restLanes = _mm_set1_epi16(static_cast<short>(rest));
        const __m128i round = _mm_set1_epi16(0x7F);
        const auto scaled = [&](__m128i lanes) {
            const __m128i t = _mm_add_epi16(_mm_mullo_epi16(lanes, restLanes), round);
            return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8), sourcePart);
        };
#endif
        for (int y = top; y < bottom; ++y) {
            std::uint32_t* px = target.row(y - origin.y) + (from - origin.x);
            int x = from;
#if defined(__SSE2__)
            for (; x + 4 <= to; x += 4, px += 4) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
                const __m128i low = scaled(_mm_unpacklo_epi8(p, zero)), high = scaled(_mm_unpackhi_epi8(p, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(low, high));
            }
            // (A plot's side: two pixels a row.)
            for (; x + 2 <= to; x += 2, px += 2) {
                const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(px));
                const __m128i low = scaled(_mm_unpacklo_epi8(p, zero));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(low, low));
            }
#endif
            for (; x < to; ++x, ++px) *px = withSource(sourceEven, sourceOdd, rest, *px);
        }
    }
}

}  // namespace vask::platform::coverage
