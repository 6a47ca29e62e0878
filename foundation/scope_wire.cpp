#include "foundation/scope_wire.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vask::foundation {
namespace {

ScopePoint loadPoint(const std::uint8_t* q) noexcept {
    return ScopePoint{core::loadF32(q),      core::loadF32(q + 4),  core::loadF32(q + 8),
                      core::loadF32(q + 12), core::loadF32(q + 16), core::loadF32(q + 20),
                      core::loadF32(q + 24), core::loadF32(q + 28), core::loadF32(q + 32),
                      core::loadU64(q + 36), core::loadU64(q + 44)};
}

#if !defined(__SSE2__)
// Every rule of one point's nine values. A NaN fails every comparison, and
// a range whose minimum is not below the lowest finite float nor its
// maximum above the highest holds no infinity: so the order rules with
// those two bounds also say every value is finite.
bool validValues(const ScopePoint& pt) noexcept {
    constexpr float highest = std::numeric_limits<float>::max();
    return -highest <= pt.keyMin && pt.keyMin <= pt.keyMax && pt.keyMax <= highest &&    //
           -highest <= pt.inputMin && pt.inputMin <= pt.inputMax && pt.inputMax <= highest &&  //
           -highest <= pt.outputMin && pt.outputMin <= pt.outputMax && pt.outputMax <= highest &&
           0.0f <= pt.keyLevel && pt.keyLevel <= highest &&  //
           0.0f <= pt.gainMin && pt.gainMin <= pt.gainMax && pt.gainMax <= 1.0f;
}
#endif

// The same rules for the values of the point whose wire bytes start at q.
__attribute__((always_inline)) inline bool validValuesAt(const std::uint8_t* q) noexcept {
#if defined(__SSE2__)
    // Four lanes at a time: the bounds of each value in wire order, then
    // the four minima against their maxima (and the gain's maximum 1).
    constexpr float m = std::numeric_limits<float>::max();
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(q));       // keyMin keyMax keyLevel inputMin
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(q + 16));  // inputMax outputMin outputMax gainMin
    const __m128 g = _mm_load_ss(reinterpret_cast<const float*>(q + 32));   // gainMax
    const __m128 lowB = _mm_setr_ps(-m, -m, -m, 0.0f), highB = _mm_setr_ps(m, m, m, 1.0f);
    const __m128 minima = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 0));  // keyMin inputMin outputMin gainMin
    const __m128 keyInput = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));   // keyMax keyMax inputMax inputMax
    const __m128 outputGain = _mm_shuffle_ps(b, g, _MM_SHUFFLE(0, 0, 2, 2));  // outputMax outputMax gainMax gainMax
    const __m128 maxima = _mm_shuffle_ps(keyInput, outputGain, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 ok = _mm_and_ps(_mm_cmple_ps(_mm_setr_ps(-m, -m, 0.0f, -m), a), _mm_cmple_ps(a, _mm_set1_ps(m)));
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmple_ps(lowB, b), _mm_cmple_ps(b, highB)));
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmple_ps(minima, maxima), _mm_cmple_ps(maxima, highB)));
    return _mm_movemask_ps(ok) == 0xF;
#else
    return validValues(loadPoint(q));
#endif
}

// Every rule of `count` points from `points` on, the points before `from`
// known to hold them. The first point's number and frame count must be
// non-zero; after it, frames growing and numbers one up (or, in a history,
// merely growing) keep them so.
template <bool history>
bool validPoints(const std::uint8_t* points, std::uint32_t count, std::uint32_t from = 0) noexcept {
    if (from >= count) return true;
    const std::uint8_t* start = points + ScopeWire::kPointBytes * (from > 0 ? from - 1 : 0);
    std::uint64_t prevPoint = core::loadU64(start + ScopeWire::kPointNumberAt);
    std::uint64_t prevFrames = core::loadU64(start + ScopeWire::kFramesAt);
    if (from == 0 && (!validValuesAt(points) || prevPoint == 0 || prevFrames == 0)) return false;
    for (std::uint32_t i = from > 0 ? from : 1; i < count; ++i) {
        const std::uint8_t* q = points + ScopeWire::kPointBytes * i;
        const std::uint64_t point = core::loadU64(q + ScopeWire::kPointNumberAt);
        const std::uint64_t frames = core::loadU64(q + ScopeWire::kFramesAt);
        if (!validValuesAt(q) || frames <= prevFrames || (history ? point <= prevPoint : point != prevPoint + 1))
            return false;
        prevPoint = point;
        prevFrames = frames;
    }
    return true;
}

}  // namespace

std::size_t ScopeWire::encode(const ScopeSnapshot& s, float sampleRate,
                              std::span<std::uint8_t, kMaxBytes> out) noexcept {
    if (s.count > ScopeSnapshot::kMaxPoints || !validRate(sampleRate)) return 0;
    std::uint8_t* p = out.data();
    storeHeader(p, s.count, sampleRate);
    for (std::uint32_t i = 0; i < s.count; ++i) storePoint(p + kHeaderBytes + kPointBytes * i, s.points[i]);
    return kHeaderBytes + kPointBytes * s.count;
}

bool ScopeWire::decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate,
                       bool history) noexcept {
    if (bytes.size() < kHeaderBytes) return false;
    const std::uint8_t* p = bytes.data();
    if (core::loadU32(p) != kMagic || core::loadU32(p + 4) != kVersion) return false;
    const std::uint32_t count = core::loadU32(p + 8);
    if (count > ScopeSnapshot::kMaxPoints || bytes.size() != kHeaderBytes + kPointBytes * count) return false;
    const float rate = core::loadF32(p + 12);
    if (!validRate(rate)) return false;

    // Every point is checked before `out` is touched; then the points are
    // written straight into it (the record is reused poll after poll, so
    // no whole record is blanked or copied on the way).
    if (!(history ? validPoints<true>(p + kHeaderBytes, count) : validPoints<false>(p + kHeaderBytes, count)))
        return false;

    for (std::uint32_t i = 0; i < count; ++i) out.points[i] = loadPoint(p + kHeaderBytes + kPointBytes * i);
    // Points beyond the count are blank, as in a new record: only those a
    // longer record before left are blanked again.
    const std::uint32_t held = out.count <= ScopeSnapshot::kMaxPoints ? out.count : ScopeSnapshot::kMaxPoints;
    for (std::uint32_t i = count; i < held; ++i) out.points[i] = ScopePoint{};
    out.count = count;
    out.version = ScopeSnapshot::kVersion;
    sampleRate = rate;
    return true;
}

bool KeptScopeWire::decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate,
                           bool history) noexcept {
    constexpr std::size_t point = ScopeWire::kPointBytes;
    if (bytes.size() < ScopeWire::kHeaderBytes) return false;
    const std::uint8_t* p = bytes.data();
    if (core::loadU32(p) != ScopeWire::kMagic || core::loadU32(p + 4) != ScopeWire::kVersion) return false;
    const std::uint32_t count = core::loadU32(p + 8);
    if (count > ScopeSnapshot::kMaxPoints || bytes.size() != ScopeWire::kHeaderBytes + point * count) return false;
    const float rate = core::loadF32(p + 12);
    if (!ScopeWire::validRate(rate)) return false;
    const std::uint8_t* points = p + ScopeWire::kHeaderBytes;

    // The kept points this wire starts with: the kept point of the same
    // number as its first (kept numbers grow), then as many as match byte
    // for byte, the last kept one alone (a history's newest bin may have
    // grown since).
    std::uint32_t shared = 0, from = 0;
    if (count_ > 0 && count > 0 && history_ == history) {
        const std::uint8_t* kept = buffer_->data() + at_;
        const std::uint64_t firstNumber = core::loadU64(points + ScopeWire::kPointNumberAt);
        std::uint32_t lo = 0, hi = count_;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (core::loadU64(kept + point * mid + ScopeWire::kPointNumberAt) < firstNumber) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < count_ && core::loadU64(kept + point * lo + ScopeWire::kPointNumberAt) == firstNumber) {
            const std::uint32_t run = std::min(count_ - lo, count);
            if (std::memcmp(points, kept + point * lo, point * (run - 1)) == 0) {
                shared = run - 1;
                if (std::memcmp(points + point * shared, kept + point * (lo + shared), point) == 0) shared = run;
                from = lo;
            }
        }
    }
    if (!(history ? validPoints<true>(points, count, shared) : validPoints<false>(points, count, shared))) return false;

    for (std::uint32_t i = 0; i < count; ++i) out.points[i] = loadPoint(points + point * i);
    const std::uint32_t held = out.count <= ScopeSnapshot::kMaxPoints ? out.count : ScopeSnapshot::kMaxPoints;
    for (std::uint32_t i = count; i < held; ++i) out.points[i] = ScopePoint{};
    out.count = count;
    out.version = ScopeSnapshot::kVersion;
    sampleRate = rate;

    // Keep this wire's points: the shared ones stay where they are (moved
    // back to the buffer's start once they would run past its end), the
    // others are copied after them.
    if (!buffer_) {
        try {
            buffer_ = std::make_unique<std::array<std::uint8_t, kBuffer>>();
        } catch (...) {
            count_ = shared_ = 0;
            return true;
        }
    }
    std::uint8_t* const base = buffer_->data();
    std::size_t at = shared > 0 ? at_ + point * from : 0;
    if (at + point * count > kBuffer) {
        std::memmove(base, base + at, point * shared);
        at = 0;
    }
    std::memcpy(base + at + point * shared, points + point * shared, point * (count - shared));
    at_ = at;
    count_ = count;
    history_ = history;
    shared_ = shared;
    return true;
}

}  // namespace vask::foundation
