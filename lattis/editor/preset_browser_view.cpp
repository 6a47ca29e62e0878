// The factory preset browser and the SYNC waveform source panel on the
// view's side: opening each (the sound and session they were opened in),
// keys and presses, and the choice, applied only while that context holds.
// A preset loads as one undoable edit; a cancelled selection leaves a
// status notice in the hint line until the browser opens again.
#include <algorithm>

#include "lattis/controller/factory_presets.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
namespace cp = vask::compactpresets;

namespace {

// Windows virtual keys become the browser's own key codes; every other key is cp::other.
int browserKey(int key) noexcept {
    switch (key) {
        case vk::up: return cp::up;
        case vk::down: return cp::down;
        case vk::left: return cp::left;
        case vk::right: return cp::right;
        case vk::home: return cp::home;
        case vk::end: return cp::end;
        case vk::tab: return cp::tab;
        case vk::enter: return cp::enter;
        case vk::space: return cp::space;
        case vk::escape: return cp::escape;
        default: return cp::other;
    }
}

}  // namespace

// ------------------------------------------------------------ preset browser

compactpresets::State RackWindowsView::presetPanelState(const ParameterValues& values) const {
    // The first field is the factory preset matching the given values, as matchingFactoryPreset
    // returns it.
    return {matchingFactoryPreset(values), panels_.focus, presetBrowser_.category, panels_.hover};
}

void RackWindowsView::openPresetPanel() {
    if (blockLegacyBandCommand()) return;
    if (!hwnd_ || closing_ || !delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    clearWheel();
    // Any open panel closes first, so only the browser is open afterwards.
    closePanels();
    const ParameterValues values = delegate_->parameters();
    if (!alive(t)) return;
    PresetBrowserRecord& r = presetBrowser_;
    // The sound, slot, window generation and revision captured here are what choosePanelPreset
    // compares against before loading.
    r.values = values;
    r.slot = sessionState_.comparisonSlot;
    r.generation = windowGeneration_;
    r.revision = sessionState_.revision;
    const int found = matchingFactoryPreset(values);
    // Focus starts on the matching preset, or on preset 0 when none matches, and the category tab
    // follows the focus.
    panels_.focus = std::max(found, 0);
    r.category = cp::categoryOf(panels_.focus);
    panels_.hover = -1;
    r.notice.clear();
    railFocus_ = 50;
    panels_.open = PanelKind::presets;
    paint_.frameValid = false;
    invalidate();
}

void RackWindowsView::choosePanelPreset(int index) {
    if (blockLegacyBandCommand()) return;
    // The browser closes before the checks below, so it closes even when the choice is refused.
    if (panels_.open != PanelKind::presets) return;
    closePanels();
    PresetBrowserRecord& r = presetBrowser_;
    // The index must be a factory preset and the window the same one the browser opened in.
    if (!hwnd_ || closing_ || !delegate_ || windowGeneration_ != r.generation || index < 0 ||
        index >= lattiscompat::kFactoryPresetCount)
        return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    paint_.frameValid = false;
    invalidate();
    // The revision is compared both before and after the context and ticket calls, and the slot
    // and exact values must equal those captured when the browser opened.
    const bool holds = sessionState_.revision == r.revision && currentSessionContext() && alive(t) &&
                       sessionState_.revision == r.revision && sessionState_.comparisonSlot == r.slot &&
                       sameValues(delegate_->parameters(), r.values) && alive(t);
    if (!holds) {
        r.notice = "Preset selection canceled: sound or session changed. Open the list again.";
        return;
    }
    ParameterValues values = delegate_->parameters();
    if (!alive(t) || blockLegacyBandCommand()) return;
    // The preset loads as one recorded edit only if its values could be produced.
    if (lattiscompat::factoryPresetValues(index, values)) apply(values, true);
}

bool RackWindowsView::presetKey(int key, bool shift) {
    // cp::key updates focus and category; it returns -2 to close, a preset index to choose, and
    // anything else for no choice. The browser takes every key.
    cp::State s{-1, panels_.focus, presetBrowser_.category, panels_.hover};
    const int result = cp::key(s, browserKey(key), shift);
    panels_.focus = s.focus;
    presetBrowser_.category = s.category;
    if (result == -2) closePanels();
    else if (result >= 0) choosePanelPreset(result);
    paint_.frameValid = false;
    invalidate();
    return true;
}

bool RackWindowsView::presetDown(float x, float y, bool right) {
    const cp::State s{-1, panels_.focus, presetBrowser_.category, panels_.hover};
    // Hits at or above cp::firstTab are category tabs, hits at 0 or more below that are presets.
    const int hit = cp::target(s, x, y);
    // The close control, or any press outside the panel of the current category, closes the
    // browser.
    if (hit == cp::closeControl || !lattispanels::contains(cp::panel(presetBrowser_.category), x, y)) {
        closePanels();
    } else if (!right && hit >= cp::firstTab) {
        // A tab hit switches the category and puts the focus on that tab.
        presetBrowser_.category = hit - cp::firstTab;
        panels_.focus = hit;
    } else if (!right && hit >= 0) {
        // Only left presses choose a preset; right presses on a preset do nothing.
        choosePanelPreset(hit);
    }
    paint_.frameValid = false;
    invalidate();
    return true;
}

// ------------------------------------------------------ waveform source panel

void RackWindowsView::openWaveSourcePanel() { beginOpenPanel(PanelKind::waveSource); }

void RackWindowsView::chooseWaveSource(int source) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::waveSource, true)) return;
    const PanelContext& c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    // The source is taken only while live ducking and mode are off, the slot is the one captured
    // at opening, the waveform setting still equals the source the panel showed, and the source
    // lies from 0 to 6.
    if (!alive(t) || on(values[model::kLiveDucking]) || on(values[model::kMode]) || sessionState_.comparisonSlot != c.slot ||
        sessionState_.settings.waveform != waveSourcePanel_.source || source < 0 || source > 6)
        return;
    // The choice is a stored preference, not a parameter, so it adds no undo entry.
    sessionState_.settings.waveform = source;
    storePreferences();
}

}  // namespace vask::lattiseditor
