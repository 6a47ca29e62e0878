#pragma once
// The popup menus of four page controls, built as platform menus (pure:
// items, checks and graying from the editor's state), and the rules of
// their commands: the EQ view menu ("Full range ▾": full range, focus on the
// selected band, zoom, piano ruler, hints), "EQ phase ▾" (minimum, natural or
// linear phase, the linear resolution and Linear Dynamics), "Bands ▾" (the EQ
// graph's editing commands and one item per band) and the Output page's
// B source menu (raw input or the WAV reference). The window shows a built
// menu and runs the chosen id (editor_page_menus.cpp). UI thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/menu.h"
#include "tavro/controller/host.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

// EQ view menu ids.
enum EqViewMenuId : int {
    kViewFullRange = 1,
    kViewFocusBand = 2,
    kViewZoomIn = 3,
    kViewZoomOut = 4,
    kViewPianoRuler = 5,
    kViewHints = 6,
};

// The EQ view menu; `focusable`: the selected band has a Frequency parameter.
vask::platform::Menu buildEqViewMenu(const EqPageState& eq, bool focusable);
// The start of the two-octave view centred on `hz` (setFrequencyView clamps it).
double focusedViewStart(double hz) noexcept;
inline constexpr double kFocusedViewSpan = 2 * layout::octaveSpan;
// Turns the EQ help hints on (with "Hover an EQ control for its shortcut") or off.
void toggleEqHints(EqPageState& eq) noexcept;

// EQ phase menu ids (0: the grayed note at the end).
enum EqPhaseMenuId : int {
    kPhaseNote = 0,
    kPhaseMinimum = 1,
    kPhaseLinear = 2,
    kPhaseResolutionFirst = 3,  // 3..5: Short, Standard, Long
    kPhaseLinearDynamics = 6,
    kPhaseNatural = 7,
};

// The added latency in samples of each linear resolution (Short, Standard, Long).
inline constexpr std::int32_t kLinearResolutionLatency[3] = {640, 2176, 4224};

// "Short · 640 samples" for resolution choice 0.
std::string linearResolutionItemText(std::int32_t choice);
// "Linear Dynamics · +1280 samples" at 48 kHz: what the dynamics add to the
// reported latency (dsp::linearDynamicsLatency); "Linear Dynamics" without a
// valid rate.
std::string linearDynamicsItemText(double sampleRate);

vask::platform::Menu buildEqPhaseMenu(const ControlModel& model, Host& host, double sampleRate);
// Runs the chosen EQ phase item: each edit goes through `set` (parameter id,
// plain value), which answers false once the editor is closing; then the
// command stops. Values are read afresh after each edit.
void runEqPhaseCommand(int id, const ControlModel& model, Host& host,
                       const std::function<bool(std::uint32_t, double)>& set);

// What the bands menu reads beyond the EQ page model.
struct BandsMenuFacts {
    bool componentHandler = false;   // Host::hasComponentHandler
    bool clipboardHasBands = false;  // the clipboard offers the EQ band format
};

// The bands menu: preset and undo/redo groups, select/copy/paste, the EQ
// tools, then "Band n" (ids 1..24, "   ·   On" when active, checked when
// selected) for each band whose Frequency parameter exists. Band item ids
// stay below the shared command ids (100..109).
vask::platform::Menu buildBandsMenu(Host& host, const EqPageModel& eq, const EqPageState& state,
                                    const BandsMenuFacts& facts);
// The band (0..23) of a bands menu id, or -1 when the id is a shared command.
std::int32_t bandOfBandsMenuId(int id) noexcept;

// B source menu ids.
enum BSourceMenuId : int { kBSourceRaw = 1, kBSourceWav = 2 };
// `bSource`: 0 raw input, 1 the WAV reference (the pending request while one is outstanding).
vask::platform::Menu buildBSourceMenu(std::int32_t bSource);

}  // namespace tavro::ui
