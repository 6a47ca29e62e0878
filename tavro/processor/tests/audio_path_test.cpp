// The processor's audio path: "Chain Bypass" as the aligned dry signal,
// block-size invariance under sample-accurate automation, non-finite
// samples never reaching the host, and nothing allocated on the audio side
// in any configuration. (Latency against the impulse delay of every
// configuration and the limiter's ceiling: audio_path_conformance_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavro/dsp/stage_factory.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/reference/reference_player.h"
#include "tavro/processor/tests/audio_path_runner.h"
#include "testsupport/allocation_counter.h"
#include "testsupport/test_signals.h"

namespace tavro::vst3 {
namespace {

using testing::Lane;
using testing::PathRunner;
using testing::Signal;
using testing::program;
namespace flag = params::latency;

constexpr double kAudioPathRate = 48000.0;

// The dry signal is the input as it arrived, whatever "Input Trim" says:
// "Chain Bypass" gives the input delayed by exactly the reported latency,
// and the A/B monitor's B (the unprocessed input, once its 12 ms fade is
// over) the same, in the fixed chain and in a rack.
TEST(AudioPath, TheDrySignalIsTheUntrimmedInputDelayedByTheLatency) {
    const Signal in = program(0.5);
    struct Case {
        const char* name;
        bool rack;
        double trimDb;
        bool listenToB;  // real time, the monitor on B = the input; else "Chain Bypass" offline
    };
    const Case cases[] = {
        {"bypass, fixed chain, no trim", false, 0.0, false},
        {"bypass, fixed chain, +9 dB trim", false, 9.0, false},
        {"bypass, rack, +6 dB trim", true, 6.0, false},
        {"bypass, rack, -12 dB trim", true, -12.0, false},
        {"monitor B, fixed chain, +9 dB trim", false, 9.0, true},
        {"monitor B, rack, +6 dB trim", true, 6.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathRunner runner;
        if (c.rack) {
            ASSERT_TRUE(runner.path->rack().holdGraph(dsp::testing::fullRack(), kAudioPathRate));
        }
        if (!c.listenToB) runner.set(params::ids::kChainBypass, 1.0);
        runner.setPlain(768, 1.0);  // glue on: the chain would change the sound
        runner.setPlain(params::ids::kFinalTrim, -6.0);
        runner.setPlain(params::ids::kInputTrim, c.trimDb);
        const std::uint8_t flags = c.rack ? flag::kFinishLimiter
                                          : flag::kFinishLimiter | flag::kMultiband | flag::kClipQuality | flag::kEqPhase;
        ASSERT_TRUE(runner.activate(kAudioPathRate, 2, flags, !c.listenToB));
        if (c.listenToB) runner.path->referencePlayer().setMonitorSettings(kMonitorCompare | kMonitorListenB);
        const std::uint32_t latency = runner.path->latency(0, kAudioPathRate);
        const Signal out = runner.run(in, 333, {}, false, c.listenToB);
        // B is heard alone once the monitor's fade (12 ms) is over.
        const std::size_t from = c.listenToB ? static_cast<std::size_t>(kAudioPathRate * 0.012) + 333 : 0;
        std::size_t mismatches = 0, first = 0;
        for (std::size_t i = from; i < in.left.size(); ++i) {
            const double l = i >= latency ? in.left[i - latency] : 0.0;
            const double r = i >= latency ? in.right[i - latency] : 0.0;
            if (out.left[i] != l || out.right[i] != r) {
                if (mismatches++ == 0) first = i;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "first at sample " << first << ": " << out.left[first] << " for "
                                  << (first >= latency ? in.left[first - latency] : 0.0);
    }
}

// Automation lands on its sample, and the output does not depend on how
// the host cuts the stream into blocks (1, 7, 64, 512, 4096), in the fixed
// chain with every option and in a rack.
TEST(AudioPath, BlockSizeInvarianceUnderAutomation) {
    const Signal in = program(0.6);
    const auto band1Gain = static_cast<params::ParameterId>(params::bandParameterId(1, 4));
    const std::vector<Lane> lanes = {
        {21, {{2000, 2.0 / 3.0}, {9000, params::toNormalized(21, -6.0)}}, true},  // Final Trim ramp
        {band1Gain, {{0, 0.5}, {4000, 0.5}, {20000, 0.9}}, true},
        {768, {{0, 0.0}, {3001, 1.0}}, false},  // Glue Enable
        {769, {{0, 0.5}, {5000, 0.5}, {15000, 0.1}}, true},
        {944, {{0, 0.5}, {12344, 0.5}, {12345, 0.6}}, true},  // Input Trim: a step, sent as a host sends one
        {950, {{0, 0.5}, {1000, 0.9}, {25000, 0.2}}, true},  // Stereo Width
        {16, {{0, 0.0}, {17000, 1.0}, {17777, 0.0}}, false},  // Chain Bypass
    };
    for (bool rack : {false, true}) {
        auto render = [&](std::int32_t block) {
            PathRunner runner;
            if (rack) {
                EXPECT_TRUE(runner.path->rack().holdGraph(dsp::testing::fullRack(), kAudioPathRate));
            }
            params::ParameterValues v = runner.path->values();
            dsp::testing::setBandShape(v, 1, 0, 800.0, 0.0, 1.0);
            runner.setAll(v);
            const std::uint8_t flags =
                rack ? flag::kFinishLimiter
                     : flag::kFinishLimiter | flag::kMultiband | flag::kClipQuality | flag::kEqPhase | flag::kResolutionShort;
            EXPECT_TRUE(runner.activate(kAudioPathRate, 2, flags));
            return runner.run(in, block, lanes);
        };
        const Signal reference = render(1);
        for (std::int32_t block : {7, 64, 512, 4096}) {
            const Signal out = render(block);
            double worst = 0.0;
            for (std::size_t i = 0; i < in.left.size(); ++i)
                worst = std::max({worst, std::fabs(out.left[i] - reference.left[i]),
                                  std::fabs(out.right[i] - reference.right[i])});
            EXPECT_LE(worst, 1e-12) << "rack " << rack << " block " << block;  // interpolation rounding only
        }
    }
}

// A point takes effect exactly at its sample: "Chain Bypass" at offset 100
// of a block leaves the first 100 samples processed and the rest dry.
TEST(AudioPath, AutomationIsSampleAccurate) {
    PathRunner runner;
    runner.setPlain(params::ids::kFinalTrim, -6.0);
    ASSERT_TRUE(runner.activate(kAudioPathRate, 2, 0));
    const Signal in = program(0.05);
    const std::vector<Lane> lanes = {{16, {{0, 0.0}, {1100, 1.0}}, false}};
    const Signal out = runner.run(in, 512, lanes);
    for (std::size_t i = 512; i < 1100; ++i) ASSERT_NEAR(out.left[i], in.left[i] * 0.5011872336272722, 1e-6) << i;
    for (std::size_t i = 1100; i < in.left.size(); ++i) ASSERT_EQ(out.left[i], in.left[i]) << i;
}

// Whatever a kernel makes of non-finite input, the host receives finite
// samples: a non-finite result is written as 0.
TEST(AudioPath, NonFiniteSamplesNeverReachTheHost) {
    Signal in = program(0.3);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300};
    for (std::size_t i = 0; i < in.left.size(); i += 997) in.left[i] = bad[(i / 997) % 4];
    for (std::size_t i = 5; i < in.right.size(); i += 1999) in.right[i] = bad[(i / 1999) % 4];
    struct Case {
        bool rack;
        std::uint8_t flags;
    };
    for (const Case c : {Case{false, 0}, Case{false, 0xFF}, Case{true, flag::kFinishLimiter}, Case{true, 0}}) {
        for (bool wide : {false, true}) {
            PathRunner runner;
            if (c.rack) {
                ASSERT_TRUE(runner.path->rack().holdGraph(dsp::testing::fullRack(), kAudioPathRate));
            }
            ASSERT_TRUE(runner.activate(kAudioPathRate, 2, c.flags));
            const Signal out = wide ? runner.run<double>(in, 256) : runner.run<float>(in, 256);
            for (std::size_t i = 0; i < out.left.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out.left[i])) << i;
                ASSERT_TRUE(std::isfinite(out.right[i])) << i;
            }
        }
    }
}

// Nothing on the audio side allocates: processing start, blocks of both
// sample formats with automation, parameter-only calls and processing stop,
// in every configuration.
TEST(AudioPath, NothingAllocatesOnTheAudioSide) {
    const Signal in = program(0.2);
    const std::vector<Lane> lanes = {{21, {{0, 0.6}, {4000, 0.5}}, true}, {768, {{100, 1.0}}, false}};
    struct Case {
        bool rack;
        std::uint8_t flags;
        bool realTime;
    };
    for (const Case c : {Case{false, 0, false}, Case{false, 0xFF, false}, Case{false, flag::kEqPhase, true},
                         Case{true, flag::kFinishLimiter, false}, Case{true, 0, true}}) {
        PathRunner runner;
        if (c.rack) {
            std::vector<dsp::RackStageSettings> rack = dsp::testing::fullRack();
            dsp::testing::setPlain(rack[2].values, params::ids::kEqPhase, 1.0);
            ASSERT_TRUE(runner.path->rack().holdGraph(rack, kAudioPathRate));
        }
        runner.setPlain(928, 1.0);  // loudness metering on
        AudioSetup setup;
        setup.sampleRate = kAudioPathRate;
        setup.offline = !c.realTime;
        ASSERT_TRUE(runner.path->activate(setup, c.flags));
        std::size_t count = 0;
        {
            vask::testing::ScopedAllocationCounter counter;
            runner.path->startProcessing();
            count += counter.count();
        }
        runner.run<float>(in, 512, lanes, false, true);
        runner.run<double>(in, 64, lanes, true, false);
        {
            vask::testing::ScopedAllocationCounter counter;
            runner.path->applyHostParameter(params::indexOf(769), 0.3);
            runner.path->finishParameterBlock();
            runner.path->stopProcessing();
            runner.path->startProcessing();
            count += counter.count();
        }
        EXPECT_EQ(count + runner.audioAllocations, 0u) << "rack " << c.rack << " flags " << int(c.flags);
    }
}

TEST(AudioPath, ActivationRefusalsLeaveItInactive) {
    {
        PathRunner runner;
        AudioSetup setup;
        setup.sampleRate = kAudioPathRate;
        setup.channels = 3;
        EXPECT_FALSE(runner.path->activate(setup, 0));
        setup.channels = 2;
        setup.sampleRate = 7000.0;
        EXPECT_FALSE(runner.path->activate(setup, 0));
        EXPECT_FALSE(runner.path->active());
    }
    {
        // A rack graph that cannot be built refuses the activation.
        PathRunner runner;
        std::vector<dsp::RackStageSettings> graph = {dsp::testing::audibleStage(dsp::StageKind::Gate, 4),
                                                     dsp::testing::audibleStage(dsp::StageKind::Glue, 4)};
        ASSERT_TRUE(runner.path->rack().holdGraph(graph, kAudioPathRate));
        EXPECT_FALSE(runner.activate(kAudioPathRate, 2, flag::kFinishLimiter));
        EXPECT_FALSE(runner.path->active());
        EXPECT_EQ(runner.path->finishLimiter(), nullptr);
        EXPECT_FALSE(runner.path->rack().runningRack());
    }
    {
        // Input Trim at exactly +24 dB and width 200 % activate.
        PathRunner runner;
        runner.setPlain(944, 24.0);
        runner.setPlain(950, 200.0);
        EXPECT_TRUE(runner.activate(kAudioPathRate, 2, 0));
    }
}

TEST(AudioPath, MonoProcessesTheLeftChannelOnly) {
    PathRunner runner;
    runner.setPlain(768, 1.0);
    runner.setPlain(769, -30.0);
    ASSERT_TRUE(runner.activate(kAudioPathRate, 1, flag::kFinishLimiter));
    const Signal in = program(0.3);
    const Signal out = runner.run(in, 512);
    double energy = 0.0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        energy += out.left[i] * out.left[i];
        ASSERT_EQ(out.right[i], 0.0);
    }
    EXPECT_GT(energy, 1.0);
}

}  // namespace
}  // namespace tavro::vst3
