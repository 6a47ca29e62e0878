/*
 * Checks a slice map against a capture length, slice by slice in order, and returns false at the
 * first broken rule.
 */
#include "lattis/processor/time/slice_map.h"

#include <algorithm>

namespace original_time_map {

bool Map::valid(const Plan& map, std::uint64_t bank) noexcept {
    if (bank < 2 || bank > kMaxFrames || map.count < 1 || map.count > kMaxSlices) return false;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < map.count; ++i) {
        const Slice& s = map.slices[static_cast<std::size_t>(i)];
        if (s.length < 1 || s.length > kMaxFrames) return false;
        if (s.start >= bank) return false;
        if (s.direction < -1 || s.direction > 1) return false;
        if (s.fade > std::min(s.length, kMaxFade)) return false;
        // A forward slice's last source frame must stay inside the bank: with bank 100, start 90
        // and length 11, 100 > 99 is refused.
        if (s.direction == 1 && s.start + s.length - 1 > bank - 1) return false;
        // A backward slice reads down to start - (length - 1), which must not go below 0.
        if (s.direction == -1 && s.start < s.length - 1) return false;
        // The total is tested before it is added to, so it never exceeds 768000.
        if (total + s.length > kMaxFrames) return false;
        if (i > 0 && s.fade == 0 && s.start != endFrame(map.slices[static_cast<std::size_t>(i - 1)])) return false;
        total += s.length;
    }
    return true;
}

}  // namespace original_time_map
