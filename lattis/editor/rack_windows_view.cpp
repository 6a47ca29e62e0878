// The view's shell: construction and lifetime, the two interfaces, attaching
// to and removing from the host's window, sizes, the host's keys and focus,
// and the window events. The refresh and the editor session are in
// refresh_cycle.cpp, painting in paint_pipeline.cpp, frame composition in
// frame_composition.cpp.
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "lattis/render/appearance_files.h"
#include "platform/vst3_keys.h"

namespace vask::lattiseditor {

using namespace Steinberg;
using platform::Window;

namespace {

// The host's key (VST3 virtual key, or a character without one) as a
// Windows virtual key; 0 for keys the editor does not take from the host.
int hostVirtualKey(char16 character, int16 keyCode) noexcept {
    namespace k = platform::vst3keys;
    // VST3 key codes map to Windows virtual keys; Return and Enter both become vk::enter, and any
    // unlisted key gives 0 so the host keeps it.
    switch (keyCode) {
        case k::kTab: return vk::tab;
        case k::kReturn:
        case k::kEnter: return vk::enter;
        case k::kEscape: return vk::escape;
        case k::kSpace: return vk::space;
        case k::kEnd: return vk::end;
        case k::kHome: return vk::home;
        case k::kLeft: return vk::left;
        case k::kUp: return vk::up;
        case k::kRight: return vk::right;
        case k::kDown: return vk::down;
        case k::kDelete: return vk::del;
        case 0:
            // Without a key code, tab (9), return (13), escape (27) and space (32) pass through,
            // since these characters equal their Windows virtual key codes.
            if (character == 9 || character == 13 || character == 27 || character == 32) return character;
            return 0;
        default: return 0;
    }
}

// A key of the window itself as a Windows virtual key (0: none).
int windowVirtualKey(const platform::KeyEvent& e) noexcept {
    using platform::Key;
    switch (e.key) {
        case Key::Backspace: return vk::back;
        case Key::Tab: return vk::tab;
        case Key::Return:
        case Key::Enter: return vk::enter;
        case Key::Escape: return vk::escape;
        case Key::Space: return vk::space;
        case Key::PageUp: return vk::prior;
        case Key::PageDown: return vk::next;
        case Key::End: return vk::end;
        case Key::Home: return vk::home;
        case Key::Left: return vk::left;
        case Key::Up: return vk::up;
        case Key::Right: return vk::right;
        case Key::Down: return vk::down;
        case Key::Insert: return vk::insert;
        case Key::Delete: return vk::del;
        case Key::ContextMenu: return vk::apps;
        case Key::Character: {
            const char32_t c = e.character;
            // Windows virtual key codes for letters are the uppercase characters, so lowercase
            // letters are shifted up; digits pass through unchanged.
            if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 'A');
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<int>(c);
            return 0;
        }
        default:
            // Function keys rely on F1 to F12 being consecutive in both enums: F5 gives vk::f1 +
            // 4.
            if (e.key >= Key::F1 && e.key <= Key::F12) return vk::f1 + (static_cast<int>(e.key) - static_cast<int>(Key::F1));
            return 0;
    }
}

}  // namespace

int heightForWidth(std::int64_t width) noexcept {
    // The design aspect ratio is kept, rounded to the nearest pixel; a width of designWidth gives
    // designHeight.
    return static_cast<int>(std::llround(static_cast<double>(width) * designHeight / designWidth));
}

// ------------------------------------------------------------ construction

RackWindowsView::RackWindowsView(Delegate& delegate, std::shared_ptr<platform::WindowSystemProvider> provider)
    : PlugViewBase(ViewRect(0, 0, designWidth, designHeight), std::move(provider)), delegate_(&delegate) {
    // The retain pairs with the relinquish in the destructor.
    delegate_->retain();
    // Without session access session_ is null, and apply() then skips its session check.
    session_ = dynamic_cast<lattissession::Access*>(delegate_);
    pullSession(false);
}

RackWindowsView::~RackWindowsView() {
    // closing_ is set before removed() so handlers that test it stop during teardown.
    closing_ = true;
    removed();
    // The pointer is cleared before the delegate is relinquished.
    if (Delegate* d = std::exchange(delegate_, nullptr)) d->relinquish();
}

IPlugView* createEditorView(Delegate& delegate) {
    try {
        // Allocation failure yields null through nothrow; an exception from the constructor is
        // caught and also yields null.
        return new (std::nothrow) RackWindowsView(delegate);
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- FUnknown

tresult PLUGIN_API RackWindowsView::queryInterface(const TUID iid, void** obj) {
    // obj is cleared before any check, so a failed query never leaves a stale pointer; a returned
    // interface is addRef'd first.
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, lattisui::Access::iid)) {
        addRef();
        *obj = static_cast<lattisui::Access*>(this);
        return kResultOk;
    }
    return PlugViewBase::queryInterface(iid, obj);
}

uint32 PLUGIN_API RackWindowsView::addRef() { return PlugViewBase::addRef(); }
uint32 PLUGIN_API RackWindowsView::release() { return PlugViewBase::release(); }

// ------------------------------------------------------------- diagnostics

tresult PLUGIN_API RackWindowsView::resetUiDiagnostics() {
    // The diagnostics block is zeroed and copied as raw bytes.
    std::memset(static_cast<void*>(&diagnostics_), 0, sizeof diagnostics_);
    return kResultOk;
}

tresult PLUGIN_API RackWindowsView::copyUiDiagnostics(lattisui::Diagnostics* out) {
    if (!out) return kInvalidArgument;
    std::memcpy(static_cast<void*>(out), &diagnostics_, sizeof diagnostics_);
    return kResultOk;
}

const platform::Clock& RackWindowsView::clock() const noexcept {
    // The window system's clock is used when one exists, the system clock otherwise.
    if (const platform::WindowSystem* system = windowSystem()) return system->clock();
    return platform::SystemClock::instance();
}

std::int64_t RackWindowsView::steadyNow(const void* view) noexcept {
    // The opaque pointer must be a RackWindowsView.
    return static_cast<const RackWindowsView*>(view)->steadyNs();
}

// ---------------------------------------------------------- attach / remove

void RackWindowsView::clearTransientInteraction() noexcept {
    // Drops every in-progress interaction (panels, band press, depth and drag, readouts,
    // remembered key releases) and forces a full repaint.
    closePanels();
    band_.press = {};
    band_.depth = {};
    band_.drag = {};
    band_.depthNotice.clear();
    readout_.clear();
    band_.reverifyWanted = false;
    band_.bandView = false;
    band_.toggleReread = false;
    keys_.swallowed = 0;
    keys_.lastDepth = 0;
    paint_.frameValid = false;
}

tresult PLUGIN_API RackWindowsView::attached(void* parent, FIDString type) {
    if (closing_ || destructionBegun()) return kResultFalse;
    // Nothing changes before the request is known to be acceptable: a
    // refused attachment leaves every counter and the window as they were.
    if (hwnd_ || !parent || !type || std::strcmp(type, platform::kPlatformTypeX11) != 0) return kInvalidArgument;
    SelfLease lease(*this);
    // Raising the generation makes tickets from a previous window fail their checks.
    raiseGeneration();
    clearTransientInteraction();
    try {
        // Without the brand images the attachment is refused and the resources released again.
        imagesReady_ = resources_.loadBrandImages();
        if (!imagesReady_) {
            releaseResources();
            return kResultFalse;
        }
        // A window the host destroyed under us without calling removed().
        if (window()) closeWindow();
        const std::uint64_t generation = windowGeneration_;
        // openWindow must reach onAttached, which sets hwnd_ to the same window; anything else
        // tears the attachment down.
        if (!openWindow(parent) || !hwnd_ || hwnd_ != window() || closing_) {
            removed();
            return kResultFalse;
        }
        loadAppearance();
        // The refresh timer starts before the first refresh runs.
        hwnd_->setTimer(refreshTimer, refreshPeriodMs);
        refresh();
        // If that refresh detached or reattached the window, the generation no longer matches and
        // the attachment reports failure.
        if (!hwnd_ || windowGeneration_ != generation) return kResultFalse;
        return kResultOk;
    } catch (...) {
        removed();
        return kResultFalse;
    }
}

bool RackWindowsView::onAttached(Window& window) {
    hwnd_ = &window;
    // The window is refused while the view is closing.
    return !closing_;
}

void RackWindowsView::loadAppearance() {
    // Preset recipe 0 is only a starting value: the loaded recipe and palette are used only when
    // loading succeeds, otherwise the cream palette applies.
    appearance::recipe::Data saved = appearance::presetRecipe(0);
    appearance_.loaded = appearance::files::load(saved);
    if (appearance_.loaded) {
        appearance_.recipe = saved;
        appearance_.palette = saved.palette;
    }
}

const appearance::Palette& RackWindowsView::appliedPalette() const noexcept {
    return appearance_.loaded ? appearance_.palette : appearance::creamPalette;
}

tresult PLUGIN_API RackWindowsView::removed() {
    // Teardown order: generation, interaction state, resize and knob drags, capture, preferences,
    // timer, window, then resources.
    raiseGeneration();
    clearTransientInteraction();
    endResize();
    endKnobGesture();
    if (hwnd_) {
        if (hwnd_->hasCapture()) hwnd_->releaseCapture();
        storePreferences();
        // hwnd_ is tested again because storePreferences runs in between.
        if (hwnd_) hwnd_->killTimer(refreshTimer);
    } else {
        storePreferences();
    }
    closeWindow();
    hwnd_ = nullptr;
    releaseResources();
    return kResultOk;
}

void RackWindowsView::onDetaching(Window& window) {
    // Both timers stop for any window being detached; the view forgets the window only when it is
    // its own.
    window.killTimer(refreshTimer);
    window.killTimer(animationTimer);
    animationTimerRunning_ = false;
    if (hwnd_ == &window) windowGone();
}

// The window's last moment (destroyed by removed, by the host or by the
// release of the last reference): nothing may refer to it afterwards.
void RackWindowsView::windowGone() noexcept {
    // After this nothing may use hwnd_: tickets fail through the new generation, and any resize
    // drag is reset.
    raiseGeneration();
    paint_.frameValid = false;
    stopWaterTimer();
    resize_ = {};
    dropThemePreviews();
    hwnd_ = nullptr;
}

void RackWindowsView::destroyed(Window& window) {
    // Cleanup exceptions are swallowed so windowGone always runs.
    if (hwnd_ != &window) return;
    try {
        resetTimeWorkspace(false);
        if (materials_.preview.open) materials_.preview.cancel(materials_.slots);
        endKnobGesture();
    } catch (...) {
    }
    windowGone();
}

void RackWindowsView::releaseResources() noexcept {
    pendingEscapeRelease_ = false;
    keys_ = {};
    resetTimeWorkspace(false);
    clearTransientInteraction();
    display_.levelReadout = false;
    dropThemePreviews();
    // The meter materials are an experiment of this editor session only.
    if (materials_.preview.open) materials_.preview.cancel(materials_.slots);
    resetWaterVisual();
    materials_.slots = {};
    resources_.release();
    imagesReady_ = false;
    paint_.frameValid = false;
}

// -------------------------------------------------------------------- sizes

tresult PLUGIN_API RackWindowsView::canResize() { return kResultTrue; }

tresult PLUGIN_API RackWindowsView::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    // Width is computed in 64 bits and clamped before height is derived; a rect whose right or
    // bottom would pass the int32 maximum is rejected.
    const std::int64_t width =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(rect->right) - rect->left, minimumWidth, maximumWidth);
    const std::int64_t right = static_cast<std::int64_t>(rect->left) + width;
    const std::int64_t bottom = static_cast<std::int64_t>(rect->top) + heightForWidth(width);
    constexpr std::int64_t hi = std::numeric_limits<int32>::max();
    if (right > hi || bottom > hi) return kInvalidArgument;
    rect->right = static_cast<int32>(right);
    rect->bottom = static_cast<int32>(bottom);
    return kResultOk;
}

bool RackWindowsView::acceptSize(const ViewRect& rect) {
    const std::int64_t w = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t h = static_cast<std::int64_t>(rect.bottom) - rect.top;
    // The height may be one pixel off the derived value, to allow for rounding.
    return w >= minimumWidth && w <= maximumWidth && std::llabs(h - heightForWidth(w)) <= 1;
}

void RackWindowsView::setViewSize(int width, int height) {
    ViewRect r(0, 0, width, height);
    PlugViewBase::onSize(&r);
}

tresult PLUGIN_API RackWindowsView::onSize(ViewRect* newSize) {
    // A size that acceptSize rejects is refused without changing anything.
    if (!newSize || !acceptSize(*newSize)) return kInvalidArgument;
    SelfLease lease(*this);
    // A slice drag measured in the old size would land elsewhere: it ends
    // without changing the map.
    endTimeDrag(false, true);
    setViewSize(newSize->getWidth(), newSize->getHeight());
    // The accepted width is stored as a preference.
    sessionState_.settings.width = newSize->getWidth();
    storePreferences();
    invalidate();
    return kResultOk;
}

void RackWindowsView::logical(float& x, float& y) const noexcept {
    // Dimensions are at least 1 to avoid dividing by zero; in a view twice the design width, pixel
    // x 200 becomes 100.
    const int w = std::max(viewRect().getWidth(), 1), h = std::max(viewRect().getHeight(), 1);
    x = designWidth * x / static_cast<float>(w);
    y = designHeight * y / static_cast<float>(h);
}

void RackWindowsView::startResize(platform::IPoint screen) {
    if (!hwnd_ || !frame()) return;
    resize_.active = true;
    resize_.start = screen;
    resize_.startWidth = viewRect().getWidth();
    // Capture keeps the resize drag receiving moves outside the window.
    hwnd_->setCapture();
}

void RackWindowsView::endResize() noexcept {
    const bool was = resize_.active;
    resize_.active = false;
    if (was && hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
}

bool RackWindowsView::moveResize() {
    if (!resize_.active) return false;
    // A resize with no window, no frame or lost capture ends at once but still claims the move.
    if (!hwnd_ || !frame() || !hwnd_->hasCapture()) {
        endResize();
        return true;
    }
    const std::optional<platform::PointF> at = hwnd_->cursorPosition();
    if (!at) return true;
    const platform::IPoint screen =
        hwnd_->clientToScreen({static_cast<int>(std::lround(at->x)), static_cast<int>(std::lround(at->y))});
    const float dx = static_cast<float>(screen.x - resize_.start.x), dy = static_cast<float>(screen.y - resize_.start.y);
    // The new width adds half of the horizontal movement plus the scaled vertical movement to the
    // starting width: dx 100 with dy 0 adds 50. It is clamped to the allowed range.
    const long width = std::clamp<long>(std::lroundf((dy * 1.4432989f + dx) * 0.5f + static_cast<float>(resize_.startWidth)),
                                        minimumWidth, maximumWidth);
    // A resize is requested only when the width actually changes.
    if (width != viewRect().getWidth()) {
        SelfLease lease(*this);
        requestResize(static_cast<int>(width), heightForWidth(width));
    }
    return true;
}

tresult PLUGIN_API RackWindowsView::setFrame(IPlugFrame* frame) {
    // Losing the frame ends a resize drag, which needs the frame.
    if (!frame) endResize();
    return PlugViewBase::setFrame(frame);
}

// --------------------------------------------------------------------- keys

tresult PLUGIN_API RackWindowsView::onWheel(float) { return kResultFalse; }

tresult PLUGIN_API RackWindowsView::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    // Only keys with no modifier or Shift alone are taken; other combinations go back to the host.
    if (modifiers != 0 && modifiers != platform::vst3keys::kShiftKey) return kResultFalse;
    const int vk = hostVirtualKey(key, keyCode);
    if (vk == 0 || closing_) return kResultFalse;
    SelfLease lease(*this);
    try {
        // Exceptions become kResultFalse so they never reach the host.
        return keyDown(vk, modifiers == platform::vst3keys::kShiftKey) ? kResultOk : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API RackWindowsView::onKeyUp(char16 key, int16 keyCode, int16) {
    const int vk = hostVirtualKey(key, keyCode);
    // After an escape handled on press, its release is swallowed once.
    if (pendingEscapeRelease_) {
        if (vk == vk::escape) {
            pendingEscapeRelease_ = false;
            return kResultOk;
        }
        if (vk == 0) return kResultFalse;
    }
    if (vk == 0) return kResultFalse;
    // A key whose press a handler remembered has its release consumed and that slot cleared; only
    // the first matching slot is cleared.
    for (int* remembered : {&keys_.midiPanel, &keys_.time, &keys_.swallowed, &keys_.lastDepth}) {
        if (*remembered == vk) {
            *remembered = 0;
            return kResultOk;
        }
    }
    return kResultFalse;
}

bool RackWindowsView::keyDown(Window& window, const platform::KeyEvent& e) {
    // Presses with Control, Alt or Super are left unhandled.
    if (hwnd_ != &window || e.modifiers.control || e.modifiers.alt || e.modifiers.super) return false;
    bool handled = false;
    dispatch([&] {
        const int vk = windowVirtualKey(e);
        // handled is set inside dispatch and read after it returns.
        if (vk != 0) handled = keyDown(vk, e.modifiers.shift);
    });
    return handled;
}

bool RackWindowsView::keyUp(Window& window, const platform::KeyEvent& e) {
    if (hwnd_ != &window) return false;
    const int vk = windowVirtualKey(e);
    if (vk == vk::escape && pendingEscapeRelease_) {
        pendingEscapeRelease_ = false;
        return true;
    }
    for (int* remembered : {&keys_.midiPanel, &keys_.time, &keys_.swallowed, &keys_.lastDepth}) {
        if (vk != 0 && *remembered == vk) {
            *remembered = 0;
            return true;
        }
    }
    return false;
}

// -------------------------------------------------------------------- focus

tresult PLUGIN_API RackWindowsView::onFocus(TBool state) {
    // Only focus loss acts; gaining focus changes nothing.
    if (state || closing_) return kResultOk;
    SelfLease lease(*this);
    try {
        pendingEscapeRelease_ = false;
        keys_.midiPanel = 0;
        timeFocusLost();
        paint_.frameValid = false;
        invalidate();
        clearWheel();
        endResize();
        // A running knob or node gesture ends when focus is lost.
        endKnobGesture();
        if (hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
        storePreferences();
    } catch (...) {
    }
    return kResultOk;
}

void RackWindowsView::focusChanged(Window& window, bool focused) {
    if (focused || hwnd_ != &window) return;
    dispatch([&] {
        pendingEscapeRelease_ = false;
        clearWheel();
        keys_.midiPanel = 0;
        // When timeFocusLost returns true, the remaining key and band state is left as it is.
        if (timeFocusLost()) return;
        keys_.time = 0;
        keys_.swallowed = 0;
        keys_.lastDepth = 0;
        band_.press = {};
        readout_.bandFocus = false;
        // The band drag is ended only when no depth drag was ended.
        if (!endDepthDrag(false)) endBandDrag(false);
        paint_.frameValid = false;
        invalidate();
    });
}

void RackWindowsView::captureLost(Window& window) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // The Time workspace's cancel takes priority over everything else here.
        if (timeCancelMode()) return;
        paint_.frameValid = false;
        cancelDepthDrag();
        band_.drag = {};
        readout_.preview = {};
        // Capture is already gone, so it is not released again; the gesture is still recorded.
        finish(false, true);
    });
}

// ------------------------------------------------------------ pointer input

void RackWindowsView::pointerDown(Window& window, const platform::PointerEvent& e) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // Shift is tracked on every press and move for the fine knob drag in update().
        pointerShift_ = e.modifiers.shift;
        if (e.button == platform::MouseButton::Left) {
            // A press taken by an overlay (the band editor's controls, an
            // open panel, the Time slice menu, the material preview)
            // drops its double click.
            const bool overlay = panels_.open != PanelKind::none || privateBandOverlayHitDevice(e.x, e.y) ||
                                 sliceMenu_.menu.open || materials_.preview.open;
            // The second click of a double click is dropped when the first press landed on an
            // overlay; a single click sets the flag for the next one.
            if (e.clickCount >= 2) {
                if (overlayPress_) {
                    overlayPress_ = false;
                    return;
                }
            } else {
                overlayPress_ = overlay;
            }
            down(e.x, e.y, false, e.clickCount >= 2);
        } else if (e.button == platform::MouseButton::Right) {
            // The context menu opens only without Ctrl, Alt or the Super key.
            if (e.modifiers.control || e.modifiers.alt || e.modifiers.super) return;
            down(e.x, e.y, true, false);
        }
    });
}

void RackWindowsView::pointerUp(Window& window, const platform::PointerEvent& e) {
    if (hwnd_ != &window || e.button != platform::MouseButton::Left) return;
    dispatch([&] {
        // Time, depth and band drags are ended first, in that order; only if none ended is a knob
        // or node gesture finished and recorded.
        if (endTimeDrag(true, true) || endDepthDrag(true) || endBandDrag(true)) return;
        finish(true, true);
    });
}

void RackWindowsView::pointerMove(Window& window, const platform::PointerEvent& e) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        pointerShift_ = e.modifiers.shift;
        // A resize drag consumes every move while it lasts.
        if (moveResize()) return;
        float x = e.x, y = e.y;
        logical(x, y);
        if (timeMove(x, y)) return;
        if (band_.depth.active) return moveDepthDrag(y, e.modifiers.shift);
        if (band_.drag.active) {
            moveBandDrag(x, y);
            return;
        }
        // This is the same grip box that down() tests.
        const bool grip = frame() && x >= 1094 && x < 1120 && y >= 750 && y < 776;
        window.setCursor(grip ? platform::Cursor::ResizeNWSE : platform::Cursor::Arrow);
        // With a panel open only hover tracking runs; knob and node drags do not move.
        if (panels_.open != PanelKind::none) {
            panelTrack(x, y);
            return;
        }
        conceptTrack(x, y);
        update(x, y);
    });
}

bool RackWindowsView::wheel(Window& window, const platform::WheelEvent& e) {
    if (hwnd_ != &window) return false;
    dispatch([&] {
        // An open panel keeps the wheel from the knobs behind it.
        if (panels_.open != PanelKind::none) return clearWheel();
        // wheel() takes screen coordinates, so the client position is converted first.
        const platform::IPoint screen =
            window.clientToScreen({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
        wheel(e.delta, screen.x, screen.y, e.modifiers.shift);
    });
    // The event is always reported as handled, even when no knob moved.
    return true;
}

void RackWindowsView::pointerLeave(Window& window) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        clearWheel();
        hoverTarget_ = -1;
        panels_.hover = -1;
        invalidate();
    });
}

void RackWindowsView::timer(Window& window, int id) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // The refresh timer drives refresh(); the animation timer queues the water half-steps.
        if (id == refreshTimer) refresh();
        else if (id == animationTimer) queueWaterHalfstep();
    });
}

void RackWindowsView::invalidate() {
    if (hwnd_) hwnd_->invalidate();
}

}  // namespace vask::lattiseditor
