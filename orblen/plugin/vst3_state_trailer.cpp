/*
 * Checks a state's trailer without trusting it: it reads the little-endian byte count stored just
 * before the trailing text and compares it with the bytes that precede that count.
 */
#include "orblen/plugin/vst3_state_trailer.h"

#include <cstring>

namespace orblen::vst3 {

namespace {

constexpr char kTrailerText[] = "JUCEPrivateData";
constexpr std::size_t kTextBytes = sizeof kTrailerText - 1;
constexpr std::size_t kWordBytes = 8;

}  // namespace

bool frameworkTrailerFits(const std::uint8_t* bytes, std::size_t size) noexcept {
    if (!bytes || size < kTextBytes + kWordBytes) return true;  // no trailer: the framework reads it whole
    if (std::memcmp(bytes + size - kTextBytes, kTrailerText, kTextBytes) != 0) return true;
    const std::uint8_t* countAt = bytes + size - kTextBytes - kWordBytes;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < kWordBytes; ++i) count |= static_cast<std::uint64_t>(countAt[i]) << (8 * i);
    const std::size_t before = size - kTextBytes - kWordBytes;
    // The first test keeps the subtraction from wrapping. For a 100-byte state, before is 100 - 15
    // - 8 = 77, so counts up to 69 pass and 70 fails.
    return before >= kWordBytes && count <= before - kWordBytes;
}

}  // namespace orblen::vst3
