#pragma once
// The multipoint ducking pattern: up to 12 points over one cycle, each with a
// duck amount and the shape of the segment that starts at it. Pure arithmetic,
// safe on any thread; the editor draws with the same functions the audio uses.
#include <array>
#include <cstdint>

namespace vask {

struct MultipointEnvelope {
    static constexpr int kMaxPoints = 12;

    // Segment shapes of the segment that starts at a point.
    static constexpr std::int32_t kStep = 0;
    static constexpr std::int32_t kLinear = 1;
    static constexpr std::int32_t kSmooth = 2;

    struct Point {
        float time = 0.0f;         // fraction of the cycle, 0..1
        float cut = 0.0f;          // duck amount, 0..1
        std::int32_t segment = 0;  // kStep, kLinear or kSmooth

        friend bool operator==(const Point&, const Point&) = default;
    };

    struct Pattern {
        bool enabled = false;      // replaces the hold/return curve
        std::int32_t count = 10;   // points in use, 2..12 once normalized
        std::array<Point, kMaxPoints> points{};

        friend bool operator==(const Pattern&, const Pattern&) = default;
    };

    // Four pumps per cycle, disabled; matches the parameter defaults.
    static Pattern defaultPattern() noexcept;

    // Repairs a pattern: count 2..12, finite clamped values, valid segments,
    // used times strictly increasing by at least 0.001 from 0 to 1.
    static Pattern normalized(Pattern pattern) noexcept;

    // Duck amount 0..1 at a phase of the cycle; 0 when disabled or the phase
    // is not finite.
    static float amount(const Pattern& pattern, double phase) noexcept;
};

}  // namespace vask
