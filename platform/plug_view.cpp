#include "platform/plug_view.h"

#include "platform/vst3_keys.h"
#include "platform/x11_window_system.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vask::platform {

namespace {

using namespace Steinberg;

class X11Provider final : public WindowSystemProvider {
public:
    std::unique_ptr<WindowSystem> create(IPlugFrame* frame) override {
        Linux::IRunLoop* runLoop = runLoopOf(frame);
        auto system = X11WindowSystem::open(runLoop);
        if (runLoop) runLoop->release();
        return system;
    }
    void frameChanged(WindowSystem& system, IPlugFrame* frame) override {
        auto* x11 = dynamic_cast<X11WindowSystem*>(&system);
        if (!x11 || x11->hasRunLoop()) return;
        if (Linux::IRunLoop* runLoop = runLoopOf(frame)) {
            x11->attachRunLoop(runLoop);
            runLoop->release();
        }
    }

private:
    static Linux::IRunLoop* runLoopOf(IPlugFrame* frame) {
        if (!frame) return nullptr;
        void* obj = nullptr;
        if (frame->queryInterface(Linux::IRunLoop::iid, &obj) != kResultOk) return nullptr;
        return static_cast<Linux::IRunLoop*>(obj);
    }
};

}  // namespace

std::size_t PlugViewBase::orphanedWindowSystems() noexcept { return WindowSystem::retiredSystems(); }

std::shared_ptr<WindowSystemProvider> x11Provider() {
    static std::shared_ptr<WindowSystemProvider> provider = std::make_shared<X11Provider>();
    return provider;
}

PlugViewBase::PlugViewBase(ViewRect initialSize, std::shared_ptr<WindowSystemProvider> provider)
    : provider_(std::move(provider)), rect_(initialSize) {
    WindowSystem::deleteIdleRetired();
}

PlugViewBase::~PlugViewBase() {
    // Normally done by release() already; here for a view that never went
    // through it.
    closeWindow();
    releaseFrame();
}

tresult PLUGIN_API PlugViewBase::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PlugViewBase::addRef() { return ++refs_; }

// Only the first fall to 0 destroys. The window goes and the frame is
// given back while the view is still whole (the editor's onDetaching runs,
// and a host call lands on the editor's own methods); a host that takes and
// drops a reference on the view from there brings the count back to 0 on a
// view already going.
uint32 PLUGIN_API PlugViewBase::release() {
    const uint32 n = --refs_;
    if (n == 0 && !destructionBegun_.exchange(true)) {
        try {
            closeWindow();
        } catch (...) {
            // The editor's onDetaching threw: the view goes all the same.
        }
        releaseFrame();
        delete this;
    } else if (n != 0 && n == selfReferences_.load() && !hostLetGo_ && !destructionBegun_ && (window_ || system_)) {
        // Only the view's own references remain: the host let the view go
        // while a handler of its window waits or runs. The view closes as
        // removed() would, whole for the length of it (the handlers that
        // finish now drop their references); the last of them deletes it.
        hostLetGo_ = true;
        addRef();
        try {
            removed();
        } catch (...) {
        }
        release();
    }
    return n;
}

void PlugViewBase::releaseFrame() {
    // Cleared first: the frame's release may call back into the view.
    if (IPlugFrame* frame = std::exchange(frame_, nullptr)) frame->release();
}

tresult PLUGIN_API PlugViewBase::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11) == 0 ? kResultTrue : kResultFalse;
}

bool PlugViewBase::openWindow(void* parent) {
    if (window_ || !parent || !provider_) return false;
    WindowSystem::deleteIdleRetired();
    try {
        system_ = provider_->create(frame_);
        if (!system_) return false;
        system_->setContentScale(scale_);
        window_ = createWindow(*system_, reinterpret_cast<NativeParent>(parent), {rect_.getWidth(), rect_.getHeight()});
        if (!window_) {
            system_.reset();
            return false;
        }
        if (!onAttached(*window_)) {
            closeWindow();
            return false;
        }
    } catch (...) {
        closeWindow();
        return false;
    }
    return true;
}

std::unique_ptr<Window> PlugViewBase::createWindow(WindowSystem& system, NativeParent parent, ISize size) {
    return system.createChild(parent, size, this);
}

void PlugViewBase::closeWindow() {
    // A menu or dialog still waiting for its answer closes as dismissed,
    // and the handler that opened it finishes while the editor is whole.
    if (system_) system_->endModalLoops();
    if (window_) {
        onDetaching(*window_);
        window_->setListener(nullptr);
        window_.reset();
    }
    // A system whose code is under way (this runs inside one of its
    // handlers, on its fiber) outlives that code; otherwise it goes now.
    WindowSystem::retire(std::move(system_));
    WindowSystem::deleteIdleRetired();
}

tresult PLUGIN_API PlugViewBase::attached(void* parent, FIDString type) {
    if (destructionBegun_) return kResultFalse;
    if (!parent || isPlatformTypeSupported(type) != kResultTrue) return kInvalidArgument;
    if (window_) return kInvalidArgument;
    addRef();
    const bool ok = openWindow(parent);
    release();
    return ok ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PlugViewBase::removed() {
    addRef();
    closeWindow();
    release();
    return kResultOk;
}

// The host's keys and wheel run the editor's handlers, which may call the
// host back: the view holds a reference for the length of the call.
tresult PLUGIN_API PlugViewBase::onWheel(float distance) {
    if (!window_ || !system_ || !std::isfinite(distance) || distance == 0) return kResultFalse;
    const long delta = std::lround(std::clamp(distance * 120.0f, -32767.0f, 32767.0f));
    if (delta == 0) return kResultFalse;
    const PointF at = window_->cursorPosition().value_or(PointF{rect_.getWidth() / 2.0f, rect_.getHeight() / 2.0f});
    addRef();
    const bool handled = system_->sendWheel(*window_, at, static_cast<int>(delta), window_->modifierState());
    release();
    return handled ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PlugViewBase::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    if (!window_ || !system_) return kResultFalse;
    const KeyEvent e = vst3keys::fromVst3(key, keyCode, modifiers);
    if (e.key == Key::None) return kResultFalse;
    addRef();
    const bool handled = system_->sendKeyDown(*window_, e);
    release();
    return handled ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PlugViewBase::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    if (!window_ || !system_) return kResultFalse;
    const KeyEvent e = vst3keys::fromVst3(key, keyCode, modifiers);
    if (e.key == Key::None) return kResultFalse;
    addRef();
    const bool handled = system_->sendKeyUp(*window_, e);
    release();
    return handled ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PlugViewBase::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult PLUGIN_API PlugViewBase::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    if (!acceptSize(*newSize)) return kInvalidArgument;
    addRef();
    rect_ = ViewRect(0, 0, newSize->getWidth(), newSize->getHeight());
    if (window_) window_->setSize({rect_.getWidth(), rect_.getHeight()});
    release();
    return kResultOk;
}

tresult PLUGIN_API PlugViewBase::onFocus(TBool state) {
    if (window_ && state) window_->setFocus();
    return kResultOk;
}

tresult PLUGIN_API PlugViewBase::setFrame(IPlugFrame* frame) {
    // A view on its way out takes no new frame (nothing would give it back).
    if (frame && destructionBegun_) return kResultFalse;
    if (frame) frame->addRef();
    // The old frame is released after the new one is in place: its release
    // may call back into the view.
    if (IPlugFrame* old = std::exchange(frame_, frame)) old->release();
    if (frame_ && system_ && provider_) provider_->frameChanged(*system_, frame_);
    return kResultOk;
}

tresult PLUGIN_API PlugViewBase::canResize() { return resizable() ? kResultTrue : kResultFalse; }

tresult PLUGIN_API PlugViewBase::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    constrainSize(*rect);
    return kResultOk;
}

tresult PLUGIN_API PlugViewBase::setContentScaleFactor(ScaleFactor factor) {
    if (!std::isfinite(factor) || factor < 0.25f || factor > 8.0f) return kInvalidArgument;
    scale_ = factor;
    if (system_) system_->setContentScale(factor);
    contentScaleChanged(factor);
    if (window_) window_->invalidate();
    return kResultOk;
}

bool PlugViewBase::requestResize(int width, int height) {
    if (!frame_ || width < 1 || height < 1) return false;
    ViewRect r(0, 0, width, height);
    addRef();
    IPlugFrame* frame = frame_;
    frame->addRef();
    const bool ok = frame->resizeView(this, &r) == kResultOk;
    frame->release();
    release();
    return ok;
}

}  // namespace vask::platform
