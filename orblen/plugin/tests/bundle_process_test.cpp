// ORBLEN through its VST3 bundle, as a host runs it: what a whole
// IAudioProcessor::process call allocates, counted by the test program's
// allocation counter (the bundle's operator new resolves to the program's).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orblen/engine/module_table.h"
#include "orblen/plugin/bundle/bundle_session.h"
#include "testsupport/allocation_counter.h"
#include "testsupport/host_habit_tests.h"

namespace vask::orblen {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::unique_ptr<BundleSession> openSession(bool keyBus, bool latencyMode) {
    BundleSession::Options options;
    options.keyBus = keyBus;
    options.latencyMode = latencyMode;
    std::string error;
    auto s = BundleSession::open(options, &error);
    EXPECT_NE(s, nullptr) << error;
    return s;
}

void fill(BundleSession& s, int n, int offset) {
    for (int i = 0; i < n; ++i) {
        const float v = 0.3f * std::sin(0.01f * static_cast<float>(offset + i));
        s.input(0)[i] = v;
        s.input(1)[i] = -v;
        if (s.key(0)) {
            s.key(0)[i] = (i % 97) < 5 ? 0.8f : 0.0f;
            s.key(1)[i] = s.key(0)[i];
        }
    }
}

// Allocations made inside process() over `blocks` calls of 512 samples with
// every module on, three bands each, parameter automation and MIDI notes.
std::size_t allocationsInProcess(bool keyBus, bool latencyMode, int blocks) {
    auto s = openSession(keyBus, latencyMode);
    if (!s) return 0;
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
        s->set(id + "_on", 1);
        s->set(id + "_multiband", 1);
        s->set(id + "_mid_depth", 50);
        s->set(id + "_high_env_source", keyBus ? 2 : 1);
    }
    s->set("time_mid_d", 4);  // a formant shifter running
    s->set("clock", 4);       // MIDI Reset
    s->flush();
    for (int b = 0; b < 8; ++b) {  // past the first blocks' set-up
        fill(*s, 512, b * 512);
        s->process(512);
    }
    std::size_t total = 0;
    for (int b = 0; b < blocks; ++b) {
        fill(*s, 512, b * 512);
        s->set("filter_mid_a", 500.0 + 10.0 * b);  // automation on the way
        s->set("mix", 90.0 - b);
        s->block().inputEvents().addNoteOn(b % 500, 0, 60, 0.8f);
        ProcessData& data = s->prepare(512);
        {
            vask::testing::ScopedAllocationCounter counter;
            EXPECT_EQ(s->instance().processor()->process(data), kResultOk);
            total += counter.count();
        }
        s->block().nextBlock();
    }
    return total;
}

TEST(OrblenBundle, ProcessAllocatesOnlyWhatTheFrameworkWrapperCopies) {
    // JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping
    // (a std::vector of channel indices) by value in every process call:
    // one allocation per input bus, "Input" and "Sidechain", whether the
    // bus is active or not. Everything ORBLEN's own processBlock does
    // allocates nothing; see orblen/README.md.
    constexpr int kBlocks = 50;
    constexpr std::size_t kWrapperCopiesPerCall = 2;
    for (const bool keyBus : {false, true})
        for (const bool latencyMode : {true, false}) {
            const std::size_t n = allocationsInProcess(keyBus, latencyMode, kBlocks);
            EXPECT_EQ(n, kWrapperCopiesPerCall * kBlocks) << "key " << keyBus << ", latency " << latencyMode;
            std::printf("[orblen bundle] key bus %s, latency mode %s: %zu allocations in %d process calls\n",
                        keyBus ? "on" : "off", latencyMode ? "on" : "off", n, kBlocks);
        }
}

// A block cut at its parameter points reaches the framework once per piece:
// the layer itself adds no allocation, the framework's copies come per call.
TEST(OrblenBundle, ABlockCutAtItsPointsAllocatesOnlyTheFrameworksCopiesPerPiece) {
    auto s = openSession(false, true);
    ASSERT_NE(s, nullptr);
    const auto mix = s->parameterId("mix");
    const auto trim = s->parameterId("trim");
    ASSERT_TRUE(mix && trim);
    for (int b = 0; b < 8; ++b) {
        fill(*s, 512, b * 512);
        s->process(512);
    }
    fill(*s, 512, 8 * 512);
    s->block().inputChanges().addPoint(*mix, 100, 0.8);
    s->block().inputChanges().addPoint(*trim, 100, 0.4);
    s->block().inputChanges().addPoint(*mix, 300, 0.6);
    s->block().inputEvents().addNoteOn(200, 0, 60, 0.8f);
    ProcessData& data = s->prepare(512);
    vask::testing::ScopedAllocationCounter counter;
    EXPECT_EQ(s->instance().processor()->process(data), kResultOk);
    constexpr std::size_t kPieces = 3;  // [0, 100), [100, 300), [300, 512)
    constexpr std::size_t kWrapperCopiesPerCall = 2;
    EXPECT_EQ(counter.count(), kPieces * kWrapperCopiesPerCall);
}

// Settings, processing and the state round trip through the bundle as each
// host drives it: values as floats with JUCE's echo, lifecycle and state
// calls from another thread, positions on a tick grid, short stream reads.
class OrblenBundleHosts : public ::testing::TestWithParam<hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(OrblenBundleHosts);

TEST_P(OrblenBundleHosts, SettingsPlayAndComeBackInAFreshInstance) {
    BundleSession::Options options;
    options.habits = GetParam();
    std::string error;
    auto first = BundleSession::open(options, &error);
    ASSERT_NE(first, nullptr) << error;
    ASSERT_TRUE(first->set("mix", 73.0));
    ASSERT_TRUE(first->set("filter_on", 1));
    ASSERT_TRUE(first->set("filter_mid_a", 640.0));
    first->flush();
    for (int b = 0; b < 16; ++b) {
        fill(*first, 512, b * 512);
        ASSERT_EQ(first->process(512), kResultOk);
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(first->output(0)[i])) << b << ":" << i;
    }
    const auto saved = first->instance().componentState();
    ASSERT_TRUE(saved);

    auto second = BundleSession::open(options, &error);
    ASSERT_NE(second, nullptr) << error;
    ASSERT_EQ(second->instance().loadComponentState(*saved), kResultOk);
    EXPECT_EQ(second->instance().componentState(), saved);
    // The framework keeps every value as a float.
    for (const char* id : {"mix", "filter_on", "filter_mid_a"}) {
        const auto param = first->parameterId(id);
        ASSERT_TRUE(param) << id;
        EXPECT_EQ(static_cast<float>(second->instance().controller()->getParamNormalized(*param)),
                  static_cast<float>(first->instance().controller()->getParamNormalized(*param)))
            << id;
    }
}

}  // namespace
}  // namespace vask::orblen
