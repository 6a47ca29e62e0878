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

constexpr char16_t kVersionText[] = u"0.5.0";
constexpr const char* kFullscreenTitle = "TAVRO Fullscreen";

bool sameRect(const ViewRect& a, const ViewRect& b) {
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

}  // namespace

int mulDiv(int a, int b, int c) noexcept {
    if (c == 0) return 0;
    const long double exact = static_cast<long double>(a) * b / c;
    const long double rounded = std::round(exact);  // halves away from zero
    if (rounded > 2147483647.0L) return 2147483647;
    if (rounded < -2147483648.0L) return -2147483647 - 1;
    return static_cast<int>(rounded);
}

ViewRect constrainViewSize(const ViewRect& rect, int dpi) noexcept {
    const int minimumWidth = mulDiv(kEditorMinimumWidth, dpi, 96);
    const int minimumHeight = mulDiv(kEditorMinimumHeight, dpi, 96);
    const int width = std::clamp(rect.getWidth(), std::min(minimumWidth, kViewMaximumSide), kViewMaximumSide);
    const int height = std::clamp(rect.getHeight(), std::min(minimumHeight, kViewMaximumSide), kViewMaximumSide);
    return ViewRect(0, 0, width, height);
}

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
    LifetimeGuard(Controller& controller, WindowListener& editor) : controller_(&controller), editor_(editor) {}

    void paint(Window& w, vask::platform::Canvas& c, const vask::platform::IRect& dirty) override {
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
        IPtr<Controller> held = controller_;
        w.setListener(&editor);
        delete this;
        editor.destroyed(w);
    }

private:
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
    explicit FullscreenListener(View& view) : view_(view) {}

    // Alt+F4 or the desktop's close: back into the host's window, never closed.
    void closeRequested(Window&) override {
        IPtr<View> keep(&view_);
        if (!view_.fullscreenTransition_ && !view_.destroying_) view_.leaveFullscreen(false);
    }
    void resized(Window&, ISize) override {
        IPtr<View> keep(&view_);
        if (!view_.fullscreenTransition_) view_.fitEditor();
    }
    void destroyed(Window&) override {
        IPtr<View> keep(&view_);
        view_.fullscreenDestroyed();
    }

private:
    View& view_;
};

// ---- Construction and references ------------------------------------------------------

View::View(Controller& controller, std::shared_ptr<vask::platform::WindowSystemProvider> provider,
           ui::EditorWindowServices* services)
    : host_(&controller),
      controller_(&controller),
      provider_(std::move(provider)),
      services_(services ? services : ui::editorWindowServices()),
      fullscreenListener_(std::make_unique<FullscreenListener>(*this)) {
    const auto [width, height] = controller.editorSize();
    rect_ = constrainViewSize(ViewRect(0, 0, mulDiv(width, dpi_, 96), mulDiv(height, dpi_, 96)), dpi_);
}

View::~View() = default;

tresult PLUGIN_API View::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid))
        *obj = static_cast<IPlugView*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid))
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API View::addRef() { return static_cast<uint32>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

// The last release destroys the editor window (as removed does), gives back
// frame and controller, and deletes the view. Only the first fall to 0
// does: a host touching the view from inside the teardown cannot start it
// again.
uint32 PLUGIN_API View::release() {
    const std::int32_t count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0 && !destructionBegun_.exchange(true, std::memory_order_acq_rel)) {
        destroyEditor();
        system_.reset();
        if (IPlugFrame* frame = std::exchange(frame_, nullptr)) frame->release();
        controller_ = nullptr;
        delete this;
    }
    return static_cast<uint32>(std::max(count, 0));
}

// ---- IPlugView ------------------------------------------------------------------------

tresult PLUGIN_API View::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, vask::platform::kPlatformTypeX11) == 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API View::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultOk || !parent) return kInvalidArgument;
    if (editorAlive() || attaching_ || destroying_) return kInvalidArgument;
    if (destructionBegun_.load(std::memory_order_acquire) || !services_ || !provider_) return kResultFalse;
    IPtr<View> keep(this);
    attaching_ = true;
    removed_ = false;
    const auto parentWindow = reinterpret_cast<vask::platform::NativeParent>(parent);
    tresult result = kResultFalse;
    try {
        system_ = provider_->create(frame_);
        if (system_) {
            system_->setContentScale(contentScale_);
            const int oldDpi = dpi_;
            dpi_ = hostDpi(dpi_);
            if (!sizedBeforeAttach_ && dpi_ != oldDpi)
                rect_ = ViewRect(0, 0, mulDiv(rect_.getWidth(), dpi_, oldDpi), mulDiv(rect_.getHeight(), dpi_, oldDpi));
            rect_ = constrainViewSize(rect_, dpi_);
            std::unique_ptr<Window> editor = services_->createEditorWindow(
                *system_, parentWindow, ISize{rect_.getWidth(), rect_.getHeight()}, host_, kVersionText, callbacks());
            if (removed_ || !editor || !editor->alive()) {
                if (editor && editor->alive()) editor->destroy();
            } else if (WindowListener* own = editor->listener(); !own) {
                editor->destroy();
            } else {
                editor->setListener(new LifetimeGuard(*controller_, *own));
                parent_ = parentWindow;
                editor_ = std::move(editor);
                if (fitEditor()) {
                    if (sizedBeforeAttach_) storeEditorSize();
                    result = kResultOk;
                } else {
                    destroyEditor();
                }
            }
        }
    } catch (...) {
        destroyEditor();
        result = kResultFalse;
    }
    if (result != kResultOk && !editorAlive()) {
        editor_.reset();
        system_.reset();
    }
    attaching_ = false;
    return result;
}

tresult PLUGIN_API View::removed() {
    IPtr<View> keep(this);
    removed_ = true;
    destroyEditor();
    system_.reset();
    return kResultOk;
}

tresult PLUGIN_API View::onWheel(float distance) {
    if (!editorAlive() || !services_ || distance == 0.0f || !std::isfinite(distance)) return kResultFalse;
    const float scaled = std::clamp(distance * 120.0f, -32767.0f, 32767.0f);
    const auto delta = static_cast<std::int16_t>(scaled);  // truncated
    if (delta == 0) return kResultFalse;
    IPtr<View> keep(this);
    return services_->sendWheelToEditor(*editor_, delta) ? kResultOk : kResultFalse;
}

// Keys reach the editor window through the window system's focus.
tresult PLUGIN_API View::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API View::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PLUGIN_API View::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult PLUGIN_API View::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    IPtr<View> keep(this);
    const ViewRect old = rect_;
    rect_ = ViewRect(0, 0, newSize->getWidth(), newSize->getHeight());
    if (!editorAlive()) {
        rect_ = constrainViewSize(rect_, dpi_);
        sizedBeforeAttach_ = true;
        storeEditorSize();
        return kResultOk;
    }
    dpi_ = hostDpi(dpi_);
    rect_ = constrainViewSize(rect_, dpi_);
    const Window* editor = editor_.get();
    if (fitEditor()) {
        sizedBeforeAttach_ = false;
        storeEditorSize();
        return kResultOk;
    }
    if (editor_.get() == editor) rect_ = old;
    return kResultFalse;
}

tresult PLUGIN_API View::onFocus(TBool state) {
    if (!editorAlive()) return kResultOk;
    IPtr<View> keep(this);
    if (state)
        editor_->setFocus();
    else if (services_)
        services_->sendCancelInteraction(*editor_);
    return kResultOk;
}

tresult PLUGIN_API View::setFrame(IPlugFrame* frame) {
    if (frame && destructionBegun_.load(std::memory_order_acquire)) return kResultFalse;
    if (frame) frame->addRef();
    // Released after the new one is in place: its release may call back.
    if (IPlugFrame* old = std::exchange(frame_, frame)) old->release();
    if (frame_ && system_ && provider_) provider_->frameChanged(*system_, frame_);
    return kResultOk;
}

tresult PLUGIN_API View::canResize() { return kResultOk; }

tresult PLUGIN_API View::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    *rect = constrainViewSize(*rect, dpi_);
    return kResultOk;
}

tresult PLUGIN_API View::setContentScaleFactor(ScaleFactor factor) {
    if (!std::isfinite(factor) || factor < 0.25f || factor > 8.0f) return kInvalidArgument;
    contentScale_ = factor;
    if (system_) system_->setContentScale(factor);
    return kResultOk;
}

// ---- Sizes ------------------------------------------------------------------------------

bool View::editorAlive() const noexcept { return editor_ && editor_->alive(); }

Window* View::editorWindow() const noexcept { return editorAlive() ? editor_.get() : nullptr; }

Window* View::fullscreenWindow() const noexcept { return fullscreen_ && fullscreen_->alive() ? fullscreen_.get() : nullptr; }

int View::hostDpi(int fallback) const noexcept {
    const int dpi = static_cast<int>(std::lround(96.0 * contentScale_));
    return dpi > 0 ? dpi : fallback;
}

void View::storeEditorSize() noexcept {
    if (!controller_ || dpi_ <= 0) return;
    controller_->storeEditorSize(mulDiv(rect_.getWidth(), 96, dpi_), mulDiv(rect_.getHeight(), 96, dpi_));
}

// The editor fills the fullscreen window while it is inside it, else the
// view's rectangle.
bool View::fitEditor() noexcept {
    if (!editorAlive()) return false;
    Window* editor = editor_.get();
    ISize size{rect_.getWidth(), rect_.getHeight()};
    if (Window* full = fullscreenWindow(); full && editor->parentWindow() == full) size = full->size();
    editor->setPosition({0, 0});
    editor->setSize(size);
    return editorAlive() && editor_.get() == editor;
}

bool View::requestEditorSize(int width, int height) {
    if (width < 1 || height < 1 || resizing_ || attaching_ || destroying_ || isFullscreen() || !frame_ ||
        !editorAlive())
        return false;
    IPtr<View> keep(this);
    IPtr<IPlugFrame> frame(frame_);
    const int editorDpi = editor_->dpi();
    if (editorDpi > 0) dpi_ = editorDpi;
    ViewRect wanted = editorRequestSize(width, dpi_);
    if (sameRect(wanted, rect_)) return true;
    const ViewRect before = rect_;
    const Window* editor = editor_.get();
    resizing_ = true;
    const tresult asked = frame->resizeView(this, &wanted);
    resizing_ = false;
    return asked == kResultOk && frame_ == frame.get() && editorAlive() && editor_.get() == editor &&
           !sameRect(before, rect_);
}

// ---- Editor window ------------------------------------------------------------------------

ui::ViewCallbacks View::callbacks() noexcept {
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
        destroying_ = true;
        editor_->destroy();
        destroying_ = false;
    }
    editor_.reset();
    destroyFullscreen();
    parent_ = 0;
}

// ---- Fullscreen ------------------------------------------------------------------------------

bool View::isFullscreen() const noexcept { return fullscreenWindow() != nullptr; }

bool View::toggleFullscreen() {
    if (fullscreenTransition_ || attaching_ || destroying_ || !editorAlive() || parent_ == 0) return false;
    IPtr<View> keep(this);
    if (isFullscreen()) {
        fullscreenTransition_ = true;
        const bool left = leaveFullscreen(false);
        fullscreenTransition_ = false;
        return left;
    }
    return enterFullscreen();
}

void View::destroyFullscreen() noexcept {
    std::unique_ptr<Window> full = std::move(fullscreen_);
    if (full && full->alive()) full->destroy();
    full.reset();
}

bool View::enterFullscreen() noexcept {
    if (!system_ || !editorAlive()) return false;
    const ISize screen = system_->screenSize(editor_.get());
    if (screen.width <= 0 || screen.height <= 0) return false;
    fullscreenTransition_ = true;
    bool entered = false;
    try {
        const Window* editor = editor_.get();
        vask::platform::TopLevelOptions options;
        options.title = kFullscreenTitle;
        options.size = screen;
        options.kind = vask::platform::TopLevelKind::Fullscreen;
        options.position = vask::platform::IPoint{0, 0};
        std::unique_ptr<Window> full = system_->createTopLevel(options, fullscreenListener_.get());
        if (full && full->alive() && editorAlive() && editor_.get() == editor) {
            fullscreen_ = std::move(full);
            if (editor_->setParent(fullscreen_.get()) && fitEditor() && isFullscreen() &&
                editor_->parentWindow() == fullscreen_.get()) {
                fullscreen_->setVisible(true);
                editor_->setFocus();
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
    if (parent_ == 0) {
        destroyEditor();
        return false;
    }
    Window* editor = editor_.get();
    if (editor->parentWindow() != nullptr) editor->setParent(nullptr);
    if (editorAlive() && editor_.get() == editor && editor->parentWindow() == nullptr) {
        destroyFullscreen();
        dpi_ = hostDpi(dpi_);
        fitEditor();
        if (editorAlive()) editor_->setFocus();
        return editorAlive();
    }
    if (!forced && editorAlive() && editor->parentWindow() == fullscreenWindow()) return false;
    if (editorAlive() && editor_.get() == editor)
        destroyEditor();
    else
        destroyFullscreen();
    return false;
}

// The fullscreen window is going (also from outside): it is forgotten, and
// so is the editor window when it went with it.
void View::fullscreenDestroyed() noexcept {
    fullscreen_.reset();  // the window system allows it inside the last event
    if (editor_ && !editor_->alive()) editor_.reset();
}

}  // namespace tavro::vst3
