#pragma once

// Constants several kernels' sources share: defined once, so the sources
// can be compiled together as one translation unit.

#include <limits>
#include <numbers>

namespace tavro::dsp::numeric {

inline constexpr double kPi = std::numbers::pi;
// Filter states at or below this size are flushed to zero at zero input.
inline constexpr double kFlushBound = 0x1p-1008;
// Levels handed to float smoothers and detectors stay within float's range.
inline constexpr double kLargestFloat = std::numeric_limits<float>::max();
inline constexpr double kSmallestNormalFloat = std::numeric_limits<float>::min();

}  // namespace tavro::dsp::numeric
