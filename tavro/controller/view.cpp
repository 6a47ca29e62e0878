/*
 * Implements the TAVRO plug-in view: the size arithmetic, the editor window's creation and fit
 * inside the host's window, and the move into a fullscreen top-level window and back. The base
 * class's attach path calls createWindow and then onAttached, and both end in fitEditor; onSize,
 * requestEditorSize and the fullscreen code all size the editor through fitEditor as well.
 * LifetimeGuard sits between the editor window and its own listener so that the controller
 * outlives every editor event, and FullscreenListener turns the fullscreen window's events back
 * into View calls. The flags attaching_, removed_, destroying_, resizing_ and
 * fullscreenTransition_ are shared by these methods, and each re-entrant path checks them to
 * refuse or defer work.
 */
#include "tavro/controller/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "tavro/controller/controller.h"

namespace tavro::vst3 {

using namespace Steinberg;
using vask::platform::ISize;
using vask::platform::Window;
using vask::platform::WindowListener;

namespace {

// Passed to the editor window when createEditorWindow builds it.
constexpr char16_t kVersionText[] = u"0.5.0";
// The fullscreen window's title; the X11 test finds that window on the display by this exact name.
constexpr const char* kFullscreenTitle = "TAVRO Fullscreen";

// Compares only width and height, ignoring the origin, so requestEditorSize can skip asking the
// host when the size would not change.
bool sameRect(const ViewRect& a, const ViewRect& b) {
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

}  // namespace

// The product is formed in long double, so a * b cannot overflow int, and the rounded result
// saturates to the int range. For example, mulDiv(840, 144, 96) gives 1260, mulDiv(1, 1, 2) rounds
// 0.5 up to 1, and mulDiv(-1, 1, 2) gives -1.
int mulDiv(int a, int b, int c) noexcept {
    if (c == 0) return 0;
    const long double exact = static_cast<long double>(a) * b / c;
    const long double rounded = std::round(exact);  // halves away from zero
    // Results beyond int saturate instead of wrapping.
    if (rounded > 2147483647.0L) return 2147483647;
    if (rounded < -2147483648.0L) return -2147483647 - 1;
    return static_cast<int>(rounded);
}

// The minimums scale with dpi, while the maximum stays fixed in pixels. The lower bound is
// min(minimum, maximum), which keeps std::clamp's lo <= hi precondition even at a huge dpi. At 192
// dpi the minimums are 1680x1020, so a 500x300 request becomes 1680x1020. The origin is always
// dropped.
ViewRect constrainViewSize(const ViewRect& rect, int dpi) noexcept {
    const int minimumWidth = mulDiv(kEditorMinimumWidth, dpi, 96);
    const int minimumHeight = mulDiv(kEditorMinimumHeight, dpi, 96);
    const int width = std::clamp(rect.getWidth(), std::min(minimumWidth, kViewMaximumSide), kViewMaximumSide);
    const int height = std::clamp(rect.getHeight(), std::min(minimumHeight, kViewMaximumSide), kViewMaximumSide);
    return ViewRect(0, 0, width, height);
}

// Width is clamped to the scaled 840..1680 range and height follows the 1120:680 proportions. At
// 96 dpi, width 1400 gives height 850, and width 2000 becomes 1680x1020.
ViewRect editorRequestSize(int width, int dpi) noexcept {
    const int w = std::clamp(width, mulDiv(kEditorMinimumWidth, dpi, 96), mulDiv(kEditorMaximumRequestWidth, dpi, 96));
    return constrainViewSize(ViewRect(0, 0, w, mulDiv(w, kEditorAspectHeight, kEditorAspectWidth)), dpi);
}

// ---- The editor window's lifetime guard --------------------------------------------
// Takes the editor window's listener over (as a subclass would its window
// procedure): every event reaches the editor's own listener while a
// controller reference is held, so the controller cannot go while the
// editor runs; on the window's last event the editor's listener is put
// back, the reference given up and the guard freed.
class View::LifetimeGuard final : public WindowListener {
public:
    // controller_ holds a reference from construction until the window's destroyed event; editor_
    // is the editor's original listener, which receives every forwarded call.
    LifetimeGuard(Controller& controller, WindowListener& editor) : controller_(&controller), editor_(editor) {}

    void paint(Window& w, vask::platform::Canvas& c, const vask::platform::IRect& dirty) override {
        // The stack reference keeps the controller alive for the whole forwarded call, even if the
        // guard is freed inside it.
        Held h(*this);
        editor_.paint(w, c, dirty);
    }
    void timer(Window& w, int id) override {
        Held h(*this);
        editor_.timer(w, id);
    }
    void pointerDown(Window& w, const vask::platform::PointerEvent& e) override {
        Held h(*this);
        editor_.pointerDown(w, e);
    }
    void pointerUp(Window& w, const vask::platform::PointerEvent& e) override {
        Held h(*this);
        editor_.pointerUp(w, e);
    }
    void pointerMove(Window& w, const vask::platform::PointerEvent& e) override {
        Held h(*this);
        editor_.pointerMove(w, e);
    }
    void pointerLeave(Window& w) override {
        Held h(*this);
        editor_.pointerLeave(w);
    }
    bool wheel(Window& w, const vask::platform::WheelEvent& e) override {
        Held h(*this);
        return editor_.wheel(w, e);
    }
    bool keyDown(Window& w, const vask::platform::KeyEvent& e) override {
        Held h(*this);
        return editor_.keyDown(w, e);
    }
    bool keyUp(Window& w, const vask::platform::KeyEvent& e) override {
        Held h(*this);
        return editor_.keyUp(w, e);
    }
    void focusChanged(Window& w, bool focused) override {
        Held h(*this);
        editor_.focusChanged(w, focused);
    }
    void captureLost(Window& w) override {
        Held h(*this);
        editor_.captureLost(w);
    }
    void resized(Window& w, ISize size) override {
        Held h(*this);
        editor_.resized(w, size);
    }
    void visibilityChanged(Window& w, bool visible) override {
        Held h(*this);
        editor_.visibilityChanged(w, visible);
    }
    void closeRequested(Window& w) override {
        Held h(*this);
        editor_.closeRequested(w);
    }
    void destroyed(Window& w) override {
        // The editor's listener gets the last event with the controller
        // still held by the caller's stack, then the guard goes.
        WindowListener& editor = editor_;
        // Both are copied to locals because delete this frees the members. The listener is put
        // back before the delete, so the window never points at a freed guard.
        IPtr<Controller> held = controller_;
        w.setListener(&editor);
        delete this;
        editor.destroyed(w);
    }

private:
    // A per-event controller reference that lives on the stack of the forwarding call.
    struct Held {
        explicit Held(LifetimeGuard& g) : controller(g.controller_) {}
        IPtr<Controller> controller;
    };
    IPtr<Controller> controller_;
    WindowListener& editor_;
};

// ---- The fullscreen window's listener ------------------------------------------------
class View::FullscreenListener final : public WindowListener {
public:
    // Each handler takes a reference on the view so the view outlives the callback, even if the
    // host releases it meanwhile.
    explicit FullscreenListener(View& view) : view_(view) {}

    // Alt+F4 or the desktop's close: back into the host's window, never closed.
    void closeRequested(Window&) override {
        IPtr<View> keep(&view_);
        // Ignored during enter or toggle, which manage the windows themselves, and while the
        // editor is being destroyed.
        if (!view_.fullscreenTransition_ && !view_.destroying_) view_.leaveFullscreen(false);
    }
    void resized(Window&, ISize) override {
        IPtr<View> keep(&view_);
        // Keeps the editor filling the fullscreen window after it changes size; enterFullscreen
        // does its own fit during the transition.
        if (!view_.fullscreenTransition_) view_.fitEditor();
    }
    void destroyed(Window&) override {
        IPtr<View> keep(&view_);
        // The view only drops its pointer; the window is already going.
        view_.fullscreenDestroyed();
    }
    // A window manager focuses the fullscreen window itself: the keys (F11,
    // Esc) belong to the editor inside it.
    void focusChanged(Window&, bool focused) override {
        IPtr<View> keep(&view_);
        if (focused && view_.editorAlive() && view_.isFullscreen()) view_.window()->setFocus();
    }

private:
    View& view_;
};

// ---- Construction and references ------------------------------------------------------

View::View(Controller& controller, std::shared_ptr<vask::platform::WindowSystemProvider> provider,
           ui::EditorWindowServices* services)
    : PlugViewBase(ViewRect(0, 0, kEditorAspectWidth, kEditorAspectHeight), std::move(provider)),
      host_(&controller),
      controller_(&controller),
      services_(services ? services : ui::editorWindowServices()),
      fullscreenListener_(std::make_unique<FullscreenListener>(*this)) {
    // dpi_ is still 96 here, so scaling leaves the stored logical size as it is, and
    // constrainViewSize clamps it to the limits.
    const auto [width, height] = controller.editorSize();
    setViewRect(constrainViewSize(ViewRect(0, 0, mulDiv(width, dpi_, 96), mulDiv(height, dpi_, 96)), dpi_));
}

// The base's last release has closed the window already (onDetaching ran on
// the whole view); the controller goes after it.
View::~View() = default;

// A null interface ID is refused with *obj cleared, before the base sees it.
tresult PLUGIN_API View::queryInterface(const TUID iid, void** obj) {
    if (obj && !iid) {
        *obj = nullptr;
        return kNoInterface;
    }
    return PlugViewBase::queryInterface(iid, obj);
}

// ---- IPlugView ------------------------------------------------------------------------

tresult PLUGIN_API View::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultOk || !parent) return kInvalidArgument;
    // A second attach, or an attach from inside attached or destroyEditor, is refused.
    if (editorAlive() || attaching_ || destroying_) return kInvalidArgument;
    if (destructionBegun() || !services_) return kResultFalse;
    // The editor's creation can call back into the host, which may release the view.
    IPtr<View> keep(this);
    // An editor window that went on its own leaves its window system behind.
    if (window()) closeWindow();
    // attaching_ makes removed(), toggleFullscreen and requestEditorSize defer or refuse. Clearing
    // removed_ ensures an earlier removal does not fail this attach.
    attaching_ = true;
    removed_ = false;
    // Held here until onAttached copies it into parent_ once the editor exists.
    attachingParent_ = reinterpret_cast<vask::platform::NativeParent>(parent);
    const int oldDpi = dpi_;
    dpi_ = hostDpi(dpi_);
    ViewRect rect = viewRect();
    // Rescales only when the host has not set a size itself. For example, 1120x680 at 96 dpi under
    // a 1.5 content scale gives 144 dpi and 1680x1020.
    if (!sizedBeforeAttach_ && dpi_ != oldDpi)
        rect = ViewRect(0, 0, mulDiv(rect.getWidth(), dpi_, oldDpi), mulDiv(rect.getHeight(), dpi_, oldDpi));
    setViewRect(constrainViewSize(rect, dpi_));
    // The window system, the editor window (createWindow) and its fit
    // (onAttached); a failure takes the window and its system again.
    const bool ok = openWindow(parent);
    // Both are cleared whether or not the window opened.
    attachingParent_ = 0;
    attaching_ = false;
    return ok ? kResultOk : kResultFalse;
}

std::unique_ptr<Window> View::createWindow(vask::platform::WindowSystem& system, vask::platform::NativeParent parent,
                                           ISize size) {
    // With no services there is no editor to create, and a null window is returned.
    if (!services_) return nullptr;
    std::unique_ptr<Window> editor =
        services_->createEditorWindow(system, parent, size, host_, kVersionText, callbacks());
    // A removal during creation, or a dead window, yields no window; a live one is destroyed
    // first.
    if (removed_ || !editor || !editor->alive()) {
        if (editor && editor->alive()) editor->destroy();
        return nullptr;
    }
    // Without its own listener the editor cannot be guarded, so it is not kept.
    WindowListener* own = editor->listener();
    if (!own) {
        editor->destroy();
        return nullptr;
    }
    // The guard frees itself on the window's destroyed event.
    editor->setListener(new LifetimeGuard(*controller_, *own));
    return editor;
}

bool View::onAttached(Window&) {
    if (removed_ || !editorAlive()) return false;
    // parent_ is set only after the editor exists; toggleFullscreen and leaveFullscreen treat 0 as
    // not attached.
    parent_ = attachingParent_;
    // A removal from inside the fit (the editor's resized event reached the
    // host) leaves nothing attached.
    if (!fitEditor() || removed_) return false;
    // A size the host set before attaching is handed to the controller now.
    if (sizedBeforeAttach_) storeEditorSize();
    return true;
}

// Both windows go (the editor's destroyed event first); the base then lets
// the window system go, or keeps it while one of its loops still runs.
void View::onDetaching(Window&) { destroyEditor(); }

tresult PLUGIN_API View::removed() {
    IPtr<View> keep(this);
    // Set first, so a nested attached or onAttached sees the removal.
    removed_ = true;
    // Inside attached (the editor's creation called back): attached sees
    // removed_ and takes its window again.
    if (attaching_) return kResultOk;
    // Through onDetaching this destroys the editor and the fullscreen window.
    closeWindow();
    parent_ = 0;
    return kResultOk;
}

tresult PLUGIN_API View::onWheel(float distance) {
    // Zero, NaN and infinite distances are refused.
    if (!editorAlive() || !services_ || distance == 0.0f || !std::isfinite(distance)) return kResultFalse;
    // One notch is 120 units, clamped to the int16 range. A distance of 0.5 gives 60, while 0.005
    // gives 0.6, which truncates to 0 and is refused.
    const float scaled = std::clamp(distance * 120.0f, -32767.0f, 32767.0f);
    const auto delta = static_cast<std::int16_t>(scaled);  // truncated
    if (delta == 0) return kResultFalse;
    IPtr<View> keep(this);
    return services_->sendWheelToEditor(*window(), delta) ? kResultOk : kResultFalse;
}

// Both always return kResultFalse, so the host keeps these keys.
tresult PLUGIN_API View::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API View::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PLUGIN_API View::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    IPtr<View> keep(this);
    const ViewRect old = viewRect();
    const ViewRect wanted(0, 0, newSize->getWidth(), newSize->getHeight());
    // Without an editor the size is only remembered. sizedBeforeAttach_ keeps attached from
    // rescaling it for a DPI change.
    if (!editorAlive()) {
        setViewRect(constrainViewSize(wanted, dpi_));
        sizedBeforeAttach_ = true;
        storeEditorSize();
        return kResultOk;
    }
    // The content scale may have changed since attach.
    dpi_ = hostDpi(dpi_);
    setViewRect(constrainViewSize(wanted, dpi_));
    const Window* editor = window();
    if (fitEditor()) {
        sizedBeforeAttach_ = false;
        storeEditorSize();
        return kResultOk;
    }
    // The old rectangle comes back only if the same editor window is still there; if the fit
    // replaced or lost it, the new rect stays.
    if (window() == editor) setViewRect(old);
    return kResultFalse;
}

tresult PLUGIN_API View::onFocus(TBool state) {
    if (!editorAlive()) return kResultOk;
    IPtr<View> keep(this);
    if (state)
        window()->setFocus();
    else if (services_)
        services_->sendCancelInteraction(*window());
    return kResultOk;
}

// The host's proposed sizes get the same limits as every other size.
void View::constrainSize(ViewRect& rect) { rect = constrainViewSize(rect, dpi_); }

// ---- Sizes ------------------------------------------------------------------------------

bool View::editorAlive() const noexcept { return window() && window()->alive(); }

Window* View::editorWindow() const noexcept { return editorAlive() ? window() : nullptr; }

// A dead fullscreen window counts as none.
Window* View::fullscreenWindow() const noexcept { return fullscreen_ && fullscreen_->alive() ? fullscreen_.get() : nullptr; }

int View::hostDpi(int fallback) const noexcept {
    // A content scale of 1.25 gives 120. A scale of 0 or below gives 0 or less, and then fallback
    // is returned.
    const int dpi = static_cast<int>(std::lround(96.0 * contentScale()));
    return dpi > 0 ? dpi : fallback;
}

void View::storeEditorSize() noexcept {
    if (!controller_ || dpi_ <= 0) return;
    const ViewRect& rect = viewRect();
    // Stored in 96-dpi units: 1680x1020 at 144 dpi is stored as 1120x680.
    controller_->storeEditorSize(mulDiv(rect.getWidth(), 96, dpi_), mulDiv(rect.getHeight(), 96, dpi_));
}

// The editor fills the fullscreen window while it is inside it, else the
// view's rectangle.
bool View::fitEditor() noexcept {
    if (!editorAlive()) return false;
    Window* editor = window();
    ISize size{viewRect().getWidth(), viewRect().getHeight()};
    // Inside the fullscreen window the editor takes that window's whole size.
    if (Window* full = fullscreenWindow(); full && editor->parentWindow() == full) size = full->size();
    editor->setPosition({0, 0});
    editor->setSize(size);
    // setSize can re-enter the host, which may remove or replace the view's window, so the same
    // window must still be alive.
    return editorAlive() && window() == editor;
}

bool View::requestEditorSize(int width, int height) {
    // resizing_ stops recursion through resizeView, onSize and the editor's resized event. While
    // fullscreen the host's view size is left alone.
    if (width < 1 || height < 1 || resizing_ || attaching_ || destroying_ || isFullscreen() || !frame() ||
        !editorAlive())
        return false;
    IPtr<View> keep(this);
    // Held so that a frame swapped inside resizeView can be detected afterwards.
    IPtr<IPlugFrame> hostFrame(frame());
    const int editorDpi = window()->dpi();
    // The editor's own DPI wins when it reports one.
    if (editorDpi > 0) dpi_ = editorDpi;
    ViewRect wanted = editorRequestSize(width, dpi_);
    // An unchanged size succeeds without asking the host.
    if (sameRect(wanted, viewRect())) return true;
    const ViewRect before = viewRect();
    const Window* editor = window();
    resizing_ = true;
    const tresult asked = hostFrame->resizeView(this, &wanted);
    resizing_ = false;
    // Success means the host accepted, the frame and the editor are unchanged, and the view's
    // rectangle did change, meaning the host's onSize took effect.
    return asked == kResultOk && frame() == hostFrame.get() && editorAlive() && window() == editor &&
           !sameRect(before, viewRect());
}

// ---- Editor window ------------------------------------------------------------------------

ui::ViewCallbacks View::callbacks() noexcept {
    // Captureless lambdas become plain function pointers that receive the view as void*.
    ui::ViewCallbacks c;
    c.view = this;
    c.resize = [](void* view, int width, int height) {
        return static_cast<View*>(view)->requestEditorSize(width, height);
    };
    c.toggleFullscreen = [](void* view) { return static_cast<View*>(view)->toggleFullscreen(); };
    c.isFullscreen = [](void* view) { return static_cast<View*>(view)->isFullscreen(); };
    return c;
}

void View::destroyEditor() noexcept {
    if (editorAlive()) {
        // destroying_ makes closeRequested, toggleFullscreen and attached refuse the re-entrant
        // calls the destruction can cause.
        destroying_ = true;
        window()->destroy();
        destroying_ = false;
    }
    destroyFullscreen();
    parent_ = 0;
}

// ---- Fullscreen ------------------------------------------------------------------------------

bool View::isFullscreen() const noexcept { return fullscreenWindow() != nullptr; }

bool View::toggleFullscreen() {
    // parent_ of 0 means onAttached has not completed, leaving no host window to return to.
    if (fullscreenTransition_ || attaching_ || destroying_ || !editorAlive() || parent_ == 0) return false;
    IPtr<View> keep(this);
    if (isFullscreen()) {
        // The flag makes the fullscreen window's closeRequested and resized events ignore what the
        // leave itself causes.
        fullscreenTransition_ = true;
        const bool left = leaveFullscreen(false);
        fullscreenTransition_ = false;
        return left;
    }
    return enterFullscreen();
}

void View::destroyFullscreen() noexcept {
    // Moved out first, so fullscreen_ is already null when the window's destroyed event arrives
    // and any re-entrant call sees no fullscreen.
    std::unique_ptr<Window> full = std::move(fullscreen_);
    if (full && full->alive()) full->destroy();
    full.reset();
}

bool View::enterFullscreen() noexcept {
    vask::platform::WindowSystem* system = windowSystem();
    if (!system || !editorAlive()) return false;
    const ISize screen = system->screenSize(window());
    // Without a known screen size there is no fullscreen.
    if (screen.width <= 0 || screen.height <= 0) return false;
    fullscreenTransition_ = true;
    bool entered = false;
    try {
        const Window* editor = window();
        vask::platform::TopLevelOptions options;
        options.title = kFullscreenTitle;
        options.size = screen;
        options.kind = vask::platform::TopLevelKind::Fullscreen;
        options.position = vask::platform::IPoint{0, 0};
        std::unique_ptr<Window> full = system->createTopLevel(options, fullscreenListener_.get());
        // createTopLevel may re-enter, so the editor is checked to be the same live window.
        if (full && full->alive() && editorAlive() && window() == editor) {
            fullscreen_ = std::move(full);
            // The window is shown only once the editor sits inside it at full size; any failed
            // step rolls back through leaveFullscreen(true).
            if (window()->setParent(fullscreen_.get()) && fitEditor() && isFullscreen() &&
                window()->parentWindow() == fullscreen_.get()) {
                fullscreen_->setVisible(true);
                window()->setFocus();
                entered = true;
            } else {
                leaveFullscreen(true);
            }
        } else if (full && full->alive()) {
            full->destroy();
        }
    } catch (...) {
        leaveFullscreen(true);
        entered = false;
    }
    fullscreenTransition_ = false;
    return entered;
}

bool View::leaveFullscreen(bool forced) noexcept {
    if (!isFullscreen()) {
        destroyFullscreen();
        return false;
    }
    if (!editorAlive()) {
        destroyFullscreen();
        return false;
    }
    // With no host window to return to, the editor is destroyed.
    if (parent_ == 0) {
        destroyEditor();
        return false;
    }
    Window* editor = window();
    // Takes the editor out of the fullscreen window; success is judged by parentWindow() becoming
    // null.
    if (editor->parentWindow() != nullptr) editor->setParent(nullptr);
    if (editorAlive() && window() == editor && editor->parentWindow() == nullptr) {
        destroyFullscreen();
        // The host's content scale may differ from the one at attach.
        dpi_ = hostDpi(dpi_);
        fitEditor();
        if (editorAlive()) window()->setFocus();
        return editorAlive();
    }
    // An unforced leave that could not move the editor keeps both windows and reports failure.
    if (!forced && editorAlive() && editor->parentWindow() == fullscreenWindow()) return false;
    // Otherwise the editor is destroyed (which also destroys the fullscreen window) if it is still
    // the same window; if not, only the fullscreen window goes.
    if (editorAlive() && window() == editor)
        destroyEditor();
    else
        destroyFullscreen();
    return false;
}

// The fullscreen window is going (also from outside): it is forgotten. An
// editor window that went with it stays behind dead until the next attach
// or removal closes it with its window system.
void View::fullscreenDestroyed() noexcept {
    // The window is not destroyed here; only ownership is dropped, since the window is already
    // going.
    fullscreen_.reset();  // the window system allows it inside the last event
}

}  // namespace tavro::vst3
