#pragma once
// The X11 backend: our own connection to the X server, windows made as
// children of the host's "X11EmbedWindowID" window (or as top-level dialog,
// popup and fullscreen windows), events and timers driven by the host's
// Steinberg::Linux::IRunLoop, painting by uploading back-buffer areas with
// XPutImage. Menus, dialogs and pickers run a nested loop on this
// connection only, as the editors expect them to return synchronously.
//
// UI thread only. Without an IRunLoop the owner calls pump() itself.
#include "platform/clock.h"
#include "platform/window_system.h"

#include <memory>

namespace Steinberg::Linux {
class IRunLoop;
}

namespace vask::platform {

class X11WindowSystem final : public WindowSystem {
public:
    // Connects to the display named by DISPLAY; null when that fails.
    // `runLoop` may be null (then call pump()); it must outlive the system
    // or be detached with detachRunLoop() first.
    static std::unique_ptr<X11WindowSystem> open(Steinberg::Linux::IRunLoop* runLoop, Clock& clock = SystemClock::instance());
    ~X11WindowSystem() override;

    // Handles every pending event, fires due timers and paints.
    void pump();
    // Starts using the host's run loop (the connection and every timer are
    // registered there); false when the host refuses. Replaces an earlier one.
    bool attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    // Stops using the host's run loop (unregisters the connection and timers).
    void detachRunLoop();
    bool hasRunLoop() const;
    // The connection's file descriptor (for callers that poll it themselves).
    int connectionFd() const;
    // The X11 window id of one of our windows.
    static unsigned long windowId(const Window& w) { return static_cast<unsigned long>(nativeOf(w)); }

    ISize screenSize(const Window* near = nullptr) const override;
    bool runUntil(const std::function<bool()>& done) override;

    struct Impl;

protected:
    bool nativeCreate(Window& window, const CreateInfo& info) override;
    void nativeDestroy(Window& window) override;
    void nativeSetBounds(Window& window) override;
    void nativeSetVisible(Window& window, bool visible) override;
    void nativePresent(Window& window, const IRect& area) override;
    void nativeSetCursor(Window& window, Cursor cursor) override;
    bool nativeGrabPointer(Window& window) override;
    void nativeUngrabPointer() override;
    void nativeFocus(Window& window) override;
    std::optional<PointF> nativeCursorPosition(const Window& window) const override;
    Modifiers nativeModifiers() const override;
    IPoint nativeClientToScreen(const Window& window, IPoint p) const override;
    bool nativeReparent(Window& window, Window* parent) override;
    void nativeTimersChanged() override;
    void nativeInvalidated(Window& window) override;
    PickResult runPicker(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) override;

private:
    X11WindowSystem(Clock& clock, std::unique_ptr<Impl> impl);
    friend struct Impl;
    void dispatchPending();
    void dispatchEvent(void* event);
    void onHostTimer(Window* window, int id);
    // An event of the holder window a child of the host's window sits in.
    void holderEvent(std::uintptr_t handle, void* event);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vask::platform
