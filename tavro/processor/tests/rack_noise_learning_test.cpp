// Noise learning on a rack's noise-reduction node, through the audio path
// as the processor drives it: the node's record posts commands, the audio
// side runs them at block start and publishes status and profile.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/tests/audio_path_runner.h"

namespace tavro::vst3 {
namespace {

constexpr double kLearningRate = 48000.0;
constexpr std::int32_t kBlock = 512;

struct RackLearning : ::testing::Test {
    RackLearning() {
        std::vector<dsp::RackStageSettings> graph = {dsp::testing::audibleStage(dsp::StageKind::NoiseReduction, 12)};
        dsp::testing::setPlain(graph[0].values, 977, 100.0);
        dsp::testing::setPlain(graph[0].values, 978, 12.0);
        EXPECT_TRUE(runner.path->rack().holdGraph(graph, kLearningRate));
        EXPECT_TRUE(runner.activate(kLearningRate, 2, 0, false));
        node = runner.path->rack().noiseNode(12);
    }
    // Blocks of noise as the processor runs them; the output power of the last `measured`.
    double run(int blocks, int measured = 0, bool mayRun = true) {
        double power = 0.0;
        std::size_t n = 0;
        for (int b = 0; b < blocks; ++b) {
            testing::Signal in;
            for (int i = 0; i < kBlock; ++i) {
                state = state * 1664525u + 1013904223u;
                const double x = 0.1 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
                in.left.push_back(x);
                in.right.push_back(-x);
            }
            runner.path->beginNoiseBlock(mayRun, true);
            const testing::Signal out = runner.run(in, kBlock, {}, false, true);
            runner.path->endNoiseBlock();
            if (b >= blocks - measured)
                for (int i = 0; i < kBlock; ++i, ++n) power += out.left[i] * out.left[i];
        }
        return n ? power / static_cast<double>(n) : 0.0;
    }

    testing::PathRunner runner;
    RackNoiseNode* node = nullptr;
    std::uint32_t state = 7;
};

std::uint32_t stateOf(std::uint32_t status) { return status & node_noise::kStateMask; }

TEST_F(RackLearning, ANodeLearnsItsNoiseAndReducesIt) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(runner.path->rack().noiseNode(13), nullptr);
    const double before = run(8, 4);
    EXPECT_EQ(stateOf(node->status()), 1u);
    EXPECT_NE(node->status() & node_noise::kActive, 0u);
    EXPECT_NE(node->status() & node_noise::kCanLearn, 0u);

    ASSERT_TRUE(node->post(0));
    run(1);
    EXPECT_EQ(stateOf(node->status()), 2u);
    run(20);
    EXPECT_NE(node->status() & node_noise::kCaptureReady, 0u);
    ASSERT_TRUE(node->post(1));
    run(1);
    EXPECT_EQ(stateOf(node->status()), 3u);
    NoiseProfile profile;
    std::uint64_t revision = 0;
    ASSERT_TRUE(node->readProfile(profile, revision));
    EXPECT_EQ(profile.fftSize, 1024u);

    // Amount 100 %, limit 12 dB: the learned noise is lowered by about 12 dB.
    const double after = run(60, 40);
    EXPECT_NEAR(10.0 * std::log10(after / before), -12.0, 1.5);
    EXPECT_EQ(runner.audioAllocations, 0u);
}

TEST_F(RackLearning, LearningStopsWhenItIsNoLongerAllowed) {
    ASSERT_NE(node, nullptr);
    run(2);
    ASSERT_TRUE(node->post(0));
    run(10);
    EXPECT_EQ(stateOf(node->status()), 2u);
    run(1, 0, false);  // offline or not processing
    EXPECT_EQ(stateOf(node->status()), 1u);
    EXPECT_EQ(node->status() & node_noise::kCanLearn, 0u);
    EXPECT_FALSE(node->post(1));
}

}  // namespace
}  // namespace tavro::vst3
