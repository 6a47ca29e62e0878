#pragma once
// Helpers over the 59 normalized parameter values the editor reads from its
// controller: the engine in force, whether the curve is editable, the curve
// (the same SYNC timing the processor ducks with), the curve's nodes on the
// graph, the keyboard and wheel step of a parameter, and whether a drag
// still edits the same curve. Pure functions.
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
    // The cut (0..1) of the displayed curve at a phase: the smooth fall of
    // KICK Follow, else the SYNC curve; 0 for a phase that is not finite.
    static float cutAt(const ParameterValues& values, double phase) noexcept;
    // The plain value of one parameter (the parameter table's conversion).
    static float plain(const ParameterValues& values, int index) noexcept;
    // The node of the editable curve nearest to a logical point within 15
    // units (the multi-point points, else hold 0, return 1 and the recovery
    // node 2); -1 for none.
    static int nodeAt(const ParameterValues& values, float x, float y) noexcept;
};

// The graph: a phase t and a cut c at vertical scale s lie at
// x = 6 + 1108 t, y = 138 + 478 c s.
inline constexpr float graphLeft = 6, graphTop = 138, graphWidth = 1108, graphHeight = 478;

// All 59 values equal (exact comparison; a NaN differs from everything).
bool sameValues(const ParameterValues& a, const ParameterValues& b) noexcept;
// The first factory preset (0..25) whose values, written over `values`,
// equal them exactly; -1 when none does.
int matchingFactoryPreset(const ParameterValues& values);

// The keyboard and wheel step of a parameter in plain units: a hundredth of
// its range, at least its table step; a tenth of that when fine (at least
// the table step); 0 for an index above 58.
float parameterStep(int parameter, bool fine) noexcept;
// Whether a drag of `node` (-1 a knob) still edits the same curve: the same
// engine, behaviour and pattern flag, the same point count with the node
// inside it, or a recovery node present in both for node 2.
bool dragTopologyMatches(const ParameterValues& before, const ParameterValues& after, int node) noexcept;

}  // namespace vask::lattiseditor
