// The built BRONEK bundle loaded as a host loads it: exports, factory and
// class descriptions, instances, parameters, processing and a state round
// trip through the whole module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "testsupport/host_habit_tests.h"
#include "testsupport/test_paths.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

std::string bundlePath() {
    return vask::testing::buildPath("vst3/BRONEK.vst3").string();
}

// The bundle links the editor's drawing libraries, whose process-wide
// caches are never freed; keeping it mapped lets the leak checker of
// sanitizer builds name them (and the suppressions linked in skip them).
std::unique_ptr<Module> loadBundle(std::string& error) {
    Module::Options options;
    options.keepLoaded = true;
    return Module::load(bundlePath(), options, &error);
}

TEST(BronekModule, ClassesAndFactory) {
    std::string error;
    auto module = loadBundle(error);
    ASSERT_TRUE(module) << error;
    for (const char* name : {"GetPluginFactory", "InitDll", "ExitDll", "ModuleEntry", "ModuleExit"})
        EXPECT_NE(module->symbol(name), nullptr) << name;
    EXPECT_EQ(module->factoryInfo().vendor, "Pellory");
    EXPECT_EQ(module->factoryInfo().flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(module->classes().size(), 2u);
    const char* categories[2] = {"Audio Module Class", "Component Controller Class"};
    const char* ids[2] = {"ABCDEF019182FAEB506C72795662726F", "ABCDEF011234ABCD506C72795662726F"};
    for (int i = 0; i < 2; ++i) {
        const ClassInfo& c = module->classes()[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.category, categories[i]);
        EXPECT_EQ(c.cidText, ids[i]);
        EXPECT_EQ(c.name, "Vaskaudio BRONEK");
        EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(c.subCategories, "Fx|Dynamics");
        EXPECT_EQ(c.vendor, "Pellory");
        EXPECT_EQ(c.version, "0.5.0");
        EXPECT_EQ(c.sdkVersion, "VST 3.8");
        EXPECT_EQ(c.classFlags, 0u);
    }
    tresult result = kResultOk;
    EXPECT_FALSE(module->create<IEditController>(module->classes()[0].cid, &result));
    EXPECT_EQ(result, kNoInterface);
}

// Processing, parameter texts and the state round trip as each host drives
// the bundle (float values, lifecycle and state calls from another thread).
class BronekModuleHosts : public ::testing::TestWithParam<HostHabits> {};
VASK_HOST_HABIT_TESTS(BronekModuleHosts);

TEST_P(BronekModuleHosts, RunsAndRoundTripsItsState) {
    std::string error;
    auto module = loadBundle(error);
    ASSERT_TRUE(module) << error;
    auto host = HostApplication::create();
    PluginInstance::Options options;
    options.habits = GetParam();
    auto instance = PluginInstance::create(*module, *host, options, &error);
    ASSERT_TRUE(instance) << error;
    EXPECT_EQ(instance->parameters().size(), 11u);
    EXPECT_EQ(instance->audioChannels(kInput), std::vector<int32>{2});
    EXPECT_EQ(instance->audioChannels(kOutput), std::vector<int32>{2});
    const auto fresh = instance->componentState();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(instance->loadComponentState(*fresh), kResultOk);
    EXPECT_EQ(instance->componentState(), fresh);  // unchanged: byte for byte

    ASSERT_EQ(instance->activateAllBuses(true), kResultOk);
    ASSERT_EQ(instance->setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    ASSERT_EQ(instance->setProcessing(true), kResultOk);
    ProcessBuffers buffers({2}, {2}, 512);
    ProcessDataBuilder block(buffers, nullptr);
    block.setHabits(GetParam());
    for (int i = 0; i < 512; ++i) buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = 0.3f * ((i / 20) % 2 ? 1.f : -1.f);
    const auto lift = instance->findParameter("Lift");
    ASSERT_TRUE(lift);
    block.inputChanges().addPoint(*lift, 0, 0.6);
    for (int b = 0; b < 20; ++b) {
        ASSERT_EQ(instance->processor()->process(block.build(512)), kResultOk);
        block.nextBlock();
    }
    EXPECT_NE(std::memcmp(buffers.input(0, 0), buffers.output(0, 0), 512 * sizeof(float)), 0);
    const auto changed = instance->componentState();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, fresh);
    EXPECT_EQ(instance->valueText(*lift, instance->controller()->getParamNormalized(*lift)), "0%");
    ASSERT_EQ(instance->setProcessing(false), kResultOk);
    ASSERT_EQ(instance->setActive(false), kResultOk);
    ASSERT_EQ(instance->loadComponentState(*changed), kResultOk);
    EXPECT_EQ(instance->valueText(*lift, instance->controller()->getParamNormalized(*lift)), "60%");
    EXPECT_EQ(instance->componentState(), changed);
}

}  // namespace
