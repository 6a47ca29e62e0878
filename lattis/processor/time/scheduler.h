#pragma once
// The musical scheduler of the Time feature: turns the host's musical
// position at the start of a block into the absolute sample of the next
// beat or bar line (the landing sample), then checks block by block that
// the transport runs on without a jump, a tempo change or a meter change
// until that sample is reached.
//
// Plain value types, audio thread only: no allocation, no pointer, no
// atomic. One Scheduler lives in every Audition; the process loop also arms
// throw-away Schedulers on the stack only to test whether a clock would be
// accepted. No VST3 include: the process loop fills a Clock from the
// host's ProcessContext.
#include <cstdint>

namespace lattis_music {

// The musical position of one audio block.
struct Clock {
    std::uint8_t playing = 0;      // the host transport is playing
    std::uint8_t valid = 0;        // the position is usable for the landing kind asked for
    double sampleRate = 0.0;       // Hz
    double tempo = 0.0;            // quarter notes per minute
    double projectTimeMusic = 0.0; // quarter notes at the block's first sample
    double barPositionMusic = 0.0; // last bar start in quarter notes (0 when not needed)
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    std::int64_t projectTimeSamples = 0;

    friend bool operator==(const Clock&, const Clock&) = default;
};

// Where to land and what to hand on at the landing.
struct Request {
    std::int32_t landing = 0;  // 0 next beat (quarter note), 1 next bar
    std::uint32_t offset = 0;  // replay start offset in frames, 0..63
    std::uint8_t reverse = 0;  // replay direction

    friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr std::int32_t kBeat = 0;
inline constexpr std::int32_t kBar = 1;

struct Scheduler {
    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kArmed = 1;
    static constexpr std::int32_t kLanded = 2;
    static constexpr std::int32_t kLost = 3;
    static constexpr std::int32_t kRejected = 4;

    // What the landing rule says about one frame.
    enum class Frame { Nothing, Land, Lost };

    std::int32_t state = kIdle;
    Clock clock{};      // the Clock accepted by arm
    Request request{};  // the Request accepted by arm
    std::int64_t landingSample = 0;
    double landingMusic = 0.0;
    std::uint32_t landingOffset = 0;
    std::uint8_t landingReverse = 0;
    std::int64_t nextSample = 0;  // where the next block must start
    std::int64_t blockStart = 0;
    std::int64_t blockEnd = 0;

    // Computes and stores the landing for a block starting at `clock`.
    // Refused (false) while armed (nothing changes); any failed check sets
    // state 4. `extra` is refused like an invalid clock.
    bool arm(const Clock& clock, Request request, bool extra) noexcept;

    // Announces the next block of `frames` samples at `clock`. 0 frames:
    // reports whether armed and changes nothing. Not armed: false, nothing
    // changes. A failed check (transport jump, tempo, rate or meter change,
    // drift off the armed tempo line, oversized block, block past the
    // landing) sets state 3.
    bool begin(const Clock& clock, std::int32_t frames, bool extra) noexcept;

    // The landing rule for the frame at absolute sample `t` of a block
    // announced by begin: state 1 before the landing does nothing, at it
    // lands (state 2), outside the announced block or past the landing is
    // lost (state 3). A lost Scheduler reports Lost on every frame.
    Frame landingAt(std::int64_t t) noexcept;

    // Clock-independent parts of the checks that arm and begin share.
    static bool usableClock(const Clock& clock) noexcept;
};

// The same Clock moved `frames` samples later on its own tempo line; a bar
// Clock's bar position moves forward by whole bars to the bar that holds
// the new position.
Clock advanceClock(const Clock& clock, std::int32_t frames, std::int32_t landing) noexcept;

}  // namespace lattis_music
