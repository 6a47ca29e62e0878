#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vask::pluginchecker {

namespace {
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

XvfbSession::~XvfbSession() { stop(); }

bool XvfbSession::start(std::string& error) {
    int fds[2];
    if (::pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    std::string fdText = std::to_string(fds[1]);
    // Xvfb writes the display number it chose to -displayfd.
    const char* argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        error = "cannot start Xvfb (is the xvfb package installed?)";
        return false;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not report a display";
        stop();
        return false;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return internWindowManagerAtoms(error);
}

void XvfbSession::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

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
