#pragma once
// BRONEK's eleven parameters as data: every conversion, the host
// registration, the engine and the state document read this one table.
#include <array>
#include <cstdint>

namespace vask::bronek060 {

constexpr int kParameterCount = 11;

// Table rows, in the order of every eleven-value array in the plug-in.
enum Row : int {
    kMass = 0,
    kLift = 1,
    kMassTone = 2,
    kMassDrive = 3,
    kLiftProfile = 4,
    kLiftAscend = 5,
    kMassVoicing = 6,
    kLiftBloom = 7,
    kPowerMode = 8,
    kLiftContrast = 9,
    kBypass = 10,
};

struct ParameterRow {
    const char* id;    // identifier in the state document
    const char* name;  // display name
    float min;
    float max;
    float defaultValue;
    float step;
    std::int32_t steps;  // host step count, 0 = continuous
};

using Values = std::array<float, kParameterCount>;

struct Parameters {
    static const std::array<ParameterRow, kParameterCount> list;

    // Normalized defaults in row order.
    static Values defaults();

    // Grid rules of one row, all in float arithmetic.
    static float snap(int row, float plain);
    static float normalize(int row, float plain);
    static float plain(int row, float normalized);
};

}  // namespace vask::bronek060
