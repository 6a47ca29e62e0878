// The processor's audio path against its promises over every configuration
// (slow): the reported latency equals the measured delay of an impulse for
// every latency configuration of the fixed chain and of a rack, and the
// finish limiter holds its ceiling in sample and true peak at three rates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavro/dsp/stage_factory.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/audio/tests/reference_peak.h"
#include "tavro/processor/tests/audio_path_runner.h"
#include "testsupport/test_signals.h"

namespace tavro::vst3 {
namespace {

using testing::PathRunner;
using testing::Signal;
using testing::program;
namespace flag = params::latency;

constexpr double kRate = 48000.0;

Signal impulse(std::size_t length, std::size_t at, double level = 0.25) {
    Signal s;
    s.left.assign(length, 0.0);
    s.right.assign(length, 0.0);
    s.left[at] = level;
    s.right[at] = -level;
    return s;
}

// Every latency configuration of the fixed chain: the linear-phase EQ off
// or at each resolution with and without dynamics, and each of multiband,
// oversampled clip, finish limiter and noise reduction on or off.
std::vector<std::uint8_t> fixedChainConfigurations() {
    const std::uint8_t eq[] = {0,
                               flag::kEqPhase | flag::kResolutionShort,
                               flag::kEqPhase,
                               flag::kEqPhase | flag::kResolutionLong,
                               flag::kEqPhase | flag::kResolutionShort | flag::kLinearDynamics,
                               flag::kEqPhase | flag::kLinearDynamics,
                               flag::kEqPhase | flag::kResolutionLong | flag::kLinearDynamics};
    std::vector<std::uint8_t> out;
    for (std::uint8_t e : eq)
        for (int others = 0; others < 16; ++others) {
            std::uint8_t f = e;
            if (others & 1) f |= flag::kMultiband;
            if (others & 2) f |= flag::kClipQuality;
            if (others & 4) f |= flag::kFinishLimiter;
            if (others & 8) f |= flag::kNoiseReduction;
            out.push_back(f);
        }
    return out;
}

TEST(AudioPath, FixedChainLatencyEqualsTheImpulseDelay) {
    for (std::uint8_t flags : fixedChainConfigurations()) {
        PathRunner runner;
        const std::uint32_t inactive = runner.path->latency(flags, kRate);
        ASSERT_TRUE(runner.activate(kRate, 2, flags)) << int(flags);
        const std::uint32_t latency = runner.path->latency(0, kRate);
        EXPECT_EQ(latency, inactive) << int(flags);
        EXPECT_EQ(runner.path->effectiveFlags(), flags);
        const std::size_t at = 2000;
        const Signal out = runner.run(impulse(at + latency + 3000, at), 512);
        EXPECT_EQ(dsp::testing::peakIndex(out.left), at + latency) << "flags " << int(flags) << " latency " << latency;
        EXPECT_NEAR(out.left[at + latency], 0.25, 0.01) << int(flags);
        EXPECT_NEAR(out.right[at + latency], -0.25, 0.01) << int(flags);
    }
    // The formulas at their edges: 48 kHz limiter 254 samples, 44.1 kHz 244;
    // multiband, 4x clip and limiter 2525; noise reduction adds its FFT size.
    PathRunner runner;
    EXPECT_EQ(runner.path->latency(flag::kFinishLimiter, 48000.0), 254u);
    EXPECT_EQ(runner.path->latency(flag::kFinishLimiter, 44100.0), 244u);
    EXPECT_EQ(runner.path->latency(flag::kMultiband | flag::kClipQuality | flag::kFinishLimiter, 48000.0), 2525u);
    EXPECT_EQ(runner.path->latency(flag::kNoiseReduction, 48000.0), 1024u);
    EXPECT_EQ(runner.path->latency(flag::kEqPhase | flag::kLinearDynamics, 48000.0), 2176u + 1280u);
    EXPECT_EQ(runner.path->latency(flag::kFinishLimiter, 7000.0), 0u);
}

// Every latency configuration of a rack: a noise reduction, an EQ in
// minimum phase or each linear-phase form, a multiband and a 4x clip, each
// present or not, with and without the finish limiter after the rack.
TEST(AudioPath, RackLatencyEqualsTheImpulseDelay) {
    using dsp::RackStageSettings;
    using dsp::StageKind;
    auto stage = [](StageKind kind, std::int32_t id) {
        RackStageSettings s;
        s.nodeId = id;
        s.kind = static_cast<std::int32_t>(kind);
        dsp::testing::setPlain(s.values, dsp::stageEnableIds[s.kind], 1.0);
        return s;
    };
    const double resolutions[] = {-1.0, 0.0, 0.5, 1.0};
    int configurations = 0;
    for (int mask = 0; mask < 8; ++mask)
        for (double resolution : resolutions)
            for (bool dynamics : {false, true})
                for (bool limiter : {false, true}) {
                    if (resolution < 0.0 && dynamics) continue;
                    std::vector<RackStageSettings> graph;
                    if (mask & 1) graph.push_back(stage(StageKind::NoiseReduction, 2));
                    RackStageSettings eq = stage(StageKind::Eq, 3);
                    if (resolution >= 0.0) {
                        dsp::testing::setPlain(eq.values, params::ids::kEqPhase, 1.0);
                        eq.values[static_cast<std::size_t>(params::indexOf(params::ids::kEqLinearResolution))] = resolution;
                        eq.values[static_cast<std::size_t>(params::indexOf(params::ids::kEqLinearDynamics))] =
                            dynamics ? 1.0 : 0.0;
                    }
                    graph.push_back(eq);
                    if (mask & 2) graph.push_back(stage(StageKind::Multiband, 7));
                    if (mask & 4) {
                        RackStageSettings clip = stage(StageKind::Clip, 11);
                        dsp::testing::setPlain(clip.values, 917, 1.0);
                        clip.bypassed = true;  // a bypassed stage keeps its latency
                        graph.push_back(clip);
                    }
                    PathRunner runner;
                    ASSERT_TRUE(runner.path->rack().holdGraph(graph, kRate));
                    const std::uint8_t flags = limiter ? flag::kFinishLimiter : 0;
                    const std::uint32_t inactive = runner.path->latency(flags, kRate);
                    ASSERT_TRUE(runner.activate(kRate, 2, flags));
                    ASSERT_TRUE(runner.path->rack().runningRack());
                    const std::uint32_t latency = runner.path->latency(0, kRate);
                    EXPECT_EQ(latency, inactive);
                    EXPECT_EQ(latency, dsp::rackLatency(kRate, graph) + (limiter ? 254u : 0u));
                    const std::size_t at = 1500;
                    const Signal out = runner.run(impulse(at + latency + 2000, at), 256);
                    EXPECT_EQ(dsp::testing::peakIndex(out.left), at + latency) << "mask " << mask << " resolution " << resolution;
                    EXPECT_NEAR(out.left[at + latency], 0.25, 0.01);
                    ++configurations;
                }
    EXPECT_EQ(configurations, 8 * 7 * 2);
}

// A mastering setting (EQ with a low boost, glue, limiter at -1 dBFS) on
// hot material, at three rates: neither the samples nor the peaks between
// them pass the ceiling, in both sample formats and with 16-bit export
// dither. The peaks between samples are measured as the true-peak meter
// measures them (8x), and with a long band-limited reconstruction that may
// read a few thousandths of a dB more (the limiter bounds what its
// detectors see). The last samples are left out of the reconstruction: the
// stream goes on after the captured end.
TEST(AudioPath, TheLimiterHoldsItsCeilingInSampleAndTruePeak) {
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    struct Case {
        double rate;
        bool wide;
        bool offline;
        double dither;
    };
    for (const Case c : {Case{48000.0, false, false, 0.0}, Case{48000.0, true, false, 0.0},
                         Case{48000.0, true, true, 0.5}, Case{44100.0, false, false, 0.0},
                         Case{96000.0, false, false, 0.0}}) {
        const Signal in = program(1.0, 2.0);  // about +6 dBFS peaks
        PathRunner runner;
        params::ParameterValues v = runner.path->values();
        dsp::testing::setMasteringEq(v);
        runner.setAll(v);
        runner.setPlain(768, 1.0);
        runner.setPlain(769, -18.0);
        runner.setPlain(770, 2.0);
        runner.setPlain(930, -1.0);
        runner.set(932, c.dither);  // Export Dither 16-bit
        ASSERT_TRUE(runner.activate(c.rate, 2, flag::kFinishLimiter));
        const Signal out = c.wide ? runner.run<double>(in, 512, {}, c.offline) : runner.run<float>(in, 512, {}, c.offline);
        double samplePeak = 0.0;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            samplePeak = std::max({samplePeak, std::fabs(out.left[i]), std::fabs(out.right[i])});
        EXPECT_LE(samplePeak, ceiling) << c.rate;
        EXPECT_GT(samplePeak, ceiling * 0.9);  // it limits, it does not just turn down

        TruePeakMeter meter;
        ASSERT_TRUE(meter.prepare(c.rate, 2));
        meter.reset(true);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            meter.addTruePeak(0, out.left[i]);
            meter.addTruePeak(1, out.right[i]);
        }
        EXPECT_LE(meter.truePeak(), ceiling) << c.rate << " Hz: " << 20.0 * std::log10(meter.truePeak()) << " dBTP";
        const std::size_t end = out.left.size() - 300;
        const double reconstructed = std::max(testing::referencePeak(out.left.data(), out.left.size(), 0, end, 8),
                                              testing::referencePeak(out.right.data(), out.right.size(), 0, end, 8));
        EXPECT_LE(20.0 * std::log10(reconstructed / ceiling), 0.01) << c.rate;
    }
}

}  // namespace
}  // namespace tavro::vst3
