/*
 * Holds the parameter table and the host-facing ID, step and unit arrays, all built at compile
 * time, plus the conversions between plain and normalized values. To normalize, a plain value is
 * clamped to its row's range, snapped to the row's grid, mapped linearly to 0..1 and then raised
 * to the row's skew; plain runs the same steps in reverse. IDs 0..52 are hashes of the text ids
 * and the last six are fixed values; a static_assert proves all 59 are distinct. PhysicalMemo
 * keeps the last full conversion and reuses it for identical input.
 */
#include "lattis/processor/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vask::lattislab {

namespace {

// Columns follow ParameterRow: id, name, min, max, default, step, skew, steps. Row order is the
// model index, and the model constants, makeIds and makeUnits all rely on fixed indices, so
// inserting a row shifts every one of them. Only recovery has a skew other than 1.
constexpr std::array<ParameterRow, Parameters::count> kRows{{
    {"mode", "Trigger", 0, 1, 0, 1, 1, 1},
    {"division", "Division", 0, 3, 1, 1, 1, 3},
    {"shape", "Shape", 0, 2, 1, 1, 1, 2},
    {"depth", "Depth", 0, 36, 24, 0.1f, 1, 0},
    {"recovery", "Recovery", 20, 500, 100, 1, 0.5f, 0},
    {"threshold", "Threshold", -60, -6, -30, 0.1f, 1, 0},
    {"customShape", "Custom Shape", 0, 1, 0, 1, 1, 1},
    {"syncHold", "Sync Hold", 0.2f, 98.5f, 7, 0.1f, 1, 0},
    {"syncReturn", "Sync Return", 1.2f, 99.5f, 72, 0.1f, 1, 0},
    {"syncOffset", "Sync Offset", -50, 50, 0, 0.1f, 1, 0},
    {"syncNodeEnabled", "Sync Recovery Node", 0, 1, 0, 1, 1, 1},
    {"syncNodePosition", "Sync Node Position", 5, 95, 50, 0.1f, 1, 0},
    {"syncNodeDepth", "Sync Node Depth", 0, 100, 50, 0.1f, 1, 0},
    {"syncInvert", "Sync Invert", 0, 1, 0, 1, 1, 1},
    {"kickBehavior", "Kick Behavior", 0, 1, 0, 1, 1, 1},
    {"patternEnabled", "Multi-point Enabled", 0, 1, 0, 1, 1, 1},
    {"patternCount", "Multi-point Count", 2, 12, 10, 1, 1, 10},
    {"patternP1Phase", "Point 1 Time", 0, 100, 0, 0.01f, 1, 0},
    {"patternP1Cut", "Point 1 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP1Curve", "Point 1 Segment", 0, 2, 0, 1, 1, 2},
    {"patternP2Phase", "Point 2 Time", 0, 100, 2, 0.01f, 1, 0},
    {"patternP2Cut", "Point 2 Cut", 0, 100, 100, 0.1f, 1, 0},
    {"patternP2Curve", "Point 2 Segment", 0, 2, 2, 1, 1, 2},
    {"patternP3Phase", "Point 3 Time", 0, 100, 23, 0.01f, 1, 0},
    {"patternP3Cut", "Point 3 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP3Curve", "Point 3 Segment", 0, 2, 0, 1, 1, 2},
    {"patternP4Phase", "Point 4 Time", 0, 100, 27, 0.01f, 1, 0},
    {"patternP4Cut", "Point 4 Cut", 0, 100, 100, 0.1f, 1, 0},
    {"patternP4Curve", "Point 4 Segment", 0, 2, 2, 1, 1, 2},
    {"patternP5Phase", "Point 5 Time", 0, 100, 48, 0.01f, 1, 0},
    {"patternP5Cut", "Point 5 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP5Curve", "Point 5 Segment", 0, 2, 0, 1, 1, 2},
    {"patternP6Phase", "Point 6 Time", 0, 100, 52, 0.01f, 1, 0},
    {"patternP6Cut", "Point 6 Cut", 0, 100, 100, 0.1f, 1, 0},
    {"patternP6Curve", "Point 6 Segment", 0, 2, 2, 1, 1, 2},
    {"patternP7Phase", "Point 7 Time", 0, 100, 73, 0.01f, 1, 0},
    {"patternP7Cut", "Point 7 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP7Curve", "Point 7 Segment", 0, 2, 0, 1, 1, 2},
    {"patternP8Phase", "Point 8 Time", 0, 100, 77, 0.01f, 1, 0},
    {"patternP8Cut", "Point 8 Cut", 0, 100, 100, 0.1f, 1, 0},
    {"patternP8Curve", "Point 8 Segment", 0, 2, 2, 1, 1, 2},
    {"patternP9Phase", "Point 9 Time", 0, 100, 98, 0.01f, 1, 0},
    {"patternP9Cut", "Point 9 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP9Curve", "Point 9 Segment", 0, 2, 1, 1, 1, 2},
    {"patternP10Phase", "Point 10 Time", 0, 100, 100, 0.01f, 1, 0},
    {"patternP10Cut", "Point 10 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP10Curve", "Point 10 Segment", 0, 2, 1, 1, 1, 2},
    {"patternP11Phase", "Point 11 Time", 0, 100, 100, 0.01f, 1, 0},
    {"patternP11Cut", "Point 11 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP11Curve", "Point 11 Segment", 0, 2, 1, 1, 1, 2},
    {"patternP12Phase", "Point 12 Time", 0, 100, 100, 0.01f, 1, 0},
    {"patternP12Cut", "Point 12 Cut", 0, 100, 0, 0.1f, 1, 0},
    {"patternP12Curve", "Point 12 Segment", 0, 2, 1, 1, 1, 2},
    {"keyDetector", "Key Detector (Peak / ISP / RMS)", 0, 2, 0, 1, 1, 2},
    {"liveDucking", "LIVE Engine (LAB)", 0, 1, 0, 1, 1, 1},
    {"liveRange", "LIVE Range", 0, 200, 100, 0.1f, 1, 0},
    {"liveRelease", "LIVE Release", 0, 500, 0, 0.1f, 1, 0},
    {"labBypass", "LAB Bypass", 0, 1, 0, 1, 1, 1},
    {"liveDepth", "LIVE Depth", 0, 100, 100, 0.1f, 1, 0},
}};

constexpr std::array<std::uint32_t, Parameters::count> makeIds() {
    std::array<std::uint32_t, Parameters::count> ids{};
    // Indices 0..52 take the hash of their text id; 53..58 get fixed values, so renaming their
    // text ids leaves their ParamIDs unchanged.
    for (int i = 0; i <= 52; ++i) ids[static_cast<std::size_t>(i)] = parameterIdHash(kRows[static_cast<std::size_t>(i)].id);
    ids[53] = 0x564C5301u;  // keyDetector
    ids[54] = 0x564C5302u;  // liveDucking
    ids[55] = 0x564C5303u;  // liveRange
    ids[56] = 0x564C5304u;  // liveRelease
    ids[57] = 0x62797073u;  // labBypass: 'byps'
    ids[58] = 0x564C4450u;  // liveDepth
    return ids;
}

constexpr std::array<std::int32_t, Parameters::count> makeSteps() {
    std::array<std::int32_t, Parameters::count> steps{};
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = kRows[i].steps;
    // The table keeps 10 steps (2..12) for the point count, but only the model uses them.
    steps[model::patternCount] = 0;  // the host sees the point count as continuous
    return steps;
}

constexpr std::array<const char*, Parameters::count> makeUnits() {
    std::array<const char*, Parameters::count> units{};
    for (auto& u : units) u = "";
    units[3] = "dB";
    units[4] = "ms";
    units[5] = "dBFS";
    // These are sync hold, return and offset (7, 8, 9) and node position and depth (11, 12).
    for (std::size_t i : {7u, 8u, 9u, 11u, 12u}) units[i] = "%";
    for (std::size_t point = 0; point < 12; ++point) {
        // The pattern rows start at 17 in groups of three (Time, Cut, Segment): point p has Time
        // at 17 + 3p and Cut at 18 + 3p, and the Segment row keeps an empty unit. For p = 11 these
        // are 50 and 51.
        units[17 + 3 * point] = "%";  // Time
        units[18 + 3 * point] = "%";  // Cut
    }
    units[55] = "%";
    units[56] = "ms";
    units[58] = "%";
    return units;
}

constexpr auto kIds = makeIds();

// The check is quadratic but runs only at compile time; a clash or a set bit 31 stops the build.
constexpr bool idsDistinctAndBelow31Bits() {
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        if (kIds[i] >= 0x80000000u) return false;
        for (std::size_t j = i + 1; j < kIds.size(); ++j)
            if (kIds[i] == kIds[j]) return false;
    }
    return true;
}
static_assert(idsDistinctAndBelow31Bits(), "every ParamID is distinct and below 2^31");

float snap(const ParameterRow& row, float v) noexcept {
    // Rounds to the nearest grid point counted from min, with halves going up. For depth (min 0,
    // step 0.1), 24.06 gives 240.6 + 0.5 = 241.1, floor 241, so the result is about 24.1.
    return row.min + row.step * std::floor((v - row.min) / row.step + 0.5f);
}

}  // namespace

const std::array<ParameterRow, Parameters::count> Parameters::list = kRows;
const std::array<std::uint32_t, Parameters::count> HostParameters::ids = kIds;
const std::array<std::int32_t, Parameters::count> HostParameters::steps = makeSteps();
const std::array<const char*, Parameters::count> HostParameters::units = makeUnits();

float Parameters::normalized(int index, float x) noexcept {
    const ParameterRow& row = kRows[static_cast<std::size_t>(index)];
    // The value is clamped before snapping so the grid count starts inside the range.
    float v = std::clamp(x, row.min, row.max);
    if (row.step > 0.0f) v = snap(row, v);
    // Rounding, or a grid that does not end exactly on max, can put the snapped value outside the
    // range; this second clamp pulls it back.
    v = std::clamp(v, row.min, row.max);
    // max - min is positive in every row, so the division is defined.
    float n = (v - row.min) / (row.max - row.min);
    // For recovery, 100 ms gives (100 - 20) / 480 ≈ 0.1667, and 0.1667^0.5 ≈ 0.408.
    if (row.skew != 1.0f) n = std::pow(n, row.skew);
    return n;
}

float Parameters::plain(int index, float n) noexcept {
    const ParameterRow& row = kRows[static_cast<std::size_t>(index)];
    n = std::clamp(n, 0.0f, 1.0f);
    // The exponent 1/skew undoes normalized's power: for recovery, 0.408² ≈ 0.1667, which maps
    // back to 100 ms.
    if (row.skew != 1.0f) n = std::pow(n, 1.0f / row.skew);
    float v = std::clamp((row.max - row.min) * n + row.min, row.min, row.max);
    if (row.step > 0.0f) v = snap(row, v);
    return std::clamp(v, row.min, row.max);
}

// This rounds a host value onto the grid. For mode (0..1, step 1), 0.4 becomes plain 0 and then
// normalized 0.
float Parameters::clean(int index, float n) noexcept { return normalized(index, plain(index, n)); }

Parameters::Values Parameters::defaults() noexcept {
    Values values{};
    // Defaults go through normalized, so they land on the grid and inside the range.
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = normalized(i, kRows[static_cast<std::size_t>(i)].defaultValue);
    return values;
}

Parameters::Values Parameters::physical(const Values& normalizedValues) noexcept {
    Values values{};
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = plain(i, normalizedValues[static_cast<std::size_t>(i)]);
    return values;
}

const Parameters::Values& PhysicalMemo::physical(const Parameters::Values& normalizedValues) noexcept {
#if defined(__x86_64__)
    // The control bits of MXCSR; the six exception flags below them change
    // with every computation and do not count.
    const std::uint32_t control = _mm_getcsr() & ~0x3Fu;
    // memcmp compares bit patterns, so 0.0 and -0.0 count as different inputs. The control word
    // matters because pow and division results can depend on the rounding mode and on
    // flush-to-zero.
    const bool same = valid_ && control == control_ &&
                      std::memcmp(normalizedValues.data(), normalized_.data(), sizeof(normalized_)) == 0;
#else
    const std::uint32_t control = 0;
    const bool same = false;  // the floating-point control is not read here: convert every time
#endif
    // The cache is filled on the first call (valid_ false) and refilled whenever the input bits or
    // the control word change.
    if (!same) {
        plain_ = Parameters::physical(normalizedValues);
        normalized_ = normalizedValues;
        control_ = control;
        valid_ = true;
    }
    // The reference points into the memo itself, so the next call may overwrite what it refers to.
    return plain_;
}

int HostParameters::modelIndexOf(std::uint32_t paramId) noexcept {
    // This is a linear search over the 59 IDs; because the static_assert proves they are distinct,
    // the first match is the only one.
    for (int i = 0; i < count; ++i)
        if (kIds[static_cast<std::size_t>(i)] == paramId) return i;
    return -1;
}

}  // namespace vask::lattislab
