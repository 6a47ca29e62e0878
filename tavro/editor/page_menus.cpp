// The EQ view, EQ phase, bands and B source menus (see page_menus.h).
#include "tavro/editor/page_menus.h"

#include <array>
#include <cmath>

#include "foundation/vst_strings.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/editor/context_menus.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;
namespace pid = params::ids;

// A parameter counts as on when its normalized value is at least 0.5, so a two-state switch reads
// off below the midpoint and on from the midpoint up.
bool pageMenuOn(const ControlModel& model, std::uint32_t id) { return model.normalizedValue(id) >= 0.5; }

// Turns the normalized value back into the parameter's plain value and truncates it to a choice
// index, so a plain value of 2.0 gives choice 2.
std::int32_t pageMenuChoice(const ControlModel& model, std::uint32_t id) {
    return static_cast<std::int32_t>(params::toPlain(id, model.normalizedValue(id)));
}

}  // namespace

// ---- EQ view ---------------------------------------------------------------------------------

vp::Menu buildEqViewMenu(const EqPageState& eq, bool focusable) {
    vp::Menu menu;
    // Full range is checked only when the span is exactly 1.0. Zoom in is grayed once the span is
    // down to one octave, and zoom out is grayed while the span is full.
    menu.add(kViewFullRange, "Full range", true, eq.viewSpan == 1.0);
    menu.add(kViewFocusBand, "Focus selected band", focusable);
    menu.addSeparator();
    menu.add(kViewZoomIn, "Zoom in", eq.viewSpan > layout::octaveSpan);
    menu.add(kViewZoomOut, "Zoom out", eq.viewSpan < 1.0);
    menu.addSeparator();
    menu.add(kViewPianoRuler, "Piano ruler", true, eq.pianoRulerShown);
    menu.add(kViewHints, "EQ help hints\tF1", true, eq.hintsShown);
    return menu;
}

double focusedViewStart(double hz) noexcept {
    // Maps hz onto a 0..1 log scale over a 1000:1 range from 20 Hz, then steps back half the
    // focused span so that hz sits in the middle. For example, 632 Hz gives log(31.6)/log(1000) =
    // 0.5, minus kFocusedViewSpan/2. Values outside 0..1 are returned as they are.
    return std::log(hz / 20.0) / std::log(1000.0) - kFocusedViewSpan / 2;
}

void toggleEqHints(EqPageState& eq) noexcept {
    eq.hintsShown = !eq.hintsShown;
    // Hiding the hints also empties the hint line, and showing them sets it to the general prompt.
    eq.hintText = eq.hintsShown ? std::u16string_view{u"Hover an EQ control for its shortcut"} : std::u16string_view{};
}

// ---- EQ phase --------------------------------------------------------------------------------

std::string linearResolutionItemText(std::int32_t choice) {
    // Choices outside 0..2 give empty text, which also keeps the index into
    // kLinearResolutionLatency in range.
    if (choice < 0 || choice > 2) return {};
    const std::uint32_t id = pid::kEqLinearResolution;
    // The label uses the parameter's own display text for the choice, so it reads the same as the
    // value the parameter shows elsewhere. Choice 1, for example, ends in "· 2176 samples".
    return vask::core::toUtf8(params::formatValue(id, params::toNormalized(id, choice))) + " \u00B7 " +
           std::to_string(kLinearResolutionLatency[choice]) + " samples";
}

std::string linearDynamicsItemText(double sampleRate) {
    // The delay the dynamics add to the latency the plug-in reports (the
    // analysis size and one hop), not the analysis size alone.
    const std::uint32_t added = dsp::linearDynamicsLatency(sampleRate);
    // A zero latency drops the "+n samples" suffix.
    if (added == 0) return "Linear Dynamics";
    return "Linear Dynamics \u00B7 +" + std::to_string(added) + " samples";
}

vp::Menu buildEqPhaseMenu(const ControlModel& model, Host& host, double sampleRate) {
    vp::Menu menu;
    // Linear outranks natural: when both parameters are on, only Linear phase is checked. Minimum
    // is checked only when neither is on, and the Natural item appears only if the host has that
    // parameter.
    const bool linear = pageMenuOn(model, pid::kEqPhase);
    const bool naturalExists = host.hasParameter(pid::kEqNaturalPhase);
    const bool natural = naturalExists && pageMenuOn(model, pid::kEqNaturalPhase);
    menu.add(kPhaseMinimum, "Minimum phase", true, !linear && !natural);
    if (naturalExists) menu.add(kPhaseNatural, "Natural phase", true, natural && !linear);
    menu.add(kPhaseLinear, "Linear phase", true, linear);
    // The three resolution items use ids kPhaseResolutionFirst + 0..2 and appear only while linear
    // phase is on. Linear Dynamics appears under the same condition.
    if (linear && host.hasParameter(pid::kEqLinearResolution)) {
        menu.addSeparator();
        const std::int32_t current = pageMenuChoice(model, pid::kEqLinearResolution);
        for (std::int32_t i = 0; i < 3; ++i)
            menu.add(kPhaseResolutionFirst + i, linearResolutionItemText(i), true, current == i);
    }
    if (linear && host.hasParameter(pid::kEqLinearDynamics))
        menu.add(kPhaseLinearDynamics, linearDynamicsItemText(sampleRate), true,
                 pageMenuOn(model, pid::kEqLinearDynamics));
    menu.addSeparator();
    // Added with enabled set to false, so the note is shown grayed and cannot be chosen.
    menu.add(kPhaseNote, "Linear changes apply on host reactivation", false);
    return menu;
}

void runEqPhaseCommand(int id, const ControlModel& model, Host& host,
                       const std::function<bool(std::uint32_t, double)>& set) {
    switch (id) {
        case kPhaseMinimum:
        case kPhaseNatural:
            // Natural phase is written first. If set answers false, the command stops before it
            // touches kEqPhase.
            if (host.hasParameter(pid::kEqNaturalPhase) &&
                !set(pid::kEqNaturalPhase, id == kPhaseNatural ? 1.0 : 0.0))
                return;
            // kEqPhase is read after the natural edit and is written only when linear phase is on.
            // Choosing Minimum while already non-linear therefore makes just one edit.
            if (pageMenuOn(model, pid::kEqPhase)) set(pid::kEqPhase, 0.0);
            return;
        case kPhaseLinear: set(pid::kEqPhase, 1.0); return;
        case kPhaseLinearDynamics:
            // Linear Dynamics toggles only while linear phase is on. It writes the opposite of its
            // current state.
            if (pageMenuOn(model, pid::kEqPhase))
                set(pid::kEqLinearDynamics, pageMenuOn(model, pid::kEqLinearDynamics) ? 0.0 : 1.0);
            return;
        default:
            // Ids 3..5 become the plain resolution values 0..2. They are ignored unless linear
            // phase is on.
            if (id >= kPhaseResolutionFirst && id < kPhaseResolutionFirst + 3 && pageMenuOn(model, pid::kEqPhase))
                set(pid::kEqLinearResolution, id - kPhaseResolutionFirst);
            return;
    }
}

// ---- Bands -----------------------------------------------------------------------------------

vp::Menu buildBandsMenu(Host& host, const EqPageModel& eq, const EqPageState& state, const BandsMenuFacts& facts) {
    vp::Menu menu;
    appendPresetItems(menu, host);
    appendUndoRedoItems(menu, host);
    menu.add(kMenuSelectActiveBands, "Select active bands\tCtrl+A");
    // Copy is grayed when no active band is selected. Paste needs both a component handler and
    // band data on the clipboard.
    menu.add(kMenuCopyBands, "Copy selected bands\tCtrl+C", eq.activeBandSelection() != 0);
    menu.add(kMenuPasteBands, "Paste bands\tCtrl+V", facts.componentHandler && facts.clipboardHasBands);
    appendEqToolItems(menu, facts.componentHandler, state.eqToolMode);
    menu.addSeparator();
    // Each existing band gets item id b + 1. The item is checked when bit b of bandSelection is
    // set, so a bandSelection of 0b101 checks Band 1 and Band 3.
    for (std::int32_t b = 0; b < 24; ++b) {
        if (!eq.hasBand(b)) continue;
        std::string text = "Band " + std::to_string(b + 1);
        if (eq.isBandActive(b)) text += "   \u00B7   On";
        menu.add(b + 1, std::move(text), true, ((state.bandSelection >> b) & 1u) != 0);
    }
    return menu;
}

// Maps id 1 to band 0 and id 24 to band 23. Every other id, 0 included, gives -1.
std::int32_t bandOfBandsMenuId(int id) noexcept { return id >= 1 && id <= 24 ? id - 1 : -1; }

// ---- B source --------------------------------------------------------------------------------

vp::Menu buildBSourceMenu(std::int32_t bSource) {
    vp::Menu menu;
    // Only the item matching bSource is checked. Any value other than 0 or 1 leaves both items
    // unchecked.
    menu.add(kBSourceRaw, "Raw input", true, bSource == 0);
    menu.add(kBSourceWav, "WAV reference", true, bSource == 1);
    return menu;
}

}  // namespace tavro::ui
