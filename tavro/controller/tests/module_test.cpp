// The built "Vaskaudio TAVRO" bundle, loaded the way a Linux host loads it.
#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
namespace params = tavro::params;

namespace {

std::string bundlePath() {
    return vask::testing::buildPath("vst3/Vaskaudio TAVRO.vst3").string();
}

// The bundle links its view's X and font libraries, whose process-wide
// caches are never freed; keeping it mapped lets the leak checker of
// sanitizer builds name them (and the suppressions linked in skip them).
std::unique_ptr<Module> loadBundle() {
    std::string error;
    Module::Options options;
    options.keepLoaded = true;
    // Options ask the loader to keep the bundle mapped; on failure the loader returns null and
    // fills error with the reason.
    auto module = Module::load(bundlePath(), options, &error);
    // Only EXPECT is possible here because the helper returns a value; each test then ASSERTs on
    // the pointer before using it.
    EXPECT_NE(module, nullptr) << error;
    return module;
}

// Narrows UTF-16 text to ASCII for comparison: each code unit at or above 0x80 becomes '?', so a
// degree sign compares as "?".
std::string moduleAscii(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

TEST(TavroModule, EntryPointsAndFactoryIdentity) {
    auto module = loadBundle();
    ASSERT_TRUE(module);
    using Flag = bool (*)();
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    ASSERT_NE(module->symbol("InitDll"), nullptr);
    // Each entry point is called with its matching exit right after, and each call must return
    // true.
    EXPECT_TRUE(reinterpret_cast<Flag>(module->symbol("InitDll"))());
    EXPECT_TRUE(reinterpret_cast<Flag>(module->symbol("ExitDll"))());
    EXPECT_TRUE(reinterpret_cast<Entry>(module->symbol("ModuleEntry"))(nullptr));
    EXPECT_TRUE(reinterpret_cast<Flag>(module->symbol("ModuleExit"))());

    // Every call makes a new factory with one reference.
    auto get = reinterpret_cast<GetFactory>(module->symbol("GetPluginFactory"));
    // The reference counts are traced exactly: a starts at 1, addRef gives 2, and two releases
    // bring it to 0. b follows the same path.
    IPluginFactory* a = get();
    IPluginFactory* b = get();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->addRef(), 2u);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->addRef(), 2u);
    EXPECT_EQ(b->release(), 1u);
    b->release();

    EXPECT_EQ(module->factoryInfo().vendor, "Pellory");
    // The tests rely on this order: the processor class comes first and the controller class
    // second.
    ASSERT_EQ(module->classes().size(), 2u);
    const ClassInfo& processor = module->classes()[0];
    const ClassInfo& controller = module->classes()[1];
    EXPECT_EQ(processor.category, "Audio Module Class");
    EXPECT_EQ(processor.name, "Vaskaudio TAVRO");
    EXPECT_EQ(processor.subCategories, "Fx|EQ|Dynamics");
    // In VST3, flag value 1 on the processor is the distributable flag; the controller class
    // carries no flags.
    EXPECT_EQ(processor.classFlags, 1u);
    EXPECT_EQ(controller.category, "Component Controller Class");
    EXPECT_EQ(controller.name, "Vaskaudio TAVRO Controller");
    EXPECT_EQ(controller.classFlags, 0u);
    EXPECT_EQ(controller.version, "0.5.0");
    EXPECT_NE(processor.cidText, controller.cidText);
}

TEST(TavroModule, AHostSeesBusesParametersAndTheDrySignal) {
    auto module = loadBundle();
    ASSERT_TRUE(module);
    auto host = HostApplication::create();
    std::string error;
    auto instance = PluginInstance::create(*module, *host, {}, &error);
    ASSERT_TRUE(instance) << error;

    const auto buses = instance->buses();
    // The buses are expected in this order: main input, auxiliary sidechain key, output, then an
    // event bus with 16 channels.
    ASSERT_EQ(buses.size(), 4u);
    EXPECT_EQ(buses[0].name, "Input");
    EXPECT_EQ(buses[1].name, "Sidechain Key");
    EXPECT_EQ(buses[1].busType, kAux);
    EXPECT_EQ(buses[2].name, "Output");
    EXPECT_EQ(buses[3].name, "MIDI Control");
    EXPECT_EQ(buses[3].channelCount, 16);

    const auto parameters = instance->parameters();
    ASSERT_EQ(parameters.size(), params::kParameterCount);
    // For each parameter in order, its id, unit text, step count and default are checked against
    // the processor's parameter model.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo& info = parameters[i].info;
        ASSERT_EQ(info.id, params::idAt(i));
        EXPECT_EQ(parameters[i].units, moduleAscii(params::unitText(params::spec(info.id).format)));
        EXPECT_EQ(info.stepCount, params::stepCount(info.id));
        EXPECT_EQ(info.defaultNormalizedValue, params::defaultNormalized(info.id));
    }
    EXPECT_EQ(instance->findParameter("EQ Phase"), 22u);
    EXPECT_EQ(instance->findParameter("Band 3 Gain"), 292u);
    // The plain value -12.5 is normalized through the model and then formatted by the plugin, so
    // both directions of conversion are tested.
    EXPECT_EQ(instance->valueText(945, params::toNormalized(945, -12.5)), "L 12.5%");
    EXPECT_EQ(instance->valueFromText(917, "4x"), 1.0);

    // This call order is required: buses are activated, processing is set up at 48 kHz with
    // 256-sample blocks, and only then is the plugin activated and started.
    ASSERT_EQ(instance->activateAllBuses(true), kResultOk);
    ASSERT_EQ(instance->setupProcessing(48000.0, 256), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    ASSERT_EQ(instance->setProcessing(true), kResultOk);
    // Two stereo input buses, one stereo output bus, 256 frames.
    ProcessBuffers buffers({2, 2}, {2}, 256);
    ProcessDataBuilder builder(buffers, nullptr);
    for (int32 c = 0; c < 2; ++c)
        for (int32 i = 0; i < 256; ++i) buffers.input(0, c)[i] = 0.25f * static_cast<float>(c + 1);
    // Any output sample the plugin leaves unwritten stays NaN and fails the equality checks below.
    buffers.poisonOutputs(std::numeric_limits<float>::quiet_NaN());
    builder.inputChanges().addPoint(16, 0, 1.0);
    ASSERT_EQ(instance->processor()->process(builder.build(256)), kResultOk);
    // The output must equal the input exactly, at the last sample of the left channel and the
    // first of the right.
    EXPECT_EQ(buffers.output(0, 0)[255], 0.25f);
    EXPECT_EQ(buffers.output(0, 1)[0], 0.5f);
    // The instance is torn down while the module is still loaded.
    instance->shutdown();
}
