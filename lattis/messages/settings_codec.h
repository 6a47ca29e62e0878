#pragma once
// The 976-byte form of the private settings, identical in the settings
// messages and in the component state, and the one validity rule both
// sides apply to a settings record.
//
// Layout (little-endian, no padding):
//     0  mode, u32
//     4  sync depths, 3 x f32 (low, mid, high)
//    16  sync curve records of bands 0, 1, 2 (156 bytes each)
//   484  kick depths, 3 x f32
//   496  kick curve records of bands 0, 1, 2
//   964  LIVE depths, 3 x f32
// A curve record: u32 present flag (1 present, 0 empty), then the 38
// pattern values as f32; an empty curve is flag 0 and 38 zero words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lattis/processor/private/settings.h"

namespace lattis_envelope_test {

inline constexpr std::size_t kSettingsSize = 976;
inline constexpr std::size_t kCurveRecordSize = 4 + 4 * lattis_private::kCurveValues;  // 156
using SettingsBytes = std::array<std::uint8_t, kSettingsSize>;

// Writes the 976 bytes into a caller's array. Does not test the record;
// an empty curve is written as zeros whatever its array holds.
void writeSettings(const lattis_private::Settings& settings, SettingsBytes& out) noexcept;

// The same bytes as a new vector (throws only std::bad_alloc).
std::vector<std::uint8_t> settingsBytes(const lattis_private::Settings& settings);

// Reads exactly 976 bytes: every curve flag 0 or 1, only zero words behind
// a flag of 0, and the record valid. `out` is written only on success.
bool parseSettings(std::span<const std::uint8_t> bytes, lattis_private::Settings& out) noexcept;

// The validity rule of a settings record: mode 0..3; in both band sets
// every depth finite and within 0..36 dB and every present curve one that
// the band runtime installs; every LIVE depth finite and within 0..100 %.
bool valid(const lattis_private::Settings& settings) noexcept;

// Whether two records have the same 976-byte form (bit patterns compared,
// so -0 and 0 differ and an empty curve's leftover values do not count).
bool sameBytes(const lattis_private::Settings& a, const lattis_private::Settings& b) noexcept;

}  // namespace lattis_envelope_test
