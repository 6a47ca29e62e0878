// Keyboard and wheel input outside the EQ graph: Esc unwinds whatever runs,
// Tab moves the keyboard focus, Enter and Space activate, arrows and
// Home/End act on the focused knob or reference position, the EQ page's
// shortcuts go to its model; the wheel scrolls the rack strip and steps the
// knob under the pointer, carrying partial notches to the next step.
#include <algorithm>
#include <cmath>
#include <optional>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/page_menus.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

constexpr int kKeysNotch = 120;
constexpr std::uint32_t kKeysGateHysteresis = 824;

// Whole notches toward zero and the rest (with the sign of the sum).
int takeNotches(int& remainder, int delta) noexcept {
    const int total = remainder + delta;
    remainder = total % kKeysNotch;
    return total / kKeysNotch;
}

char shortcutLetter(const vp::KeyEvent& e) noexcept {
    if (e.key != vp::Key::Character) return 0;
    const char32_t c = e.character;
    if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 'A');
    if (c >= U'A' && c <= U'Z') return static_cast<char>(c);
    return 0;
}

}  // namespace

// ---- keys ------------------------------------------------------------------------------------

bool EditorWindow::onKeyDown(const vp::KeyEvent& e) {
    if (closing_) return false;
    const bool esc = e.key == vp::Key::Escape;

    // A running gesture lets only Esc through.
    if (rackDrag_.held) {
        if (esc) cancelRackSlotDrag();
        return true;
    }
    if (gripDrag_) {
        if (esc) endGripDrag(true);
        return true;
    }
    if (eqMarquee_.active || eqPage_.toolDragActive) {
        if (esc) eqEscape();  // the marquee restores the selection, the tool drag is dropped
        return true;
    }
    if (pointerGestureRunning() && !esc) return true;

    // Keys the editor does not use go on to the host.
    const bool controlKey = e.key == vp::Key::Return || e.key == vp::Key::Enter || e.key == vp::Key::Space ||
                            e.key == vp::Key::Left || e.key == vp::Key::Right || e.key == vp::Key::Up ||
                            e.key == vp::Key::Down || e.key == vp::Key::Home || e.key == vp::Key::End;
    const char letter = shortcutLetter(e);
    const bool hintsKey = e.key == vp::Key::F1 && state_.page == PageKind::Eq && state_.overlay == OverlayMode::None;
    if (!esc && !controlKey && !hintsKey && e.key != vp::Key::Tab && letter == 0) return false;

    focusCueShown_ = true;

    if (state_.page == PageKind::Eq && state_.overlay == OverlayMode::None && !valueEntryOpen()) {
        if (letter != 0 && eqPage().handleShortcut(letter, e.modifiers.control, e.modifiers.shift, false)) {
            repaint();
            return true;
        }
    }

    if (esc) {
        unwindForEscape();
        return true;
    }

    if (hintsKey) {
        toggleEqHints(eqPage_);
        repaint();
        return true;
    }

    if (e.key == vp::Key::Tab) {
        moveControlFocus(e.modifiers.shift ? -1 : +1);
        repaint();
        return true;
    }

    if (!controlKey) return false;
    const std::vector<Control> controls = currentControls();
    const auto n = static_cast<std::int32_t>(controls.size());
    if (focusedControl_ < 0 || focusedControl_ >= n ||
        !isControlEnabled(controls[static_cast<std::size_t>(focusedControl_)])) {
        moveControlFocus(+1);
        repaint();
        return true;
    }
    const Control c = controls[static_cast<std::size_t>(focusedControl_)];
    if (e.key == vp::Key::Return || e.key == vp::Key::Enter || e.key == vp::Key::Space) {
        activateControl(c, true);
        return true;
    }
    if (c.kind == ControlKind::referencePosition || c.kind == ControlKind::positionSeconds) {
        const double step = e.modifiers.shift ? 0.1 : 1.0;
        const double at = telemetry_->playback.seconds;
        switch (e.key) {
            case vp::Key::Left: sendTransportCommand(kTransportSeek, at - step); return true;
            case vp::Key::Right: sendTransportCommand(kTransportSeek, at + step); return true;
            case vp::Key::Home: sendTransportCommand(kTransportSeek, 0.0); return true;
            case vp::Key::End: sendTransportCommand(kTransportSeek, telemetry_->playback.duration); return true;
            default: return false;
        }
    }
    if (c.kind == ControlKind::knob) {
        const bool hysteresis = c.parameterId == kKeysGateHysteresis;
        switch (e.key) {
            case vp::Key::Up:
            case vp::Key::Right: stepParameter(c.parameterId, +1, e.modifiers.shift); return true;
            case vp::Key::Down:
            case vp::Key::Left: stepParameter(c.parameterId, -1, e.modifiers.shift); return true;
            case vp::Key::Home: setParameter(c.parameterId, hysteresis ? 1.0 : 0.0); return true;
            case vp::Key::End: setParameter(c.parameterId, hysteresis ? 0.0 : 1.0); return true;
            default: return false;
        }
    }
    return false;
}

// Esc: the first thing in progress is undone, in this order.
void EditorWindow::unwindForEscape() {
    Host& h = host();
    if (midiLearnStatus_.state == MidiLearnStatus::kLearning) {
        h.cancelMidiLearn();
        if (!closing_) onTick();
        return;
    }
    // Then the analyzer: a Spectrum Grab ends, else a running match pass stops (the target stays).
    if (state_.overlay == OverlayMode::None && !analyzer_.grabCandidates.empty()) {
        cancelSpectrumGrab(analyzer_);
        spectrumPathsDirty_ = true;
        repaint();
        return;
    }
    if (state_.overlay == OverlayMode::None && analyzer_.matchState.phase != kMatchIdle) {
        analyzer_.matchState.phase = kMatchIdle;
        analyzer_.matchStatusText = {};
        onTick();
        if (!closing_) repaint();
        return;
    }
    const bool holding = auditionHold_;
    auditionHold_ = false;
    stopBandAudition(true);
    if (closing_ || holding) return;
    if (state_.overlay != OverlayMode::None && parameterDrag_.count == 0) {
        if (window_ && window_->hasCapture()) window_->releaseCapture();
        setOverlayMode(state_.overlay == OverlayMode::AddModule ? OverlayMode::Rack : OverlayMode::None);
        return;
    }
    // Fullscreen is left only when nothing else is open: a shown band
    // inspector closes first (below), the next Esc leaves fullscreen.
    if (eqPan_.marker == 0 && callbacks_.toggleFullscreen && callbacks_.isFullscreen &&
        callbacks_.isFullscreen(callbacks_.view) && parameterDrag_.count == 0 && !scrubActive_ &&
        eqPage().placeBandInspector().empty()) {
        callbacks_.toggleFullscreen(callbacks_.view);
        return;
    }
    if (eqPan_.marker != 0) eqEscape();  // the pan ends and the view goes back
    endParameterGesture(true);
    finishTransportScrub(false);
    if (closing_) return;
    clearHover();
    pressedControl_ = -1;
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    repaint();
}

// ---- wheel -----------------------------------------------------------------------------------

bool EditorWindow::onWheel(vp::PointF p, int delta, bool shift, bool ctrl) {
    if (closing_) return false;
    const vp::PointF overlayPoint{1 + (p.x - 1) / layout::pageScaleX, p.y};
    if (state_.overlay == OverlayMode::Rack && layout::rackStrip.contains(overlayPoint.x, overlayPoint.y)) {
        const int notches = takeNotches(rackWheelRemainder_, delta);
        if (notches != 0) scrollRackStrip(-notches);  // wheel up scrolls left
        return true;
    }
    if (state_.overlay == OverlayMode::Rack || state_.overlay == OverlayMode::AddModule) return true;
    // The EQ graph's bands, hold and zoom; knobs come next.
    if (const std::optional<bool> eq = eqWheel(p, delta, shift, ctrl)) return *eq;

    // The knob under the pointer, while no drag runs.
    std::uint32_t target = 0;
    if (parameterDrag_.count == 0) {
        const std::int32_t hit = controlAt(p);
        if (hit >= 0) {
            const std::vector<Control> controls = currentControls();
            const Control& c = controls[static_cast<std::size_t>(hit)];
            if (c.kind == ControlKind::knob) target = c.parameterId;
        }
    }
    if (target != 0 && isParameterApplicable(target)) {
        if (target != knobWheelParameter_ || shift != knobWheelFine_) knobWheelRemainder_ = 0;
        knobWheelParameter_ = target;
        knobWheelFine_ = shift;
        const int notches = takeNotches(knobWheelRemainder_, delta);
        if (notches != 0) stepParameter(target, notches, shift);
        return true;
    }
    knobWheelParameter_ = 0;
    knobWheelRemainder_ = 0;
    return state_.overlay == OverlayMode::Advanced;
}

}  // namespace tavro::ui
