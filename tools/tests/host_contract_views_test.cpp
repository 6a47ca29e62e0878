// The view row of the host-contract table (host_contract_test.cpp) with the
// view attached to a window of a real X server (a private Xvfb), for every
// bundle: the host shows the editor, disconnects, terminates and releases the
// plug-in, runs its run loop (the editor's timers and X events run on it),
// and only then removes and releases the view. Nothing may crash; the
// plug-in's large blocks are trapped, so a view that reads its freed plug-in
// stops the program. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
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

INSTANTIATE_TEST_SUITE_P(EveryBundle, AttachedViewContract, ::testing::ValuesIn(vask::bundletests::kBundles),
                         vask::bundletests::bundleCaseName);

}  // namespace
