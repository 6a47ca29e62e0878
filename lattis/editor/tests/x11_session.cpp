// The Xlib side of X11Session (kept out of its header: Xlib's macros clash
// with our names).
#include "lattis/editor/tests/x11_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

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

vask::platform::Image X11Session::grab(int left, int top, int width, int height) {
    vask::platform::Image out = vask::platform::Image::create(1120, 776);
    left = std::clamp(left, 0, 1119);
    top = std::clamp(top, 0, 775);
    width = std::clamp(width, 1, 1120 - left);
    height = std::clamp(height, 1, 776 - top);
    if (!x_) return out;
    XSync(display(x_), False);
    XImage* image = XGetImage(display(x_), parent_, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    // 32-bit pixels in the machine's order are read row by row (fast enough
    // not to stall the editor's 16 ms animation); anything else pixel by pixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = out.pixels() + static_cast<std::size_t>(y + top) * 1120 + static_cast<std::size_t>(left);
        if (direct) {
            const auto* source = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | (source[x] & 0xFFFFFFu);
        } else {
            for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace lattis_editor_test
