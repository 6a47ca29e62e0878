#include "foundation/crc32.h"

#include <array>

namespace vask::core {
namespace {
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}
constexpr auto kTable = makeTable();
}  // namespace

std::uint32_t crc32Update(std::uint32_t state, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) state = kTable[(state ^ p[i]) & 0xFFu] ^ (state >> 8);
    return state;
}

std::uint32_t crc32(const void* data, std::size_t size) {
    return crc32Finish(crc32Update(crc32Begin(), data, size));
}

}  // namespace vask::core
