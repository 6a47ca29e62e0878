#pragma once
// The validity rule of a slice map, applied by every producer and consumer
// of one (the editor, the message and state codecs, the banks), and where
// a slice reads its frames. Pure functions, any thread.
#include <cstdint>

#include "lattis/processor/time/time_plan.h"

namespace original_time_map {

inline constexpr std::uint64_t kMaxSlices = 8;
inline constexpr std::uint64_t kMaxFrames = 768000;  // one slice, and all slices together
inline constexpr std::uint64_t kMaxFade = 256;

struct Map {
    // Whether `map` can replay a capture of `bank` frames: bank 2..768000,
    // count 1..8, and for each used slice in order: length 1..768000, start
    // inside the bank, direction -1/0/1, fade at most min(length, 256),
    // every source frame inside the bank, the running total at most
    // 768000, and a slice without a fade (after the first) starting on the
    // previous slice's end frame. Slices after `count` are not examined.
    static bool valid(const Plan& map, std::uint64_t bank) noexcept;
};

// Source frame of output position p of a slice (0 <= p < length).
inline std::uint64_t sourceFrame(const Slice& s, std::uint64_t p) noexcept {
    return s.direction > 0 ? s.start + p : s.direction < 0 ? s.start - p : s.start;
}

// The source frame of the slice's last output position.
inline std::uint64_t endFrame(const Slice& s) noexcept { return sourceFrame(s, s.length - 1); }

}  // namespace original_time_map
