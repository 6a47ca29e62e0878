#pragma once
// The active-depth record: reading and changing the depth of one running
// SYNC band. In-memory form; the byte form and codec belong to the
// active-depth exchange.
#include <cstdint>

namespace lattis_active_depth {

struct Packet {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t session = 0;
    std::uint64_t revision = 0;
    std::uint64_t epoch = 0;
    std::uint64_t processorRevision = 0;
    std::uint64_t appliedRevision = 0;
    std::uint64_t band = 0;       // 0..2 low, mid, high
    float depth = 0.0f;           // dB, 0..36
    bool editable = false;
    std::uint64_t status = 0;     // 2 read answered, 3 submit applied, 4 submit refused
    std::uint64_t processorEpoch = 0;

    bool operator==(const Packet& other) const = default;
};

}  // namespace lattis_active_depth
