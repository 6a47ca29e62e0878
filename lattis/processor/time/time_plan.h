#pragma once
// The Time plan: what the Time feature captures (one beat or half a beat of
// the input) and how it replays it (looped, or through a slice map that
// cuts, reverses, holds and crossfades pieces), landing on the host's next
// beat or bar. Plain value types shared by the processor, the controller,
// the state layers and the editor. No VST3 include.
//
// Only the records live here; the capture banks, the scheduler and the
// plan's validity rule belong to the Time feature itself.
#include <array>
#include <cstdint>

namespace original_time_map {

// One slice: `length` frames read from `start` forwards (direction 1),
// backwards (-1) or held (0), ramping in over `fade` frames.
struct Slice {
    std::uint64_t length = 0;  // 1..768000
    std::uint64_t start = 0;
    std::uint64_t fade = 0;    // 0..min(length, 256)
    std::int32_t direction = 1;

    friend bool operator==(const Slice&, const Slice&) = default;
};

// Up to eight slices; only the first `count` are used.
struct Plan {
    std::array<Slice, 8> slices{};
    std::uint64_t count = 0;  // 1..8 in a valid map

    friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace original_time_map

namespace lattis_new_time {

struct Plan {
    std::uint8_t mapped = 0;        // replay through `map`; clear: the capture is looped
    original_time_map::Plan map{};
    std::uint8_t enabled = 0;
    std::uint8_t reverse = 0;       // loop replay runs backwards
    std::uint8_t passThrough = 0;   // keep capturing, always output the input
    std::uint8_t onTrigger = 0;     // wait for a trigger instead of arming at once
    std::uint64_t targetSample = 0; // absolute landing sample when not musical
    std::uint32_t offset = 0;       // loop start offset in frames, 0..63
    std::uint8_t musical = 0;       // landing from the host's musical position
    std::int32_t landing = 0;       // 0 next beat, 1 next bar
    double beats = 0.0;             // 0.5 or 1; 0 selects the 64-frame bank
    double sampleRate = 48000.0;    // 44100, 48000 or 96000
    double tempo = 120.0;           // whole number 60..180

    friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace lattis_new_time
