#pragma once
// The fixture of the tables that run on every deliverable bundle (host
// faults, host contract): the bundle loaded through our own host library,
// one instance initialized, connected and given its handler, plus helpers
// the tables share (a call that may throw, a state saved with parameters
// moved, the controller's values).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"

namespace vask::bundletests {

struct BundleCase {
    const char* name;
    const char* bundle;
    bool needsJuce;
};

inline constexpr BundleCase kBundles[] = {
    {"LATTIS", "lattis-pilot.vst3", false},
    {"BRONEK", "BRONEK.vst3", false},
    {"TAVRO", "Vaskaudio TAVRO.vst3", false},
    {"ORBLEN", "Vaskaudio ORBLEN.vst3", true},
};

inline std::string bundlePath(const BundleCase& c) {
    const char* build = std::getenv("VASK_BUILD_DIR");
    return std::string(build ? build : ".") + "/vst3/" + c.bundle;
}

inline std::string bundleCaseName(const ::testing::TestParamInfo<BundleCase>& bundle) { return bundle.param.name; }

// What one call gave: its result, or that an exception came out.
struct Outcome {
    bool threw = false;
    Steinberg::tresult result = Steinberg::kResultOk;
};

template <class Call>
Outcome callGuarded(Call&& call) {
    Outcome o;
    try {
        o.result = call();
    } catch (...) {
        o.threw = true;
    }
    return o;
}

inline std::string describe(const Outcome& o) { return o.threw ? "an exception" : "result " + std::to_string(o.result); }

// One loaded bundle with one instance (initialized, handler set, connected,
// component state handed to the controller).
class BundleFixture : public ::testing::TestWithParam<BundleCase> {
protected:
    // The X display the plug-ins see: by default none (JUCE would open the
    // default display for an editor, and none is needed).
    virtual std::string display() const { return ":vask-no-display"; }

    void SetUp() override {
        ::setenv("DISPLAY", display().c_str(), 1);
        const BundleCase& c = GetParam();
        if (!std::filesystem::exists(bundlePath(c))) {
            if (c.needsJuce && !std::getenv("VASK_EXPECT_JUCE_BUNDLES")) GTEST_SKIP() << "built without JUCE";
            FAIL() << "missing bundle " << bundlePath(c);
        }
        std::string error;
        hosting::Module::Options options;
        options.keepLoaded = true;  // the editor libraries' process-wide caches stay nameable for leak checks
        module_ = hosting::Module::load(bundlePath(c), options, &error);
        ASSERT_TRUE(module_) << error;
        host_ = hosting::HostApplication::create();
        instance_ = makeInstance();
        ASSERT_TRUE(instance_);
    }

    std::unique_ptr<hosting::PluginInstance> makeInstance(const hosting::PluginInstance::Options& options = {}) {
        std::string error;
        auto instance = hosting::PluginInstance::create(*module_, *host_, options, &error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }

    // A component state other than the defaults: a few parameters moved
    // through one processed block, then saved.
    std::vector<std::uint8_t> movedState() {
        using namespace Steinberg::Vst;
        auto other = makeInstance();
        if (!other) return {};
        other->activateAllBuses(true);
        EXPECT_EQ(other->setupProcessing(48000, 256), Steinberg::kResultOk);
        EXPECT_EQ(other->setActive(true), Steinberg::kResultOk);
        EXPECT_EQ(other->setProcessing(true), Steinberg::kResultOk);
        hosting::ProcessBuffers buffers(other->audioChannels(kInput), other->audioChannels(kOutput), 256);
        hosting::Transport transport(48000, 120);
        hosting::ProcessDataBuilder block(buffers, &transport);
        int moved = 0;
        for (const hosting::ParameterDescription& p : other->parameters()) {
            const auto flags = p.info.flags;
            if (!(flags & ParameterInfo::kCanAutomate) ||
                (flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsBypass | ParameterInfo::kIsProgramChange)))
                continue;
            const double value = p.info.defaultNormalizedValue > 0.5 ? 0.2 : 0.8;
            block.inputChanges().addPoint(p.info.id, 0, value);
            if (++moved == 6) break;
        }
        EXPECT_EQ(other->processor()->process(block.build(256)), Steinberg::kResultOk);
        other->setProcessing(false);
        other->setActive(false);
        auto state = other->componentState();
        EXPECT_TRUE(state);
        return state ? *state : std::vector<std::uint8_t>{};
    }

    static std::vector<Steinberg::Vst::ParamValue> controllerValuesOf(Steinberg::Vst::IEditController* controller) {
        std::vector<Steinberg::Vst::ParamValue> values;
        for (Steinberg::int32 i = 0, n = controller->getParameterCount(); i < n; ++i) {
            Steinberg::Vst::ParameterInfo info{};
            controller->getParameterInfo(i, info);
            values.push_back(controller->getParamNormalized(info.id));
        }
        return values;
    }
    std::vector<Steinberg::Vst::ParamValue> controllerValues() const { return controllerValuesOf(instance_->controller()); }

    std::string name() const { return GetParam().name; }

    std::unique_ptr<hosting::Module> module_;
    hosting::IPtr<hosting::HostApplication> host_;
    std::unique_ptr<hosting::PluginInstance> instance_;
};

}  // namespace vask::bundletests
