#pragma once
// The X11 backend: our own connection to the X server, windows made as
// children of the host's "X11EmbedWindowID" window (or as top-level dialog,
// popup and fullscreen windows), events and timers driven by the host's
// Steinberg::Linux::IRunLoop, painting into a back buffer that lives in a
// shared-memory segment per window (MIT-SHM, on a local display whose
// server offers it; presenting is then only put requests) or else uploading
// its areas with XPutImage. One pass of event handling (pump()) does a bounded amount of
// work and returns to the host.
//
// Menus, message boxes, dialogs and pickers never hold the host's thread:
// each event handler runs on a fiber; a handler that opens one waits
// suspended there while the host's run loop drives their windows, and its
// modal call returns the answer on the pass after they close. Without an
// IRunLoop (or outside a handler) they run a nested loop on this
// connection instead.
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

    // One pass: handles the events queued now, fires each due timer once,
    // paints, and resumes the handlers whose menu, dialog or picker has its
    // answer.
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
    void endModalLoops() override;
    void runEventHandler(const std::function<void()>& job) override;
    // A handler waits suspended for a menu, dialog, message box or picker.
    bool waitingForAnswer() const;
    // Uploads through shared memory where the server offers it (the
    // default; VASK_X11_SHM=0 in the environment turns it off for the
    // process); off, every window uploads with XPutImage.
    void setSharedMemoryUploads(bool on);
    // Whether the window's back buffer lives in its shared-memory segment
    // (paints draw there and presents are only put requests).
    bool usesSharedMemory(const Window& window) const;
    // Whether the server may still be reading the window's last upload
    // from its segment (its completion event has not been seen).
    bool sharedMemoryBusy(const Window& window) const;

    struct Impl;

protected:
    bool nativeCreate(Window& window, const CreateInfo& info) override;
    void nativeDestroy(Window& window) override;
    void nativeSetBounds(Window& window) override;
    void nativeSetVisible(Window& window, bool visible) override;
    void nativeBeforePaint(Window& window) override;
    void nativePresent(Window& window, const IRect& area) override;
    void nativePresentParts(Window& window, std::span<const IRect> areas) override;
    void nativeSetCursor(Window& window, Cursor cursor) override;
    bool nativeGrabPointer(Window& window) override;
    void nativeUngrabPointer() override;
    void nativeFocus(Window& window) override;
    std::optional<PointF> nativeCursorPosition(const Window& window) const override;
    Modifiers nativeModifiers() const override;
    IPoint nativeClientToScreen(const Window& window, IPoint p) const override;
    bool nativeReparent(Window& window, Window* parent) override;
    void nativeTimersChanged() override;
    bool hidesUnderIt(const Window& window) const override;
    void nativeInvalidated(Window& window) override;
    PickResult runPicker(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) override;
    bool leaveHost() override;

private:
    X11WindowSystem(Clock& clock, std::unique_ptr<Impl> impl);
    friend struct Impl;
    void dispatchPending();
    void dispatchEvent(void* event);
    void onHostTimer(Window* window, int id);
    // An event of the holder window a child of the host's window sits in.
    void holderEvent(std::uintptr_t handle, void* event);
    bool isOurs(const Window* window) const;
    void resumeWaiting();
    void requestPass();
    void cancelPassRequest();
    void settle();
    // Puts the back buffer's areas into the window (no flush).
    void putAreas(Window& window, std::span<const IRect> areas);
    // One area with XPutImage.
    void putArea(Window& window, const IRect& area);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vask::platform
