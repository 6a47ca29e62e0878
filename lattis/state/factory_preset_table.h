#pragma once
// The 26 factory presets of LATTIS. A row gives the plain values of the
// first 53 parameters ("mode" through "patternP12Curve", in table order),
// the key detector, the LIVE engine switch and the LIVE depth; applying it
// overwrites those in a 59-value array of normalized values and keeps the
// bypass as it was.
#include <array>
#include <cstdint>

#include "lattis/processor/parameters.h"

namespace vask {

inline constexpr int kLattisFactoryValues = 53;
inline constexpr int kLattisFactoryPresetCount = 26;

struct LattisFactoryPreset {
    const char* id;
    const char* name;
    const char* description;
    std::array<float, kLattisFactoryValues> values;  // plain, in the units of the parameter table
    std::int32_t keyDetector;                        // 0 Peak, 1 ISP, 2 RMS
    bool liveEngine;
    float liveDepth;                                 // 0..100 %
};

// The ids of the parameters a row sets, in row order.
extern const std::array<const char*, kLattisFactoryValues> lattisFactoryIds;
extern const std::array<LattisFactoryPreset, kLattisFactoryPresetCount> lattisFactoryPresets;

}  // namespace vask

namespace vask::lattiscompat {

// Replaces the values the preset defines (parameters 0..56 and 58; 57, the
// bypass, keeps the caller's value). False with `values` untouched when the
// row holds a value outside its parameter's range or its ids do not match
// the parameter table.
bool factoryPresetValues(const LattisFactoryPreset& preset, vask::lattislab::Parameters::Values& values) noexcept;

}  // namespace vask::lattiscompat
