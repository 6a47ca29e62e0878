#pragma once
// Every value the audio needs for one block, read once from the raw
// parameter values and converted to processing units, plus the sounding
// order and two lifecycle values.
#include <array>
#include <atomic>
#include <cstdint>

#include "orblen/engine/module_table.h"

namespace vask::orblen {

struct LaneSettings {
    float enabled = 1.0f;    // 1 for the full lane
    float depth = 0.0f;      // "depth" x 0.01
    float curve = 0.0f;      // 0 shared, 1 custom
    float envAmount = 0.0f;  // "env_amount" x 0.01; 0 when the source is Off
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    std::int32_t mode = 0;
    std::int32_t envSource = 0;
    std::int32_t hold = 0;  // "interp" is Hold
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    std::array<float, kCurveSteps> steps{};
};

struct ModuleSettings {
    float on = 0.0f;
    float multiband = 0.0f;
    float crossLow = 0.0f;
    float crossHigh = 0.0f;
    std::array<LaneSettings, kLaneRows> lanes{};
};

struct ParameterSnapshot {
    std::array<ModuleSettings, kModuleCount> modules{};
    float mix = 0.0f;
    float trimGain = 1.0f;
    std::array<float, kCurveSteps> steps{};
    float cycle = 0.0f, clock = 0.0f, rate = 0.0f, triggerThreshold = 0.0f, triggerHold = 0.0f, curveInterp = 0.0f;
    std::array<std::int32_t, kModuleCount> order{};
    bool latencyFlag = false;
    std::uint64_t resetGeneration = 0;
    // The engine's number of the build that made it (equal numbers: equal
    // parameter values); 0 for a snapshot the engine did not build.
    std::uint64_t build = 0;
};

// Pointers to the raw values the snapshot is built from (null: missing).
using RawValue = const std::atomic<float>*;

struct LaneHandles {
    RawValue enabled = nullptr, mode = nullptr, depth = nullptr, curve = nullptr, interp = nullptr,
             envSource = nullptr, envAmount = nullptr, envAttack = nullptr, envRelease = nullptr;
    std::array<RawValue, 4> keys{};
    std::array<RawValue, kCurveSteps> steps{};
};

struct ModuleHandles {
    RawValue on = nullptr, multiband = nullptr, crossLow = nullptr, crossHigh = nullptr;
    std::array<LaneHandles, kLaneRows> lanes{};
};

struct GlobalHandles {
    std::array<RawValue, kCurveSteps> steps{};
    RawValue clock = nullptr, cycle = nullptr, rate = nullptr, mix = nullptr, trim = nullptr, bypass = nullptr,
             triggerThreshold = nullptr, triggerHold = nullptr, curveInterp = nullptr;
};

inline float readRaw(RawValue v, float missing = 0.0f) {
    return v ? v->load(std::memory_order_relaxed) : missing;
}

}  // namespace vask::orblen
