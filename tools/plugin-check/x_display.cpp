#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vask::pluginchecker {

namespace {
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

bool viewable(Display* display, Window window, int depth) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (depth > 8 || !XQueryTree(display, window, &root, &parent, &children, &count)) return depth <= 8;
    bool all = true;
    for (unsigned i = 0; i < count && all; ++i) {
        XWindowAttributes child{};
        // Windows a toolkit keeps unmapped on purpose (input-only helpers)
        // do not hold the check back.
        if (XGetWindowAttributes(display, children[i], &child) && child.c_class == InputOutput)
            all = viewable(display, children[i], depth + 1);
    }
    if (children) XFree(children);
    return all;
}
}  // namespace

bool windowTreeViewable(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    auto previous = XSetErrorHandler(ignoreXErrors);
    const bool ok = window != 0 && viewable(display, static_cast<Window>(window), 0);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return ok;
}

bool captureScreen(int x, int y, int width, int height, std::vector<std::uint8_t>& rgb, std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        error = "cannot open the X display";
        return false;
    }
    auto previous = XSetErrorHandler(ignoreXErrors);
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    // Keep the rectangle on the screen.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(attributes.width, x + width), y1 = std::min(attributes.height, y + height);
    bool ok = false;
    if (x1 > x0 && y1 > y0) {
        XImage* image = XGetImage(display, root, x0, y0, static_cast<unsigned>(x1 - x0),
                                  static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        if (image) {
            rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
            for (int row = y0; row < y1; ++row) {
                for (int col = x0; col < x1; ++col) {
                    unsigned long pixel = XGetPixel(image, col - x0, row - y0);
                    std::size_t at = (static_cast<std::size_t>(row - y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(col - x)) * 3;
                    rgb[at] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
                    rgb[at + 1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
                    rgb[at + 2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
                }
            }
            XDestroyImage(image);
            ok = true;
        }
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    if (!ok) error = "screen capture failed";
    return ok;
}

}  // namespace vask::pluginchecker
