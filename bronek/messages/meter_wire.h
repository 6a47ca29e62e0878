#pragma once
// The meter packet that carries the processor's five meter values to the
// edit controller, and its fixed 52-byte little-endian wire form:
//   0 "BMT1" | 4 live (0/1) | 5 three zero bytes | 8 requestId | 16 session
//   | 24 blockCounter | 32 five float32 values
#include <array>
#include <cstdint>
#include <span>

namespace vask::bronek060 {

// inputPeak, outputPeak (linear), massReduction (dB), liftCutoff (Hz), liftPeak (linear).
using MeterValues = std::array<float, 5>;

enum class MeterStatus : std::int32_t { Unavailable = 0, Live = 1, Held = 2 };

namespace meter {

inline constexpr const char* kRequestId = "BRONEK-meter-request-v1";
inline constexpr const char* kReplyId = "BRONEK-meter-reply-v1";
inline constexpr const char* kPayloadKey = "BRONEK-meter-payload-v1";

struct Packet {
    std::uint64_t requestId = 0;     // never 0
    std::uint64_t session = 0;       // never 0
    std::uint64_t blockCounter = 0;  // meter publications so far (reply); 0 in a request
    MeterValues values{};            // finite, not negative; zeros in a request
    bool live = false;               // values come from processed audio
    bool operator==(const Packet&) const = default;
};

struct Wire {
    static constexpr std::size_t kSize = 52;
    using Bytes = std::array<std::uint8_t, kSize>;

    // False (bytes unchanged) for a zero id or session or a bad value.
    static bool encode(const Packet& packet, Bytes& bytes);
    // False (packet unchanged) unless exactly 52 well-formed bytes.
    static bool decode(std::span<const std::uint8_t> bytes, Packet& packet);
};

}  // namespace meter
}  // namespace vask::bronek060
