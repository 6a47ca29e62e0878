// The test plug-ins (the in-process probe and the canvas-probe bundle) are
// destroyed once, whatever a host does when they let go of its objects.
// Each destructor releases host objects with its own count already at 0: a
// host that holds the plug-in object in a smart pointer there, or calls it
// back, must neither get it deleted a second time nor get it to take or
// release anything twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plug_frame.h"
#include "hosting/probe/probe_plugin.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "testsupport/test_paths.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A connection point that runs `onRelease` once, when a reference to it is dropped.
class HookPeer : public IConnectionPoint {
public:
    static IPtr<HookPeer> create() { return owned(new HookPeer()); }
    virtual ~HookPeer() = default;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT_WITH_RELEASE_HOOK
    std::function<void()> onRelease;
    RefCount refs_;
};
#pragma GCC diagnostic pop

}  // namespace

TEST(ProbePlugin, PeerTouchingTheProcessorDuringItsDestructionIsSafe) {
    auto host = HostApplication::create();
    auto peer = HookPeer::create();
    auto other = HookPeer::create();
    auto processor = probe::Processor::create();
    probe::Processor* raw = processor.get();
    ASSERT_EQ(raw->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    ASSERT_EQ(raw->connect(peer.get()), kResultOk);
    int touched = 0;
    peer->onRelease = [&] {
        ++touched;
        IPtr<IComponent> held(raw);  // addRef, then release at the end of the scope
        EXPECT_EQ(raw->disconnect(peer.get()), kResultFalse);  // already let go
        EXPECT_EQ(raw->connect(other.get()), kResultFalse);
    };
    const int live = probe::Processor::liveInstances();
    processor = nullptr;  // the only reference
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(probe::Processor::liveInstances(), live - 1);
    EXPECT_EQ(peer->refs_.value(), 1u);
    EXPECT_EQ(other->refs_.value(), 1u);
}

// The view goes first (it gives the frame back, then its reference on the
// controller), and the controller with it (the handler and the peer).
TEST(ProbePlugin, HostTouchingTheControllerAndViewDuringTheirDestructionIsSafe) {
    auto host = HostApplication::create();
    auto handler = ComponentHandler::create();
    auto spareHandler = ComponentHandler::create();
    auto frame = PlugFrame::create();
    auto spareFrame = PlugFrame::create();
    auto peer = HookPeer::create();
    auto other = HookPeer::create();
    auto controller = probe::Controller::create();
    probe::Controller* raw = controller.get();
    ASSERT_EQ(raw->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    ASSERT_EQ(raw->setComponentHandler(handler.get()), kResultOk);
    ASSERT_EQ(raw->connect(peer.get()), kResultOk);
    IPlugView* view = raw->createView("editor");  // holds a reference on the controller
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);

    int viewTouched = 0, controllerTouched = 0;
    frame->onRelease = [&] {
        ++viewTouched;
        IPtr<IPlugView> held(view);
        EXPECT_EQ(view->setFrame(spareFrame.get()), kResultFalse);
        EXPECT_EQ(view->setFrame(nullptr), kResultOk);  // nothing left to give back
        EXPECT_EQ(view->removed(), kResultOk);
    };
    auto touchController = [&] {
        ++controllerTouched;
        IPtr<IEditController> held(raw);
        EXPECT_EQ(raw->setComponentHandler(spareHandler.get()), kResultFalse);
        EXPECT_EQ(raw->disconnect(peer.get()), kResultFalse);  // already let go
        EXPECT_EQ(raw->connect(other.get()), kResultFalse);
        EXPECT_EQ(raw->terminate(), kResultOk);
        EXPECT_EQ(raw->createView("editor"), nullptr);
    };
    handler->onRelease = touchController;
    peer->onRelease = touchController;

    const int live = probe::Controller::liveInstances();
    controller = nullptr;  // the view still holds the controller
    EXPECT_EQ(probe::Controller::liveInstances(), live);
    EXPECT_EQ(view->release(), 0u);  // the view's only reference: both go
    EXPECT_EQ(viewTouched, 1);
    EXPECT_EQ(controllerTouched, 2);
    EXPECT_EQ(probe::Controller::liveInstances(), live - 1);
    EXPECT_EQ(handler->referenceCount(), 1u);
    EXPECT_EQ(spareHandler->referenceCount(), 1u);
    EXPECT_EQ(frame->referenceCount(), 1u);
    EXPECT_EQ(spareFrame->referenceCount(), 1u);
    EXPECT_EQ(peer->refs_.value(), 1u);
    EXPECT_EQ(other->refs_.value(), 1u);
}

// The canvas-probe bundle: its controller releases the handler as it goes,
// and its editor (a platform PlugViewBase) gives the frame back, then its
// reference on the controller.
TEST(CanvasProbe, HostTouchingTheControllerAndViewDuringTheirDestructionIsSafe) {
    std::string error;
    Module::Options options;
    options.keepLoaded = true;  // symbols for the leak checker (the font libraries' caches are suppressed)
    auto module = Module::load(vask::testing::buildPath("vst3/canvas-probe.vst3").string(), options, &error);
    ASSERT_NE(module, nullptr) << error;
    const ClassInfo* info = module->findCategory(kVstComponentControllerClass);
    ASSERT_NE(info, nullptr);
    auto host = HostApplication::create();
    auto handler = ComponentHandler::create();
    auto spareHandler = ComponentHandler::create();
    auto frame = PlugFrame::create();
    auto spareFrame = PlugFrame::create();
    {
        IPtr<IEditController> controller = module->create<IEditController>(info->cid);
        ASSERT_NE(controller, nullptr);
        IEditController* raw = controller.get();
        ASSERT_EQ(raw->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        ASSERT_EQ(raw->setComponentHandler(handler.get()), kResultOk);
        IPlugView* view = raw->createView(ViewType::kEditor);  // holds a reference on the controller
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);

        int viewTouched = 0, controllerTouched = 0;
        frame->onRelease = [&] {
            ++viewTouched;
            IPtr<IPlugView> held(view);
            EXPECT_EQ(view->setFrame(spareFrame.get()), kResultFalse);
            EXPECT_EQ(view->attached(reinterpret_cast<void*>(1), "X11EmbedWindowID"), kResultFalse);
            EXPECT_EQ(view->setFrame(nullptr), kResultOk);
        };
        handler->onRelease = [&] {
            ++controllerTouched;
            IPtr<IEditController> held(raw);
            EXPECT_EQ(raw->setComponentHandler(spareHandler.get()), kResultFalse);
            EXPECT_EQ(raw->createView(ViewType::kEditor), nullptr);
            EXPECT_EQ(raw->terminate(), kResultOk);
        };
        controller = nullptr;  // the view still holds the controller
        EXPECT_EQ(view->release(), 0u);  // the view's only reference: both go
        EXPECT_EQ(viewTouched, 1);
        EXPECT_EQ(controllerTouched, 1);
    }
    EXPECT_EQ(handler->referenceCount(), 1u);
    EXPECT_EQ(spareHandler->referenceCount(), 1u);
    EXPECT_EQ(frame->referenceCount(), 1u);
    EXPECT_EQ(spareFrame->referenceCount(), 1u);
}
