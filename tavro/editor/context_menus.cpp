// The parameter context menu's items and the three shared item groups.
#include "tavro/editor/context_menus.h"

namespace tavro::ui {

namespace vp = vask::platform;

// The channel is widened to 64 bits before adding 1, so the largest int32 cannot overflow; the
// controller is shown as given.
std::string forgetMidiItemText(std::int32_t channel, std::int32_t controller) {
    return "Forget MIDI Ch " + std::to_string(static_cast<std::int64_t>(channel) + 1) + " \xC2\xB7 CC " +
           std::to_string(controller);
}

// false asks whether the EQ history can step back (undo), true whether it can step forward.
void appendUndoRedoItems(vp::Menu& menu, Host& host) {
    menu.add(kMenuUndoEqEdit, "Undo EQ edit\tCtrl+Z", host.canStepEqHistory(false));
    menu.add(kMenuRedoEqEdit, "Redo EQ edit\tCtrl+Y", host.canStepEqHistory(true));
    menu.addSeparator();
}

void appendPresetItems(vp::Menu& menu, Host& host) {
    // All three preset items are grayed when the preset context's node is 0.
    const bool eq = host.eqPresetContext().node != 0;
    menu.add(kMenuEqPresetLibrary, "EQ preset library\xE2\x80\xA6", eq);
    menu.add(kMenuLoadEqPreset, "Load EQ preset\xE2\x80\xA6", eq);
    menu.add(kMenuSaveEqPreset, "Save EQ preset\xE2\x80\xA6", eq);
    menu.addSeparator();
}

// Unlike the other groups, this one opens with its separator. A tool item is checked when toolMode
// matches it.
void appendEqToolItems(vp::Menu& menu, bool componentHandler, std::int32_t toolMode) {
    menu.addSeparator();
    menu.add(kMenuSmartPlacement, "Smart placement\tG", componentHandler, toolMode == 1);
    menu.add(kMenuSketchCorrection, "Sketch correction\tK", componentHandler, toolMode == 2);
}

bool bandShapeHasGain(std::int32_t shape) noexcept { return shape == 0 || shape == 1 || shape == 2 || shape == 7; }

vp::Menu buildParameterMenu(const ParameterMenuFacts& f, Host& host) {
    vp::Menu menu;
    // A knob menu returns early, so band and graph items never mix with it. MIDI items need both
    // applicable and canLearnMidi.
    if (f.knob) {
        menu.add(kMenuEnterValue, "Enter value\xE2\x80\xA6");
        menu.add(kMenuResetToDefault, "Reset to default");
        if (f.applicable && f.canLearnMidi) {
            menu.addSeparator();
            if (f.learning) menu.add(kMenuCancelMidiLearn, "Cancel MIDI Learn");
            else menu.add(kMenuLearnMidi, "Learn MIDI CC\xE2\x80\xA6");
            if (f.assignment.found)
                menu.add(kMenuForgetMidi, forgetMidiItemText(f.assignment.channel, f.assignment.controller));
        }
        return menu;
    }
    const bool bandItems = f.band >= 0;
    if (bandItems) {
        menu.add(kMenuDisableBand, "Disable band", f.bandEnableExists);
        menu.add(kMenuResetFrequency, "Reset frequency", f.bandFrequencyExists);
        // Reset gain needs the gain slot and a shape carrying gain.
        menu.add(kMenuResetGain, "Reset gain", f.bandGainExists && bandShapeHasGain(f.bandShape));
        menu.add(kMenuResetQ, "Reset Q", f.bandQExists);
    }
    if (f.inGraph) {
        // The separator goes in only after band items, so a menu made only of graph items starts
        // with Undo.
        if (bandItems) menu.addSeparator();
        appendUndoRedoItems(menu, host);
        appendPresetItems(menu, host);
        menu.add(kMenuSelectActiveBands, "Select active bands\tCtrl+A");
        menu.add(kMenuCopyBands, "Copy selected bands\tCtrl+C", !f.selectionEmpty);
        menu.add(kMenuPasteBands, "Paste bands\tCtrl+V", f.componentHandler && f.clipboardHasBands);
        appendEqToolItems(menu, f.componentHandler, f.toolMode);
    }
    // With no knob, no band and no graph, the menu returned is empty.
    return menu;
}

}  // namespace tavro::ui
