// The view row of the host-contract table (host_contract_test.cpp) with the
// view attached to a window of a real X server (a private Xvfb), for every
// bundle: the host shows the editor, disconnects, terminates and releases the
// plug-in, runs its run loop (the editor's timers and X events run on it),
// and only then removes and releases the view. Nothing may crash; the
// plug-in's large blocks are trapped, so a view that reads its freed plug-in
// stops the program. Then the view dropped in other orders (released while
// attached, a new frame while attached, removed twice or never): nothing of
// the plug-in stays on the host's run loops. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hosting/plug_frame.h"
#include "pluginterfaces/gui/iplugview.h"
#include "testsupport/freed_block_trap.h"
#include "testsupport/private_display.h"
#include "testsupport/window_manager_atoms.h"
#include "tools/tests/bundle_fixture.h"

// Last: Xlib's macros (None, Window, ...) clash with other names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
using namespace vask::hosting;

// (Names of the shared fixture are qualified: this source shares a unity
// source with other programs of the folder.)
class AttachedViewContract : public vask::bundletests::BundleFixture {
protected:
    static void SetUpTestSuite() {
        screen_ = new vask::testing::PrivateDisplay();
        if (!screen_->start("1600x1200x24", skipReason_) || !vask::testing::internWindowManagerAtoms(skipReason_)) {
            delete screen_;
            screen_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }
    std::string display() const override { return screen_ ? screen_->display() : vask::bundletests::BundleFixture::display(); }

    static vask::testing::PrivateDisplay* screen_;
    static std::string skipReason_;
};
vask::testing::PrivateDisplay* AttachedViewContract::screen_ = nullptr;
std::string AttachedViewContract::skipReason_;

TEST_P(AttachedViewContract, AnAttachedViewKeptAfterThePluginIsReleasedCrashesNothing) {
    if (!screen_) GTEST_SKIP() << "no private X server: " << skipReason_;
    vask::testing::ScopedFreedBlockTrap trap;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1400, 1000, 0, 0, 0x202020);
    XMapWindow(x, parent);
    XSync(x, False);

    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    IPtr<IPlugView> view = owned(plugin->controller()->createView(Vst::ViewType::kEditor));
    ASSERT_TRUE(view) << name() << " has an editor";
    IPtr<PlugFrame> frame = PlugFrame::create();
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    frame->runLoop().runFor(500);

    plugin->shutdown();
    plugin.reset();
    frame->runLoop().runFor(400);
    EXPECT_EQ(view->removed(), kResultOk) << name();
    view->setFrame(nullptr);
    view = nullptr;
    frame->runLoop().runFor(100);

    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

// ---- views the host drops in other orders ---------------------------------------------
//
// A host that drops an attached view without removing it, gives it another
// frame while attached, or removes it twice: whatever it did, once the view
// is released no handler or timer of the plug-in stays on any of the host's
// run loops (the loop would call into freed memory), and pumping the loops
// crashes nothing. A loop that still holds a handler is never pumped or
// destroyed here (it would crash the program): the row fails and the frame
// is left alive.

// What the host does after the view was attached to frame 1 and its loop
// pumped; frame 2 is a second host frame with a loop of its own.
struct ViewOrder {
    const char* name;
    std::function<void(IPtr<IPlugView>& view, PlugFrame& first, PlugFrame& second)> host;
};

void pumpBoth(PlugFrame& first, PlugFrame& second, std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 50) {
        first.runLoop().runFor(25);
        second.runLoop().runFor(25);
    }
}

const ViewOrder kViewOrders[] = {
    {"released while attached, never removed", [](IPtr<IPlugView>& view, PlugFrame&, PlugFrame&) { view = nullptr; }},
    {"released while attached after its frame was taken back",
     [](IPtr<IPlugView>& view, PlugFrame&, PlugFrame&) {
         view->setFrame(nullptr);
         view = nullptr;
     }},
    {"a new frame while attached, then removed",
     [](IPtr<IPlugView>& view, PlugFrame& first, PlugFrame& second) {
         EXPECT_EQ(view->setFrame(&second), kResultOk);
         pumpBoth(first, second, 300);
         EXPECT_EQ(view->removed(), kResultOk);
         view->setFrame(nullptr);
         view = nullptr;
     }},
    {"a new frame while attached, then released without removed",
     [](IPtr<IPlugView>& view, PlugFrame& first, PlugFrame& second) {
         EXPECT_EQ(view->setFrame(&second), kResultOk);
         pumpBoth(first, second, 300);
         view = nullptr;
     }},
    {"removed twice",
     [](IPtr<IPlugView>& view, PlugFrame& first, PlugFrame& second) {
         EXPECT_EQ(view->removed(), kResultOk);
         pumpBoth(first, second, 100);
         view->removed();
         view->setFrame(nullptr);
         view = nullptr;
     }},
    {"removed twice, the frame kept",
     [](IPtr<IPlugView>& view, PlugFrame&, PlugFrame&) {
         EXPECT_EQ(view->removed(), kResultOk);
         view->removed();
         view = nullptr;
     }},
};

TEST_P(AttachedViewContract, AViewDroppedInAnyOrderLeavesNothingOnTheHostsLoops) {
    if (!screen_) GTEST_SKIP() << "no private X server: " << skipReason_;
    vask::testing::ScopedFreedBlockTrap trap;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    for (const ViewOrder& order : kViewOrders) {
        SCOPED_TRACE(name() + ": " + order.name);
        const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1400, 1000, 0, 0, 0x202020);
        XMapWindow(x, parent);
        XSync(x, False);
        IPtr<PlugFrame> first = PlugFrame::create();
        IPtr<PlugFrame> second = PlugFrame::create();
        {
            IPtr<IPlugView> view = owned(instance_->controller()->createView(Vst::ViewType::kEditor));
            ASSERT_TRUE(view) << name() << " has an editor";
            ASSERT_EQ(view->setFrame(first.get()), kResultOk);
            ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)),
                                     kPlatformTypeX11EmbedWindowID),
                      kResultOk);
            first->runLoop().runFor(500);
            order.host(view, *first, *second);
            ASSERT_FALSE(view) << "the order releases the view";
        }
        const std::size_t left = first->runLoop().handlerCount() + first->runLoop().timerCount() +
                                 second->runLoop().handlerCount() + second->runLoop().timerCount();
        if (left != 0) {
            ADD_FAILURE() << left << " handlers and timers stay on the host's loops after the view is gone";
            // Their memory may be freed: neither loop is pumped or destroyed.
            first->addRef();
            second->addRef();
            XDestroyWindow(x, parent);
            continue;
        }
        pumpBoth(*first, *second, 300);
        XDestroyWindow(x, parent);
        XSync(x, False);
    }
    XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(EveryBundle, AttachedViewContract, ::testing::ValuesIn(vask::bundletests::kBundles),
                         vask::bundletests::bundleCaseName);

}  // namespace
