#include "lattis/controller/factory_presets.h"

namespace vask::lattiscompat {

bool factoryPresetValues(int row, vask::lattislab::HostParameters::Values& values) noexcept {
    if (row < 0 || row >= kFactoryPresetCount) return false;
    return factoryPresetValues(vask::lattisFactoryPresets[static_cast<std::size_t>(row)], values);
}

}  // namespace vask::lattiscompat
