// Keyboard focus and the control rail: the key handler that routes every
// key to the part of the editor that owns it, the focus rail that Tab walks
// (header buttons, strip controls, knobs, rail controls), Enter, Space and
// the arrows on it, the hover of the pointer, and presses on the engine row
// and the bottom rail.
#include <algorithm>
#include <cmath>

#include "lattis/controller/factory_presets.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

namespace {

// Copies the render rectangle's x, y, width and height into a Box in that order, so the hit tests
// below use the same design coordinates as the control table.
RackWindowsView::Box boxOf(const lattisrender::Rect& r) noexcept { return {r.x, r.y, r.width, r.height}; }

// The control of the table (never 5, 11, 12, 13) whose rectangle holds the point; -1 none.
int controlAt(float x, float y) noexcept {
    for (const concept04::Control& c : concept04::controls) {
        // The input-setup control and the zoom-in-through-theme range are skipped, so presses
        // there fall through to other handlers; among the rest, the first control in table order
        // whose box holds the point wins.
        if (c.action == concept04::inputSetup || (c.action >= concept04::zoomIn && c.action <= concept04::theme)) continue;
        if (boxOf(c.rect).hit(x, y)) return c.action;
    }
    return -1;
}

}  // namespace

// ------------------------------------------------------------ focus targets

std::vector<RackWindowsView::FocusTarget> RackWindowsView::conceptTargets(const ParameterValues& values) const {
    std::vector<FocusTarget> targets;
    targets.reserve(24);
    // A negative result means no factory preset matches the current values, which selects the
    // "Modified sound" help instead of indexing the preset table.
    const int preset = matchingFactoryPreset(values);
    const std::string presetHelp =
        preset < 0 ? "Modified sound | Enter: preset list"
                   : std::string(vask::lattisFactoryPresets[static_cast<std::size_t>(preset)].description) + " | Enter: preset list";
    // The push order is the Tab order: the seven header buttons first, with fixed ids 50 to 56 and
    // boxes in design coordinates; keyDown sends ids from 50 to 99 through down() rather than
    // through the rail handlers.
    targets.push_back({55, {378, 0, 48, 70}, "Previous preset", "Enter recalls previous factory preset"});
    targets.push_back({50, {426, 0, 364, 70}, "Preset", presetHelp});
    targets.push_back({56, {790, 0, 48, 70}, "Next preset", "Enter recalls next factory preset"});
    targets.push_back({51, {838, 0, 60, 70}, "A", "Enter selects comparison A"});
    targets.push_back({52, {898, 0, 60, 70}, "B", "Enter selects comparison B"});
    targets.push_back({53, {958, 0, 56, 70}, "Copy comparison", "Enter copies current comparison"});
    targets.push_back({54, {1014, 0, 106, 70}, "Settings / display", "Enter opens settings"});
    // Only enabled strip controls between sync and inputSetup join the rail, so a disabled control
    // is skipped by Tab and by hover.
    for (int i = concept04::sync; i <= concept04::inputSetup; ++i) {
        const concept04::Control& c = concept04::controls[static_cast<std::size_t>(i)];
        if (conceptEnabled(i, values)) targets.push_back({i, boxOf(c.rect), c.label, c.help});
    }
    for (const Knob& k : knobs(values)) {
        // A knob's id is 100 plus its parameter, which keyDown subtracts to recover it; the box is
        // 86 wide and centred on the knob, so cx 200 gives x 157 to 243.
        targets.push_back({100 + k.parameter, {k.cx - 43, 633, 86, 131}, k.label,
                           k.parameter == model::kLiveDepth
                               ? "0% leaves audio unchanged; 100% applies full automatic ducking. Arrows adjust; Shift fine."
                               : "Arrow keys adjust; Shift uses fine steps"});
    }
    const bool live = EditorModel::engine(values) == EditorModel::live;
    for (int i = concept04::points; i <= concept04::actualGain; ++i) {
        if (!conceptEnabled(i, values)) continue;
        const concept04::Control& c = concept04::controls[static_cast<std::size_t>(i)];
        // In the live engine the points control keeps its id and box but is relabelled as the
        // history span.
        if (i == concept04::points && live)
            targets.push_back({i, boxOf(c.rect), "History span", "Set visible history duration; does not change audio"});
        else targets.push_back({i, boxOf(c.rect), c.label, c.help});
    }
    return targets;
}

std::int32_t RackWindowsView::nextConceptFocus(const ParameterValues& values, bool backwards) const {
    const std::vector<FocusTarget> targets = conceptTargets(values);
    if (targets.empty()) return -1;
    const auto at = std::find_if(targets.begin(), targets.end(), [&](const FocusTarget& t) { return t.id == railFocus_; });
    // When the current focus is not among the targets (-1, or a control now disabled), forward Tab
    // starts at the first target and Shift+Tab at the last.
    if (at == targets.end()) return backwards ? targets.back().id : targets.front().id;
    // Walking past either end returns -1, which callers read as focus leaving the rail; for
    // example Shift+Tab on the previous-preset button gives -1.
    if (backwards) return at == targets.begin() ? -1 : std::prev(at)->id;
    return std::next(at) == targets.end() ? -1 : std::next(at)->id;
}

bool RackWindowsView::wantsConceptTab(bool backwards) const {
    // The Time workspace keeps Tab first, then the SYNC band area (with no
    // panel open) while it has a next position.
    if (const std::optional<bool> time = timeWantsTab(backwards)) return *time;
    // The band rules apply only with no panel, theme dialog or material preview open; otherwise
    // they fall through to the general checks.
    if (panels_.open == PanelKind::none && !themeDialogOpen() && !materialPreviewOpen()) {
        const std::int32_t f = band_.focusTarget;
        // Shift+Tab stays inside the band while its focus target is 1 or 2, and forward Tab stays
        // while it is 0 or 2; other positions let Tab leave.
        const bool keepsBackwards = f == 1 || f == 2;
        if (band_.bandView) {
            if (!syncBandMode() || !readout_.bandFocus) return false;
            return backwards ? keepsBackwards : f == 0 || f == 2;
        }
        if (readout_.bandFocus) return backwards && keepsBackwards;
    }
    if (!hwnd_ || !delegate_) return false;
    // An open panel keeps every Tab for itself, whatever the rail holds.
    if (panels_.open != PanelKind::none) return true;
    // Tab stays in the editor only while the rail has a further target in that direction.
    return nextConceptFocus(delegate_->parameters(), backwards) != -1;
}

// ------------------------------------------------------------------ hover

void RackWindowsView::conceptTrack(float x, float y) {
    // An open panel follows the pointer with its own hover once panels exist.
    if (delegate_) {
        // Targets are tested in Tab order and the first box holding the pointer wins, so hover and
        // keyboard focus agree where boxes overlap.
        std::int32_t hovered = -1;
        for (const FocusTarget& t : conceptTargets(delegate_->parameters())) {
            if (t.box.hit(x, y)) {
                hovered = t.id;
                break;
            }
        }
        // The wheel state is cleared and a repaint requested only when the hovered target changes,
        // so moving inside one box repaints nothing.
        if (hovered != hoverTarget_) {
            hoverTarget_ = hovered;
            clearWheel();
            invalidate();
        }
    }
    // Leave tracking is requested on every move, even without a delegate.
    if (hwnd_) hwnd_->trackLeave();
}

// ------------------------------------------------------------ rail presses

bool RackWindowsView::conceptOperationDown(float x, float y, bool) {
    const int action = controlAt(x, y);
    // Returning false outside sync to follow lets the caller try conceptRailDown next, as the
    // Enter handler in keyDown does.
    if (action < concept04::sync || action > concept04::follow) return false;
    // Inside its range the press counts as handled even when the view cannot act on it.
    if (!hwnd_ || closing_ || !delegate_) return true;
    SelfLease lease(*this);
    // The ticket is checked after each delegate call; if still(t) fails, the handler stops without
    // writing.
    const Ticket t = ticket();
    ParameterValues values = delegate_->parameters();
    if (!still(t) || !conceptEnabled(action, values)) return true;
    const EditorModel::Engine engine = EditorModel::engine(values);
    switch (action) {
        case concept04::sync:
        case concept04::kick:
            // Parameters are read again just before writing, so the change starts from the latest
            // values.
            values = delegate_->parameters();
            if (!still(t)) return true;
            values[model::kLiveDucking] = Parameters::normalized(model::kLiveDucking, 0);
            // The action's own enum value is written as the mode, so sync and kick must keep the
            // numbers of their modes.
            values[model::kMode] = Parameters::normalized(model::kMode, static_cast<float>(action));
            apply(values, true);
            break;
        case concept04::live:
            values = delegate_->parameters();
            if (!still(t)) return true;
            // Live only switches ducking on and leaves the mode as it was.
            values[model::kLiveDucking] = Parameters::normalized(model::kLiveDucking, 1);
            apply(values, true);
            break;
        case concept04::curve:
            // Curve sets kick behaviour 1 in the kick engine, opens the detector panel in live,
            // and does nothing in any other engine.
            if (engine == EditorModel::kick) discrete(model::kKickBehavior, 1);
            else if (engine == EditorModel::live) openDetectorPanel();
            break;
        case concept04::follow:
            if (engine == EditorModel::kick) discrete(model::kKickBehavior, 0);
            break;
        default: break;
    }
    return true;
}

bool RackWindowsView::conceptRailDown(float x, float y, bool) {
    const int action = controlAt(x, y);
    // The rail range from points to redo is accepted, plus actualGain, which lies outside it.
    if (action < concept04::points || (action > concept04::redo && action != concept04::actualGain)) return false;
    if (!hwnd_ || closing_ || !delegate_) return true;
    SelfLease lease(*this);
    const Ticket t = ticket();
    const ParameterValues values = delegate_->parameters();
    if (!still(t) || !conceptEnabled(action, values)) return true;
    switch (action) {
        case concept04::undo: undoStep(); break;
        case concept04::redo: redoStep(); break;
        case concept04::actualGain:
            // Gain reduction is read-only, so a press only stores an explanation and marks the
            // frame invalid so it is shown.
            railExplanationId_ = concept04::actualGain;
            railExplanation_ = "Measured gain reduction, not an editable target. Latest processed data; frozen plot may be older.";
            paint_.frameValid = false;
            invalidate();
            break;
        case concept04::points:
            if (EditorModel::engine(values) == EditorModel::live) openHistoryPanel(false, false);
            else openEnvelopePanel();
            break;
        case concept04::grid: openGridPanel(on(values[model::kPatternEnabled])); break;
        case concept04::segment: openSegmentPanel(); break;
        default: break;
    }
    return true;
}

// -------------------------------------------------------------------- keys

bool RackWindowsView::keyDown(int key, bool shift) {
    // While an Escape release is pending, a repeated Escape is swallowed before any other routing.
    if (key == vk::escape && pendingEscapeRelease_) return true;
    // The Time workspace, then the SYNC band editor with the key it
    // swallowed until its release.
    SelfLease lease(*this);
    if (materialPreviewKey(key)) return true;
    // timeKeyRoute gives a negative value when the Time workspace leaves the key alone; otherwise
    // 1 means taken and any other value means declined.
    if (const int time = timeKeyRoute(key, shift); time >= 0) return time == 1;
    if (key != 0 && key == keys_.swallowed) return true;
    // Band focus is read before privateBandKey may change it, so the Tab check below sees where
    // focus was when the key arrived.
    const bool bandHeldFocus = readout_.bandFocus;
    {
        // keyInHand holds the key only for the duration of privateBandKey and is cleared before
        // any return.
        band_.keyInHand = key;
        const bool taken = privateBandKey(key, shift);
        band_.keyInHand = 0;
        if (taken) {
            paint_.frameValid = false;
            invalidate();
            return true;
        }
    }
    // Tab that leaves the band area moves the host's focus on.
    if (key == vk::tab && privateBandEligible() && (band_.bandView || bandHeldFocus)) return false;
    if (key == vk::escape && resize_.active) {
        finish(true, true);
        return true;
    }
    if (!hwnd_ || closing_ || !delegate_) return false;
    // An open panel takes every key; over the routing guide the KICK MIDI
    // source section is asked first.
    if (panels_.open != PanelKind::none) return midiKey(key, shift) || panelKey(key, shift);
    const Ticket t = ticket();
    if (key == vk::tab) {
        // Any gesture in progress is finished before focus moves, and the ticket is rechecked
        // afterwards.
        finish(true, true);
        if (!still(t)) return false;
        railFocus_ = nextConceptFocus(delegate_->parameters(), shift);
        hoverTarget_ = -1;
        paint_.frameValid = false;
        invalidate();
        // False when focus walked off the rail, so the host can move its own focus on.
        return railFocus_ != -1;
    }
    const ParameterValues values = delegate_->parameters();
    if (!still(t)) return false;
    const std::vector<FocusTarget> targets = conceptTargets(values);
    const auto focused = std::find_if(targets.begin(), targets.end(), [&](const FocusTarget& f) { return f.id == railFocus_; });
    const bool hasTarget = focused != targets.end();

    // The context-menu key or Shift+F10 opens the menu at the focused box's centre; the preset box
    // {426, 0, 364, 70} gives (608, 35).
    if ((key == vk::apps || (shift && key == vk::f10)) && railFocus_ != -1) {
        if (!hasTarget) return false;
        finish(true, true);
        if (!still(t)) return true;
        const Box box = focused->box;
        contextMenuAt(box.x + box.width / 2, box.y + box.height / 2);
        return true;
    }
    // Arrows act only on knob targets, ids 100 and up; the range test relies on left, up, right
    // and down being contiguous key codes.
    if (key >= vk::left && key <= vk::down && railFocus_ >= 100) {
        const int parameter = railFocus_ - 100;
        const std::vector<Knob> row = knobs(values);
        if (std::none_of(row.begin(), row.end(), [&](const Knob& k) { return k.parameter == parameter; })) return false;
        if (prepareKnobGesture(parameter) && still(t)) {
            const float step = parameterStep(parameter, shift);
            const float now = Parameters::plain(parameter, delegate_->parameters()[static_cast<std::size_t>(parameter)]);
            // Up and Right add one step and Left and Down subtract it, in plain units: 0.5 with a
            // step of 0.1 becomes 0.6 or 0.4.
            discrete(parameter, key == vk::up || key == vk::right ? now + step : now - step);
        }
        return true;
    }
    if ((key == vk::enter || key == vk::space) && railFocus_ != -1) {
        if (!hasTarget) return false;
        const float cx = focused->box.x + focused->box.width / 2, cy = focused->box.y + focused->box.height / 2;
        const std::int32_t id = focused->id;
        // Control ids up to 49 replay a press at the box centre through both rail handlers in
        // turn.
        if (id <= 49) return conceptOperationDown(cx, cy, false) || conceptRailDown(cx, cy, false);
        if (id <= 99) {
            // Header targets are scaled from design coordinates to view pixels; with a view twice
            // the design width, cx 608 becomes 1216.
            down(cx * static_cast<float>(viewRect().getWidth()) / designWidth,
                 cy * static_cast<float>(viewRect().getHeight()) / designHeight, false, false);
            return true;
        }
        // Knob targets do nothing on Enter or Space.
        return false;
    }
    if (key == vk::del) {
        // Delete acts only when the model has multiple points.
        if (!EditorModel::multiPoint(values)) return false;
        pointCount(-1, -1);
        return true;
    }
    if (key == vk::escape && gesture_.active) {
        // Puts the gesture's parameters back as a further undo step.
        const ParameterValues before = gesture_.preEdit;
        // The comparison slot and revision are saved before finish() so the restore can check that
        // neither changed during it.
        const std::uint8_t slot = sessionState_.comparisonSlot;
        const std::uint64_t revision = sessionState_.revision;
        finish(true, true);
        // The old values are applied only if the ticket holds and the slot, revision and
        // parameters all still match what this key saw; otherwise Escape just ends the gesture.
        if (still(t) && sessionState_.comparisonSlot == slot && sameValues(delegate_->parameters(), values) &&
            sessionState_.revision == revision && currentSessionContext() && still(t))
            apply(before, true);
        return true;
    }
    return false;
}

}  // namespace vask::lattiseditor
