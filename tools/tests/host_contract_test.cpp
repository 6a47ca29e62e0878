// Every bundle against what the VST3 contract promises a host, one table
// for all of them:
// - blocks outside the set-up (more samples than the maximum, a negative
//   count, missing bus arrays) refused with kInvalidArgument, the dry input
//   written, and the next block processed;
// - another class's interface ID answered with kNoInterface;
// - NaN and infinite parameter values refused, the value kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tools/tests/bundle_fixture.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
using namespace vask::bundletests;

class HostContract : public BundleFixture {};

// ---- blocks outside the set-up -------------------------------------------------------

struct BadBlock {
    const char* name;
    int32 numSamples;
    std::function<void(ProcessData&)> apply;
    bool inputs = true;  // the dry input is there to be written
};

TEST_P(HostContract, BlocksOutsideTheSetUpAreRefusedWithTheDryInput) {
    PluginInstance& plugin = *instance_;
    plugin.activateAllBuses(true);
    constexpr int32 kMaximum = 256;
    constexpr int32 kHostBuffers = 65536;
    ASSERT_EQ(plugin.setupProcessing(48000, kMaximum), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kHostBuffers);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    const BadBlock bad[] = {
        {"512 samples", 512, [](ProcessData&) {}},
        {"4096 samples", 4096, [](ProcessData&) {}},
        {"65536 samples", 65536, [](ProcessData&) {}},
        {"-1 samples", -1, [](ProcessData&) {}},
        {"no input bus array", kMaximum, [](ProcessData& d) { d.inputs = nullptr; }, false},
        {"no output bus array", kMaximum, [](ProcessData& d) { d.outputs = nullptr; }},
        {"no input or output bus array", kMaximum,
         [](ProcessData& d) {
             d.inputs = nullptr;
             d.outputs = nullptr;
         },
         false},
    };
    for (const BadBlock& b : bad) {
        SCOPED_TRACE(name() + ", " + b.name);
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int32 i = 0; i < kHostBuffers; ++i)
                buffers.input(0, c)[i] = 0.25f * std::sin(0.001f * static_cast<float>(i + 977 * c));
        buffers.poisonOutputs(NAN);
        ProcessData data = block.build(std::max(b.numSamples, 0));
        data.numSamples = b.numSamples;
        b.apply(data);
        const Outcome o = callGuarded([&] { return plugin.processor()->process(data); });
        ASSERT_FALSE(o.threw);
        EXPECT_EQ(o.result, kInvalidArgument) << describe(o);
        for (int32 c = 0; c < buffers.outputChannels(0); ++c)
            for (int32 i = 0; i < b.numSamples && data.outputs; ++i) {
                const float wanted = b.inputs ? buffers.input(0, c)[i] : 0.0f;
                ASSERT_EQ(buffers.output(0, c)[i], wanted) << "channel " << c << ", sample " << i;
            }
        block.nextBlock();
        buffers.poisonOutputs(NAN);
        EXPECT_EQ(plugin.processor()->process(block.build(kMaximum)), kResultOk) << "the next block";
        for (int32 c = 0; c < buffers.outputChannels(0); ++c)
            for (int32 i = 0; i < kMaximum; ++i)
                ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << "the next block, channel " << c << ", sample " << i;
        block.nextBlock();
    }
}

// ---- interface IDs of another class --------------------------------------------------

TEST_P(HostContract, AnotherClassesInterfaceIsNoInterface) {
    if (instance_->singleComponent()) GTEST_SKIP() << "one object is both sides";
    IPtr<IPlugView> view = owned(instance_->controller()->createView(ViewType::kEditor));
    struct Ask {
        const char* what;
        FUnknown* object;
        const TUID& iid;
    };
    std::vector<Ask> asks = {
        {"component for IEditController", instance_->component(), IEditController::iid},
        {"component for IPlugView", instance_->component(), IPlugView::iid},
        {"controller for IAudioProcessor", instance_->controller(), IAudioProcessor::iid},
        {"controller for IComponent", instance_->controller(), IComponent::iid},
    };
    if (view) {
        asks.push_back({"view for IEditController", view.get(), IEditController::iid});
        asks.push_back({"view for IAudioProcessor", view.get(), IAudioProcessor::iid});
    }
    for (const Ask& a : asks) {
        void* obj = reinterpret_cast<void*>(1);
        const tresult r = a.object->queryInterface(a.iid, &obj);
        EXPECT_EQ(r, kNoInterface) << name() << ": " << a.what;
        EXPECT_EQ(obj, nullptr) << name() << ": " << a.what;
        if (r == kResultOk && obj) static_cast<FUnknown*>(obj)->release();
    }
}

// ---- values that are not numbers -----------------------------------------------------

TEST_P(HostContract, NonFiniteParameterValuesAreRefused) {
    IEditController* controller = instance_->controller();
    const auto before = controllerValues();
    int accepted = 0;
    std::string first;
    for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
            const tresult r = controller->setParamNormalized(info.id, v);
            if (r != kInvalidArgument && accepted++ == 0)
                first = "parameter " + std::to_string(info.id) + " took " + std::to_string(v) + " with result " +
                        std::to_string(r);
        }
    }
    EXPECT_EQ(accepted, 0) << name() << ": " << accepted << " non-finite values not refused, first " << first;
    const auto after = controllerValues();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(std::isfinite(after[i])) << name() << ": parameter index " << i << " reads " << after[i];
        ASSERT_EQ(after[i], before[i]) << name() << ": parameter index " << i << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBundle, HostContract, ::testing::ValuesIn(kBundles), bundleCaseName);

}  // namespace
