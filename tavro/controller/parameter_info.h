#pragma once
// How the controller publishes each of the 657 parameters to the host:
// title, short title, unit, step count, default and flags.
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <cstdint>

namespace tavro::vst3 {

// Fills `info` (zeroed first) for a dense index; false above 656.
bool fillParameterInfo(std::int32_t denseIndex, Steinberg::Vst::ParameterInfo& info);

// Host flags of a parameter: the latency settings are not automatable (EQ
// Linear Resolution is a list), Chain Bypass is the bypass switch, EQ
// Character and Export Dither are lists, everything else is automatable.
std::int32_t parameterFlags(std::uint32_t id);

}  // namespace tavro::vst3
