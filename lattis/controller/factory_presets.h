#pragma once
// The factory preset table as the controller reads it: a preset row
// overwrites the parameters it sets in a 59-value array of normalized
// values and leaves the others as they are.
#include "lattis/processor/parameters.h"

namespace vask::lattiscompat {

inline constexpr int kFactoryPresetCount = 26;

// False (values untouched) when the row is outside 0..25 or no preset
// table is built in.
bool factoryPresetValues(int row, vask::lattislab::HostParameters::Values& values) noexcept;

}  // namespace vask::lattiscompat
