/*
 * Holds the one table of eleven rows and the float conversions between plain values, the step grid
 * and the normalized 0..1 range. defaults sends each default through clamp, snap and normalize, so
 * it lands on the same grid as every later value.
 */
#include "bronek/parameters/parameter_table.h"

#include <algorithm>
#include <cmath>

namespace vask::bronek060 {

const std::array<ParameterRow, kParameterCount> Parameters::list = {{
    {"mass", "Mass", 0.0f, 1.0f, 0.0f, 0.001f, 0},
    {"lift", "Lift", 0.0f, 1.0f, 0.0f, 0.001f, 0},
    {"massTone", "Mass Tone", -1.0f, 1.0f, 0.0f, 0.01f, 0},
    {"massDrive", "Mass Drive", -18.0f, 18.0f, 0.0f, 0.1f, 0},
    {"liftProfile", "Lift Profile", 0.0f, 3.0f, 0.0f, 1.0f, 3},
    {"liftAscend", "Lift Ascend", 0.0f, 1.0f, 0.0f, 1.0f, 1},
    {"massVoicing", "Mass Voicing", 0.0f, 1.0f, 0.0f, 1.0f, 1},
    {"liftBloom", "Lift Bloom", 0.0f, 1.0f, 1.0f, 1.0f, 1},
    {"bronekEnhanced", "Power Mode", 0.0f, 1.0f, 0.0f, 1.0f, 1},
    {"liftContrast", "Lift Contrast", 0.0f, 1.0f, 0.0f, 1.0f, 1},
    {"labBypass", "LAB Bypass", 0.0f, 1.0f, 0.0f, 1.0f, 1},
}};

float Parameters::snap(int row, float p) {
    const ParameterRow& r = list[static_cast<std::size_t>(row)];
    // k counts steps from min plus one half, so floor rounds to the nearest step: massDrive p =
    // 0.36 gives 184.1, floor 184, result 0.4.
    float k = (p - r.min) / r.step + 0.5f;
    // Beyond 2^23 a float has no fraction left to round away.
    if (std::fabs(k) < 8388608.0f) k = std::floor(k);
    // The result is clamped to min..max, so a value past either end snaps to that end.
    return std::min(r.max, std::max(r.min, r.min + r.step * k));
}

float Parameters::normalize(int row, float p) {
    const ParameterRow& r = list[static_cast<std::size_t>(row)];
    // No clamping here: a plain value outside min..max gives a result outside 0..1.
    return (p - r.min) / (r.max - r.min);
}

float Parameters::plain(int row, float x) {
    const ParameterRow& r = list[static_cast<std::size_t>(row)];
    // The normalized input is clamped first, so plain always returns a value within min..max.
    return r.min + std::clamp(x, 0.0f, 1.0f) * (r.max - r.min);
}

Values Parameters::defaults() {
    Values v{};
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& r = list[static_cast<std::size_t>(i)];
        v[static_cast<std::size_t>(i)] = normalize(i, snap(i, std::clamp(r.defaultValue, r.min, r.max)));
    }
    return v;
}

}  // namespace vask::bronek060
