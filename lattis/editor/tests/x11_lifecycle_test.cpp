// The editor in a real X11 child window inside a host window of a private
// Xvfb, driven by the host's run loop (hosting's PlugFrame): opened and
// closed fifty times while an audio thread processes, it receives live
// display data and leaves no timer or event handler registered with the run
// loop. Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hosting/plug_frame.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/rack_windows_view.h"
#include "testsupport/private_display.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;

TEST(LattisEditorX11, OpenAndCloseFiftyTimesWhileProcessing) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x1024x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 776, 0, 0, 0x202020);
    XMapWindow(x, parent);
    XSync(x, False);

    lattismodule::installEditorViewFactory(&vask::lattiseditor::createEditorView);
    lattis_test::LinkedInstance linked;
    linked.start();
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        while (running.load(std::memory_order_relaxed)) {
            linked.block(256);
            blocks.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    bool sawLiveData = false;
    for (int i = 0; i < 50; ++i) {
        IPlugView* view = linked.controller().createView("editor");
        ASSERT_NE(view, nullptr) << i;
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)), "X11EmbedWindowID"),
                  kResultOk)
            << i;
        EXPECT_GE(loop.timerCount(), 1u) << i;
        EXPECT_GE(loop.handlerCount(), 1u) << i;
        loop.runFor(40);
        const auto* editor = static_cast<vask::lattiseditor::RackWindowsView*>(view);
        const auto live = [&] { return editor->scopeCached() && editor->visualSourceFresh(); };
        // The last one stays open until it shows live data, however long a
        // loaded machine takes (30 s at most).
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             i == 49 && !live() && std::chrono::steady_clock::now() < end;)
            loop.runFor(20);
        if (live()) sawLiveData = true;
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u) << i;
        EXPECT_EQ(loop.handlerCount(), 0u) << i;
        view->setFrame(nullptr);
        EXPECT_EQ(view->release(), 0u) << i;
    }
    EXPECT_TRUE(sawLiveData);

    running = false;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    linked.stop();
    lattismodule::installEditorViewFactory(nullptr);
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

}  // namespace
