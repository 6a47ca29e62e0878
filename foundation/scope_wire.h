#pragma once
// The byte form of a scope snapshot inside a telemetry reply ("VSV1"):
// little-endian, a 16-byte header then 52 bytes a point, 26640 bytes at most.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/scope_snapshot.h"

namespace vask::foundation {

struct ScopeWire {
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kPointBytes = 52;
    static constexpr std::size_t kMaxBytes = kHeaderBytes + kPointBytes * ScopeSnapshot::kMaxPoints;  // 26640
    static constexpr std::uint32_t kVersion = 1;

    // Bytes written (16 + 52 x count), or 0 when count is above 512 or the
    // rate is not finite within 8000..384000. Bytes beyond are untouched.
    static std::size_t encode(const ScopeSnapshot& snapshot, float sampleRate,
                              std::span<std::uint8_t, kMaxBytes> out) noexcept;
    // Outputs are written only when the whole wire is valid, in place: the
    // points past the new count that `out` held before are blanked, so
    // `out`'s points beyond its count must be blank (as in a new record).
    // `history` accepts gaps in the point numbers (merged history points).
    static bool decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate,
                       bool history) noexcept;
};

}  // namespace vask::foundation
