#include "testsupport/window_manager_atoms.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace vask::testing {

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
    XCloseDisplay(display);
    return true;
}

}  // namespace vask::testing
