#pragma once
// The popup menus of the editor's menu controls, built as platform menus
// (pure: items, checks and graying from the editor's state) and their
// commands: the analyzer menu ("Analyzer ▾": sources, freeze, grab, the
// "Match" submenu, display tilt, FFT resolution, display range) and the
// choice menus that set one parameter (EQ character, Clip quality, band
// shape, band placement, Multiband below/above mode). The window shows a
// built menu and runs the chosen id. UI thread only.
#include <cstdint>
#include <limits>

#include "platform/menu.h"
#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"
#include "tavro/pages/eq_page_model.h"
#include "tavro/pages/spectrum_match.h"

namespace tavro::ui {

// Analyzer menu command ids.
enum AnalyzerMenuId : int {
    kAnalyzerRangeFirst = 10,  // 10..14: display range 3, 6, 12, 24, 30 dB
    kAnalyzerChain = 20,
    kAnalyzerSelectedEq = 21,
    kAnalyzerKey = 22,
    kAnalyzerFreeze = 23,
    kAnalyzerGrab = 24,
    kAnalyzerTiltOff = 30,
    kAnalyzerTiltUp = 31,
    kAnalyzerTiltDown = 32,
    kAnalyzerFft2048 = 40,
    kAnalyzerFft1024 = 41,
    kMatchCaptureTarget = 50,
    kMatchCompareProgram = 51,
    kMatchCompareKey = 52,
    kMatchApply = 53,
    kMatchClear = 54,
    kMatchCancel = 55,
};

// What the analyzer menu reads beyond the analyzer state.
struct AnalyzerMenuFacts {
    bool matchAllowed = false;     // matchAllowed()
    bool canApply = false;         // MatchState::canApplyProposal
    bool hasToFreeze = false;      // hasSpectrumToFreeze()
    std::int32_t displayTilt = 0;
    std::int32_t displayRange = 12;
};

vask::platform::Menu buildAnalyzerMenu(const AnalyzerState& analyzer, const AnalyzerMenuFacts& facts);

// What the window does after an analyzer command (it always marks the
// spectrum paths dirty and repaints).
struct AnalyzerCommandResult {
    bool runTick = false;        // run the tick at once
    bool dropGridLayer = false;  // the display range changed
    bool responseDirty = false;  // bands were written
};

AnalyzerCommandResult runAnalyzerCommand(int id, AnalyzerState& analyzer, EqPageState& eqState, EqPageModel& eq,
                                         Host& host, const TelemetrySnapshot& telemetry, std::uint64_t nowMs);

// The choice menus (kinds eqCharacterMenu, clipQualityMenu, bandShapeMenu,
// bandPlacementMenu, multibandModeMenu); an empty menu for other kinds.
vask::platform::Menu buildChoiceMenu(const Control& control, const ControlModel& model,
                                     const TelemetrySnapshot& telemetry);
// The plain value a chosen id sets on the control's parameter; NaN: nothing.
double choiceMenuValue(const Control& control, int id, const TelemetrySnapshot& telemetry);

}  // namespace tavro::ui
