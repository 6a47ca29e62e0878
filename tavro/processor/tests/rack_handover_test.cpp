// The rack hand-over while the audio path runs: order-only and full
// runtimes, topologies that need a restart, node values through the ring,
// host automation kept as pending home values. The two threads at once:
// rack_handover_threads_test.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/tests/audio_path_runner.h"
#include "tavro/processor/state/rack_graph.h"

using namespace tavro::vst3;
namespace dsp = tavro::dsp;
namespace params = tavro::params;
using params::StageKind;
using tavro::vst3::testing::PathRunner;
using tavro::vst3::testing::Signal;

namespace {

constexpr double kHandoverRate = 48000.0;
constexpr params::ParameterId kGateThreshold = 818;

Signal noise(std::size_t frames) {
    Signal s;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left.push_back(0.3 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5));
        s.right.push_back(s.left.back() * 0.5);
    }
    return s;
}

// A home EQ, an extra Gate and the home Glue: no latency in minimum phase.
RackGraph graphOf(std::vector<dsp::RackStageSettings> nodes) {
    RackGraph g;
    g.homeMask = 0x7FF;
    g.nextNodeId = 20;
    g.nodes = std::move(nodes);
    return g;
}
RackGraph threeNodes() {
    return graphOf({dsp::testing::audibleStage(StageKind::Eq, 3), dsp::testing::audibleStage(StageKind::Gate, 12),
                    dsp::testing::audibleStage(StageKind::Glue, 8)});
}

RackContext contextOf(bool active) {
    RackContext c;
    c.sampleRate = kHandoverRate;
    c.channels = 2;
    c.offline = true;
    c.active = active;
    return c;
}

struct HandOver : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(runner.path->rack().holdGraph(threeNodes(), kHandoverRate));
        ASSERT_TRUE(runner.activate(kHandoverRate, 2, 0));
        runner.run(noise(2048), 256);
    }
    RackTopologyResult submit(const RackGraph& g) {
        const std::vector<std::uint8_t> blob = writeRackGraph(g);
        return runner.path->applyRackTopology(blob, contextOf(true));
    }
    PathRunner runner;
};

}  // namespace

TEST_F(HandOver, SwappedNodesGoOverAsANewOrderOnly) {
    RackMailbox& rack = runner.path->rack();
    RackRuntime* before = rack.running();
    const std::uint64_t generation = rack.appliedGeneration();
    RackGraph swapped = threeNodes();
    std::swap(swapped.nodes[1], swapped.nodes[2]);
    ASSERT_EQ(submit(swapped), RackTopologyResult::Applied);
    EXPECT_EQ(rack.requestedGeneration(), generation + 1);
    runner.run(noise(256), 256);
    EXPECT_EQ(rack.appliedGeneration(), generation + 1);
    EXPECT_EQ(rack.running(), before);  // the same runtime: every node kept its state
    ASSERT_EQ(before->rack.order().size(), 3u);
    EXPECT_EQ(before->rack.order()[1]->nodeId(), 8);
    EXPECT_EQ(runner.audioAllocations, 0u);
}

TEST_F(HandOver, AChangedNodeGoesOverAsANewRuntimeAndTheOldOneIsFreedOnTheUiSide) {
    RackMailbox& rack = runner.path->rack();
    RackRuntime* before = rack.running();
    RackGraph changed = threeNodes();
    dsp::testing::setPlain(changed.nodes[1].values, kGateThreshold, -40.0);
    ASSERT_EQ(submit(changed), RackTopologyResult::Applied);
    runner.run(noise(256), 256);
    EXPECT_NE(rack.running(), before);
    EXPECT_EQ(rack.appliedGeneration(), rack.requestedGeneration());
    EXPECT_EQ(rack.running()->rack.node(12)->values()[static_cast<std::size_t>(params::indexOf(kGateThreshold))],
              changed.nodes[1].values[static_cast<std::size_t>(params::indexOf(kGateThreshold))]);
    rack.reclaimRetired();
    EXPECT_EQ(runner.audioAllocations, 0u);
}

TEST_F(HandOver, ALatencyChangeIsHeldForTheNextActivation) {
    RackMailbox& rack = runner.path->rack();
    const std::uint64_t applied = rack.appliedGeneration();
    RackGraph linear = threeNodes();
    linear.nodes[0].values[static_cast<std::size_t>(params::indexOf(params::ids::kEqPhase))] = 1.0;
    ASSERT_EQ(submit(linear), RackTopologyResult::Applied);
    runner.run(noise(256), 256);
    EXPECT_EQ(rack.appliedGeneration(), applied);  // nothing went over
    EXPECT_GT(rack.requestedLatency(), rack.activeLatency());
    ASSERT_TRUE(rack.graph());
    EXPECT_EQ(rack.graph()->nodes[0].values[static_cast<std::size_t>(params::indexOf(params::ids::kEqPhase))], 1.0);
    // Refusals: a broken blob, and a rack that cannot be built changes nothing.
    EXPECT_EQ(runner.path->applyRackTopology(std::vector<std::uint8_t>(17, 0), contextOf(true)), RackTopologyResult::Invalid);
}

TEST_F(HandOver, NodeValuesTravelThroughTheRing) {
    RackMailbox& rack = runner.path->rack();
    const std::size_t threshold = static_cast<std::size_t>(params::indexOf(kGateThreshold));
    EXPECT_FALSE(runner.path->applyRackParameter(3, params::ids::kEqPhase, 1.0));  // needs a rebuild
    EXPECT_FALSE(runner.path->applyRackParameter(12, 259, 0.5));                   // a Gate owns no band
    EXPECT_FALSE(runner.path->applyRackParameter(40, kGateThreshold, 0.5));        // no such node
    EXPECT_FALSE(runner.path->applyRackParameter(12, kGateThreshold, 1.5));
    ASSERT_TRUE(runner.path->applyRackParameter(12, kGateThreshold, 0.25));
    EXPECT_EQ(rack.graph()->find(12)->values[threshold], 0.25);
    runner.run(noise(256), 256);
    EXPECT_EQ(rack.running()->rack.node(12)->values()[threshold], 0.25);
    // Bypass by the enable id.
    ASSERT_TRUE(runner.path->applyRackParameter(12, params::stageEnableIds[3], 0.0));
    runner.run(noise(256), 256);
    EXPECT_TRUE(rack.running()->rack.node(12)->bypassed());
    // 1,023 events wait at most.
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(runner.path->applyRackParameter(12, kGateThreshold, 0.5)) << i;
    EXPECT_FALSE(runner.path->applyRackParameter(12, kGateThreshold, 0.75));
    EXPECT_EQ(rack.graph()->find(12)->values[threshold], 0.5);  // the refused value did not reach the graph
    runner.run(noise(256), 256);
    EXPECT_TRUE(runner.path->applyRackParameter(12, kGateThreshold, 0.75));
}

TEST(RackHandOverAutomation, AHomeNodeValueStaysPendingUntilTheNextTopology) {
    PathRunner runner;
    const std::size_t threshold = static_cast<std::size_t>(params::indexOf(kGateThreshold));
    RackGraph graph = graphOf({dsp::testing::audibleStage(StageKind::Gate, 4), dsp::testing::audibleStage(StageKind::Glue, 8)});
    ASSERT_TRUE(runner.path->rack().holdGraph(graph, kHandoverRate));
    ASSERT_TRUE(runner.activate(kHandoverRate, 2, 0));
    tavro::vst3::testing::Lane lane{kGateThreshold, {{0, 0.3}}, false};
    runner.run(noise(512), 256, {lane});
    RackMailbox& rack = runner.path->rack();
    EXPECT_EQ(rack.running()->rack.node(4)->values()[threshold], 0.3);  // the home node follows at once
    EXPECT_NE(rack.graph()->find(4)->values[threshold], 0.3);           // the graph only when merged or replaced
    // The controller's graph still shows the old value: the automated one wins.
    std::swap(graph.nodes[0], graph.nodes[1]);
    ASSERT_EQ(runner.path->applyRackTopology(writeRackGraph(graph), contextOf(true)), RackTopologyResult::Applied);
    EXPECT_EQ(rack.graph()->find(4)->values[threshold], 0.3);
    // A graph that changed the value itself wins over the automation.
    dsp::testing::setPlain(graph.nodes[1].values, kGateThreshold, -12.0);
    const double chosen = graph.nodes[1].values[threshold];
    ASSERT_EQ(runner.path->applyRackTopology(writeRackGraph(graph), contextOf(true)), RackTopologyResult::Applied);
    rack.mergePendingHomeValues();  // the pending value was dropped
    EXPECT_EQ(rack.graph()->find(4)->values[threshold], chosen);
}
