#include "testsupport/window_manager_atoms.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace vask::testing {

namespace {
// The connection that holds the atoms: never closed, so the server never
// sees its last client leave while this process runs.
Display* holder = nullptr;
}  // namespace

bool internWindowManagerAtoms(std::string& error) {
    Display* display = nullptr;
    for (int attempt = 0; attempt < 50 && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!display) {
        error = "cannot open the X display";
        return false;
    }
    const char* names[] = {"WM_PROTOCOLS",  "WM_TAKE_FOCUS",   "WM_DELETE_WINDOW",
                           "_NET_WM_PING",  "WM_CHANGE_STATE", "WM_STATE",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE_NORMAL"};
    for (const char* name : names) XInternAtom(display, name, False);
    XSync(display, False);
    if (holder) XCloseDisplay(holder);  // a later call holds the newer display
    holder = display;
    return true;
}

}  // namespace vask::testing
