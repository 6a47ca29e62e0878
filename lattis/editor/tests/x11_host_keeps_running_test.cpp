// LATTIS's menus and dialogs leave the host running: on a private Xvfb,
// with audio running, the host's own window keeps its timer and repaints
// while each kind waits for its answer, the editor's timers and paints go
// on, and the answer reaches the editor once, when the user gives it.
// Closing the editor while one waits (twenty times each) ends it without
// applying anything. Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/tests/x11_session.h"
#include "platform/x11_window_system.h"
#include "testsupport/host_window_probe.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using lattis_editor_test::X11Session;
using vask::lattiseditor::RackWindowsView;
using vask::platform::X11WindowSystem;

struct Kind {
    const char* name;
    std::function<int(RackWindowsView&)> open;
    std::vector<KeySym> answer;  // the user's keys
    bool toDialog;               // the keys go to the dialog (else to the editor, whose popup takes them)
    int answered;                // what the editor's call gives for that answer
    int dismissed;               // ... when the editor closes meanwhile
};

std::vector<Kind> kinds() {
    return {
        {"context menu", [](RackWindowsView& v) { return v.contextMenuAt(500, 400) ? 1 : 0; }, {XK_Escape}, false, 1, 1},
        // Return presses the default button, Apply: the recipe becomes the saved appearance.
        {"theme dialog", [](RackWindowsView& v) { return v.openCustomColors() ? 1 : 0; }, {XK_Return}, true, 1, 0},
    };
}

X11WindowSystem& x11(RackWindowsView& view) { return *static_cast<X11WindowSystem*>(view.windowSystem()); }

TEST(LattisEditorHostKeepsRunning, WhileEachKindOfMenuAndDialogWaits) {
    lattis_editor_test::DataFolder data;  // the appearance files stay private
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    Display* user = XOpenDisplay(nullptr);
    ASSERT_NE(user, nullptr);
    RackWindowsView& view = session.view();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, X11Session::kPatienceMs));
    vask::testing::HostWindowProbe host(session.runLoop());
    ASSERT_TRUE(host.ok());

    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        int returned = 0, result = -100;
        // As a click on the editor would: the handler opens it and waits.
        x11(view).runEventHandler([&] {
            result = kind.open(view);
            ++returned;
        });
        ASSERT_TRUE(session.runUntil([&] { return x11(view).waitingForAnswer(); }, X11Session::kPatienceMs));
        // The host's timer and repaints go on (they stand still while a
        // plug-in holds the host's thread), the editor paints and the audio
        // runs; the answer is still awaited.
        const int ticks = host.ticks, repaints = host.repaints;
        const long blocks = session.blocks();
        view.invalidateFrame();
        // (Awaited like the rest: a loaded machine may hold the audio
        // thread back for as long as the host takes to tick ten times.)
        EXPECT_TRUE(session.runUntil(
            [&] {
                return host.ticks - ticks >= 10 && host.repaints - repaints >= 5 && view.frameValid() &&
                       session.blocks() > blocks;
            },
            X11Session::kPatienceMs))
            << "the host stood still: " << host.ticks - ticks << " ticks, " << host.repaints - repaints << " repaints, "
            << session.blocks() - blocks << " audio blocks";
        EXPECT_EQ(returned, 0);
        EXPECT_TRUE(x11(view).waitingForAnswer());

        vask::platform::Window* focus = x11(view).focusWindow();
        const unsigned long target = kind.toDialog && focus ? X11WindowSystem::windowId(*focus) : X11WindowSystem::windowId(*view.window());
        vask::testing::sendKeyPresses(user, target, kind.answer);
        ASSERT_TRUE(session.runUntil([&] { return returned == 1; }, X11Session::kPatienceMs));
        EXPECT_EQ(result, kind.answered);
        session.runUntil([] { return false; }, 150);
        EXPECT_EQ(returned, 1);
        EXPECT_FALSE(x11(view).waitingForAnswer());
    }
    EXPECT_TRUE(view.appearanceLoaded());  // the theme dialog's Apply
    XCloseDisplay(user);
}

TEST(LattisEditorHostKeepsRunning, ClosingTheEditorWhileOneWaitsAppliesNothing) {
    lattis_editor_test::DataFolder data;
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    const std::vector<Kind> all = kinds();
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Kind& kind = all[k];
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 20; ++round) {
            if (round > 0 || k > 0) {
                ASSERT_TRUE(session.open(why)) << why;  // start() opened the first
            }
            RackWindowsView& view = session.view();
            int returned = 0, result = -100;
            x11(view).runEventHandler([&] {
                result = kind.open(view);
                ++returned;
            });
            ASSERT_TRUE(session.runUntil([&] { return x11(view).waitingForAnswer(); }, X11Session::kPatienceMs)) << round;
            session.runUntil([] { return false; }, round % 3 * 20);
            session.close();
            EXPECT_EQ(returned, 1) << round;
            EXPECT_EQ(result, kind.dismissed) << round;
        }
    }
    EXPECT_GT(session.blocks(), 0);
    EXPECT_EQ(vask::platform::PlugViewBase::orphanedWindowSystems(), 0u);
}

}  // namespace
