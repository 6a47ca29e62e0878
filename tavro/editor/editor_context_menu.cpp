// The parameter context menu of the editor window: what lies under the
// point (a knob, an EQ band handle, the EQ graph), the menu for it (items in
// context_menus.h), and the chosen command. The position box opens its
// entry straight away, without a menu.
#include <cmath>

#include "platform/window_system.h"
#include "tavro/editor/context_menus.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_clipboard.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

// Half-open containment, as the menu's tests of the graph and the inspector use.
bool menuRectContains(const RectF& r, vp::PointF p) noexcept {
    // A rect at x 10 with width 20 takes x 10 but not x 30, so two touching rects never both claim
    // a shared edge.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Slot numbers given to selectedBandParameterId; a negative id back means the selected band has no
// parameter in that slot.
constexpr std::uint32_t kBandEnableSlot = 0;
constexpr std::uint32_t kBandFrequencySlot = 3;
constexpr std::uint32_t kBandGainSlot = 4;
constexpr std::uint32_t kBandQSlot = 5;

}  // namespace

void EditorWindow::contextMenuStep(const vp::PointF* designPoint) {
    if (closing_ || !window_) return;
    // The grip is tested before the overlay check, so it opens the fullscreen menu even over the
    // rack or add-module overlay.
    if (designPoint && inGrip(*designPoint)) {
        showFullscreenMenu();
        return;
    }
    // While an EQ pan marker is held, or the rack or add-module overlay is open, no parameter menu
    // opens.
    if (eqPan_.marker != 0 || state_.overlay == OverlayMode::Rack || state_.overlay == OverlayMode::AddModule) return;
    if (designPoint) {
        showParameterMenu(*designPoint);
        return;
    }
    // From the keyboard: the focused control's menu, at its centre.
    const std::vector<Control> list = currentControls();
    // No focus (-1) or an index left over from a longer list gives no menu.
    if (focusedControl_ < 0 || static_cast<std::size_t>(focusedControl_) >= list.size()) return;
    const Control& focused = list[static_cast<std::size_t>(focusedControl_)];
    if (focused.kind == ControlKind::sizeMenu) {
        showFullscreenMenu();
        return;
    }
    // The second argument tells whether an overlay is shown, which changes where the control is
    // drawn.
    const RectF r = controlDisplayRect(focused, state_.overlay != OverlayMode::None);
    // A rect at x 100 with width 40 gives a menu point at x 120.
    showParameterMenu({r.x + r.width / 2, r.y + r.height / 2});
}

void EditorWindow::showParameterMenu(vp::PointF p) {
    if (closing_ || !window_) return;
    const Held held(*this);  // the menu may destroy the window: the editor stays until this returns
    const std::vector<Control> list = currentControls();
    const std::int32_t i = controlAt(p);
    // A negative controlAt result, or one past the list, leaves hit null.
    const Control* hit = i >= 0 && static_cast<std::size_t>(i) < list.size() ? &list[static_cast<std::size_t>(i)] : nullptr;
    if (hit && hit->kind == ControlKind::positionSeconds) {
        beginPositionEntry(*hit);
        return;
    }
    const bool knob = hit && hit->kind == ControlKind::knob;
    // A non-knob menu passes parameter 0 to menuBasis and runParameterMenuCommand.
    const std::uint32_t parameter = knob ? hit->parameterId : 0;

    // The point in page space; the inspector and the graph are tested there.
    const vp::PointF pagePoint{(p.x - 1) / layout::pageScaleX + 1, (p.y - 62) / layout::pageScaleY + 96};
    EqPageModel eq = eqPage();
    const RectF inspector = eq.placeBandInspector();
    // Design point (1, 62) maps to page point (1, 96). Each further design pixel is divided by the
    // page scale. An inspector with no area never takes the point.
    const bool inInspector = hasArea(inspector) && menuRectContains(inspector, pagePoint);
    // The graph counts only on the EQ page with no overlay, and the inspector wins over the graph
    // where they overlap.
    const bool inGraph = state_.page == PageKind::Eq && state_.overlay == OverlayMode::None &&
                         menuRectContains(layout::eqGraph, pagePoint) && !inInspector;
    // Band handles are tested with the design point, not the page point. A click in the inspector
    // finds no band.
    const std::int32_t band = inInspector ? -1 : eq.bandHandleAt(p);
    // A point over neither a knob, a band handle nor the graph gives no menu.
    if (!knob && band < 0 && !inGraph) return;

    ParameterMenuFacts facts;
    Host& h = host();
    if (knob) {
        facts.knob = true;
        facts.parameter = parameter;
        facts.applicable = isParameterApplicable(parameter);
        facts.learning = midiLearnStatus_.state == MidiLearnStatus::kLearning;
        if (facts.applicable) {
            facts.canLearnMidi = h.canLearnMidi(parameter);
            // Host calls may close the editor, so closing_ is checked after each one before the
            // next call.
            if (closing_) return;
            if (facts.canLearnMidi) facts.assignment = h.midiAssignment(parameter);
            if (closing_) return;
        }
    } else {
        if (band >= 0) {
            // A right-click on one of several selected bands keeps the selection; on another band it selects that band alone.
            eq.selectBand(band, false, ((eqPage_.bandSelection >> band) & 1u) != 0);
            if (closing_) return;
            // A slot counts only when the selected band has an id for it and the host knows that
            // id.
            const auto exists = [&](std::uint32_t slot) {
                const std::int32_t id = eq.selectedBandParameterId(slot);
                return id >= 0 && h.hasParameter(static_cast<std::uint32_t>(id));
            };
            facts.band = band;
            facts.bandEnableExists = exists(kBandEnableSlot);
            facts.bandFrequencyExists = exists(kBandFrequencySlot);
            facts.bandGainExists = exists(kBandGainSlot);
            facts.bandQExists = exists(kBandQSlot);
            // If selectBand left no selected band (-1), the shape comes from the clicked band.
            facts.bandShape = eq.bandShape(eqPage_.selectedBand >= 0 ? eqPage_.selectedBand : band);
        }
        if (inGraph) {
            facts.inGraph = true;
            // An active selection mask of 0 marks the selection empty.
            facts.selectionEmpty = eq.activeBandSelection() == 0;
            facts.componentHandler = h.hasComponentHandler();
            facts.clipboardHasBands = eqBandsOnClipboard();
            facts.toolMode = eqPage_.eqToolMode;
        }
    }
    const vp::Menu menu = buildParameterMenu(facts, h);
    // Building the menu goes through the host too. An empty menu is never shown.
    if (closing_ || !window_ || menu.items.empty()) return;

    const vp::PointF client = transform_.toClient(p);
    // The snapshot is taken before the menu opens, so the chosen command runs only if nothing it
    // depends on changed meanwhile.
    const MenuBasis basis = menuBasis(parameter);
    if (closing_ || !window_) return;
    const bool wasModal = modal_;
    // modal_ is restored to its earlier value, not cleared, so a menu opened while already modal
    // leaves it set.
    modal_ = true;
    // Client coordinates are truncated, so 12.7 becomes 12.
    const int command = window_->system().showMenu(
        *window_, menu, {static_cast<int>(std::trunc(client.x)), static_cast<int>(std::trunc(client.y))},
        vp::MenuAnchor::TopLeft);
    modal_ = wasModal;
    // Command 0 means the menu was dismissed.
    if (closing_ || !window_ || command == 0 || !stillMenuBasis(basis)) return;
    runParameterMenuCommand(command, parameter);
}

// Without a host, or for a parameter the host lacks, eq and value keep their defaults.
EditorWindow::MenuBasis EditorWindow::menuBasis(std::uint32_t parameter) {
    MenuBasis b;
    b.page = state_.page;
    b.overlay = state_.overlay;
    b.selectedBand = eqPage_.selectedBand;
    b.bandSelection = eqPage_.bandSelection;
    b.parameter = parameter;
    if (host_) {
        b.eq = host_->eqPresetContext();
        if (host_->hasParameter(parameter)) b.value = static_cast<float>(host_->parameterValue(parameter));
    }
    return b;
}

// Any change of page, overlay, band selection, EQ node, state generation, history serial or the
// parameter's value rejects the command. The value is compared as an exact float, so any edit of
// it counts.
bool EditorWindow::stillMenuBasis(const MenuBasis& basis) {
    if (closing_ || !window_) return false;
    const MenuBasis now = menuBasis(basis.parameter);
    if (closing_ || !window_) return false;
    return now.page == basis.page && now.overlay == basis.overlay && now.selectedBand == basis.selectedBand &&
           now.bandSelection == basis.bandSelection && now.eq.node == basis.eq.node &&
           now.eq.stateGeneration == basis.eq.stateGeneration && now.eq.historySerial == basis.eq.historySerial &&
           now.value == basis.value;
}

void EditorWindow::runParameterMenuCommand(int command, std::uint32_t parameter) {
    EqPageModel eq = eqPage();
    // toDefault false writes normalized 0.0, which Disable band uses for the enable slot. A slot
    // without a parameter is skipped.
    const auto resetBandSlot = [&](std::uint32_t slot, bool toDefault) {
        const std::int32_t id = eq.selectedBandParameterId(slot);
        if (id < 0) return;
        const auto pid = static_cast<std::uint32_t>(id);
        setParameter(pid, toDefault ? params::defaultNormalized(pid) : 0.0);
    };
    switch (command) {
        // Only the first knob for the parameter is considered. If it is disabled, no entry opens
        // and the search still stops.
        case kMenuEnterValue: {
            const std::vector<Control> list = currentControls();
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].kind != ControlKind::knob || list[i].parameterId != parameter) continue;
                if (isControlEnabled(list[i])) {
                    focusedControl_ = static_cast<std::int32_t>(i);
                    beginValueEntry(list[i]);
                }
                break;
            }
            break;
        }
        case kMenuResetToDefault: setParameter(parameter, params::defaultNormalized(parameter)); break;
        case kMenuDisableBand: resetBandSlot(kBandEnableSlot, false); break;
        case kMenuResetFrequency: resetBandSlot(kBandFrequencySlot, true); break;
        case kMenuResetGain: resetBandSlot(kBandGainSlot, true); break;
        case kMenuResetQ: resetBandSlot(kBandQSlot, true); break;
        case kMenuLearnMidi:
            // onTick runs only when the host accepted the learn and the editor is not closing.
            if (isParameterApplicable(parameter) && host().beginMidiLearn(parameter) && !closing_) onTick();
            break;
        case kMenuCancelMidiLearn:
            host().cancelMidiLearn();
            if (!closing_) onTick();
            break;
        case kMenuForgetMidi:
            if (isParameterApplicable(parameter)) {
                host().forgetMidiAssignment(parameter);
                if (!closing_) onTick();
            }
            break;
        case kMenuSelectActiveBands: eq.selectActiveBands(); break;
        case kMenuCopyBands: eq.copyEqBands(); break;
        case kMenuPasteBands: eq.pasteEqBands(); break;
        // Picking the active tool turns it off. Mode 1 goes to 0, and any other mode, such as 2,
        // goes to 1.
        case kMenuSmartPlacement: eq.setEqTool(eqPage_.eqToolMode == 1 ? 0 : 1); break;
        case kMenuSketchCorrection: eq.setEqTool(eqPage_.eqToolMode == 2 ? 0 : 2); break;
        case kMenuUndoEqEdit:
        // Both commands share one call; true asks for redo.
        case kMenuRedoEqEdit: eq.undoRedoEqEdit(command == kMenuRedoEqEdit); break;
        case kMenuLoadEqPreset:
        case kMenuSaveEqPreset:
        case kMenuEqPresetLibrary:
            // Load passes false for both flags, Save sets the first, and Library sets the second.
            runPresetCommand(command == kMenuSaveEqPreset, command == kMenuEqPresetLibrary);
            break;
        // Unknown command numbers do nothing.
        default: break;
    }
}

}  // namespace tavro::ui
