#pragma once
// The factory presets as the controller applies them: a preset row
// overwrites the parameters it sets in a 59-value array of normalized
// values and leaves the bypass as it is. The table itself and the
// row-to-values rule live with the state readers
// (lattis/state/factory_preset_table.h).
#include "lattis/state/factory_preset_table.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiscompat {

inline constexpr int kFactoryPresetCount = vask::kLattisFactoryPresetCount;

// False (values untouched) when the row is outside 0..25.
bool factoryPresetValues(int row, vask::lattislab::HostParameters::Values& values) noexcept;

}  // namespace vask::lattiscompat
