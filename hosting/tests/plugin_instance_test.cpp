/*
 * Tests PluginInstance around the in-process probe's processor and controller, and Module loading
 * the built probe bundle. It checks bus and parameter listing, and parameter lookup by title,
 * decimal ID or hex ID. It also checks value and text conversion and state round trips that refuse
 * bad data. Destroying an instance must release every plug-in object and drop the instance's
 * references on the host. fromObjects wraps objects that were already created, while create builds
 * them through a module's factory and must be destroyed before that module.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/probe/probe_plugin.h"
#include "testsupport/test_paths.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

namespace {
// fromObjects fills error on failure, and the failed expectation prints it; the instance, or null,
// is handed back to the caller either way.
std::unique_ptr<PluginInstance> makeProbe(HostApplication& host, PluginInstance::Options options = {}) {
    std::string error;
    auto instance = PluginInstance::fromObjects(IPtr<IComponent>(probe::Processor::create().get()),
                                                IPtr<IEditController>(probe::Controller::create().get()), host,
                                                options, &error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

std::string probeBundle() {
    return vask::testing::buildPath("vst3/host-probe.vst3").string();
}
}  // namespace

TEST(PluginInstance, ListsBusesAndParameters) {
    auto host = HostApplication::create();
    auto instance = makeProbe(*host);
    auto buses = instance->buses();
    // The probe has four buses: index 1 is the aux audio input "Side" and index 3 is an event bus.
    // audioChannels(kInput) lists the two input audio buses, both stereo.
    ASSERT_EQ(buses.size(), 4u);
    EXPECT_EQ(buses[1].name, "Side");
    EXPECT_EQ(buses[1].busType, kAux);
    EXPECT_EQ(buses[3].type, kEvent);
    EXPECT_EQ(instance->audioChannels(kInput), (std::vector<int32>{2, 2}));

    auto params = instance->parameters();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].title, "Gain");
    EXPECT_EQ(params[0].units, "x");
    EXPECT_EQ(instance->findParameter("Side Mix"), probe::kSideMix);
    // Lookup by title ignores case, and a number, decimal or 0x hex, is taken as a parameter ID.
    EXPECT_EQ(instance->findParameter("side mix"), probe::kSideMix);
    EXPECT_EQ(instance->findParameter("3"), probe::kMode);
    EXPECT_EQ(instance->findParameter("0x4"), probe::kBypass);
    EXPECT_FALSE(instance->findParameter("Nope").has_value());
    EXPECT_EQ(instance->valueText(probe::kGain, 0.25), "0.500");
    EXPECT_EQ(instance->valueFromText(probe::kMode, "Transport"), 1.0);
    // Text the controller does not recognise for the mode gives no value rather than a default.
    EXPECT_FALSE(instance->valueFromText(probe::kMode, "Loud").has_value());
}

// The host hands the processor's state to the controller at set-up, and a
// saved state restores into a fresh instance; a bad one changes nothing.
TEST(PluginInstance, StateRoundTripAndRefusal) {
    auto host = HostApplication::create();
    auto first = makeProbe(*host);
    // Loading the component state also hands it to the controller, so kSideMix reads back the
    // second value, 0.2.
    ASSERT_EQ(first->loadComponentState(probe::writeState({0.1, 0.2, 1.0, 0.0})), kResultOk);
    auto saved = first->componentState();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(first->controller()->getParamNormalized(probe::kSideMix), 0.2);

    auto second = makeProbe(*host);
    ASSERT_EQ(second->loadComponentState(*saved), kResultOk);
    EXPECT_EQ(second->componentState(), saved);

    // A state one byte short and an empty state are both refused, and the state saved before stays
    // in place.
    auto bad = *saved;
    bad.pop_back();
    EXPECT_EQ(second->loadComponentState(bad), kResultFalse);
    EXPECT_EQ(second->loadComponentState({}), kResultFalse);
    EXPECT_EQ(second->componentState(), saved);

    auto controllerState = second->controllerState();
    ASSERT_TRUE(controllerState.has_value());
    EXPECT_EQ(second->loadControllerState(*controllerState), kResultOk);
    // Three arbitrary bytes are not a valid controller state, so loading them is refused.
    EXPECT_EQ(second->loadControllerState({1, 2, 3}), kResultFalse);
}

TEST(PluginInstance, ShutdownReleasesEverything) {
    auto host = HostApplication::create();
    int processors = probe::Processor::liveInstances();
    int controllers = probe::Controller::liveInstances();
    {
        // The instance is left active and processing in queued connection mode. Leaving the scope
        // destroys it with no explicit shutdown calls, and the live counts below show it tears
        // everything down itself.
        auto instance = makeProbe(*host, {Connection::Mode::Queued, true, nullptr, {}});
        instance->setupProcessing(44100, 64);
        ASSERT_EQ(instance->setActive(true), kResultOk);
        ASSERT_EQ(instance->setProcessing(true), kResultOk);
        EXPECT_EQ(probe::Processor::liveInstances(), processors + 1);
    }
    EXPECT_EQ(probe::Processor::liveInstances(), processors);
    EXPECT_EQ(probe::Controller::liveInstances(), controllers);
    // A count of 1 means only the test's own pointer still holds the host.
    EXPECT_EQ(host->referenceCount(), 1u);
}

TEST(Module, LoadsTheProbeBundleAndCreatesAnInstance) {
    std::string error;
    auto module = Module::load(probeBundle(), &error);
    ASSERT_NE(module, nullptr) << error;
    // The returned path is the x86_64 Linux shared library inside the bundle's Contents, not the
    // bundle directory.
    EXPECT_TRUE(module->path().ends_with("Contents/x86_64-linux/host-probe.so"));
    EXPECT_EQ(module->factoryInfo().vendor, "Vaskaudio Test");
    ASSERT_EQ(module->classes().size(), 2u);
    EXPECT_EQ(module->classes()[0].category, "Audio Module Class");
    EXPECT_EQ(module->classes()[1].category, "Component Controller Class");
    EXPECT_EQ(module->classes()[0].subCategories, "Fx|Tools");
    EXPECT_EQ(module->classes()[0].version, "1.0.0");
    EXPECT_EQ(module->classes()[0].cidText, uidText(probe::processorCid()));
    // Both pairs of module entry and exit functions are exported, along with the factory.
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll"})
        EXPECT_NE(module->symbol(name), nullptr) << name;

    auto host = HostApplication::create();
    auto instance = PluginInstance::create(*module, *host, {}, &error);
    ASSERT_NE(instance, nullptr) << error;
    // The processor and controller are separate classes, so the instance is not single-component
    // and links them through a connection.
    EXPECT_FALSE(instance->singleComponent());
    EXPECT_NE(instance->connection(), nullptr);
    EXPECT_EQ(instance->parameters().size(), 4u);
    instance.reset();  // before the module goes
}

TEST(Module, ReportsWhatFails) {
    std::string error;
    EXPECT_EQ(Module::load("/nonexistent/x.vst3", &error), nullptr);
    EXPECT_NE(error.find("cannot load"), std::string::npos);
    // A path that already names a .so is returned unchanged.
    EXPECT_EQ(Module::libraryPath("/a/b.so"), "/a/b.so");
    TUID id;
    // Braced, dash-separated hex groups parse into a TUID; text as short as "12" is refused.
    ASSERT_TRUE(uidFromText("{7A11C0DE-50524F42-45000000-00000001}", id));
    EXPECT_EQ(uidText(id), uidText(probe::processorCid()));
    EXPECT_FALSE(uidFromText("12", id));
}
