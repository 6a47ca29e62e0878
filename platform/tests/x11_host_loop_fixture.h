// The fixture of the X11 tests whose editor window lives on the host's own
// loop (hosting's RunLoop) on a private Xvfb: a host window to put the
// editor in, the user's connection to send events from, and the loop run
// a millisecond a step until a condition holds. Skips when Xvfb is missing.
#pragma once

#include "hosting/run_loop.h"
#include "testsupport/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#undef None

namespace vask::testing {

class X11HostLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!server.emplace().start("640x480x24", error)) std::cerr << error << "\n";
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server || !server->running()) GTEST_SKIP() << "Xvfb is not available";
        user = XOpenDisplay(nullptr);
        ASSERT_NE(user, nullptr);
        hostWindow = XCreateSimpleWindow(user, DefaultRootWindow(user), 0, 0, 300, 200, 0, 0, 0x202020);
        XMapWindow(user, hostWindow);
        XSync(user, False);
    }
    void TearDown() override {
        if (user) XCloseDisplay(user);
    }
    // The host's loop (descriptors, and its clock a millisecond a step)
    // until `done`; false after `deadline` (a machine whose cores are all
    // busy).
    static bool runUntil(vask::hosting::RunLoop& loop, const std::function<bool()>& done,
                         std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.dispatch(1);
            loop.advance(1);
        }
        return true;
    }
    // Events of the user's, sent to a window as the server would deliver
    // them (an open menu takes the keys).
    void send(unsigned long window, XEvent e) {
        e.xany.window = window;
        XSendEvent(user, window, False, 0, &e);
        XFlush(user);
    }
    void press(unsigned long window) {
        XEvent e{};
        e.type = ButtonPress;
        e.xbutton.button = 1;
        e.xbutton.x = e.xbutton.y = 20;
        e.xbutton.same_screen = True;
        send(window, e);
        e.type = ButtonRelease;
        send(window, e);
    }
    void key(unsigned long window, KeySym sym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.keycode = XKeysymToKeycode(user, sym);
        e.xkey.same_screen = True;
        send(window, e);
    }

    static inline std::optional<PrivateDisplay> server;
    Display* user = nullptr;
    ::Window hostWindow = 0;
};

}  // namespace vask::testing
