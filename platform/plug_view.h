#pragma once
// A reusable IPlugView for the native editors on Linux. It does the
// plumbing every editor needs: reference counting, the platform type
// "X11EmbedWindowID", the frame, the host's IRunLoop (through the frame),
// the child window inside the host's window with its window system, size
// queries and changes, the content scale (IPlugViewContentScaleSupport),
// and the host's keys, wheel and focus routed to the window's listener.
//
// An editor derives from it, overrides the WindowListener events it draws
// and handles (paint, timer, pointer...) and the hooks below; every
// IPlugView method is virtual, so an editor whose rules differ (sizes,
// refusals, return codes) overrides that method and can still call the
// helpers (openWindow, closeWindow).
//
// The window system comes from a provider: X11 in a host, headless in
// tests (HeadlessViewProvider gives the test the system it made).
#include "foundation/com_class.h"
#include "platform/headless_window_system.h"
#include "platform/window_system.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace vask::platform {

class WindowSystemProvider {
public:
    virtual ~WindowSystemProvider() = default;
    // A window system for one attachment; `frame` may be null. Null on failure.
    virtual std::unique_ptr<WindowSystem> create(Steinberg::IPlugFrame* frame) = 0;
    // The host set a frame after the attachment: the system may start using it.
    virtual void frameChanged(WindowSystem& /*system*/, Steinberg::IPlugFrame* /*frame*/) {}
};

// X11 with the host's IRunLoop (queried from the frame).
std::shared_ptr<WindowSystemProvider> x11Provider();

// Headless systems for tests; `last` is the system of the latest attachment.
class HeadlessViewProvider final : public WindowSystemProvider {
public:
    std::unique_ptr<WindowSystem> create(Steinberg::IPlugFrame*) override {
        auto system = std::make_unique<HeadlessWindowSystem>();
        last = system.get();
        return system;
    }
    HeadlessWindowSystem* last = nullptr;
};

// The platform type our views accept.
inline constexpr const char* kPlatformTypeX11 = "X11EmbedWindowID";

VASK_COM_CLASS_BEGIN
class PlugViewBase : public Steinberg::IPlugView, public Steinberg::IPlugViewContentScaleSupport, public WindowListener {
public:
    PlugViewBase(Steinberg::ViewRect initialSize, std::shared_ptr<WindowSystemProvider> provider = x11Provider());
    PlugViewBase(const PlugViewBase&) = delete;
    PlugViewBase& operator=(const PlugViewBase&) = delete;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // IPlugViewContentScaleSupport
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // For the editor.
    Window* window() const noexcept { return window_.get(); }
    WindowSystem* windowSystem() const noexcept { return system_.get(); }
    Steinberg::IPlugFrame* frame() const noexcept { return frame_; }
    const Steinberg::ViewRect& viewRect() const noexcept { return rect_; }
    double contentScale() const noexcept { return scale_; }
    // Asks the host to resize the view (IPlugFrame::resizeView); true when it agreed.
    bool requestResize(int width, int height);

    // Window systems kept because their code was still under way when
    // their view's window went (a removal or release from inside one of
    // their handlers or loops): each goes once that code has returned (an
    // X11 system when its outermost call returns, a headless one at the
    // next view operation). UI thread only.
    static std::size_t orphanedWindowSystems() noexcept;

    // A reference the view holds on itself for the length of a call that
    // may re-enter it or wait (a menu, a dialog, a call to the host). It is
    // counted apart from the host's: when the host drops its last reference
    // while only these remain, the host has let the view go, and the view
    // closes as removed() would at once (menus, dialogs and pickers end as
    // dismissed, their handlers finish) instead of waiting for the user to
    // close them. UI thread only.
    class SelfReference {
    public:
        explicit SelfReference(PlugViewBase& view) noexcept : view_(view) {
            view_.addRef();
            ++view_.selfReferences_;
        }
        ~SelfReference() {
            --view_.selfReferences_;
            view_.release();
        }
        SelfReference(const SelfReference&) = delete;
        SelfReference& operator=(const SelfReference&) = delete;

    private:
        PlugViewBase& view_;
    };

protected:
    ~PlugViewBase() override;

    // Makes the view's window in `system` (openWindow); by default a child of
    // the host's window with the view as its listener. An editor whose
    // window is made elsewhere returns that one. Null refuses the attachment.
    virtual std::unique_ptr<Window> createWindow(WindowSystem& system, NativeParent parent, ISize size);
    // The window exists (made by attached); start timers, load resources.
    // False refuses the attachment (the window goes again).
    virtual bool onAttached(Window&) { return true; }
    // The window is about to go (removed, failed attach, destruction).
    virtual void onDetaching(Window&) {}
    // checkSizeConstraint: adjust the rectangle to an allowed size.
    virtual void constrainSize(Steinberg::ViewRect&) {}
    // onSize: whether the host's new size is acceptable.
    virtual bool acceptSize(const Steinberg::ViewRect& rect) { return rect.getWidth() > 0 && rect.getHeight() > 0; }
    virtual bool resizable() const { return true; }
    virtual void contentScaleChanged(double /*scale*/) {}

    // The plumbing that attached() and removed() use.
    bool openWindow(void* parent);
    void closeWindow();
    // Gives the frame back (the view is going); safe when the frame's
    // release calls back into the view.
    void releaseFrame();
    // Sets the size getSize reports (the window follows only through onSize).
    void setViewRect(const Steinberg::ViewRect& rect) noexcept { rect_ = rect; }
    // The last reference was dropped: the view is being torn down.
    bool destructionBegun() const noexcept { return destructionBegun_.load(std::memory_order_acquire); }

private:
    std::atomic<Steinberg::uint32> refs_{1};
    std::atomic<bool> destructionBegun_{false};
    std::atomic<Steinberg::uint32> selfReferences_{0};
    bool hostLetGo_ = false;
    std::shared_ptr<WindowSystemProvider> provider_;
    Steinberg::IPlugFrame* frame_ = nullptr;
    Steinberg::ViewRect rect_;
    double scale_ = 1.0;
    std::unique_ptr<WindowSystem> system_;
    std::unique_ptr<Window> window_;
};
VASK_COM_CLASS_END

}  // namespace vask::platform
