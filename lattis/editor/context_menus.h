#pragma once
// The entries of the editor's context menus (a knob, a header or rail
// target, the editable curve, the recorded history) with the command each
// runs, and the rule that inserts or removes a curve node. Pure functions;
// the view shows the menus and dispatches the commands (context_menu_view.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "lattis/controller/delegate.h"

namespace vask::lattiscontext {

// What an entry does when chosen.
enum Command : std::int32_t {
    resetKnob = 0,
    decrease = 1,
    increase = 2,
    fineDecrease = 3,
    fineIncrease = 4,
    segmentStep = 5,
    segmentLinear = 6,
    segmentSmooth = 7,
    removeNode = 8,
    insertNode = 9,
    targetAction = 12,
    help = 13,
    historyPanel = 14,
};

struct Item {
    std::string title;
    std::int32_t command = help;
    bool enabled = true;
    bool operator==(const Item&) const = default;
};

// The title of a target's own action (focus ids of the rail, strip and header).
std::string primaryLabel(int id, int engineKind);
// Reset, the two steps, the two fine steps and the current value (disabled);
// the LIVE depth knob adds two lines on its meaning.
std::vector<Item> knob(const std::string& name, const std::string& value, bool liveDepth);
// The curve's entries for the node under the pointer (-1 none).
std::vector<Item> curve(bool multiPoint, int node, int count, bool recoveryNode);
// Outside the curve: the history display, the routing guide and an about line.
std::vector<Item> history(bool sessionInterface);

inline constexpr const char* curveHelp =
    "Double-click background to insert on the current curve; double-click an interior node to remove it. Endpoints are "
    "protected. Single envelopes support one recovery node inside the recovery interval. Multi-point curves support up "
    "to 12 points. Right-click offers the same actions.";
inline constexpr const char* historyHelp =
    "Recorded history is read-only. Input, output, key and measured gain are not editable envelope targets.";

}  // namespace vask::lattiscontext

namespace vask::lattisnodes {

struct Result {
    lattiseditor::ParameterValues values{};
    std::int32_t selected = -1;
    bool changed = false;
};

// Removes (`existing`) node `node`, or inserts a node at `phase` (0..1) on
// the current curve: a multi-point point, or the single envelope's recovery
// node (node 2). Refused silently (values unchanged) in LIVE, in KICK
// Follow, for a phase that is not finite and wherever the curve's rules
// forbid it (endpoints, 2 or 12 points, a phase within 0.11 % of a point).
Result edit(const lattiseditor::ParameterValues& values, bool existing, int node, double phase);

}  // namespace vask::lattisnodes
