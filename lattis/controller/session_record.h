#pragma once
// The editor session record as the controller's own state: the 280-byte
// "VLU1" record (version 2; the 276-byte version 1 has no comparison value
// for "LIVE Depth"), little-endian, ending with the CRC-32 of the bytes
// before it:
//
//     0 "VLU1" | 4 version | 8 comparison, 57 x f32 | 236 width (at least 840)
//   240 snap | 244 patternSnap | 248 scopeMs | 252 showReference | 256 waveform
//   260 kickWaveform | 264 selectedPoint | 268 comparisonSlot 0/1
//   272 comparisonLiveDepth f32 (version 2) | 276 CRC-32 (version 1: at 272)
//
// A controller state may also be an earlier state document (any inner block
// of compat_document.h); its values and editor settings then fill the
// session. Free functions, any thread, no state.
#include <array>
#include <cstdint>
#include <span>

#include "lattis/controller/session_access.h"
#include "lattis/state/compat_document.h"

namespace Steinberg {
class IBStream;
}

namespace vask::lattissession {

struct Codec {
    static constexpr std::size_t kSize = 280;
    static constexpr std::size_t kVersion1Size = 276;
    static constexpr std::uint32_t kMagic = 0x31554C56u;  // "VLU1"
    static constexpr std::int32_t kMinimumWrittenWidth = 840;

    // False (out untouched) when the settings, a comparison value or the
    // LIVE Depth comparison is invalid.
    static bool encode(const Data& data, std::array<std::uint8_t, kSize>& out) noexcept;
    // False (out untouched) for any wrong size, version, magic, CRC or value.
    static bool decode(std::span<const std::uint8_t> bytes, Data& out) noexcept;
};

// The session an earlier document implies: its comparison (or, without one,
// its own values) and its editor settings.
Data fromDocument(const vask::lattiscompat::Document& document) noexcept;

struct Read {
    Data data{};
    vask::lattiscompat::Document document{};
    bool fromRecord = false;  // a VLU1 record, not an earlier document
};

// Reads the controller state stream (512 bytes a call, at most 33020 bytes):
// a VLU1 record, else an earlier document. `out` is replaced only on
// success; never throws.
inline constexpr std::size_t kMaxControllerStateBytes = 33020;
bool read(Steinberg::IBStream* stream, Read& out) noexcept;

}  // namespace vask::lattissession
