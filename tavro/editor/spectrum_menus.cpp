// The analyzer menu and the choice menus (see spectrum_menus.h).
#include "tavro/editor/spectrum_menus.h"

#include <array>
#include <cmath>
#include <string>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

constexpr std::array<std::int32_t, 5> kAnalyzerRanges = {3, 6, 12, 24, 30};
// Zero-based index of "All Pass" in the band shape list built by buildChoiceMenu (the ninth text);
// choiceMenuValue compares id - 1 against it.
constexpr std::int32_t kAllPassChoice = 8;

// Turns the parameter's normalized value into its plain value and truncates it to an int by the
// cast; for a three-way choice, plain 2.0 gives choice 2.
std::int32_t currentChoice(const ControlModel& model, std::uint32_t id) {
    return static_cast<std::int32_t>(params::toPlain(id, model.normalizedValue(id)));
}

// Item ids start at 1, so zero-based choice c is id c + 1 and is checked when current == c;
// current 2 checks the third item (id 3). A current value outside the list checks nothing.
// choiceMenuValue undoes the shift with id - 1.
vp::Menu choiceItems(std::initializer_list<const char*> texts, std::int32_t current) {
    vp::Menu menu;
    int id = 1;
    for (const char* text : texts) {
        menu.add(id, text, true, current == id - 1);
        ++id;
    }
    return menu;
}

}  // namespace

// Only reads state: every check and every grayed item comes from the analyzer state and the facts.
// Freeze stays enabled while frozen so it can be undone, or when there is something to freeze.
// Grab is grayed while a match pass runs, and its check shows that grab candidates exist.
vp::Menu buildAnalyzerMenu(const AnalyzerState& a, const AnalyzerMenuFacts& f) {
    vp::Menu menu;
    const bool frozen = a.spectrumFrozen;
    const bool candidates = !a.grabCandidates.empty();
    // Any phase other than kMatchIdle counts as a running pass; it grays Grab and enables "Cancel
    // capture".
    const bool passRunning = a.matchState.phase != kMatchIdle;
    // One flag checks exactly one of the two source items.
    menu.add(kAnalyzerChain, "Chain input / delivered", true, !a.analyzerOnSelectedEq);
    menu.add(kAnalyzerSelectedEq, "Selected EQ input / output", true, a.analyzerOnSelectedEq);
    menu.add(kAnalyzerKey, "External sidechain", true, a.showKeyTrace);
    menu.add(kAnalyzerFreeze, "Freeze spectrum", frozen || f.hasToFreeze, frozen);
    menu.add(kAnalyzerGrab, "Spectrum Grab", !passRunning && (frozen || f.hasToFreeze), candidates);

    vp::Menu match;
    match.add(kMatchCaptureTarget, "Capture target pass", f.matchAllowed);
    // Comparing program needs a captured target; comparing with the key needs the key trace shown.
    match.add(kMatchCompareProgram, "Compare program pass", f.matchAllowed && a.matchState.targetCaptured);
    match.add(kMatchCompareKey, "Compare with external key", f.matchAllowed && a.showKeyTrace);
    match.addSeparator();
    match.add(kMatchApply, "Apply proposed bands", f.matchAllowed && f.canApply);
    match.add(kMatchCancel, "Cancel capture", passRunning);
    match.add(kMatchClear, "Clear Match");
    menu.addSubmenu("Match", std::move(match));

    menu.addSeparator();
    // Tilt checks go by sign, so any positive tilt checks "+3" and any negative tilt checks "−3".
    menu.add(kAnalyzerTiltOff, "Display tilt off", true, f.displayTilt == 0);
    menu.add(kAnalyzerTiltUp, "Display tilt +3 dB/oct", true, f.displayTilt > 0);
    menu.add(kAnalyzerTiltDown, "Display tilt \u22123 dB/oct", true, f.displayTilt < 0);
    menu.addSeparator();
    menu.add(kAnalyzerFft2048, "FFT resolution \u00B7 2048 samples", true, !a.analyzerFft1024);
    menu.add(kAnalyzerFft1024, "FFT resolution \u00B7 1024 samples", true, a.analyzerFft1024);
    menu.addSeparator();
    // Each range item is checked only when the display range equals its table entry, so a range
    // missing from the table checks none of them.
    for (std::size_t i = 0; i < kAnalyzerRanges.size(); ++i)
        menu.add(kAnalyzerRangeFirst + static_cast<int>(i),
                 "Display range \u00B1" + std::to_string(kAnalyzerRanges[i]) + " dB", true,
                 f.displayRange == kAnalyzerRanges[i]);
    return menu;
}

// Changes the analyzer and EQ page state for the chosen id and returns what the window must still
// do. Ids that match no case and lie outside 10..14 change nothing and return an all-false result.
AnalyzerCommandResult runAnalyzerCommand(int id, AnalyzerState& a, EqPageState& eqState, EqPageModel& eq,
                                         Host& host, const TelemetrySnapshot& t, std::uint64_t nowMs) {
    AnalyzerCommandResult r;
    // Drops grab candidates and the grab's freeze mark. Changing the source, the key trace or the
    // FFT size calls it before unfreezing.
    auto dropGrab = [&] {
        a.grabCandidates.clear();
        a.grabFroze = false;
    };
    switch (id) {
        case kAnalyzerChain:
        case kAnalyzerSelectedEq:
            dropGrab();
            a.analyzerOnSelectedEq = id == kAnalyzerSelectedEq;
            a.spectrumFrozen = false;
            r.runTick = true;
            break;
        case kAnalyzerKey:
            dropGrab();
            a.showKeyTrace = !a.showKeyTrace;
            a.spectrumFrozen = false;
            r.runTick = true;
            break;
        case kAnalyzerFreeze:
            // While grab candidates exist, Freeze cancels the grab and does not toggle the freeze
            // or run the tick.
            if (a.grabCandidates.empty()) {
                toggleSpectrumFreeze(a, t);
                r.runTick = true;
            } else {
                cancelSpectrumGrab(a);
            }
            break;
        case kAnalyzerGrab: toggleSpectrumGrab(a, t, eq, eqState); break;
        case kAnalyzerTiltOff: eqState.displayTilt = 0; break;
        case kAnalyzerTiltUp: eqState.displayTilt = 3; break;
        case kAnalyzerTiltDown: eqState.displayTilt = -3; break;
        case kAnalyzerFft2048:
        case kAnalyzerFft1024: {
            const bool want1024 = id == kAnalyzerFft1024;
            // Choosing the size already in use returns at once: the grab and the freeze stay as
            // they are.
            if (want1024 == a.analyzerFft1024) break;
            a.analyzerFft1024 = want1024;
            dropGrab();
            a.spectrumFrozen = false;
            r.runTick = true;
            break;
        }
        case kMatchCaptureTarget:
        case kMatchCompareProgram:
        case kMatchCompareKey:
            // Ids 50..52 map onto consecutive passes from kMatchTargetPass; kMatchCompareKey (52)
            // gives kMatchTargetPass + 2.
            startMatchPass(a, id - kMatchCaptureTarget + kMatchTargetPass, t, nowMs);
            r.runTick = true;
            break;
        case kMatchApply:
            // On success the result and the proposal count are reset after the bands are written,
            // and responseDirty reports the write. On failure only the status text changes and no
            // tick is requested.
            if (a.matchState.applyProposal(host)) {
                a.matchStatusText = u"Matched bands applied";
                a.matchState.result = kMatchNoResult;
                a.matchState.proposalCount = 0;
                r.responseDirty = true;
                r.runTick = true;
            } else {
                a.matchStatusText = u"Apply unavailable \u00B7 Check free band slots";
            }
            break;
        case kMatchClear:
            // Clear resets the whole match state, including a captured target. Cancel below only
            // sets the phase back to idle.
            a.matchState = MatchState{};
            a.matchStatusText = {};
            r.runTick = true;
            break;
        case kMatchCancel:
            a.matchState.phase = kMatchIdle;
            a.matchStatusText = {};
            r.runTick = true;
            break;
        default:
            // Ids 10..14 index the range table: id 13 gives 24 dB. A range change asks only for
            // the grid layer to be dropped, not for a tick.
            if (id >= kAnalyzerRangeFirst && id < kAnalyzerRangeFirst + static_cast<int>(kAnalyzerRanges.size())) {
                eqState.displayRange = kAnalyzerRanges[static_cast<std::size_t>(id - kAnalyzerRangeFirst)];
                r.dropGridLayer = true;
            }
            break;
    }
    return r;
}

vp::Menu buildChoiceMenu(const Control& c, const ControlModel& model, const TelemetrySnapshot& t) {
    const std::uint32_t id = c.parameterId;
    switch (c.kind) {
        case ControlKind::eqCharacterMenu: return choiceItems({"Clean", "Subtle", "Warm"}, currentChoice(model, id));
        case ControlKind::clipQualityMenu: {
            vp::Menu menu;
            // Clip quality reads the normalized value directly: 0.5 or more checks "4×".
            const bool high = model.normalizedValue(id) >= 0.5;
            menu.add(1, "Direct \u00B7 0 samples", true, !high);
            menu.add(2, "4\u00D7 \u00B7 95 samples", true, high);
            return menu;
        }
        case ControlKind::bandShapeMenu: {
            vp::Menu menu = choiceItems({"Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch",
                                         "Band Pass", "Tilt Shelf", "All Pass"},
                                        currentChoice(model, id));
            // With phaseEffective 1 (linear), the last item, All Pass, is relabelled and grayed.
            // Its check from choiceItems is left as it is.
            if (t.phaseEffective == 1) {
                vp::MenuItem& allPass = menu.items.back();
                allPass.text = "All Pass \u00B7 inactive in Linear";
                allPass.enabled = false;
            }
            return menu;
        }
        case ControlKind::bandPlacementMenu:
            return choiceItems({"Stereo", "Left", "Right", "Mid", "Side"}, currentChoice(model, id));
        case ControlKind::multibandModeMenu:
            return choiceItems({"Off", "Compress", "Expand"}, currentChoice(model, id));
        default: return {};
    }
}

// Returns id - 1 as the plain value when id lies in 1..count for the control's kind. It returns
// NaN for other kinds, for ids out of range, and for All Pass under linear phase, matching the
// grayed item. Band placement id 4 gives 3.0 (Mid). Each count must equal the number of texts in
// buildChoiceMenu.
double choiceMenuValue(const Control& c, int id, const TelemetrySnapshot& t) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    int count = 0;
    switch (c.kind) {
        case ControlKind::eqCharacterMenu:
        case ControlKind::multibandModeMenu: count = 3; break;
        case ControlKind::clipQualityMenu: count = 2; break;
        case ControlKind::bandShapeMenu: count = 9; break;
        case ControlKind::bandPlacementMenu: count = 5; break;
        default: return none;
    }
    if (id < 1 || id > count) return none;
    if (c.kind == ControlKind::bandShapeMenu && id - 1 == kAllPassChoice && t.phaseEffective == 1) return none;
    return static_cast<double>(id - 1);
}

}  // namespace tavro::ui
