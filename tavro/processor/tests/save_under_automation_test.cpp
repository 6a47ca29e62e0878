// Saving while audio plays: an audio thread processes blocks back to back,
// each automating one parameter, while the UI thread saves the state (and,
// at the audio path, applies rack topologies) in a loop for a second. Both
// read the values the audio thread publishes with every automated block;
// none may fail because a publish was under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/parameter_changes.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/audio_path.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/state/rack_graph.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr auto kSavingFor = std::chrono::milliseconds(1000);
constexpr tavro::params::ParameterId kSavedGateThreshold = 818;

// Runs `block(i)` on a thread of its own until stopped.
class AudioLoop {
public:
    template <typename Block>
    explicit AudioLoop(Block block)
        : thread_([this, block]() mutable {
              for (long i = 0; !stop_.load(); ++i) {
                  block(i);
                  blocks_.fetch_add(1);
              }
          }) {}
    ~AudioLoop() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long blocks() const { return blocks_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> blocks_{0};
    std::thread thread_;
};

}  // namespace

TEST(SaveUnderAutomation, EverySaveSucceedsWhileAParameterIsAutomatedEveryBlock) {
    auto host = vask::hosting::HostApplication::create();
    auto instance = vask::hosting::PluginInstance::fromObjects(vask::hosting::owned(tavro::vst3::createProcessor()),
                                                               nullptr, *host, {});
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->activateAllBuses(true), kResultOk);
    ASSERT_EQ(instance->setupProcessing(48000.0, 64), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    ASSERT_EQ(instance->setProcessing(true), kResultOk);
    vask::hosting::ProcessBuffers buffers(instance->audioChannels(kInput), instance->audioChannels(kOutput), 64);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    std::atomic<int> refused{0};
    AudioLoop audio([&](long i) {
        builder.inputChanges().addPoint(kSavedGateThreshold, 0, static_cast<double>(i % 97) / 96.0);
        if (instance->processor()->process(builder.build(64)) != kResultOk) refused.fetch_add(1);
        builder.nextBlock();
    });
    int saves = 0, failed = 0;
    const auto end = std::chrono::steady_clock::now() + kSavingFor;
    while (std::chrono::steady_clock::now() < end) {
        ++saves;
        if (!instance->componentState()) ++failed;
    }
    audio.stop();
    EXPECT_EQ(failed, 0) << "of " << saves << " saves, over " << audio.blocks() << " automated blocks";
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GT(audio.blocks(), 1000);
}

TEST(SaveUnderAutomation, EveryRackTopologyIsTakenWhileAParameterIsAutomatedEveryBlock) {
    namespace dsp = tavro::dsp;
    using tavro::params::StageKind;
    tavro::vst3::AudioPath path;
    tavro::vst3::AudioSetup setup;
    setup.sampleRate = 48000.0;
    setup.offline = true;
    ASSERT_TRUE(path.activate(setup, 0));
    path.startProcessing();
    tavro::vst3::RackContext context;
    context.sampleRate = 48000.0;
    context.offline = true;
    context.active = true;
    tavro::vst3::RackGraph graph;
    graph.homeMask = 0x7FF;
    graph.nextNodeId = 20;
    graph.nodes = {dsp::testing::audibleStage(StageKind::Gate, 12)};
    const std::vector<std::uint8_t> blob = tavro::vst3::writeRackGraph(graph);

    tavro::vst3::ParameterCursors cursors;
    vask::hosting::ParameterChanges changes;
    std::vector<float> in(64, 0.1f), outL(64), outR(64);
    AudioLoop audio([&](long i) {
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        tavro::vst3::AudioBlock<float> block;
        block.input = ins;
        block.output = outs;
        block.frames = 64;
        block.offline = true;
        changes.clear();
        changes.addPoint(kSavedGateThreshold, 0, static_cast<double>(i % 97) / 96.0);
        path.takeHandOvers(0);
        path.beginBlock();
        cursors.collect(&changes, path.values(), 64);
        path.process(block, cursors);
        path.publishBlockEnd();
    });
    int edits = 0, refused = 0;
    const auto end = std::chrono::steady_clock::now() + kSavingFor;
    while (std::chrono::steady_clock::now() < end) {
        ++edits;
        if (path.applyRackTopology(blob, context) != tavro::vst3::RackTopologyResult::Applied) ++refused;
        path.rack().reclaimRetired();
    }
    audio.stop();
    EXPECT_EQ(refused, 0) << "of " << edits << " rack topologies, over " << audio.blocks() << " automated blocks";
}
