// A UI thread handing racks, orders and node values over while an audio
// thread processes blocks: no lock, no torn runtime. A program of its own
// without the counting allocator, so that it also runs under
// ThreadSanitizer (README).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/audio_path.h"
#include "tavro/processor/state/rack_graph.h"

using namespace tavro::vst3;
namespace dsp = tavro::dsp;
using tavro::params::StageKind;

namespace {

constexpr double kThreadsRate = 48000.0;
constexpr tavro::params::ParameterId kThreadsGateThreshold = 818;

RackGraph threeNodesThreads() {
    RackGraph g;
    g.homeMask = 0x7FF;
    g.nextNodeId = 20;
    g.nodes = {dsp::testing::audibleStage(StageKind::Eq, 3), dsp::testing::audibleStage(StageKind::Gate, 12),
               dsp::testing::audibleStage(StageKind::Glue, 8)};
    return g;
}

}  // namespace

TEST(RackHandOverThreads, RacksGoOverWhileTheAudioThreadRuns) {
    AudioPath path;
    ASSERT_TRUE(path.rack().holdGraph(threeNodesThreads(), kThreadsRate));
    AudioSetup setup;
    setup.sampleRate = kThreadsRate;
    setup.offline = true;
    ASSERT_TRUE(path.activate(setup, 0));
    path.startProcessing();
    ParameterCursors cursors;
    RackContext context;
    context.sampleRate = kThreadsRate;
    context.offline = true;
    context.active = true;

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> in(64, 0.1f), outL(64), outR(64);
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        while (!done.load()) {
            AudioBlock<float> block;
            block.input = ins;
            block.output = outs;
            block.frames = 64;
            block.offline = true;
            path.takeHandOvers(0);
            path.beginBlock();
            cursors.collect(nullptr, path.values(), 64);
            path.process(block, cursors);
            path.publishBlockEnd();
            blocks.fetch_add(1);
        }
    });
    std::uint64_t lastApplied = 0;
    for (int round = 0; round < 200; ++round) {
        RackGraph g = threeNodesThreads();
        if (round % 2) std::swap(g.nodes[0], g.nodes[2]);
        if (round % 3 == 0) dsp::testing::setPlain(g.nodes[1].values, kThreadsGateThreshold, -30.0 - round % 20);
        EXPECT_EQ(path.applyRackTopology(writeRackGraph(g), context), RackTopologyResult::Applied);
        path.applyRackParameter(12, kThreadsGateThreshold, (round % 10) / 10.0);
        path.rack().reclaimRetired();
        const std::uint64_t applied = path.rack().appliedGeneration();
        EXPECT_GE(applied, lastApplied);  // generations only grow
        EXPECT_LE(applied, path.rack().requestedGeneration());
        lastApplied = applied;
        std::this_thread::yield();
    }
    const int before = blocks.load();
    while (blocks.load() < before + 20) std::this_thread::yield();
    done = true;
    audio.join();
    // The last topology went over.
    path.takeHandOvers(0);
    EXPECT_EQ(path.rack().appliedGeneration(), path.rack().requestedGeneration());
}
