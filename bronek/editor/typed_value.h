#pragma once
// Reading a value typed into a dial's entry box: the text goes through the
// parameter's own parser, the plain value is clamped to the parameter's
// range and snapped to its step, then normalized and cleaned.
#include <cstddef>
#include <string_view>

namespace vask::bronek060::editor {

// Longest text the entry box takes.
inline constexpr std::size_t kEntryCapacity = 63;

// Rows 0..3 only. False when the text holds a unit of 128 or above, does not
// parse, or snaps to a value that is not finite.
bool parseTypedValue(int row, std::u16string_view text, float& normalized);

}  // namespace vask::bronek060::editor
