#pragma once
// Sets every element of a fixed float array of the telemetry records to one
// value (NaN marks a display value as unavailable).
#include <array>

namespace tavro::vst3 {

inline void fillFloats24(std::array<float, 24>& values, float value) { values.fill(value); }
inline void fillFloats48(std::array<float, 48>& values, float value) { values.fill(value); }
inline void fillFloats128(std::array<float, 128>& values, float value) { values.fill(value); }

}  // namespace tavro::vst3
