/*
 * The part of the window system that does not depend on the backend: window creation and
 * destruction, painting into back buffers, timers, capture and focus, modal sessions, input
 * routing and pickers, with native* calls reaching the backend. Backend events enter through the
 * deliver*, send* and fire* functions. These choose a target window, check that it is alive and
 * accepts input, and call its listener. A listener may delete or destroy a window in any event, so
 * code that goes on after such a call holds the window's weak token and stops once it expires or
 * the window is dead. CallScope counts calls in progress, so that a retired system is deleted only
 * when none is left.
 */
#include "platform/window_system.h"

#include "platform/column_curves.h"
#include "platform/raster_canvas.h"
#include "platform/text_layouts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace vask::platform {

namespace {
// A second press counts as a double click when now minus the last press time is at most this.
constexpr std::uint64_t kDoubleClickMs = 500;  // GetDoubleClickTime default
// Presses at most 2 px apart on each axis pair: (10,10) then (12,9) is a double click, but (10,10)
// then (13,10) is not.
constexpr int kDoubleClickSlop = 2;            // half of SM_CXDOUBLECLK / SM_CYDOUBLECLK

// The window systems alive in this module (each editor attachment has one).
std::atomic<int> liveWindowSystems{0};

// Walks the parent chain only, not owners; a window counts as inside itself.
bool isInside(const Window* w, const Window* ancestor) {
    for (const Window* p = w; p; p = p->parentWindow())
        if (p == ancestor) return true;
    return false;
}
}  // namespace

// A dialog's close button or Alt+F4 acts as a click on Cancel.
void DialogHandler::closeRequested(Dialog& dialog) { command(dialog, kIdCancel, Notification::Clicked); }

WindowSystem::WindowSystem(Clock& clock) : clock_(&clock) { liveWindowSystems.fetch_add(1, std::memory_order_relaxed); }

// The last window system of the module going means no editor is open: the
// kept text lines (layouts, contexts, the fonts they hold) and the column
// strokes' scratch are let go rather than held until the host unloads the
// module.
WindowSystem::~WindowSystem() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last system.
    if (liveWindowSystems.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        text::releaseKeptLines();
        columns::releaseStrokeScratch();
    }
}

// ---- lifetime ----

namespace {
// Systems retired while busy, each deleted once it is not. The UI thread
// owns every editor, so this list too.
std::vector<std::unique_ptr<WindowSystem>>& retiredList() {
    // Function-local static, built on first use.
    static std::vector<std::unique_ptr<WindowSystem>> systems;
    return systems;
}
// Set while a sweep runs, so that sweeps started from destructors return at once.
bool sweepingRetired = false;
}  // namespace

// An idle system is deleted at once. A busy one first gives up what the host holds of it, then
// stays in the retired list until a sweep finds it idle.
void WindowSystem::retire(std::unique_ptr<WindowSystem> system) noexcept {
    if (!system) return;
    if (!system->busy()) {
        system.reset();
        return;
    }
    // What the host holds of it goes now; it is marked retired only after
    // that, so the calls leaveHost makes end none of it.
    bool deletesItself = false;
    // An exception from leaveHost is swallowed and leaves deletesItself false.
    try {
        deletesItself = system->leaveHost();
    } catch (...) {
    }
    // When true, the end of the system's last call starts the sweep (see CallScope); when false it
    // stays listed until another sweep finds it idle.
    system->deletesItselfWhenIdle_ = deletesItself;
    system->retired_ = true;
    try {
        retiredList().push_back(std::move(system));
    } catch (...) {
        (void)system.release();  // no room to keep it: leaked, never deleted under its own code
    }
}

void WindowSystem::deleteIdleRetired() noexcept {
    // A system's destructor may end calls of its own: those sweeps wait
    // for this one.
    if (sweepingRetired) return;
    sweepingRetired = true;
    auto& list = retiredList();
    for (;;) {
        // Erasing invalidates iterators, and a destructor may touch the list, so each pass
        // searches from the start.
        const auto idle = std::find_if(list.begin(), list.end(), [](const std::unique_ptr<WindowSystem>& s) { return !s->busy(); });
        if (idle == list.end()) break;
        // The entry leaves the list before its destructor runs.
        std::unique_ptr<WindowSystem> gone = std::move(*idle);
        list.erase(idle);
        gone.reset();
    }
    sweepingRetired = false;
}

std::size_t WindowSystem::retiredSystems() noexcept { return retiredList().size(); }

WindowSystem::CallScope::~CallScope() {
    // Only a retired system that deletes itself sweeps, and only after its last call; the sweep
    // may delete the system itself, so nothing follows.
    if (--system_.calls_ == 0 && system_.retired_ && system_.deletesItselfWhenIdle_ && !system_.busy())
        WindowSystem::deleteIdleRetired();  // may delete the system: the last thing this call does
}

void WindowSystem::setContentScale(double scale) noexcept {
    // NaN, infinite or out-of-range scales such as 0.1 or 10 are ignored, and the previous scale
    // stays.
    if (std::isfinite(scale) && scale >= 0.25 && scale <= 8.0) contentScale_ = scale;
}

// ---- window lifetime ----

void WindowSystem::registerWindow(Window& w) { windows_.push_back(&w); }

void WindowSystem::unregisterWindow(Window& w) {
    // The window is also removed from the modal stack, and capture and focus are cleared, so none
    // keep a pointer to it.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), &w), windows_.end());
    modal_.erase(std::remove(modal_.begin(), modal_.end(), &w), modal_.end());
    if (capture_ == &w) capture_ = nullptr;
    if (focus_ == &w) focus_ = nullptr;
}

// Linear search; null when no registered window has that handle.
Window* WindowSystem::findNative(std::uintptr_t handle) const noexcept {
    for (Window* w : windows_)
        if (w->native_ == handle) return w;
    return nullptr;
}

std::unique_ptr<Window> WindowSystem::createChild(NativeParent parent, ISize size, WindowListener* listener) {
    // No host window means no window.
    if (parent == 0) return nullptr;
    std::unique_ptr<Window> w(new Window(*this, listener, false));
    w->hostParent_ = parent;
    // Each side is clamped to 1..kMaxImageSide, so a 0×0 request makes a 1×1 window.
    w->size_ = {std::clamp(size.width, 1, kMaxImageSide), std::clamp(size.height, 1, kMaxImageSide)};
    CreateInfo info;
    info.hostParent = parent;
    info.bounds = {0, 0, w->size_.width, w->size_.height};
    if (!nativeCreate(*w, info)) {
        // Marked dead before the unique_ptr deletes it, so the destructor does not call
        // destroyWindow on a window that was never registered.
        w->alive_ = false;
        return nullptr;
    }
    registerWindow(*w);
    // The first paint draws and shows the whole window.
    w->screenLost();
    return w;
}

std::unique_ptr<Window> WindowSystem::createChildOf(Window& parent, const IRect& bounds, WindowListener* listener) {
    // The parent must be alive and belong to this system.
    if (!parent.alive() || &parent.system() != this) return nullptr;
    std::unique_ptr<Window> w(new Window(*this, listener, false));
    w->parent_ = &parent;
    // The position is taken as given; only the size is clamped.
    w->position_ = {bounds.x, bounds.y};
    w->size_ = {std::clamp(bounds.width, 1, kMaxImageSide), std::clamp(bounds.height, 1, kMaxImageSide)};
    CreateInfo info;
    info.parent = &parent;
    info.bounds = {bounds.x, bounds.y, w->size_.width, w->size_.height};
    if (!nativeCreate(*w, info)) {
        w->alive_ = false;
        return nullptr;
    }
    registerWindow(*w);
    w->screenLost();
    return w;
}

std::unique_ptr<Window> WindowSystem::createTopLevel(const TopLevelOptions& options, WindowListener* listener) {
    // An owner, when given, must be alive and belong to this system.
    if (options.owner && (!options.owner->alive() || &options.owner->system() != this)) return nullptr;
    std::unique_ptr<Window> w(new Window(*this, listener, true));
    w->kind_ = options.kind;
    w->owner_ = options.owner;
    w->title_ = options.title;
    ISize size = options.size;
    // A fullscreen window takes the size of its owner's screen and sits at 0,0.
    if (options.kind == TopLevelKind::Fullscreen) size = screenSize(options.owner);
    w->size_ = {std::clamp(size.width, 1, kMaxImageSide), std::clamp(size.height, 1, kMaxImageSide)};
    IPoint at{0, 0};
    if (options.kind == TopLevelKind::Fullscreen) {
        at = {0, 0};
    } else if (options.position) {
        at = *options.position;
    } else {
        const ISize screen = screenSize(options.owner);
        IRect around{0, 0, screen.width, screen.height};
        if (options.owner) {
            const IPoint o = options.owner->clientToScreen({0, 0});
            around = {o.x, o.y, options.owner->size().width, options.owner->size().height};
        }
        // Without a position, the window is centred over the owner, or over the screen when there
        // is none. On a 1920×1080 screen, a 400×300 dialog over an 800×600 owner at (100,100) goes
        // to (300,250).
        at = {around.x + (around.width - w->size_.width) / 2, around.y + (around.height - w->size_.height) / 2};
        // Kept on screen where it fits; a window wider than the screen goes to x = 0.
        at.x = std::clamp(at.x, 0, std::max(0, screen.width - w->size_.width));
        at.y = std::clamp(at.y, 0, std::max(0, screen.height - w->size_.height));
    }
    w->position_ = at;
    CreateInfo info;
    // CreateInfo points at the caller's options, which must stay alive through nativeCreate.
    info.topLevel = &options;
    info.bounds = {at.x, at.y, w->size_.width, w->size_.height};
    if (!nativeCreate(*w, info)) {
        w->alive_ = false;
        return nullptr;
    }
    registerWindow(*w);
    w->screenLost();
    return w;
}

// native says whether the native window still has to be destroyed, and notify whether listeners
// hear of it. Capture and focus go first, then owned and child windows, then timers and the native
// window; destroyed() comes last.
void WindowSystem::destroyWindow(Window& w, bool native, bool notify) {
    if (!w.alive_) return;
    std::weak_ptr<bool> token = w.token_;
    // The editor's window going is the editor closing: a handler still
    // waiting for a menu, dialog, message box or picker ends as dismissed
    // now, while the window, its listener and everything it reaches are
    // whole. Left waiting, it would be resumed later (at the latest when
    // the system goes) and return into a listener its owner has freed.
    if (w.hostParent_ != 0 && !w.destroying_) {
        w.destroying_ = true;
        endModalLoops();
        // Ending the loops runs handlers that may already have destroyed or deleted this window.
        if (token.expired() || !w.alive_) return;
    }
    w.destroying_ = true;
    // The capture and the focus go first (WM_CAPTURECHANGED, WM_KILLFOCUS).
    if (capture_ && isInside(capture_, &w)) {
        Window* c = capture_;
        capture_ = nullptr;
        nativeUngrabPointer();
        if (notify && c->listener_) c->listener_->captureLost(*c);
        if (token.expired() || !w.alive_) return;
    }
    if (focus_ && isInside(focus_, &w)) {
        Window* f = focus_;
        focus_ = nullptr;
        if (notify && f->listener_) f->listener_->focusChanged(*f, false);
        if (token.expired() || !w.alive_) return;
    }
    // Owned top-level windows and child windows go before their owner.
    for (;;) {
        Window* dependent = nullptr;
        bool dependentNative = true;
        for (Window* other : windows_) {
            if (other == &w || !other->alive_) continue;
            if (other->owner_ == &w) {
                dependent = other;
                dependentNative = true;
                break;
            }
            if (other->parent_ == &w) {
                dependent = other;
                dependentNative = native;  // X destroys a window's children with it
                break;
            }
        }
        if (!dependent) break;
        destroyWindow(*dependent, dependentNative, notify);
        if (token.expired() || !w.alive_) return;
    }
    // After this nothing of the window can run again: no timers, no pixels, no registration.
    killTimersOf(w);
    if (native) nativeDestroy(w);
    w.alive_ = false;
    w.dirty_ = {};
    w.buffer_ = Image();
    unregisterWindow(w);
    // A dialog that goes lets its owner repaint what it left undrawn under it.
    ownerMayShowUndrawn(w);
    if (notify && w.listener_) w.listener_->destroyed(w);
}

// ---- painting ----

void WindowSystem::paintWindow(Window& w) {
    // A hidden window returns before dirty_ is cleared, so the invalid area waits until it is
    // shown.
    if (!w.alive_ || !w.visible_) return;
    IRect area = intersect(w.dirty_, IRect{0, 0, w.size_.width, w.size_.height});
    IRect lost = intersect(w.screenLost_, area);
    // Cleared before painting, so invalidations made inside paint() start a new dirty area and ask
    // for another paint.
    w.dirty_ = w.screenLost_ = {};
    if (area.empty()) return;
    // A missing buffer or one of the old size is made anew, and then the whole window is painted
    // and shown.
    if (!w.buffer_.valid() || w.buffer_.width() != w.size_.width || w.buffer_.height() != w.size_.height) {
        w.buffer_ = Image::create(w.size_.width, w.size_.height);
        if (!w.buffer_.valid()) return;
        area = lost = {0, 0, w.size_.width, w.size_.height};
    }
    std::weak_ptr<bool> token = w.token_;
    // The backend call may run events, which may destroy or delete the window.
    nativeBeforePaint(w);
    if (token.expired() || !w.alive_) return;
    if (!w.buffer_.valid()) {  // the backend lost the pixels (out of memory): all anew
        w.buffer_ = Image::create(w.size_.width, w.size_.height);
        if (!w.buffer_.valid()) return;
        area = lost = {0, 0, w.size_.width, w.size_.height};
    }
    // paintArea_ makes painting() true and bounds presentOnly. presentArea_ defaults to the whole
    // area, so without presentOnly the whole area is shown.
    w.paintArea_ = w.presentArea_ = area;
    ++paintDepth_;
    {
        // The canvas ends before the buffer is presented.
        RasterCanvas canvas(w.buffer_);
        canvas.clipRect(RectF{static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.width),
                              static_cast<float>(area.height)});
        if (w.listener_) w.listener_->paint(w, canvas, area);
        // Once the object is deleted only the depth is restored; a window destroyed but not
        // deleted is reset below and returns before presenting.
        if (token.expired()) {
            --paintDepth_;
            return;
        }
    }
    --paintDepth_;
    // Whatever the painter names, the screen-lost part is shown too.
    const IRect shown = unite(w.presentArea_, lost);
    const std::size_t parts = w.presentParts_;
    w.paintArea_ = w.presentArea_ = {};
    w.presentParts_ = 0;
    if (!w.alive_ || shown.empty()) return;
    // Parts the screen lost nothing beside: each by itself.
    if (parts > 1 && lost.empty()) nativePresentParts(w, std::span<const IRect>(w.presentPart_.data(), parts));
    else nativePresent(w, shown);
}

// Presents the rectangle around all the parts as one area.
void WindowSystem::nativePresentParts(Window& window, std::span<const IRect> areas) {
    IRect around;
    for (const IRect& a : areas) around = unite(around, a);
    if (!around.empty()) nativePresent(window, around);
}

void WindowSystem::paintPending() {
    const CallScope call(*this);
    // Painting may create or destroy windows, so the loop runs over a copy and skips windows no
    // longer registered.
    const std::vector<Window*> snapshot = windows_;
    for (Window* w : snapshot) {
        if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) continue;
        if (!w->dirty_.empty()) paintWindow(*w);
    }
}

// ---- timers ----

bool WindowSystem::windowSetTimer(Window& w, int id, int periodMs) {
    // A period of zero or less is refused.
    if (periodMs <= 0) return false;
    const std::uint64_t due = clock_->tickMs() + static_cast<std::uint64_t>(periodMs);
    for (TimerEntry& t : timers_) {
        // The same window and id restart the timer from now with the new period.
        if (t.window == &w && t.id == id) {
            t.periodMs = periodMs;
            t.dueMs = due;
            t.fired = false;
            // Lets the backend reschedule its wakeup.
            nativeTimersChanged();
            return true;
        }
    }
    timers_.push_back({&w, id, periodMs, due, false});
    nativeTimersChanged();
    return true;
}

void WindowSystem::windowKillTimer(Window& w, int id) {
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const TimerEntry& t) { return t.window == &w && t.id == id; }),
                  timers_.end());
    // The backend is told only when a timer was actually removed.
    if (timers_.size() != before) nativeTimersChanged();
}

void WindowSystem::killTimersOf(Window& w) {
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const TimerEntry& t) { return t.window == &w; }),
                  timers_.end());
    if (timers_.size() != before) nativeTimersChanged();
}

std::vector<WindowSystem::TimerInfo> WindowSystem::timerList() const {
    std::vector<TimerInfo> list;
    for (const TimerEntry& t : timers_) list.push_back({t.window, t.id, t.periodMs});
    return list;
}

// The earliest due time, or nullopt when no timer is set.
std::optional<std::uint64_t> WindowSystem::nextTimerDue() const {
    std::optional<std::uint64_t> next;
    for (const TimerEntry& t : timers_)
        if (!next || t.dueMs < *next) next = t.dueMs;
    return next;
}

void WindowSystem::fireTimer(Window& w, int id) {
    // A timer that was killed or never set delivers nothing.
    if (!w.alive_) return;
    bool found = false;
    for (TimerEntry& t : timers_) {
        if (t.window == &w && t.id == id) {
            // The next due time counts from now, not from the missed one, so a late timer does not
            // fire in bursts.
            t.dueMs = clock_->tickMs() + static_cast<std::uint64_t>(t.periodMs);
            t.fired = true;
            found = true;
            break;
        }
    }
    if (!found) return;
    // A window that left pixels undrawn under a dialog no longer hiding
    // them (moved with its host's window, say) repaints them; looked at
    // four times a second at most (each look asks the display server).
    if (!w.undrawn_.empty() && clock_->tickMs() >= w.undrawnLookDueMs_) {
        w.undrawnLookDueMs_ = clock_->tickMs() + kUndrawnLookPeriodMs;
        // The intersection equals undrawn_ only while a dialog still hides all of it; otherwise
        // undrawn_ is repainted.
        if (intersect(hiddenByOwnDialogs(w), w.undrawn_) != w.undrawn_) w.invalidate(w.undrawn_);
    }
    if (w.listener_) w.listener_->timer(w, id);
}

void WindowSystem::ownerMayShowUndrawn(Window& w) noexcept {
    Window* owner = w.owner_;
    if (owner && owner->alive_ && !owner->undrawn_.empty()) owner->invalidate(owner->undrawn_);
}

// Only owned Dialog windows that are alive, shown, top-level and that hidesUnderIt accepts count.
// The owner's screen origin is read once, when the first such dialog is found. Each dialog is
// moved into the owner's client coordinates and clipped. Example: an owner at screen (100,100)
// that is 800×600, with a 400×300 dialog at (300,250), gives {200,150,400,300}.
IRect WindowSystem::hiddenByOwnDialogs(const Window& w) const {
    if (!w.alive_) return {};
    IRect largest;
    IPoint origin;
    bool haveOrigin = false;
    for (const Window* d : windows_) {
        if (d->owner_ != &w || !d->alive_ || !d->visible_ || !d->topLevel_ || d->kind_ != TopLevelKind::Dialog ||
            !hidesUnderIt(*d))
            continue;
        if (!haveOrigin) {
            origin = nativeClientToScreen(w, {0, 0});
            haveOrigin = true;
        }
        const IPoint at = nativeClientToScreen(*d, {0, 0});
        const IRect hidden =
            intersect(IRect{at.x - origin.x, at.y - origin.y, d->size_.width, d->size_.height},
                      IRect{0, 0, w.size_.width, w.size_.height});
        // Areas are compared as long so the products do not overflow int; on a tie the first
        // dialog wins.
        if (static_cast<long>(hidden.width) * hidden.height > static_cast<long>(largest.width) * largest.height)
            largest = hidden;
    }
    return largest;
}

void WindowSystem::fireDueTimers() {
    const CallScope call(*this);
    const std::uint64_t now = clock_->tickMs();
    // Due timers are collected first because firing one may change timers_.
    std::vector<std::pair<Window*, int>> due;
    for (const TimerEntry& t : timers_)
        if (t.dueMs <= now) due.emplace_back(t.window, t.id);
    for (auto [w, id] : due) {
        runEventHandler([this, w = w, id = id] {
            // The window may be gone by the time the handler runs, and fireTimer checks that the
            // timer still exists.
            if (std::find(windows_.begin(), windows_.end(), w) != windows_.end()) fireTimer(*w, id);
        });
    }
}

bool WindowSystem::timerDue(const Window& w, int id) const {
    const std::uint64_t now = clock_->tickMs();
    for (const TimerEntry& t : timers_)
        if (t.window == &w && t.id == id) return !t.fired || t.dueMs <= now + static_cast<std::uint64_t>(t.periodMs / 2);
    return false;
}

// The result of a handler that waits for a menu or dialog is not known
// yet when this returns: it counts as handled.
bool WindowSystem::sendKeyDown(Window& w, const KeyEvent& key) {
    const CallScope call(*this);
    // Shared so the result still has storage if the handler runs after this returns; it starts at
    // 1, meaning handled.
    auto handled = std::make_shared<int>(1);
    runEventHandler([this, &w, key, handled] { *handled = deliverKeyDown(w, key) ? 1 : 0; });
    return *handled != 0;
}

bool WindowSystem::sendKeyUp(Window& w, const KeyEvent& key) {
    const CallScope call(*this);
    auto handled = std::make_shared<int>(1);
    runEventHandler([this, &w, key, handled] { *handled = deliverKeyUp(w, key) ? 1 : 0; });
    return *handled != 0;
}

bool WindowSystem::sendWheel(Window& w, PointF at, int delta, Modifiers mods) {
    const CallScope call(*this);
    auto handled = std::make_shared<int>(1);
    runEventHandler([this, &w, at, delta, mods, handled] { *handled = deliverWheel(w, at, delta, mods) ? 1 : 0; });
    return *handled != 0;
}

// ---- capture and focus ----

bool WindowSystem::windowSetCapture(Window& w) {
    // Always succeeds. The new capture is set before the previous holder hears captureLost, so
    // that handler sees the new owner.
    if (capture_ == &w) return true;
    nativeGrabPointer(w);  // best effort: a press already grabs implicitly
    Window* previous = capture_;
    capture_ = &w;
    if (previous && previous->alive_ && previous->listener_) previous->listener_->captureLost(*previous);
    return true;
}

void WindowSystem::windowReleaseCapture(Window& w) {
    if (capture_ != &w) return;
    capture_ = nullptr;
    // The pointer is ungrabbed before the listener runs, and the listener may take capture again.
    nativeUngrabPointer();
    if (w.alive_ && w.listener_) w.listener_->captureLost(w);
}

void WindowSystem::cancelCapture() {
    if (capture_) windowReleaseCapture(*capture_);
}

// Another client took the pointer, so there is nothing to ungrab.
void WindowSystem::deliverCaptureStolen() {
    if (!capture_) return;
    Window* c = capture_;
    capture_ = nullptr;
    if (c->alive_ && c->listener_) c->listener_->captureLost(*c);
}

bool WindowSystem::windowSetFocus(Window& w) {
    if (focus_ == &w) return true;
    Window* previous = focus_;
    // focus_ changes before any event. The new window hears focusChanged(true) only if the old
    // window's handler has not moved focus elsewhere.
    focus_ = &w;
    nativeFocus(w);
    if (previous && previous->alive_ && previous->listener_) previous->listener_->focusChanged(*previous, false);
    if (focus_ == &w && w.alive_ && w.listener_) w.listener_->focusChanged(w, true);
    return true;
}

void WindowSystem::deliverFocusIn(Window& w) {
    // A focus-in for a dead window or the current focus changes nothing.
    if (focus_ == &w || !w.alive_) return;
    Window* previous = focus_;
    focus_ = &w;
    if (previous && previous->alive_ && previous->listener_) previous->listener_->focusChanged(*previous, false);
    if (focus_ == &w && w.alive_ && w.listener_) w.listener_->focusChanged(w, true);
}

void WindowSystem::deliverFocusOut(Window& w) {
    // Ignored unless w holds the focus.
    if (focus_ != &w) return;
    focus_ = nullptr;
    if (w.alive_ && w.listener_) w.listener_->focusChanged(w, false);
}

// ---- modal sessions ----

void WindowSystem::pushModal(Window* w) {
    // A null entry stands for a picker and blocks input to every window (see acceptsInput).
    modal_.push_back(w);
    ++modalSessions_;
}

void WindowSystem::popModal(Window* w) {
    // Removes the newest matching entry; the session count never goes below zero.
    if (modalSessions_ > 0) --modalSessions_;
    for (auto it = modal_.end(); it != modal_.begin();) {
        --it;
        if (*it == w) {
            modal_.erase(it);
            return;
        }
    }
}

// No modal session: every window takes input. A null top entry: none does. Otherwise only the top
// window and windows inside it do, by parent chain, so windows it owns do not.
bool WindowSystem::acceptsInput(const Window& w) const {
    if (modal_.empty()) return true;
    const Window* top = modal_.back();
    if (!top) return false;
    return isInside(&w, top);
}

// ---- input ----

PointerEvent WindowSystem::makePointer(Window&, PointF p, MouseButton button, Modifiers mods) const {
    PointerEvent e;
    e.x = p.x;
    e.y = p.y;
    e.button = button;
    e.modifiers = mods;
    // buttons_ is updated before this runs, so a left press reports leftDown true and a left
    // release reports it false.
    e.leftDown = buttons_[0];
    e.rightDown = buttons_[1];
    e.middleDown = buttons_[2];
    return e;
}

namespace {
// Any button other than Left and Right maps to 2, the middle slot.
int buttonIndex(MouseButton b) { return b == MouseButton::Left ? 0 : b == MouseButton::Right ? 1 : 2; }
}  // namespace

Window* WindowSystem::pointerTarget(Window& w, PointF& p) const {
    // With capture held by another window, the point goes through screen coordinates into that
    // window's client space, rounded to whole pixels.
    if (!capture_ || capture_ == &w) return &w;
    const IPoint screen = w.clientToScreen({static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))});
    const IPoint local = capture_->screenToClient(screen);
    p = {static_cast<float>(local.x), static_cast<float>(local.y)};
    return capture_;
}

void WindowSystem::deliverPointerDown(Window& w, PointF p, MouseButton button, Modifiers mods) {
    // Button state is kept even when the press is dropped below.
    buttons_[buttonIndex(button)] = true;
    Window* target = pointerTarget(w, p);
    if (!target->alive_ || !acceptsInput(*target)) return;
    PointerEvent e = makePointer(*target, p, button, mods);
    const std::uint64_t now = clock_->tickMs();
    const IPoint at{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
    // A press after a double click never counts as one, so a triple click gives 1 on its third
    // press. Presses at 1000 ms at (10,10), at 1300 ms at (11,10) and at 1500 ms give click counts
    // 1, 2 and 1.
    const bool doubleClick = !target->lastPressWasDouble_ && target->lastPressMs_ != 0 &&
                             now - target->lastPressMs_ <= kDoubleClickMs && target->lastPressButton_ == button &&
                             std::abs(at.x - target->lastPressAt_.x) <= kDoubleClickSlop &&
                             std::abs(at.y - target->lastPressAt_.y) <= kDoubleClickSlop;
    e.clickCount = doubleClick ? 2 : 1;
    target->lastPressWasDouble_ = doubleClick;
    target->lastPressMs_ = now;
    target->lastPressAt_ = at;
    target->lastPressButton_ = button;
    if (target->listener_) target->listener_->pointerDown(*target, e);
}

void WindowSystem::deliverPointerUp(Window& w, PointF p, MouseButton button, Modifiers mods) {
    buttons_[buttonIndex(button)] = false;
    Window* target = pointerTarget(w, p);
    if (!target->alive_ || !acceptsInput(*target)) return;
    PointerEvent e = makePointer(*target, p, button, mods);
    if (target->listener_) target->listener_->pointerUp(*target, e);
}

void WindowSystem::deliverPointerMove(Window& w, PointF p, Modifiers mods) {
    Window* target = pointerTarget(w, p);
    // Only a move delivered to w itself marks the pointer as inside it.
    if (target == &w) w.pointerInside_ = true;
    if (!target->alive_ || !acceptsInput(*target)) return;
    PointerEvent e = makePointer(*target, p, MouseButton::Left, mods);
    if (target->listener_) target->listener_->pointerMove(*target, e);
}

void WindowSystem::deliverPointerEnter(Window& w) { w.pointerInside_ = true; }

void WindowSystem::deliverPointerLeave(Window& w) {
    w.pointerInside_ = false;
    // While w holds capture, a leave sends nothing and tracking stays on.
    if (!w.alive_ || capture_ == &w || !w.trackingLeave_) return;
    w.trackingLeave_ = false;
    if (w.listener_) w.listener_->pointerLeave(w);
}

bool WindowSystem::deliverWheel(Window& w, PointF p, int delta, Modifiers mods) {
    Window* target = &w;
    for (;;) {
        if (!target->alive_ || !acceptsInput(*target)) return false;
        WheelEvent e;
        e.x = p.x;
        e.y = p.y;
        e.delta = delta;
        e.modifiers = mods;
        std::weak_ptr<bool> token = target->token_;
        // Read before the listener runs, because it may delete the target.
        Window* parent = target->parent_;
        const IPoint offset = target->position_;
        if (target->listener_ && target->listener_->wheel(*target, e)) return true;
        if (token.expired() || !parent || !parent->alive_) return false;
        // Adds the child's position to the point: a wheel at (5,5) over a child at (50,20) reaches
        // the parent at (55,25).
        p = {p.x + static_cast<float>(offset.x), p.y + static_cast<float>(offset.y)};
        target = parent;
    }
}

namespace {
// Keys go to the focused window when it lies inside the one that received them.
Window* keyTarget(Window& w, Window* focus, const std::vector<Window*>& modal) {
    // A popup on top of the modal stack, such as a menu, takes every key.
    if (!modal.empty() && modal.back() && modal.back()->kind() == TopLevelKind::Popup) return modal.back();
    if (focus && focus != &w && isInside(focus, &w)) return focus;
    return &w;
}
}  // namespace

bool WindowSystem::deliverKeyDown(Window& w, const KeyEvent& key) {
    Window* target = keyTarget(w, focus_, modal_);
    if (!target->alive_ || !acceptsInput(*target) || !target->listener_) return false;
    return target->listener_->keyDown(*target, key);
}

bool WindowSystem::deliverKeyUp(Window& w, const KeyEvent& key) {
    Window* target = keyTarget(w, focus_, modal_);
    if (!target->alive_ || !acceptsInput(*target) || !target->listener_) return false;
    return target->listener_->keyUp(*target, key);
}

void WindowSystem::deliverResized(Window& w, ISize size) {
    // A size below 1 or unchanged is ignored; otherwise the whole window is screen-lost.
    if (!w.alive_ || size.width < 1 || size.height < 1 || size == w.size_) return;
    w.size_ = size;
    w.screenLost();
    if (w.listener_) w.listener_->resized(w, size);
}

void WindowSystem::deliverExpose(Window& w, const IRect& area) { w.screenLost(area); }

void WindowSystem::deliverVisibility(Window& w, bool visible) {
    if (!w.alive_ || w.visible_ == visible) return;
    w.visible_ = visible;
    // A hidden dialog lets its owner repaint what was left undrawn under it.
    if (!visible) ownerMayShowUndrawn(w);
    if (visible) w.screenLost();
    if (w.listener_) w.listener_->visibilityChanged(w, visible);
}

void WindowSystem::deliverCloseRequest(Window& w) {
    if (w.alive_ && w.listener_) w.listener_->closeRequested(w);
}

// The native window is already gone, so only our side is torn down, with events.
void WindowSystem::deliverNativeDestroyed(Window& w) { destroyWindow(w, false, true); }

// ---- pickers ----

PickResult WindowSystem::pick(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) {
    const CallScope call(*this);
    // A dead owner fails at once; a null owner is allowed.
    if (owner && !owner->alive()) return {PickStatus::Failed, {}, 0};
    // Capture is released and the null modal entry blocks all our windows while the picker runs;
    // exceptions become Failed, and popModal always runs.
    cancelCapture();
    pushModal(nullptr);
    PickResult result;
    try {
        result = runPicker(kind, owner, options, initial);
    } catch (...) {
        result = {PickStatus::Failed, {}, 0};
    }
    popModal(nullptr);
    return result;
}

PickResult WindowSystem::pickOpenFile(Window* owner, const FilePickOptions& options) {
    return pick(PickKind::OpenFile, owner, options, 0);
}

PickResult WindowSystem::pickSaveFile(Window* owner, const FilePickOptions& options) {
    return pick(PickKind::SaveFile, owner, options, 0);
}

PickResult WindowSystem::pickFolder(Window* owner, const FilePickOptions& options) {
    return pick(PickKind::Folder, owner, options, 0);
}

PickResult WindowSystem::pickColour(Window* owner, Argb initial, std::string_view title) {
    FilePickOptions options;
    // The colour picker's title travels in the file options.
    options.title = std::string(title);
    return pick(PickKind::Colour, owner, options, initial);
}

}  // namespace vask::platform
