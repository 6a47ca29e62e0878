// Two ORBLEN editors of the built bundle in one host whose plug frames hand
// out the same run loop, as Ardour's and JUCE's do, on a private Xvfb. One
// editor closes: the other must keep the framework's file descriptors on the
// host's run loop, so it still handles X events and its timers, and paints
// what a resize uncovers. Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/run_loop.h"
#include "orblen/plugin/bundle/bundle_session.h"
#include "testsupport/private_display.h"
#include "testsupport/window_manager_atoms.h"

// Last: Xlib's macros (None, Window, ...) clash with other names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Steinberg;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A host window's plug frame that answers IRunLoop with a run loop shared
// by every frame of the host; it grants no resize.
class SharedLoopFrame final : public IPlugFrame {
public:
    explicit SharedLoopFrame(vask::hosting::RunLoop& loop) : loop_(&loop) {}
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop_->addRef();
            *obj = static_cast<Linux::IRunLoop*>(loop_.get());
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override { return --refs_; }  // lives on the test's stack

private:
    IPtr<vask::hosting::RunLoop> loop_;
    uint32 refs_ = 1;
};
#pragma GCC diagnostic pop

constexpr unsigned long kHostBackground = 0xFF00FF;  // no editor paints magenta

unsigned long pixelOf(Display* x, ::Window w, int px, int py) {
    XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return kHostBackground;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

struct Editor {
    std::unique_ptr<vask::hosting::PluginInstance> instance;
    ::Window hostWindow = 0;
    IPlugView* view = nullptr;
    std::unique_ptr<SharedLoopFrame> frame;
};

TEST(OrblenBundleViews, ClosingOneEditorLeavesTheOtherOnTheHostsRunLoop) {
    vask::testing::PrivateDisplay display;
    std::string error;
    if (!display.start("1920x1200x24", error)) GTEST_SKIP() << "Xvfb is not available: " << error;
    ASSERT_TRUE(vask::testing::internWindowManagerAtoms(error)) << error;
    auto module = vask::hosting::Module::load(vask::orblen::builtBundlePath(), &error);
    ASSERT_TRUE(module) << error;
    auto host = vask::hosting::HostApplication::create();
    auto loop = vask::hosting::RunLoop::create();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    Editor editors[2];
    for (int i = 0; i < 2; ++i) {
        Editor& e = editors[i];
        e.instance = vask::hosting::PluginInstance::create(*module, *host, {}, &error);
        ASSERT_TRUE(e.instance) << error;
        e.hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 40 + 100 * i, 40, 1400, 1000, 0, 0, kHostBackground);
        XMapWindow(x, e.hostWindow);
        XSync(x, False);
        e.frame = std::make_unique<SharedLoopFrame>(*loop);
        e.view = e.instance->controller()->createView("editor");
        ASSERT_NE(e.view, nullptr);
        ASSERT_EQ(e.view->setFrame(e.frame.get()), kResultOk);
        ASSERT_EQ(e.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(e.hostWindow)), "X11EmbedWindowID"),
                  kResultOk);
    }
    loop->runFor(1000);
    ASSERT_GT(loop->handlerCount(), 0u) << "the framework registered nothing with the host's run loop";

    // The first editor closes, as a host closes a plug-in's window.
    Editor& gone = editors[0];
    EXPECT_EQ(gone.view->removed(), kResultOk);
    gone.view->setFrame(nullptr);
    gone.view->release();
    gone.view = nullptr;
    loop->runFor(200);
    EXPECT_GT(loop->handlerCount(), 0u) << "closing one editor took the framework's file descriptors off the run loop";

    // The other one grows: what the resize uncovers is painted only when the
    // framework's X events and messages still run on the host's loop.
    Editor& kept = editors[1];
    ViewRect larger(0, 0, 1300, 900);
    ASSERT_EQ(kept.view->onSize(&larger), kResultOk);
    // However long a loaded machine takes (30 s at most).
    bool painted = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !painted && std::chrono::steady_clock::now() < end;) {
        loop->runFor(50);
        painted = pixelOf(x, kept.hostWindow, 1250, 850) != kHostBackground;
    }
    EXPECT_TRUE(painted) << "the remaining editor no longer paints";

    EXPECT_EQ(kept.view->removed(), kResultOk);
    kept.view->setFrame(nullptr);
    kept.view->release();
    for (Editor& e : editors) {
        e.instance.reset();
        XDestroyWindow(x, e.hostWindow);
    }
    XCloseDisplay(x);
}

}  // namespace
