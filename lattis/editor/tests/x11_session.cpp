// The Xlib side of X11Session (kept out of its header: Xlib's macros clash
// with our names).
#include "lattis/editor/tests/x11_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lattis_editor_test {

namespace {
Display* display(void* x) { return static_cast<Display*>(x); }
}  // namespace

bool X11Session::openHostWindow() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    x_ = x;
    parent_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 776, 0, 0, 0x202020);
    XMapWindow(x, parent_);
    XSync(x, False);
    return true;
}

void X11Session::closeHostWindow() {
    if (!x_) return;
    XDestroyWindow(display(x_), parent_);
    XCloseDisplay(display(x_));
    x_ = nullptr;
}

vask::platform::Image X11Session::grab() {
    vask::platform::Image out = vask::platform::Image::create(1120, 776);
    if (!x_) return out;
    XSync(display(x_), False);
    XImage* image = XGetImage(display(x_), parent_, 0, 0, 1120, 776, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < 776; ++y)
        for (int x = 0; x < 1120; ++x)
            out.pixels()[static_cast<std::size_t>(y) * 1120 + static_cast<std::size_t>(x)] =
                0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
}

}  // namespace lattis_editor_test
