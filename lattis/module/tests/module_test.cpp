// lattis-pilot loaded from its built bundle the way a host loads it: entry
// points, factory, class descriptions, and one whole instance set up,
// processed, saved and restored.
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/message.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "testsupport/host_habit_tests.h"
#include "testsupport/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::Module;
using vask::hosting::PluginInstance;

namespace {

std::string bundlePath() {
    return vask::testing::buildPath("vst3/lattis-pilot.vst3").string();
}

const unsigned char kProcessorId[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                        'P',  'l',  'r',  'y',  'V',  'l',  'a',  't'};
const unsigned char kControllerId[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                         'P',  'l',  'r',  'y',  'V',  'l',  'a',  't'};

struct ModuleFixture : ::testing::Test {
    void SetUp() override {
        std::string error;
        // The editor's drawing libraries (Cairo's pixman) allocate when they
        // load and cannot free it when they unload; keeping the bundle mapped
        // keeps those allocations reachable for the leak checker.
        Module::Options options;
        options.keepLoaded = true;
        module = Module::load(bundlePath(), options, &error);
        ASSERT_TRUE(module) << error;
    }
    std::unique_ptr<Module> module;
};

}  // namespace

TEST_F(ModuleFixture, EntryPointsCountUsers) {
    using Entry = bool (*)();
    auto initDll = reinterpret_cast<Entry>(module->symbol("InitDll"));
    auto exitDll = reinterpret_cast<Entry>(module->symbol("ExitDll"));
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(module->symbol("ModuleEntry"));
    auto moduleExit = reinterpret_cast<Entry>(module->symbol("ModuleExit"));
    ASSERT_TRUE(initDll && exitDll && moduleEntry && moduleExit);
    // Loading called ModuleEntry once; all four share the count.
    EXPECT_TRUE(initDll());
    EXPECT_TRUE(moduleEntry(nullptr));
    EXPECT_TRUE(exitDll());
    EXPECT_TRUE(moduleExit());
    EXPECT_TRUE(exitDll());   // the loader's use
    EXPECT_FALSE(exitDll());  // never below zero
    EXPECT_FALSE(moduleExit());
    EXPECT_TRUE(moduleEntry(nullptr));  // give the loader its use back
}

TEST_F(ModuleFixture, FactoryDescribesTheTwoClasses) {
    using GetFactory = IPluginFactory* (*)();
    auto get = reinterpret_cast<GetFactory>(module->symbol("GetPluginFactory"));
    ASSERT_TRUE(get);
    IPluginFactory* a = get();
    IPluginFactory* b = get();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);

    EXPECT_EQ(module->factoryInfo().vendor, "Pellory");
    EXPECT_EQ(module->factoryInfo().url, "");
    EXPECT_EQ(module->factoryInfo().flags, 16);
    ASSERT_EQ(module->classes().size(), 2u);
    const auto& p = module->classes()[0];
    const auto& c = module->classes()[1];
    EXPECT_EQ(std::memcmp(p.cid, kProcessorId, 16), 0);
    EXPECT_EQ(std::memcmp(c.cid, kControllerId, 16), 0);
    EXPECT_EQ(p.category, "Audio Module Class");
    EXPECT_EQ(c.category, "Component Controller Class");
    for (const auto* info : {&p, &c}) {
        EXPECT_EQ(info->name, "Vaskaudio LATTIS");
        EXPECT_EQ(info->cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(info->classFlags, 0u);
        EXPECT_EQ(info->subCategories, "Fx|Dynamics");
        EXPECT_EQ(info->vendor, "Pellory");
        EXPECT_EQ(info->version, "0.5.0");
        EXPECT_EQ(info->sdkVersion, "VST 3.8");
        EXPECT_FALSE(info->hasUnicodeInfo);  // no IPluginFactory3
    }
}

TEST_F(ModuleFixture, CreateInstanceRefusesWrongInterfacesAndClasses) {
    IPluginFactory* f = module->factory();
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->createInstance(reinterpret_cast<FIDString>(kProcessorId), IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->createInstance(reinterpret_cast<FIDString>(kControllerId), IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    const TUID other = INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x566C6175);
    EXPECT_EQ(f->createInstance(other, FUnknown::iid, &obj), kNoInterface);
    obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->createInstance(reinterpret_cast<FIDString>(kProcessorId), nullptr, &obj), kInvalidArgument);
    EXPECT_EQ(obj, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(f->createInstance(nullptr, IComponent::iid, &obj), kInvalidArgument);
    EXPECT_EQ(f->createInstance(reinterpret_cast<FIDString>(kProcessorId), IComponent::iid, nullptr), kInvalidArgument);

    // The processor offers its audio and context interfaces as sub-objects
    // of one object with one reference count.
    auto component = module->create<IComponent>(reinterpret_cast<const char*>(kProcessorId));
    ASSERT_TRUE(component);
    IAudioProcessor* audio = nullptr;
    ASSERT_EQ(component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&audio)), kResultOk);
    EXPECT_NE(static_cast<void*>(audio), static_cast<void*>(component.get()));
    IProcessContextRequirements* requirements = nullptr;
    ASSERT_EQ(component->queryInterface(IProcessContextRequirements::iid, reinterpret_cast<void**>(&requirements)),
              kResultOk);
    EXPECT_EQ(requirements->getProcessContextRequirements(), 1228u);
    requirements->release();
    audio->release();
    TUID controllerClass{};
    EXPECT_EQ(component->getControllerClassId(controllerClass), kResultOk);
    EXPECT_EQ(std::memcmp(controllerClass, kControllerId, 16), 0);
}

// One whole instance as each host drives it (float values, lifecycle and
// state calls from another thread).
struct ModuleHostsFixture : ModuleFixture, ::testing::WithParamInterface<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(ModuleHostsFixture);

TEST_P(ModuleHostsFixture, WholeInstanceProcessesAndKeepsItsState) {
    auto host = vask::hosting::HostApplication::create();
    std::string error;
    PluginInstance::Options options;
    options.habits = GetParam();
    auto plugin = PluginInstance::create(*module, *host, options, &error);
    ASSERT_TRUE(plugin) << error;

    const auto parameters = plugin->parameters();
    ASSERT_EQ(parameters.size(), 60u);
    EXPECT_EQ(parameters[59].title, "Time Trigger");
    EXPECT_EQ(parameters[59].info.id, 0x56545247u);
    EXPECT_EQ(parameters[0].title, "Trigger");
    EXPECT_EQ(parameters[3].units, "dB");
    EXPECT_EQ(parameters[53].title, "Bypass");
    EXPECT_EQ(parameters[58].title, "LIVE Depth");

    const auto buses = plugin->buses();
    ASSERT_EQ(buses.size(), 4u);
    EXPECT_EQ(buses[0].name, "Input");
    EXPECT_EQ(buses[1].name, "Kick Key");
    EXPECT_EQ(buses[1].busType, kAux);
    EXPECT_EQ(buses[2].name, "Output");
    EXPECT_EQ(buses[3].name, "KICK Notes");
    EXPECT_EQ(buses[3].channelCount, 16);

    ASSERT_EQ(plugin->activateAllBuses(true), kResultOk);
    ASSERT_EQ(plugin->setupProcessing(48000.0, 256), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    ASSERT_EQ(plugin->setProcessing(true), kResultOk);

    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::Transport transport(48000.0, 120.0);
    vask::hosting::ProcessDataBuilder builder(buffers, &transport);
    builder.setHabits(GetParam());
    for (int i = 0; i < 256; ++i) {
        buffers.input(0, 0)[i] = std::sin(0.01f * static_cast<float>(i));
        buffers.input(0, 1)[i] = -0.5f;
    }
    buffers.poisonOutputs(std::nanf(""));
    // No ducking depth, so the gain stays exactly 1; the recovery change
    // shows in the saved state.
    const ParamID depth = parameters[3].info.id;
    const ParamID recovery = parameters[4].info.id;
    builder.inputChanges().addPoint(depth, 0, 0.0);
    builder.inputChanges().addPoint(recovery, 10, 0.25);
    ASSERT_EQ(plugin->processor()->process(builder.build(256)), kResultOk);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(buffers.output(0, 0)[i], buffers.input(0, 0)[i]);
        ASSERT_EQ(buffers.output(0, 1)[i], -0.5f);
    }
    builder.nextBlock();

    // The state saved while processing holds the value the block ran with.
    auto saved = plugin->componentState();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 244u);
    float stored = -1;
    std::memcpy(&stored, saved->data() + 8 + 4 * 3, 4);
    EXPECT_EQ(stored, 0.0f);
    std::memcpy(&stored, saved->data() + 8 + 4 * 4, 4);
    EXPECT_EQ(stored, 0.25f);

    // Garbage states are refused and change nothing.
    ASSERT_EQ(plugin->setProcessing(false), kResultOk);
    ASSERT_EQ(plugin->setActive(false), kResultOk);
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> garbage;
    garbage.emplace_back();
    garbage.emplace_back(saved->begin(), saved->end() - 1);
    std::vector<std::uint8_t> noise(1 << 20);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    garbage.push_back(noise);
    auto withTail = *saved;
    withTail.push_back(0);
    garbage.push_back(withTail);
    for (const auto& bytes : garbage) EXPECT_NE(plugin->loadComponentState(bytes), kResultOk) << bytes.size();
    EXPECT_EQ(plugin->componentState(), saved);

    // A fresh instance restores it, and the controller mirrors it.
    auto second = PluginInstance::create(*module, *host, options, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->loadComponentState(*saved), kResultOk);
    EXPECT_EQ(second->componentState(), saved);
    EXPECT_EQ(second->controller()->getParamNormalized(recovery), 0.25);
}

// Processor and controller of the loaded module speak through the host's
// connection: a connection challenge sent to the processor is answered to
// the controller through the host, which refuses it because it did not ask.
TEST_F(ModuleFixture, ProcessorAnswersThroughTheHostsConnection) {
    auto host = vask::hosting::HostApplication::create();
    PluginInstance::Options options;
    options.connection = vask::hosting::Connection::Mode::Proxy;
    std::string error;
    auto plugin = PluginInstance::create(*module, *host, options, &error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_TRUE(plugin->connection());

    IConnectionPoint* point = nullptr;
    ASSERT_EQ(plugin->component()->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&point)), kResultOk);
    auto request = vask::hosting::Message::create();
    request->setMessageID("VASK.LATTIS.PrivateChallenge.request.v2");
    std::uint8_t bytes[40] = {2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1};
    request->attributes().setBinary("correlation", bytes, sizeof(bytes));
    EXPECT_EQ(point->notify(request), kResultFalse);
    using Direction = vask::hosting::Connection::Direction;
    EXPECT_EQ(plugin->connection()->count(Direction::ProcessorToController, "VASK.LATTIS.PrivateChallenge.reply.v2"),
              1u);

    // A malformed request gets no answer at all.
    request->attributes().setBinary("correlation", bytes, 39);
    EXPECT_EQ(point->notify(request), kResultFalse);
    EXPECT_EQ(plugin->connection()->log().size(), 1u);
    point->release();
}
