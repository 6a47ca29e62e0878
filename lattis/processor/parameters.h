#pragma once
// The 59 LATTIS model parameters: one table of ranges, grids, skews and
// defaults in model-index order, the host-facing IDs, step counts and units,
// and the conversions between plain values and normalized values 0..1.
// Pure functions; safe on the audio thread. No VST3 include.
#include <array>
#include <cstdint>

namespace vask::lattislab {

struct ParameterRow {
    const char* id;    // stable identifier (factory presets, earlier documents)
    const char* name;  // display name
    float min;
    float max;
    float defaultValue;
    float step;   // plain-value grid, > 0 in every row
    float skew;   // exponent between linear position and normalized value
    std::int32_t steps;  // grid steps of a discrete row, 0 for a continuous one
};

struct Parameters {
    static constexpr int count = 59;
    using Values = std::array<float, count>;

    static const std::array<ParameterRow, count> list;

    // Index arguments are model indices 0..58 and are not range-checked.
    static float normalized(int index, float plain) noexcept;
    static float plain(int index, float normalized) noexcept;
    static float clean(int index, float normalized) noexcept;  // normalized(plain(x))
    static Values defaults() noexcept;
    static Values physical(const Values& normalizedValues) noexcept;
};

// Parameters::physical for the audio thread, which converts the same
// values block after block: the last conversion is kept and done again
// only when a value (to the bit) or the floating-point control (flush to
// zero, denormals are zero, rounding) differs from the last call's.
class PhysicalMemo {
public:
    const Parameters::Values& physical(const Parameters::Values& normalizedValues) noexcept;

private:
    Parameters::Values normalized_{};
    Parameters::Values plain_{};
    std::uint32_t control_ = 0;
    bool valid_ = false;
};

// The 31-bit text hash of a parameter id: h = h * 31 + byte (mod 2^32), then
// bit 31 cleared.
constexpr std::uint32_t parameterIdHash(const char* text) {
    std::uint32_t h = 0;
    for (; *text; ++text) h = h * 31u + static_cast<unsigned char>(*text);
    return h & 0x7FFFFFFFu;
}

// Model indices with a meaning outside the engines.
namespace model {
inline constexpr int syncOffset = 9;
inline constexpr int patternCount = 16;
inline constexpr int labBypass = 57;
}  // namespace model

// The model as the host sees it. Also the parameter model of the generic
// edit controller (foundation/model_controller.h), which reads exactly the
// members below.
struct HostParameters {
    static constexpr int count = Parameters::count;
    using Values = Parameters::Values;

    static const std::array<std::uint32_t, count> ids;    // VST3 ParamIDs
    static const std::array<std::int32_t, count> steps;   // host step counts
    static const std::array<const char*, count> units;    // host unit texts

    // Magic of the compact state block of the 59 values ("VLL1").
    static constexpr std::uint32_t stateMagic = 0x314C4C56u;
    // Host index 53 shows the LAB bypass as the host's "Bypass" parameter.
    static constexpr int bypassIndex = model::labBypass;
    static constexpr const char* bypassTitle = "Bypass";

    // Host order: host 0..52 are model 0..52, host 53 is model 57, host
    // 54..57 are model 53..56, host 58 is model 58. -1 outside 0..58.
    static constexpr int modelIndexOfHostIndex(std::int32_t hostIndex) noexcept {
        if (hostIndex < 0 || hostIndex >= count) return -1;
        if (hostIndex <= 52 || hostIndex == 58) return hostIndex;
        if (hostIndex == 53) return model::labBypass;
        return hostIndex - 1;
    }
    // Model index of a ParamID, -1 when the ID is not one of the 59.
    static int modelIndexOf(std::uint32_t paramId) noexcept;

    static const char* name(int index) noexcept { return Parameters::list[static_cast<std::size_t>(index)].name; }
    static float defaultNormalized(int index) noexcept {
        return Parameters::normalized(index, Parameters::list[static_cast<std::size_t>(index)].defaultValue);
    }
    static float normalized(int index, float plain) noexcept { return Parameters::normalized(index, plain); }
    static float plain(int index, float normalized) noexcept { return Parameters::plain(index, normalized); }
    static float clean(int index, float normalized) noexcept { return Parameters::clean(index, normalized); }
    static Values defaults() noexcept { return Parameters::defaults(); }
};

}  // namespace vask::lattislab
