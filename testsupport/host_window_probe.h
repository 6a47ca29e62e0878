#pragma once
// A host's own window on the run loop that also carries a plug-in's view:
// the host's 10 ms timer repaints the window (its Expose events come back
// on the host's own connection, read by the same loop). `ticks` and
// `repaints` advance only while the loop runs: they stand still while a
// plug-in holds the host's thread (a menu or dialog with a loop of its
// own). Header-only; the test links Xlib and vask_hosting_view.
#include <atomic>
#include <vector>

#include "hosting/run_loop.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>

namespace vask::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class HostWindowProbe final : public Steinberg::Linux::ITimerHandler, public Steinberg::Linux::IEventHandler {
public:
    // A 64 x 64 window at (left, top) of the display named by DISPLAY.
    HostWindowProbe(vask::hosting::RunLoop& loop, int left = 1200, int top = 0) : loop_(loop) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), left, top, 64, 64, 0, 0, 0x3060A0);
        XSelectInput(display_, window_, ExposureMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        loop_.registerTimer(this, 10);
        loop_.registerEventHandler(this, ConnectionNumber(display_));
    }
    ~HostWindowProbe() {
        if (!display_) return;
        loop_.unregisterTimer(this);
        loop_.unregisterEventHandler(this);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    HostWindowProbe(const HostWindowProbe&) = delete;
    HostWindowProbe& operator=(const HostWindowProbe&) = delete;
    bool ok() const { return display_ != nullptr; }

    int ticks = 0;
    int repaints = 0;

    void PLUGIN_API onTimer() override {
        ++ticks;
        XClearArea(display_, window_, 0, 0, 64, 64, True);
        XFlush(display_);
    }
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == Expose) ++repaints;
        }
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Owned by the test: the loop's references never delete it.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs_; }

private:
    vask::hosting::RunLoop& loop_;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    std::atomic<Steinberg::uint32> refs_{1};
};

// Key presses a user makes, sent to `window` (a menu or dialog waiting for
// its answer) over the connection `x`.
inline void sendKeyPresses(Display* x, unsigned long window, const std::vector<KeySym>& keys) {
    for (KeySym sym : keys) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.window = window;
        e.xkey.keycode = XKeysymToKeycode(x, sym);
        e.xkey.same_screen = True;
        XSendEvent(x, window, False, 0, &e);
    }
    XFlush(x);
}

#pragma GCC diagnostic pop

}  // namespace vask::testing
