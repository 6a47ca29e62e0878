#pragma once
// The parameter context menu's items: the knob group (typed value, reset,
// MIDI learn), the band group of an EQ band handle, and the EQ graph's
// editing commands, plus the three item groups the spectrum menu shares.
// Building is apart from showing (EditorWindow::showParameterMenu) so what
// a menu offers can be checked without a window.
#include <cstdint>
#include <string>

#include "platform/menu.h"
#include "tavro/controller/host.h"

namespace tavro::ui {

// Command ids the menu returns (0: dismissed). No item has an id of 10..99.
enum ParameterMenuCommand : int {
    kMenuEnterValue = 1,
    kMenuResetToDefault = 2,
    kMenuDisableBand = 3,
    kMenuResetFrequency = 4,
    kMenuResetGain = 5,
    kMenuResetQ = 6,
    kMenuLearnMidi = 7,
    kMenuCancelMidiLearn = 8,
    kMenuForgetMidi = 9,
    kMenuSelectActiveBands = 100,
    kMenuCopyBands = 101,
    kMenuPasteBands = 102,
    kMenuSmartPlacement = 103,
    kMenuSketchCorrection = 104,
    kMenuUndoEqEdit = 105,
    kMenuRedoEqEdit = 106,
    kMenuLoadEqPreset = 107,
    kMenuSaveEqPreset = 108,
    kMenuEqPresetLibrary = 109,
};

// "Forget MIDI Ch 1 · CC 74" for channel 0 (shown 1-based), controller 74.
std::string forgetMidiItemText(std::int32_t channel, std::int32_t controller);

// "Undo EQ edit" and "Redo EQ edit" (grayed unless the EQ history can step
// that way) and a separator.
void appendUndoRedoItems(vask::platform::Menu& menu, Host& host);
// "EQ preset library…", "Load EQ preset…", "Save EQ preset…" (grayed when
// there is no EQ to act on) and a separator.
void appendPresetItems(vask::platform::Menu& menu, Host& host);
// A separator, "Smart placement" and "Sketch correction" (checked by the
// tool mode 1 or 2; grayed without a component handler).
void appendEqToolItems(vask::platform::Menu& menu, bool componentHandler, std::int32_t toolMode);

// What the menu at a point offers, found by the window.
struct ParameterMenuFacts {
    // A knob under the point: its parameter and its MIDI learn state.
    bool knob = false;
    std::uint32_t parameter = 0;
    bool applicable = false;            // the knob's parameter means something now
    bool canLearnMidi = false;          // Host::canLearnMidi
    bool learning = false;              // the tick's learn status copy is "learning" (any parameter)
    MidiAssignment assignment{};        // Host::midiAssignment
    // An EQ band handle under the point (-1 none) and what the selected band has.
    std::int32_t band = -1;
    bool bandEnableExists = false;
    bool bandFrequencyExists = false;
    bool bandGainExists = false;
    bool bandQExists = false;
    std::int32_t bandShape = 0;         // 0 Bell .. 8
    // The point lies in the EQ graph (EQ page, no overlay, not in the inspector).
    bool inGraph = false;
    bool selectionEmpty = true;         // no active band selection
    bool componentHandler = false;      // Host::hasComponentHandler
    bool clipboardHasBands = false;     // the clipboard offers the EQ band format
    std::int32_t toolMode = 0;          // 0 none, 1 smart placement, 2 sketch correction
};

// The menu for those facts; no items when there is nothing to offer (no
// knob, no band, not in the graph). A knob gets only the knob group.
vask::platform::Menu buildParameterMenu(const ParameterMenuFacts& facts, Host& host);

// "Reset gain" applies to Bell, Low Shelf, High Shelf and Tilt Shelf bands.
bool bandShapeHasGain(std::int32_t shape) noexcept;

}  // namespace tavro::ui
