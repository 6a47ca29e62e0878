#include "platform/x11_connection_guard.h"

#include <dlfcn.h>

#include <mutex>
#include <set>

#include <X11/Xlib.h>

namespace vask::platform {
namespace {

struct Guard {
    std::mutex mutex;
    std::set<Display*> displays;
    XIOErrorHandler previous = nullptr;
    bool installed = false;
};

Guard& guard() {
    static Guard g;
    return g;
}

int onConnectionLost(Display* display) {
    Guard& g = guard();
    XIOErrorHandler previous;
    bool ours;
    {
        std::lock_guard lock(g.mutex);
        previous = g.previous;
        ours = g.displays.count(display) != 0;
    }
    if (!ours) return previous ? previous(display) : 0;
    // Ours. Xlib takes the display's user lock (XLockDisplay's) for the
    // thread that met the error and keeps it, expecting the process to end:
    // every other thread's next call on the display (a framework closing it
    // at shutdown) would wait for ever. The process goes on, so the lock is
    // given back. Returning lets Xlib call the display's own exit handler.
    XUnlockDisplay(display);
    return 0;
}

// Something else chains to our handler now: this module's code must stay
// mapped for as long as the process runs.
void keepModuleLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&onConnectionLost), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // the handle is never closed
}

}  // namespace

void guardAgainstConnectionLoss(Display* display) {
    if (!display) return;
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    g.displays.insert(display);
    if (!g.installed) {
        g.previous = XSetIOErrorHandler(onConnectionLost);
        g.installed = true;
    }
}

void releaseConnectionLossGuard(Display* display) {
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    if (!g.displays.erase(display) || !g.displays.empty() || !g.installed) return;
    XIOErrorHandler current = XSetIOErrorHandler(g.previous);
    if (current == onConnectionLost) {
        g.installed = false;
        g.previous = nullptr;
        return;
    }
    // Installed over ours: put that one back and keep ours (and its previous) in place.
    XSetIOErrorHandler(current);
    keepModuleLoaded();
}

}  // namespace vask::platform
