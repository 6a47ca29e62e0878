#pragma once
// The standard reflected CRC-32 (polynomial 0xEDB88320, initial value all
// ones, final inversion) that guards persisted state layers.
#include <cstddef>
#include <cstdint>

namespace vask::core {

// CRC of a whole buffer.
std::uint32_t crc32(const void* data, std::size_t size);

// Incremental form: start with crc32Begin(), feed pieces, finish.
inline constexpr std::uint32_t crc32Begin() { return 0xFFFFFFFFu; }
std::uint32_t crc32Update(std::uint32_t state, const void* data, std::size_t size);
inline constexpr std::uint32_t crc32Finish(std::uint32_t state) { return state ^ 0xFFFFFFFFu; }

}  // namespace vask::core
