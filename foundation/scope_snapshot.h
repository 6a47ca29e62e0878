#pragma once
// One copy of the scope: up to 512 points of the newest audio, each point
// the ranges of one millisecond (key, key-detector level, input, output,
// applied gain) with its running number and frame count. A plain value.
#include <array>
#include <cstdint>

namespace vask::foundation {

struct ScopePoint {
    float keyMin = 0.0f;
    float keyMax = 0.0f;
    float keyLevel = 0.0f;
    float inputMin = 0.0f;
    float inputMax = 0.0f;
    float outputMin = 0.0f;
    float outputMax = 0.0f;
    float gainMin = 0.0f;
    float gainMax = 0.0f;
    std::uint64_t point = 0;   // number of the point, counted from 1 since the last reset
    std::uint64_t frames = 0;  // frames pushed since the reset, up to this point's last frame

    friend bool operator==(const ScopePoint&, const ScopePoint&) = default;
};

struct ScopeSnapshot {
    static constexpr std::uint32_t kMaxPoints = 512;
    static constexpr std::uint32_t kVersion = 1;

    std::array<ScopePoint, kMaxPoints> points{};
    std::uint32_t count = 0;  // valid points from the first
    std::uint32_t version = kVersion;

    friend bool operator==(const ScopeSnapshot&, const ScopeSnapshot&) = default;
};

}  // namespace vask::foundation
