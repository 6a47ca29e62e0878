#pragma once
// The active-depth record: reading and changing the depth of one running
// SYNC band. All three ActiveDepth messages carry it as the "activeDepth"
// attribute, exactly 112 bytes, fourteen 8-byte little-endian words:
//   0 version (1) | 8 tokenA | 16 tokenB | 24 request | 32 session |
//   40 revision | 48 epoch | 56 processorRevision | 64 appliedRevision |
//   72 band (0..2) | 80 depth (f32 bits in the low 4 bytes, high 4 zero,
//   finite, 0..36 dB) | 88 editable (0/1) | 96 status (0..4) |
//   104 processorEpoch
// tokenA, tokenB, request and session are never 0.
#include <cstdint>

#include "lattis/messages/catalogue.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_active_depth {

inline constexpr std::uint64_t version = 1;
inline constexpr std::size_t size = 112;

// Status words: 0 request; 1 pending (controller cache only); 2 a read
// answered; 3 a submit applied; 4 a submit refused.
inline constexpr std::uint64_t kPending = 1;
inline constexpr std::uint64_t kRead = 2;
inline constexpr std::uint64_t kApplied = 3;
inline constexpr std::uint64_t kRefused = 4;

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
    std::uint64_t status = 0;
    std::uint64_t processorEpoch = 0;

    // Every field equal; depth compared as a float (-0 equals 0, NaN
    // equals nothing).
    bool operator==(const Packet& other) const = default;
};

// Sets the 112 bytes as "activeDepth". No test of the values.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;

// Reads a record from a message whose ID is `id`; false on any rule of
// the layout above (the packet may be partly filled then).
bool read(Steinberg::Vst::IMessage* message, const char* id, Packet& packet) noexcept;

}  // namespace lattis_active_depth
