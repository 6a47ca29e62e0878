#pragma once
// ORBLEN's vocabulary: the twelve modules with their names, identifiers,
// parameter names, units and modes; the ranges of every module parameter;
// the default curve; the choice lists; and the identifier scheme. The row
// index of moduleTable is the module index used everywhere (0..11), and the
// host parameter order follows from the order of these tables.
#include <array>
#include <string>

namespace vask::orblen {

constexpr int kModuleCount = 12;
constexpr int kCurveSteps = 16;
constexpr int kLaneRows = 4;  // full band, low, mid, high

namespace module_index {
constexpr int kReverb = 0, kDelay = 1, kWidth = 2, kPan = 3, kVolume = 4, kFilter = 5, kMod = 6, kDrive = 7,
              kCrush = 8, kNoise = 9, kTime = 10, kCompressor = 11;
}

struct ModuleInfo {
    const char* name;
    const char* id;
    const char* description;
    std::array<const char*, 4> parameterNames;  // keys "a".."d"; "" = no parameter
    std::array<const char*, 4> units;
    std::array<const char*, 4> modeNames;
    int modeCount;
};

// {minimum, maximum, default, step, skew centre}; a skew centre of 0 is linear.
struct RangeRecord {
    float minimum;
    float maximum;
    float defaultValue;
    float step;
    float skewCentre;
};

extern const std::array<ModuleInfo, kModuleCount> moduleTable;
extern const std::array<std::array<RangeRecord, 4>, kModuleCount> moduleRanges;
extern const std::array<float, kCurveSteps> defaultCurve;

extern const std::array<const char*, 5> clockChoices;
extern const std::array<const char*, 6> cycleChoices;
extern const std::array<const char*, 3> envelopeSourceChoices;
extern const std::array<const char*, 2> interpolationChoices;
extern const std::array<const char*, 2> curveChoices;
extern const std::array<const char*, 4> bandSuffixes;  // "", " Low", " Mid", " High"
extern const std::array<const char*, 3> bandPrefixes;  // "low_", "mid_", "high_"
extern const std::array<const char*, 4> parameterKeys; // "a", "b", "c", "d"

// module + "_" + key for band -1; module + "_" + band prefix + key for 0..2.
// An out-of-range module or band gives an empty text.
std::string makeParameterId(int module, int band, const std::string& key);

// The skew factor of a range: ln 0.5 / ln((centre - min) / (max - min)) when
// min < centre < max and the centre is not 0, else 1 (linear).
double skewFactorFor(float minimum, float maximum, float skewCentre);

}  // namespace vask::orblen
