// Pointer, wheel and keys of the editor view, and the edits they make:
// drags as open gestures, one-shot edits for steps, resets and switches,
// and the guarded multi-parameter writes that select a LIFT face.
#include <algorithm>
#include <cmath>

#include "bronek/editor/editor_view.h"
#include "bronek/parameters/host_parameters.h"
#include "platform/vst3_keys.h"

namespace vask::bronek060::editor {

using namespace Steinberg;
using platform::Window;
namespace keys = platform::vst3keys;

namespace {

using proposals::GestureState;

float rowValue(const Controller& c, int row) { return c.values[static_cast<std::size_t>(row)]; }

// The normalized step of a dial: wheel and arrows; `fine` is Shift on an arrow key.
float stepOf(Control control, bool fine) {
    switch (control) {
        case Control::massDial:
        case Control::liftDial: return fine ? 0.001f : 0.01f;
        case Control::toneDial: return 0.01f / 2.0f;
        case Control::driveDial: return 0.1f / 36.0f;
        default: return 0;
    }
}

bool isSwitchControl(Control c) {
    return isProfileFace(c) || c == Control::powerRocker || c == Control::contrastRocker || c == Control::tiltVoicing ||
           c == Control::focusVoicing;
}

}  // namespace

// -------------------------------------------------------------- window events

void WindowsView::pointerDown(Window&, const platform::PointerEvent& e) {
    if (e.button != platform::MouseButton::Left) return;
    dispatch([&] { down(e.x, e.y, e.clickCount >= 2); });
}

void WindowsView::pointerUp(Window&, const platform::PointerEvent& e) {
    if (e.button != platform::MouseButton::Left) return;
    dispatch([&] { finish(true); });
}

void WindowsView::pointerMove(Window& window, const platform::PointerEvent& e) {
    window.trackLeave();
    dispatch([&] { move(e.x, e.y); });
}

// The pointer left the window: nothing is hovered any more.
void WindowsView::pointerLeave(Window&) {
    dispatch([&] {
        if (busy_ || paint_.hovered == Control::none) return;
        paint_.hovered = Control::none;
        invalidate();
    });
}

void WindowsView::captureLost(Window&) {
    dispatch([&] { finish(false); });
}

// The wheel and keys of our own window, when the host lets it have them.
bool WindowsView::wheel(Window&, const platform::WheelEvent& e) {
    return onWheel(static_cast<float>(e.delta) / 120.0f) == kResultOk;
}

bool WindowsView::keyDown(Window&, const platform::KeyEvent& e) {
    std::int16_t code = keys::toVst3(e.key);
    char16_t character = e.character <= 0xFFFF ? static_cast<char16_t>(e.character) : 0;
    if (e.key == platform::Key::Character) code = 0;
    if (e.key == platform::Key::None || (code == 0 && character == 0)) return false;
    return onKeyDown(character, code, keys::modifierBits(e.modifiers)) == kResultTrue;
}

// --------------------------------------------------------------------- mouse

void WindowsView::down(float x, float y, bool doubleClick) {
    if (busy_) return;
    Busy busy(*this);
    const Ticket t = ticket();
    if (!current(t)) return;
    const std::uint64_t hit = clientFrame().hit(x, y);
    const Control control = hitControl(hit);
    if (control == Control::none) return;

    if (entry_.open && entry_.control != control) {
        if (!commitText()) return;
        if (!current(t)) return;
    }
    if (hwnd_->visible()) {
        hwnd_->setFocus();
        if (!current(t)) return;
    }
    keyboardFocus_ = true;
    finish(true);
    if (!current(t)) return;
    if (clientFrame().hit(x, y) != hit) return;
    focused_ = control;

    if (isSwitchControl(control)) {
        if (!doubleClick) activateDirect(control);
        return;
    }
    if (!isDial(control)) return;
    const int index = parameterOf(control);
    if (hitInField(hit)) {
        startText(control);
        return;
    }
    if (entry_.open) cancelText();
    if (doubleClick && (control == Control::massDial || control == Control::liftDial)) {
        complete(index, 0.0f);
        return;
    }
    if (drag_.parameter != -1) return;

    Controller& c = *controller_;
    const float raw = rowValue(c, index);
    drag_.parameter = index;
    drag_.control = control;
    drag_.startValue = HostParameters::clean(index, std::isfinite(raw) ? raw : Parameters::defaults()[static_cast<std::size_t>(index)]);
    drag_.startX = x;
    drag_.startY = y;
    drag_.stateRevision = c.stateRevision;
    drag_.token = 0;
    const bool begun = c.begin(index);
    const proposals::GestureSlot& slot = c.gestures.slots[static_cast<std::size_t>(index)];
    if (begun && current(t) && hwnd_ == t.window && c.stateRevision == drag_.stateRevision && drag_.parameter == index &&
        slot.state == GestureState::Open && slot.ownerToken != 0) {
        drag_.token = slot.ownerToken;
        if (hwnd_->visible()) hwnd_->setCapture();
        if (current(t)) invalidate();
    } else {
        finish(true);
    }
}

void WindowsView::move(float x, float y) {
    if (busy_ || !hwnd_ || detaching_) return;
    Busy busy(*this);
    const Control hovered = hitControl(clientFrame().hit(x, y));
    const bool hoverChanged = hovered != paint_.hovered;
    paint_.hovered = hovered;
    if (drag_.parameter >= 0) {
        Controller& c = *controller_;
        if (c.stateRevision != drag_.stateRevision) {
            finish(true);
            return;
        }
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        const int index = drag_.parameter;
        float value = drag_.startValue + ((x - drag_.startX) - (y - drag_.startY)) / 200.0f;
        value = HostParameters::clean(index, std::clamp(value, 0.0f, 1.0f));
        if (c.change(index, value))
            refresh();
        else
            finish(true);
    } else if (hoverChanged) {
        invalidate();
    }
}

void WindowsView::finish(bool releaseCapture) {
    Busy busy(*this);  // restored on every way out, a throwing host's included
    const int parameter = drag_.parameter;
    const std::uint64_t token = drag_.token;
    drag_ = {};
    if (hwnd_ && releaseCapture && hwnd_->hasCapture()) hwnd_->releaseCapture();
    if (parameter >= 0) {
        if (token != 0)
            controller_->endOwned(parameter, token);
        else
            controller_->gestures.end(owner(), parameter);
    }
}

// ------------------------------------------------------------ one-shot edits

void WindowsView::complete(int index, float normalized) {
    if (!hwnd_ || detaching_ || destroyed_ || !controllerUsable() || index < 0 || index >= kParameterCount) return;
    const Ticket t = ticket();
    Controller& c = *controller_;
    if (!c.gestures.begin(owner(), index)) return;
    const proposals::GestureSlot& slot = c.gestures.slots[static_cast<std::size_t>(index)];
    const std::uint64_t token = slot.state == GestureState::Open ? slot.ownerToken : 0;
    if (token != 0 && current(t)) {
        try {
            c.change(index, normalized);
        } catch (...) {
            c.endOwned(index, token);  // never leave the host with an open gesture
            throw;
        }
    }
    if (token != 0)
        c.endOwned(index, token);
    else
        c.gestures.end(owner(), index);
    if (current(t)) refresh();
}

void WindowsView::activateDirect(Control control) {
    Controller& c = *controller_;
    if (isProfileFace(control)) {
        if (selectProfileMode(control)) refresh();
        return;
    }
    switch (control) {
        case Control::powerRocker:
        case Control::contrastRocker: {
            const int row = parameterOf(control);
            complete(row, rowValue(c, row) >= 0.5f ? 0.0f : 1.0f);
            break;
        }
        case Control::tiltVoicing:
        case Control::focusVoicing: {
            const bool wantFocus = control == Control::focusVoicing;
            if ((rowValue(c, kMassVoicing) >= 0.5f) == wantFocus)
                refresh();
            else
                complete(kMassVoicing, wantFocus ? 1.0f : 0.0f);
            break;
        }
        default: break;
    }
}

// ------------------------------------------------------------- LIFT faces

ProfileExpectation ProfileExpectation::of(const Controller& c) {
    return {rowValue(c, kLiftProfile), rowValue(c, kLiftAscend), rowValue(c, kLiftBloom),
            c.revisions[kLiftProfile],  c.revisions[kLiftAscend], c.revisions[kLiftBloom]};
}

bool ProfileExpectation::holds(const Controller& c) const {
    return liftProfile == rowValue(c, kLiftProfile) && liftAscend == rowValue(c, kLiftAscend) &&
           liftBloom == rowValue(c, kLiftBloom) && profileRevision == c.revisions[kLiftProfile] &&
           ascendRevision == c.revisions[kLiftAscend] && bloomRevision == c.revisions[kLiftBloom];
}

bool writeProfileGesture(const ProfileStep& step, ProfileExpectation& expectation, const WindowsView::Ticket& ticket,
                         WindowsView& view) {
    const int p = step.parameter;
    if (p != kLiftProfile && p != kLiftAscend && p != kLiftBloom) return false;
    Controller& c = view.controller();
    if (!view.current(ticket) || !expectation.holds(c) || !view.controllerUsable()) return false;
    if (!c.gestures.begin(view.owner(), p)) return false;
    const proposals::GestureSlot& slot = c.gestures.slots[static_cast<std::size_t>(p)];
    const std::uint64_t token = slot.state == proposals::GestureState::Open ? slot.ownerToken : 0;
    if (token == 0) {
        c.gestures.end(view.owner(), p);
        return false;
    }
    if (expectation.holds(c)) {
        bool kept = false;
        try {
            kept = c.change(p, step.value);
        } catch (...) {
            c.endOwned(p, token);
            throw;
        }
        if (kept) {
            const float cleaned = HostParameters::clean(p, step.value);
            const std::uint64_t revision = c.revisions[static_cast<std::size_t>(p)];
            if (p == kLiftProfile) {
                expectation.liftProfile = cleaned;
                expectation.profileRevision = revision;
            } else if (p == kLiftAscend) {
                expectation.liftAscend = cleaned;
                expectation.ascendRevision = revision;
            } else {
                expectation.liftBloom = cleaned;
                expectation.bloomRevision = revision;
            }
            c.endOwned(p, token);
            return expectation.holds(c);
        }
    }
    c.endOwned(p, token);
    return false;
}

bool WindowsView::selectProfileMode(Control control) {
    const int chosen = profileIndexOf(control);
    if (chosen < 0) return true;
    Controller& c = *controller_;
    const int mode = scene::liftMode(rowValue(c, kLiftProfile), rowValue(c, kLiftAscend), rowValue(c, kLiftBloom));
    if (chosen == mode) return true;

    ProfileStep steps[3];
    int count = 0;
    if (chosen <= 3) {
        steps[count++] = {kLiftProfile, static_cast<float>(chosen) / 3.0f};
        steps[count++] = {kLiftBloom, 0.0f};
        steps[count++] = {kLiftAscend, 0.0f};
    } else if (control == Control::ascendFace) {
        steps[count++] = {kLiftAscend, 1.0f};
        steps[count++] = {kLiftBloom, 0.0f};
    } else {
        steps[count++] = {kLiftBloom, 1.0f};
        steps[count++] = {kLiftProfile, 0.0f};
        steps[count++] = {kLiftAscend, 0.0f};
    }
    const Ticket t = ticket();
    ProfileExpectation expectation = ProfileExpectation::of(c);
    for (int i = 0; i < count; ++i)
        if (!writeProfileGesture(steps[i], expectation, t, *this)) break;
    return current(t);
}

// --------------------------------------------------------------------- wheel

tresult PLUGIN_API WindowsView::onWheel(float distance) {
    if (destroyed_ || !hwnd_ || !std::isfinite(distance) || distance == 0 || entry_.open) return kResultFalse;
    addRef();
    const FailureOwner failure = failureOwner();
    bool applied = false;
    try {
        if (!busy_) {
            Busy busy(*this);
            applied = wheelStep(distance);
        }
    } catch (...) {
        // A host that throws from inside the step: its gesture is already
        // closed (complete); nothing leaves this call.
        recoverFailure(failure);
        applied = false;
    }
    release();
    return applied ? kResultOk : kResultFalse;
}

bool WindowsView::wheelStep(float distance) {
    if (!isDial(focused_)) return false;
    const int index = parameterOf(focused_);
    const float value = rowValue(*controller_, index);
    if (!std::isfinite(value)) return false;
    const float next = std::clamp(value + (distance > 0 ? 1.0f : -1.0f) * stepOf(focused_, false), 0.0f, 1.0f);
    complete(index, HostParameters::clean(index, next));
    return true;
}

// ---------------------------------------------------------------------- keys

tresult PLUGIN_API WindowsView::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    if (destroyed_) return kResultFalse;
    addRef();
    const FailureOwner failure = failureOwner();
    const bool entryWasOpen = entry_.open;
    tresult result = kResultFalse;
    try {
        result = keyboard(static_cast<char16_t>(key), keyCode, modifiers) ? kResultTrue : kResultFalse;
    } catch (...) {
        recoverFailure(failure);
        const bool commitKey = keyCode == keys::kReturn || keyCode == keys::kEnter || keyCode == keys::kTab || key == 9 || key == 13;
        result = entryWasOpen && commitKey ? kResultTrue : kResultFalse;
    }
    release();
    return result;
}

void WindowsView::tab(bool backwards) {
    const Ticket t = ticket();
    const std::uint64_t entryGeneration = entry_.generation;
    finish(true);
    if (!current(t) || entry_.generation != entryGeneration) return;
    const int at = faceIndex(focused_);
    const int n = static_cast<int>(faceControls.size());
    if (at < 0)
        focused_ = backwards ? Control::bloomFace : Control::powerRocker;
    else
        focused_ = faceControls[static_cast<std::size_t>((at + (backwards ? n - 1 : 1)) % n)];
    keyboardFocus_ = true;
    refresh();
}

void WindowsView::step(Control control, int direction, bool fine) {
    const int index = parameterOf(control);
    const float value = rowValue(*controller_, index);
    if (!std::isfinite(value)) return;
    const float next = std::clamp(value + static_cast<float>(direction) * stepOf(control, fine), 0.0f, 1.0f);
    complete(index, HostParameters::clean(index, next));
}

bool WindowsView::keyboard(char16_t character, std::int16_t keyCode, std::int16_t modifiers) {
    if (busy_ || !hwnd_ || detaching_) return false;
    Busy busy(*this);
    if (entry_.open) {
        bool handled = false;
        entryKey(character, keyCode, modifiers, handled);
        return handled;
    }
    if (modifiers & (keys::kAlternateKey | keys::kCommandKey | keys::kControlKey)) return false;
    const bool shift = (modifiers & keys::kShiftKey) != 0;
    const Control control = focused_;

    if (keyCode == keys::kTab || character == 9) {
        tab(shift);
        return true;
    }
    const bool enter = keyCode == keys::kReturn || keyCode == keys::kEnter || character == 13;
    const bool space = keyCode == keys::kSpace || character == 32;
    if (isDial(control) && enter) {
        startText(control);
        return true;
    }
    if (isSwitchControl(control) && (enter || space)) {
        activateDirect(control);
        return true;
    }
    int direction = 0;
    if (keyCode == keys::kLeft || keyCode == keys::kDown) direction = -1;
    if (keyCode == keys::kUp || keyCode == keys::kRight) direction = 1;
    if (direction == 0) return false;

    if (isProfileFace(control)) {
        const int k = profileIndexOf(control);
        focused_ = profileControls[static_cast<std::size_t>((k + direction + 6) % 6)];
        keyboardFocus_ = true;
        refresh();
        return true;
    }
    if (control == Control::tiltVoicing || control == Control::focusVoicing) {
        focused_ = direction > 0 ? Control::focusVoicing : Control::tiltVoicing;
        keyboardFocus_ = true;
        refresh();
        return true;
    }
    if (isDial(control)) {
        step(control, direction, shift);
        return true;
    }
    return false;
}

}  // namespace vask::bronek060::editor
