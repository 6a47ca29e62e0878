#pragma once
// The compact parameter block: a four-byte magic, a 32-bit count, then
// Count normalized float32 values, all little-endian. A full set of model
// values is stored in states this way (LATTIS: 59 values, magic "VLL1").
#include "foundation/byte_io.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vask::core {

template <std::size_t Count, std::uint32_t Magic>
struct LabState {
    static constexpr std::size_t count = Count;
    static constexpr std::uint32_t magic = Magic;
    static constexpr std::size_t size = 8 + 4 * Count;
    using Values = std::array<float, Count>;
    using Bytes = std::array<std::uint8_t, size>;

    // A stored value is finite and within 0..1 (negative zero passes).
    static bool validValue(float v) noexcept { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

    // Writes the block; false with `out` untouched when a value is invalid.
    static bool encode(const Values& values, Bytes& out) noexcept {
        for (float v : values)
            if (!validValue(v)) return false;
        Bytes local{};
        storeU32(local.data(), Magic);
        storeU32(local.data() + 4, static_cast<std::uint32_t>(Count));
        for (std::size_t i = 0; i < Count; ++i) storeF32(local.data() + 8 + 4 * i, values[i]);
        out = local;
        return true;
    }

    // Reads a block of exactly `size` bytes with the right magic and count
    // and only valid values; false with `out` untouched otherwise.
    static bool decode(std::span<const std::uint8_t> in, Values& out) noexcept {
        if (in.size() != size) return false;
        if (loadU32(in.data()) != Magic || loadU32(in.data() + 4) != Count) return false;
        Values local{};
        for (std::size_t i = 0; i < Count; ++i) {
            local[i] = loadF32(in.data() + 8 + 4 * i);
            if (!validValue(local[i])) return false;
        }
        out = local;
        return true;
    }
};

}  // namespace vask::core
