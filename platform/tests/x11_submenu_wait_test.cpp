// A submenu opened and closed while the handler that opened its menu waits
// for the answer, in the real window system on a private Xvfb with the
// host's loop (hosting's RunLoop, keeping plain pointers as JUCE's hosting
// does): the submenu's popup window goes, the handler goes on waiting, and
// the item chosen afterwards reaches it once. (TAVRO's spectrum "Match"
// submenu is where a user meets one.) Closing a window that is not an
// editor's must end no modal loop: the menu would be torn down under the
// key handler that is closing its submenu. Skipped when Xvfb is missing.
#include "platform/x11_window_system.h"

#include "platform/menu.h"
#include "x11_host_loop_fixture.h"

#include <gtest/gtest.h>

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

class X11SubmenuWait : public vask::testing::X11HostLoopTest {
protected:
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
