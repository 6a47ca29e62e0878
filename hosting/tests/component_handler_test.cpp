/*
 * Tests the recording component handler that a host gives to a controller. Every call is logged
 * with its kind, and gesture edits are checked against the begin, perform and end protocol. A
 * script can re-enter the handler or throw. HandlerRig wires a probe controller to a new handler
 * and terminates the controller on teardown. Other tests cover restart flags, the dirty state,
 * editor requests, whether the version 2 interface is offered, and context menus built from host
 * items plus plug-in items.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/probe/probe_plugin.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
using Kind = ComponentHandler::Kind;

// The members are declared in this order so that the host and the handler exist before the
// constructor body initializes the controller and attaches the handler.
struct HandlerRig {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<ComponentHandler> handler = ComponentHandler::create();
    IPtr<probe::Controller> controller = probe::Controller::create();
    HandlerRig() {
        controller->initialize(static_cast<IHostApplication*>(host.get()));
        controller->setComponentHandler(handler.get());
    }
    ~HandlerRig() { controller->terminate(); }
};

TEST(ComponentHandler, RecordsAGestureAndChecksTheProtocol) {
    HandlerRig rig;
    // Two values give four recorded calls: begin, two performs and end. Index 2 is the second
    // perform, made while the gesture is open.
    ASSERT_TRUE(rig.controller->userEdit(probe::kGain, {0.2, 0.3}));
    auto& h = *rig.handler;
    ASSERT_EQ(h.calls().size(), 4u);
    EXPECT_EQ(h.calls()[0].kind, Kind::BeginEdit);
    EXPECT_EQ(h.calls()[2].kind, Kind::PerformEdit);
    EXPECT_TRUE(h.calls()[2].gestureOpen);
    EXPECT_EQ(h.lastPerformed(probe::kGain), 0.3);
    EXPECT_TRUE(h.protocolErrors().empty());
    EXPECT_FALSE(h.gestureOpen(probe::kGain));

    // Perform without begin, end without begin, finish without start.
    h.performEdit(9, 0.5);
    h.endEdit(9);
    h.finishGroupEdit();
    EXPECT_EQ(h.protocolErrors().size(), 3u);
}

TEST(ComponentHandler, RestartFlagsDirtyAndEditorRequests) {
    auto h = ComponentHandler::create();
    h->restartComponent(kParamValuesChanged);
    h->restartComponent(kLatencyChanged);
    // Flags from separate restart calls accumulate by bitwise OR.
    EXPECT_EQ(h->restartFlags(), kParamValuesChanged | kLatencyChanged);
    h->setDirty(true);
    EXPECT_EQ(h->dirty(), true);
    h->requestOpenEditor("editor");
    EXPECT_EQ(h->calls().back().text, "editor");
    h->startGroupEdit();
    // A start without a finish leaves one group edit open.
    EXPECT_EQ(h->openGroupEdits(), 1);

    IComponentHandler2* v2 = nullptr;
    // When version 2 is not offered, queryInterface refuses IComponentHandler2 and writes null.
    h->setOfferVersion2(false);
    EXPECT_EQ(h->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&v2)), kNoInterface);
    EXPECT_EQ(v2, nullptr);
}

// The echo re-enters the controller inside performEdit, and a script can
// make the host throw: both are things a controller must survive.
TEST(ComponentHandler, EchoReentersAndScriptsThrow) {
    HandlerRig rig;
    // With the echo set, performEdit passes the value back into the controller, which is why the
    // parameter reads 0.75 afterwards.
    rig.handler->setEcho(rig.controller.get());
    rig.handler->performEdit(probe::kSideMix, 0.75);
    EXPECT_EQ(rig.controller->getParamNormalized(probe::kSideMix), 0.75);

    int nested = 0;
    rig.handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        // The counter lets only the first BeginEdit open a nested one, so depth peaks at 2 instead
        // of recursing without end.
        if (call.kind == Kind::BeginEdit && nested++ == 0) rig.handler->beginEdit(call.id + 1);
        if (call.kind == Kind::EndEdit) throw std::runtime_error("host failure");
        return kResultOk;
    };
    rig.handler->beginEdit(1);
    EXPECT_EQ(rig.handler->maxDepth(), 2);
    EXPECT_THROW(rig.handler->endEdit(1), std::runtime_error);
    // Depth is back to 0 even though the script threw, so the handler unwinds its nesting count
    // when an exception leaves a call.
    EXPECT_EQ(rig.handler->depth(), 0);
}

namespace {
// A minimal menu target that records the tag it was asked to run.
struct Target : IContextMenuTarget {
    int executed = -1;
    RefCount refs_;
    virtual ~Target() = default;
    tresult PLUGIN_API executeMenuItem(int32 tag) override {
        executed = tag;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<IContextMenuTarget>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
};
}  // namespace

TEST(ComponentHandler, ContextMenuRunsTheChosenItem) {
    auto h = ComponentHandler::create();
    // The host item has tag 1000; menuChoice picks tag 7 as the item that popup runs.
    h->hostMenuItems = {{"Automate", 1000, 0}};
    h->menuChoice = 7;
    ParamID param = 3;
    IContextMenu* menu = h->createContextMenu(nullptr, &param);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getItemCount(), 1);  // the host's item first

    auto target = owned(new Target());
    IContextMenu::Item item{};
    item.tag = 7;
    // A plug-in item with tag 7, whose target receives executeMenuItem when popup picks it.
    menu->addItem(item, target.get());
    EXPECT_EQ(menu->popup(10, 20), kResultOk);
    EXPECT_EQ(target->executed, 7);
    ASSERT_EQ(h->menus().size(), 1u);
    EXPECT_EQ(h->menus()[0]->parameter(), 3u);
    EXPECT_EQ(h->menus()[0]->entries()[0].name(), "Automate");
    menu->release();

    h->setRefuseContextMenus(true);
    // Once refusal is set, createContextMenu returns null whatever arguments it gets.
    EXPECT_EQ(h->createContextMenu(nullptr, nullptr), nullptr);
}
