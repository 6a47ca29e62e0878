#pragma once
// The 556 parameters that make up the EQ values of one EQ node, in the
// order in which preset files and compare slots hold them: "EQ Trim" (17),
// "EQ Gain Scale" (24), "EQ Auto Gain" (25), "EQ Character" (26), then for
// bands 0..23 the ids of slots 0..22 in slot order.
#include <array>
#include <cstddef>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

inline constexpr std::size_t kEqPresetValueCount = 4 + params::kBandParameterCount;  // 556

using EqPresetIds = std::array<params::ParameterId, kEqPresetValueCount>;
using EqPresetValues = std::array<double, kEqPresetValueCount>;

const EqPresetIds& eqPresetIds();

}  // namespace tavro::vst3
