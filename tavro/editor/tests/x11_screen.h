#pragma once
// The editor's X11 tests: a private Xvfb with host windows on it, the screen
// read back as an image, probes of page points and rectangles on it (the
// page is drawn stretched into the frame), waiting for the frame the window
// system sent, and xdotool for clicks. Include it after every other header:
// Xlib defines macros (None, Window, ...) that clash with our names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hosting/plug_frame.h"
#include "platform/geometry.h"
#include "platform/image.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/editor/tests/playing_instance.h"
#include "testsupport/private_display.h"
#include "testsupport/quiet_child.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavro_editor_test {

// A private Xvfb (1280 x 800) with a connection to it and the host windows
// made on it; they go away with this object, the server last.
class X11Desk {
public:
    X11Desk() = default;
    X11Desk(const X11Desk&) = delete;
    X11Desk& operator=(const X11Desk&) = delete;
    ~X11Desk() {
        if (x_) {
            for (::Window w : windows_) XDestroyWindow(x_, w);
            XCloseDisplay(x_);
        }
    }
    // Starts the server; false with the reason when Xvfb is missing (the test skips).
    bool startServer(std::string& why) { return display_.start("1280x800x24", why); }
    // Opens this test's connection to it.
    bool open() { return (x_ = XOpenDisplay(nullptr)) != nullptr; }
    // A mapped host window for a plug-in view (dark grey, no border).
    ::Window hostWindow(int left = 0, int top = 0, unsigned width = 1120, unsigned height = 680) {
        const ::Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), left, top, width, height, 0, 0, 0x202020);
        windows_.push_back(w);
        XMapWindow(x_, w);
        XSync(x_, False);
        return w;
    }
    Display* x() const { return x_; }
    void sync() const { XSync(x_, False); }

    // The screen's rectangle at the origin as an opaque image; the whole screen when `width` is 0.
    vask::platform::Image grab(int width = 0, int height = 0) const {
        if (width <= 0) {
            XWindowAttributes a{};
            XGetWindowAttributes(x_, DefaultRootWindow(x_), &a);
            width = a.width;
            height = a.height;
        }
        XImage* shot = XGetImage(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), AllPlanes, ZPixmap);
        vask::platform::Image image = vask::platform::Image::create(width, height);
        if (!shot) return image;
        for (int yy = 0; yy < height; ++yy)
            for (int xx = 0; xx < width; ++xx)
                image.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx)] =
                    0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(shot, xx, yy)) & 0xFFFFFFu);
        XDestroyImage(shot);
        return image;
    }
    // The editor's part of the screen (the host window at the origin).
    vask::platform::Image grabEditor() const { return grab(1120, 680); }

    // The screen (grabbed by `grab`) once `shows` holds for it, or after 30 s:
    // the editor's frames go out on the window system's own connection, so a
    // busy server may answer this connection first. `between` runs before
    // each new look (the host's loop, and audio where the test keeps it going).
    vask::platform::Image screenShowing(const std::function<bool(const vask::platform::Image&)>& shows,
                                        const std::function<void()>& between,
                                        const std::function<vask::platform::Image()>& grabber = {}) const {
        const auto look = [&] { return grabber ? grabber() : grabEditor(); };
        sync();
        vask::platform::Image screen = look();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!shows(screen) && std::chrono::steady_clock::now() < end) {
            between();
            sync();
            screen = look();
        }
        return screen;
    }

    // The top-level window titled `name`, 0 when there is none.
    ::Window findNamed(const char* name) const {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(x_, children[i], &title) && title) {
                if (std::string(title) == name) found = children[i];
                XFree(title);
            }
        }
        if (children) XFree(children);
        return found;
    }

private:
    vask::testing::PrivateDisplay display_;
    Display* x_ = nullptr;
    std::vector<::Window> windows_;
};

// A test on a private Xvfb with one host window at the origin and a host's
// run loop (the frame's) for the views made in it; skipped when Xvfb is missing.
class X11EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!desk.startServer(why)) GTEST_SKIP() << "Xvfb is not available: " << why;
        ASSERT_TRUE(desk.open());
        hostWindow = desk.hostWindow();
    }

    X11Desk desk;
    ::Window hostWindow = 0;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
};

using tavro::ui::testing::windowPointOfPage;

// A page-space rectangle as window pixels at scale 1.
inline vask::platform::RectF windowRectOfPage(const vask::platform::RectF& r) {
    namespace L = tavro::ui::layout;
    const vask::platform::PointF origin = windowPointOfPage({r.x, r.y});
    return {origin.x, origin.y, r.width * L::pageScaleX, r.height * L::pageScaleY};
}

// Every channel of `a` within `tolerance` of `b`'s.
inline bool screenColourNear(std::uint32_t a, std::uint32_t b, int tolerance) {
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst <= tolerance;
}

// Whether a pixel within 2 of window pixel (cx, cy) is near `colour`.
inline bool screenShowsAt(const vask::platform::Image& screen, int cx, int cy, std::uint32_t colour, int tolerance = 24) {
    for (int yy = cy - 2; yy <= cy + 2; ++yy)
        for (int xx = cx - 2; xx <= cx + 2; ++xx) {
            if (xx < 0 || yy < 0 || xx >= screen.width() || yy >= screen.height()) continue;
            const std::uint32_t px = screen.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(screen.width()) +
                                                     static_cast<std::size_t>(xx)];
            if (screenColourNear(px, colour, tolerance)) return true;
        }
    return false;
}

// The same for a page-space point.
inline bool screenShows(const vask::platform::Image& screen, vask::platform::PointF page, std::uint32_t colour,
                        int tolerance = 24) {
    const vask::platform::PointF w = windowPointOfPage(page);
    return screenShowsAt(screen, static_cast<int>(std::lround(w.x)), static_cast<int>(std::lround(w.y)), colour,
                         tolerance);
}

// Pixels of `image` inside `r` (window pixels) within `tolerance` of `colour`.
inline int pixelsNear(const vask::platform::Image& image, const vask::platform::RectF& r, std::uint32_t colour,
                      int tolerance) {
    int count = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x)
            count += screenColourNear(
                         image.pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) +
                                        static_cast<std::size_t>(x)],
                         colour, tolerance)
                         ? 1
                         : 0;
    return count;
}

// Runs xdotool on the private display; false when it cannot run or fails.
inline bool runXdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = vask::testing::spawnQuiet(argv);
    return pid > 0 && vask::testing::waitChild(pid);
}

// Plays `blocks` blocks, then runs the host's loop for `ms`, until `done`
// holds (true) or `seconds` have passed or a block failed (false).
inline bool playUntil(PlayingTavro& tavro, vask::hosting::RunLoop& loop, const std::function<bool()>& done,
                      int seconds, int blocks = 6, int ms = 70) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!tavro.play(blocks)) return false;
        loop.runFor(ms);
        if (done()) return true;
    }
    return false;
}

}  // namespace tavro_editor_test
