#pragma once
// The host's view of the eleven parameters: hashed parameter IDs, the
// cleaning of normalized values onto each row's grid, and display text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bronek/parameters/parameter_table.h"

namespace vask::bronek060 {

// 31-multiplier hash of an id text, masked to 31 bits.
constexpr std::uint32_t hashParameterId(std::string_view id) {
    std::uint32_t h = 0;
    for (char c : id) h = h * 31u + static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    return h & 0x7FFFFFFFu;
}

struct HostParameters {
    static constexpr int count = kParameterCount;
    static constexpr std::uint32_t bypassId = 0x62797073u;  // 'byps'

    // Host parameter IDs in row order.
    static constexpr std::array<std::uint32_t, kParameterCount> ids = {
        hashParameterId("mass"),        hashParameterId("lift"),         hashParameterId("massTone"),
        hashParameterId("massDrive"),   hashParameterId("liftProfile"),  hashParameterId("liftAscend"),
        hashParameterId("massVoicing"), hashParameterId("liftBloom"),    hashParameterId("bronekEnhanced"),
        hashParameterId("liftContrast"), bypassId,
    };

    // Row of a host parameter ID, or -1.
    static constexpr int rowOf(std::uint32_t id) {
        for (int i = 0; i < kParameterCount; ++i)
            if (ids[static_cast<std::size_t>(i)] == id) return i;
        return -1;
    }

    // The normalized value on the row's grid. `x` finite, `row` 0..10.
    static float clean(int row, float x);

    // Display text of normalized value `x`; false (nothing written) when the
    // row is unknown, `text` is null, `x` is not finite or the text with its
    // terminator does not fit.
    static bool formatHost(int row, float x, char* text, std::size_t capacity);

    // Plain value of a typed text (not clamped or snapped).
    static bool parseHost(int row, std::string_view text, float& plain);
};

}  // namespace vask::bronek060
