#pragma once
// The decibel conventions of the telemetry frame (all results float32):
//   level dB: 20 log10 of a non-negative value, 0 and anything below -160
//             give -160, a negative or non-finite value NaN;
//   reduction dB: -20 log10 of a gain in (0, 1], exactly 1 gives 0, any
//             other value NaN;
//   gain dB: 20 log10 of a positive finite gain, exactly 1 gives 0, else NaN.
#include <cmath>
#include <limits>

namespace tavro::vst3 {

inline constexpr float kFloorDb = -160.0f;

inline float levelDb(double x) noexcept {
    if (!std::isfinite(x) || x < 0.0) return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0) return kFloorDb;
    const float db = static_cast<float>(20.0 * std::log10(x));
    return db < kFloorDb ? kFloorDb : db;
}

inline float reductionDb(double gain) noexcept {
    if (!(gain > 0.0 && gain <= 1.0)) return std::numeric_limits<float>::quiet_NaN();
    return gain == 1.0 ? 0.0f : static_cast<float>(-20.0 * std::log10(gain));
}

inline float gainDb(double gain) noexcept {
    if (!(gain > 0.0) || !std::isfinite(gain)) return std::numeric_limits<float>::quiet_NaN();
    return gain == 1.0 ? 0.0f : static_cast<float>(20.0 * std::log10(gain));
}

}  // namespace tavro::vst3
