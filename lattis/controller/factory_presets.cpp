#include "lattis/controller/factory_presets.h"

namespace vask::lattiscompat {

// The preset table arrives with the readers of earlier states and presets;
// until then no preset can be applied.
bool factoryPresetValues(int, vask::lattislab::HostParameters::Values&) noexcept { return false; }

}  // namespace vask::lattiscompat
