#pragma once
// The name the editor shows for a reference track: the last component of
// its path in at most 127 UTF-16 units (never ending in half a surrogate
// pair), zero-filled to 128 units.
#include <array>
#include <string_view>

namespace tavro::vst3 {

inline constexpr std::size_t kDisplayNameUnits = 128;

std::array<char16_t, kDisplayNameUnits> displayName(std::u16string_view path) noexcept;

}  // namespace tavro::vst3
