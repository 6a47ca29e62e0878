// A submenu opened and closed while the handler that opened its menu waits
// for the answer, in the real window system on a private Xvfb with the
// host's loop (hosting's RunLoop, keeping plain pointers as JUCE's hosting
// does): the submenu's popup window goes, the handler goes on waiting, and
// the item chosen afterwards reaches it once. (TAVRO's spectrum "Match"
// submenu is where a user meets one.) Closing a window that is not an
// editor's must end no modal loop: the menu would be torn down under the
// key handler that is closing its submenu. Skipped when Xvfb is missing.
#include "platform/x11_window_system.h"

#include "hosting/run_loop.h"
#include "platform/menu.h"
#include "testsupport/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None

namespace vask::platform {
namespace {

// The editor's window: a press opens a menu with a submenu and waits for it.
struct SubmenuOpener : WindowListener {
    int opened = 0, returned = 0, answer = -1;
    void pointerDown(Window& w, const PointerEvent&) override {
        ++opened;
        Menu match;
        match.add(11, "Reference").add(12, "Capture");
        Menu menu;
        menu.add(1, "First").addSubmenu("Match", std::move(match)).add(3, "Last");
        answer = w.system().showMenu(w, menu, {10, 10});
        ++returned;
    }
    void paint(Window&, Canvas& c, const IRect&) override { c.fillRect({0, 0, 1000, 1000}, 0xFF304050); }
};

class X11SubmenuWait : public ::testing::Test {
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
    // until `done`; false after 30 s (a machine whose cores are all busy).
    static bool runUntil(hosting::RunLoop& loop, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.dispatch(1);
            loop.advance(1);
        }
        return true;
    }
    // Events of the user's, sent to the editor's window as the server
    // would deliver them (an open menu takes the keys).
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
    // The popups (override-redirect windows: menu levels) the server shows.
    int popupsShown() {
        // A popup may go between the listing and the look at it: that look fails, not the program.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(user, DefaultRootWindow(user), &root, &parent, &children, &count)) {
            XSetErrorHandler(previous);
            return -1;
        }
        int shown = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(user, children[i], &a) && a.map_state == IsViewable && a.override_redirect && a.width > 1 &&
                a.height > 1)
                ++shown;
        }
        if (children) XFree(children);
        XSync(user, False);
        XSetErrorHandler(previous);
        return shown;
    }
    void key(unsigned long window, KeySym sym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.keycode = XKeysymToKeycode(user, sym);
        e.xkey.same_screen = True;
        send(window, e);
    }

    static inline std::optional<vask::testing::PrivateDisplay> server;
    Display* user = nullptr;
    ::Window hostWindow = 0;
};

TEST_F(X11SubmenuWait, ASubmenuClosedWhileItsHandlerWaitsLeavesTheMenuWaiting) {
    auto loop = hosting::RunLoop::create(hosting::RunLoop::References::Borrowed);
    auto system = X11WindowSystem::open(loop.get());
    ASSERT_TRUE(system);
    SubmenuOpener l;
    auto w = system->createChild(hostWindow, {200, 150}, &l);
    ASSERT_TRUE(w);
    const unsigned long editor = X11WindowSystem::windowId(*w);
    // The two keys that close a submenu and leave its menu open.
    for (const KeySym closing : {XK_Left, XK_Escape}) {
        SCOPED_TRACE(closing == XK_Left ? "Left" : "Escape");
        const int returned = l.returned;
        press(editor);
        ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && popupsShown() == 1; }));
        // Down to "Match" and its submenu opened (a second popup shows).
        for (const KeySym k : {XK_Down, XK_Down, XK_Right}) key(editor, k);
        ASSERT_TRUE(runUntil(*loop, [&] { return popupsShown() == 2; })) << "the submenu did not open";
        // Closed again: its popup goes, the menu stays and its handler waits.
        key(editor, closing);
        ASSERT_TRUE(runUntil(*loop, [&] { return popupsShown() == 1 || l.returned != returned; }));
        EXPECT_EQ(l.returned, returned) << "the handler was ended when the submenu closed";
        EXPECT_TRUE(system->waitingForAnswer());
        EXPECT_TRUE(system->inModalLoop());
        // The hover is back on "Match": Down and Return choose "Last", once.
        key(editor, XK_Down);
        key(editor, XK_Return);
        ASSERT_TRUE(runUntil(*loop, [&] { return l.returned != returned && popupsShown() == 0; }));
        EXPECT_EQ(l.returned, returned + 1);
        EXPECT_EQ(l.answer, 3);
        EXPECT_FALSE(system->waitingForAnswer());
        EXPECT_FALSE(system->inModalLoop());
    }
    EXPECT_EQ(l.opened, 2);
    w.reset();
    system.reset();
    EXPECT_EQ(loop->handlerCount(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);
}

}  // namespace
}  // namespace vask::platform
