#pragma once
// Helpers over the 59 normalized parameter values the editor reads from its
// controller: the engine in force, whether the curve is editable, and the
// curve (the same SYNC timing the processor ducks with). Pure functions.
#include <cstdint>

#include "lattis/controller/delegate.h"
#include "lattis/processor/engine/ducking_engine.h"

namespace vask::lattiseditor {

// A switch parameter is on at 0.5 or more.
inline bool on(float normalized) noexcept { return normalized >= 0.5f; }

struct EditorModel {
    enum Engine : std::int32_t { sync = 0, kick = 1, live = 2 };
    // LIVE when liveDucking is on (it takes precedence), else KICK when
    // mode is on, else SYNC.
    static Engine engine(const ParameterValues& values) noexcept;
    // SYNC, or KICK with the Curve behaviour; never in LIVE.
    static bool editableCurve(const ParameterValues& values) noexcept;
    // The multi-point pattern is on and the curve editable.
    static bool multiPoint(const ParameterValues& values) noexcept;
    static DuckingEngine::SyncTiming timing(const ParameterValues& values) noexcept;
    static float cutAt(const ParameterValues& values, double phase) noexcept;
    // The plain value of one parameter (the parameter table's conversion).
    static float plain(const ParameterValues& values, int index) noexcept;
};

}  // namespace vask::lattiseditor
