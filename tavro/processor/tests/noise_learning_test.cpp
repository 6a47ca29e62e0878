// Noise learning on a real reducer: the rack node's commands and status
// words, the fixed chain's stale commands and failed finishes, and the
// profile hand-over to the UI side.
#include "tavro/processor/noise_learning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {
namespace {

struct Reducer {
    Reducer() {
        values = params::defaultValues();
        reducer = std::make_unique<NoiseReduction>();
        dsp::RackStageSettings settings;
        EXPECT_TRUE(reducer->prepare(values, 48000.0, 2, 240, settings));
    }
    // `frames` frames of noise through the reducer.
    void run(int frames) {
        for (int i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            const double x = 0.1 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
            reducer->process({x, -x});
        }
    }
    params::ParameterValues values;
    std::unique_ptr<NoiseReduction> reducer;
    std::uint32_t state = 99;
};

constexpr std::uint32_t learningStateOf(std::uint32_t status) { return status & node_noise::kStateMask; }

TEST(RackNoiseNode, CommandsFollowTheStatusRules) {
    Reducer r;
    RackNoiseNode node(12);
    EXPECT_EQ(node.nodeId(), 12);
    EXPECT_FALSE(node.post(0));  // nothing published yet: learning not allowed
    node.publishStatus(*r.reducer, true, true);
    EXPECT_EQ(learningStateOf(node.status()), 1u);
    EXPECT_NE(node.status() & node_noise::kActive, 0u);
    EXPECT_FALSE(node.post(1));  // not capturing
    EXPECT_FALSE(node.post(3));  // nothing to clear
    ASSERT_TRUE(node.post(0));
    EXPECT_TRUE(node.commandPending());
    EXPECT_NE(node.status() & node_noise::kCommandPending, 0u);
    EXPECT_FALSE(node.post(0));  // still pending

    node.runCommand(*r.reducer, true, true);
    EXPECT_FALSE(node.commandPending());
    EXPECT_TRUE(r.reducer->capturing());
    EXPECT_EQ(learningStateOf(node.status()), 2u);
    EXPECT_EQ(node.status() & node_noise::kCaptureReady, 0u);
    r.run(1024 * 3);
    node.finishBlock(*r.reducer, true, true);
    EXPECT_NE(node.status() & node_noise::kCaptureReady, 0u);

    ASSERT_TRUE(node.post(1));
    node.runCommand(*r.reducer, true, true);
    EXPECT_EQ(learningStateOf(node.status()), 3u);  // the profile is in use
    EXPECT_TRUE(r.reducer->profileLoaded());
    NoiseProfile profile;
    std::uint64_t revision = 0;
    ASSERT_TRUE(node.readProfile(profile, revision));
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(profile.binCount, 513u);
    EXPECT_EQ(profile.channels, 2);
    EXPECT_TRUE(profile.levelsValid());
    EXPECT_EQ(node.profileStatus(), 4u);

    ASSERT_TRUE(node.post(3));
    node.runCommand(*r.reducer, true, true);
    EXPECT_EQ(learningStateOf(node.status()), 1u);
    EXPECT_FALSE(r.reducer->profileLoaded());
    ASSERT_TRUE(node.readProfile(profile, revision));
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(profile.binCount, 0u);
    EXPECT_EQ(node.profileStatus(), 1u);
}

TEST(RackNoiseNode, AFinishWithTooLittleMaterialFailsAndKeepsTheProfile) {
    Reducer r;
    RackNoiseNode node(5);
    node.publishStatus(*r.reducer, true, true);
    ASSERT_TRUE(node.post(0));
    node.runCommand(*r.reducer, true, true);
    r.run(1024 * 3);
    ASSERT_TRUE(node.post(1));
    node.runCommand(*r.reducer, true, true);
    ASSERT_EQ(learningStateOf(node.status()), 3u);

    ASSERT_TRUE(node.post(0));
    node.runCommand(*r.reducer, true, true);
    r.run(1024);  // 4 hops of 256 after the first full frame: too few
    ASSERT_TRUE(node.post(1));
    node.runCommand(*r.reducer, true, true);
    EXPECT_NE(node.status() & node_noise::kCaptureFailed, 0u);
    EXPECT_EQ(learningStateOf(node.status()), 3u);  // the earlier profile stays in use
    EXPECT_TRUE(r.reducer->profileLoaded());
}

TEST(RackNoiseNode, LearningStopsWhenNotAllowedOrInactive) {
    Reducer r;
    RackNoiseNode node(5);
    node.publishStatus(*r.reducer, true, true);
    ASSERT_TRUE(node.post(0));
    node.runCommand(*r.reducer, true, true);
    r.run(4096);
    node.finishBlock(*r.reducer, true, false);  // the node was bypassed
    EXPECT_FALSE(r.reducer->capturing());
    EXPECT_EQ(learningStateOf(node.status()), 1u);
    EXPECT_EQ(node.status() & node_noise::kActive, 0u);
    EXPECT_FALSE(node.post(1));
    // A start while learning is not allowed does nothing.
    node.publishStatus(*r.reducer, true, true);
    ASSERT_TRUE(node.post(0));
    node.runCommand(*r.reducer, false, true);
    EXPECT_FALSE(r.reducer->capturing());
    EXPECT_EQ(node.status() & node_noise::kCanLearn, 0u);
}

TEST(FixedNoiseLearning, StaleCommandsAreConsumedWithoutEffect) {
    Reducer r;
    FixedNoiseLearning learning;
    learning.openCommands();
    learning.publishStatus(r.reducer.get(), true, 48000.0, 2);
    ASSERT_TRUE(learning.post(0, 7));  // posted for value set 7
    learning.beginBlock(r.reducer.get(), true, 8, 8);  // a newer set is in force
    EXPECT_FALSE(r.reducer->capturing());
    learning.endBlock(r.reducer.get(), true, 48000.0, 2);
    EXPECT_FALSE(learning.commandPending());

    ASSERT_TRUE(learning.post(0, 8));
    learning.beginBlock(r.reducer.get(), true, 8, 8);
    EXPECT_TRUE(r.reducer->capturing());
    learning.endBlock(r.reducer.get(), true, 48000.0, 2);
    EXPECT_EQ(learning.status() & fixed_noise::kStateMask, 2u);
}

TEST(FixedNoiseLearning, ProfileStatusFollowsRateAndChannels) {
    Reducer r;
    FixedNoiseLearning learning;
    learning.openCommands();
    learning.publishStatus(r.reducer.get(), true, 48000.0, 2);
    ASSERT_TRUE(learning.post(0, 0));
    learning.beginBlock(r.reducer.get(), true, 0, 0);
    learning.endBlock(r.reducer.get(), true, 48000.0, 2);
    r.run(1024 * 4);
    ASSERT_TRUE(learning.post(1, 0));
    learning.beginBlock(r.reducer.get(), true, 0, 0);
    learning.endBlock(r.reducer.get(), true, 48000.0, 2);
    EXPECT_EQ(learning.status() & fixed_noise::kStateMask, 3u);  // matching
    learning.publishStatus(nullptr, false, 96000.0, 2);
    EXPECT_EQ(learning.status() & fixed_noise::kStateMask, 4u);  // another rate
    learning.publishStatus(nullptr, false, 48000.0, 1);
    EXPECT_EQ(learning.status() & fixed_noise::kStateMask, 4u);  // another channel count
    NoiseProfile stored;
    std::uint64_t revision = 0;
    ASSERT_TRUE(learning.readProfile(stored, revision));
    EXPECT_EQ(stored.binCount, 513u);

    // A fresh reducer of the same configuration takes the stored profile;
    // one of another rate does not.
    Reducer again;
    learning.loadInto(*again.reducer);
    EXPECT_TRUE(again.reducer->profileLoaded());
    auto other = std::make_unique<NoiseReduction>();
    dsp::RackStageSettings settings;
    ASSERT_TRUE(other->prepare(again.values, 44100.0, 2, 240, settings));
    learning.loadInto(*other);
    EXPECT_FALSE(other->profileLoaded());
    // Closed commands cannot be posted.
    learning.closeCommands();
    EXPECT_FALSE(learning.post(3, 0));
}

// A reader never sees a profile mixed from two publications.
TEST(PublishedNoiseProfile, ReadersSeeWholeProfiles) {
    PublishedNoiseProfile published;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        NoiseProfile p;
        for (std::uint32_t n = 1; !stop.load(); ++n) {
            p.binCount = n;
            p.levels.fill(static_cast<double>(n));
            published.publish(p);
            std::this_thread::yield();
        }
    });
    int whole = 0;
    for (int i = 0; i < 2000; ++i) {
        NoiseProfile p;
        std::uint64_t revision = 0;
        if (!published.read(p, revision)) continue;
        ++whole;
        for (double level : p.levels) ASSERT_EQ(level, static_cast<double>(p.binCount));
    }
    stop = true;
    writer.join();
    EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace tavro::vst3
