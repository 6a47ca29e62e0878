// TAVRO's plug-in view on a private Xvfb with a stand-in editor window: the
// editor sits in the host's window, moves into the fullscreen window (the
// host's window keeps its child meanwhile) and comes back when the desktop
// closes that window, driven by the host's
// run loop (hosting's PlugFrame). The fullscreen editor's picture lands in
// <build>/tavro-view-shots/fullscreen.png. Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "hosting/plug_frame.h"
#include "platform/image_codec.h"
#include "platform/plug_view.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/tests/stand_in_editor.h"
#include "tavro/controller/view.h"
#include "testsupport/private_display.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;

unsigned childCount(Display* x, ::Window window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return count;
}

// The top-level window with this name, or 0.
::Window findNamed(Display* x, const char* name) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(x, children[i], &title) && title) {
            if (std::string(title) == name) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

// Runs the host's loop until `done` holds or the deadline passes (generous
// for a loaded machine; a passing wait ends at once).
bool runUntil(vask::hosting::RunLoop& loop, const std::function<bool()>& done, int deadlineMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.runFor(10);
    }
    return true;
}

TEST(TavroViewX11, FullscreenAndBackOnARealDisplay) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x800x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 680, 0, 0, 0x202020);
    XMapWindow(x, host);
    XSync(x, False);

    auto* controller = new tavro::vst3::Controller();
    tavro::vst3::testing::StandInEditor editor;
    auto frame = vask::hosting::PlugFrame::create();
    auto* view = new tavro::vst3::View(*controller, vask::platform::x11Provider(), &editor);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    vask::hosting::RunLoop& loop = frame->runLoop();
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(host)), "X11EmbedWindowID"), kResultOk);
    XSync(x, False);
    EXPECT_EQ(childCount(x, host), 1u);

    ASSERT_TRUE(editor.toggleFullscreen());
    // The editor moved into the fullscreen window; the host's window keeps
    // its child (the holder the editor sits in otherwise). The window's name
    // and the move go out on the window system's own connection: the server
    // may answer this connection first, so the look waits for them.
    ::Window full = 0;
    EXPECT_TRUE(runUntil(loop, [&] {
        XSync(x, False);
        full = findNamed(x, "TAVRO Fullscreen");
        return full != 0 && childCount(x, full) == 1u;
    })) << "no fullscreen window holding the editor";
    EXPECT_EQ(childCount(x, host), 1u);
    ASSERT_NE(full, 0u);
    EXPECT_EQ(childCount(x, full), 1u);
    ASSERT_TRUE(view->editorWindow());
    EXPECT_EQ(view->editorWindow()->size(), (vask::platform::ISize{1280, 800}));
    loop.runFor(100);
    view->editorWindow()->update();
    const std::filesystem::path shots = vask::testing::buildPath("tavro-view-shots");
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(vask::platform::savePng(view->editorWindow()->backBuffer().view(), (shots / "fullscreen.png").string()));

    // The desktop closes the fullscreen window (Alt+F4): the editor comes back.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = full;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    XSendEvent(x, full, False, NoEventMask, &close);
    XFlush(x);
    ASSERT_TRUE(runUntil(loop, [&] { return !view->isFullscreen(); }));
    XSync(x, False);
    EXPECT_EQ(childCount(x, host), 1u);
    ASSERT_TRUE(view->editorWindow());
    EXPECT_EQ(view->editorWindow()->size(), (vask::platform::ISize{1120, 680}));
    EXPECT_EQ(editor.destroyedWindows, 0);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(runUntil(loop, [&] {
        XSync(x, False);
        return childCount(x, host) == 0u;
    }));
    EXPECT_EQ(childCount(x, host), 0u);
    EXPECT_EQ(editor.destroyedWindows, 1);
    view->setFrame(nullptr);
    view->release();
    controller->release();
    XDestroyWindow(x, host);
    XCloseDisplay(x);
}

}  // namespace
