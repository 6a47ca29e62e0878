// The editor in a real X11 child window inside a host window of a private
// Xvfb, driven by the host's run loop (hosting's PlugFrame): opened and
// closed fifty times while an audio thread processes, it shows live meters
// and leaves no timer or event handler registered with the run loop.
// Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "bronek/editor/editor_view.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "testsupport/private_display.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(BronekEditorX11, OpenAndCloseFiftyTimesWhileProcessing) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1024x768x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 720, 460, 0, 0, 0x202020);
    XMapWindow(x, parent);
    XSync(x, False);

    auto host = vask::hosting::HostApplication::create();
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    IPtr<lab::Controller> controller = owned(new lab::Controller());
    auto handler = vask::hosting::ComponentHandler::create();
    ASSERT_EQ(processor->initialize(context), kResultOk);
    ASSERT_EQ(controller->initialize(context), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    tresult r = kResultFalse;
    auto connection = vask::hosting::Connection::connect(static_cast<IComponent*>(processor.get()),
                                                         static_cast<IEditController*>(controller.get()),
                                                         vask::hosting::Connection::Mode::Direct, &r);
    ASSERT_EQ(r, kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        vask::hosting::ProcessBuffers buffers{{2}, {2}, 256};
        vask::hosting::ProcessDataBuilder block{buffers, nullptr};
        float phase = 0;
        while (running.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 256; ++i, phase += 0.05f)
                buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = 0.5f * std::sin(phase);
            if (processor->process(block.build(256)) == kResultOk) blocks.fetch_add(1, std::memory_order_relaxed);
            block.nextBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    bool sawLiveMeters = false;
    for (int i = 0; i < 50; ++i) {
        IPlugView* view = controller->createView("editor");
        ASSERT_NE(view, nullptr) << i;
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)), "X11EmbedWindowID"), kResultOk)
            << i;
        EXPECT_GE(loop.timerCount(), 1u) << i;
        EXPECT_GE(loop.handlerCount(), 1u) << i;
        loop.runFor(20);
        const auto* editor = static_cast<vask::bronek060::editor::WindowsView*>(view);
        const auto live = [&] { return editor->paintState().metersValid && editor->paintState().meterStatus == 1; };
        // The last one stays open until its meters are live, however long a
        // loaded machine takes (30 s at most).
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             i == 49 && !live() && std::chrono::steady_clock::now() < end;)
            loop.runFor(20);
        if (live()) sawLiveMeters = true;
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u) << i;
        EXPECT_EQ(loop.handlerCount(), 0u) << i;
        view->setFrame(nullptr);
        view->release();
    }
    EXPECT_TRUE(sawLiveMeters);

    running = false;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    connection.reset();
    processor->setProcessing(false);
    processor->setActive(false);
    processor->terminate();
    controller->terminate();
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

}  // namespace
