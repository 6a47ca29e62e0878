// The stage factory: which kernel each kind becomes, what each kernel does
// in the interface slots, what refuses to build, and the latency rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rack_settings.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/engine.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"
#include "tavro/dsp/stage_factory.h"
#include "test_values.h"

namespace tavro::dsp {
namespace {

using testing::audibleStage;
using testing::setPlain;
using namespace stage_ids;

// Every factory call below uses 48 kHz unless a case tests another rate, and rackLatency answers
// for it with a nonzero sum further down.
constexpr double kRateStageFactory = 48000.0;
// Ramp length handed to makeStage; the Clip and De-Hum cases show that a ramp of -1 is refused.
constexpr int kRampStageFactory = 240;

// Maps a parameter id to its slot in the dense ParameterValues vector, the index that both the
// values and setParameter take.
std::size_t dense(ParameterId id) { return static_cast<std::size_t>(params::indexOf(id)); }

// An audible EQ switched to linear phase, with resolution and dynamics written as normalized
// values directly rather than through setPlain. In the latency table, 0.49 gives 640 samples at 48
// kHz, the same as 0.0 at 44.1 kHz, while 0.5 gives 2176.
RackStageSettings linearEq(double resolution, bool dynamics) {
    RackStageSettings s = audibleStage(StageKind::Eq, 3);
    s.values[dense(params::ids::kEqPhase)] = 1.0;
    s.values[dense(params::ids::kEqLinearResolution)] = resolution;
    s.values[dense(params::ids::kEqLinearDynamics)] = dynamics ? 1.0 : 0.0;
    return s;
}

// Each kind 0..10 builds with node id kind + 1. The flat noise profile is passed so that kind 1
// has one. The pointers the view fills show which kernel family the factory chose.
TEST(StageFactory, EveryKindBuildsTheKernelItsViewNames) {
    const auto profile = testing::flatNoiseProfile(kRateStageFactory, 2);
    for (int kind = 0; kind <= 10; ++kind) {
        const RackStageSettings s = audibleStage(static_cast<StageKind>(kind), kind + 1, profile.get());
        const auto kernel = makeStage(s, kRateStageFactory, 2, kRampStageFactory, true);
        ASSERT_NE(kernel, nullptr) << kind;
        RackStageView view;
        kernel->describe(view);
        // Kinds 2, 3, 4, 5, 7, 8 and 9 share the engine kernel, 6 is multiband, 10 is clip and 1
        // holds noise state. Kind 0 matches none of these views.
        const bool engineKind = kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 7 || kind == 8 || kind == 9;
        EXPECT_EQ(view.engine != nullptr, engineKind) << kind;
        EXPECT_EQ(view.multiband != nullptr, kind == 6) << kind;
        EXPECT_EQ(view.clip != nullptr, kind == 10) << kind;
        EXPECT_EQ(kernel->noiseState() != nullptr, kind == 1) << kind;
        // The plain audible EQ has latency 0 in the table below, so no kind here builds the
        // linear-phase kernel; only that kernel fills linearDynamics.
        EXPECT_EQ(view.linearDynamics, nullptr);
    }
    // The kind one past 10, and a negative kind, must both yield null rather than some default
    // kernel.
    RackStageSettings other;
    other.nodeId = 12;
    other.kind = 11;
    EXPECT_EQ(makeStage(other, kRateStageFactory, 2, kRampStageFactory, true), nullptr);
    other.kind = -1;
    EXPECT_EQ(makeStage(other, kRateStageFactory, 2, kRampStageFactory, true), nullptr);
}

// A phase value of 1 moves the EQ off the engine kernel onto LinearEqKernel. The latency
// stageLatency predicts without building anything must equal the built kernel's own latency.
TEST(StageFactory, EqPhaseChoosesTheLinearPhaseKernel) {
    const auto kernel = makeStage(linearEq(0.5, true), kRateStageFactory, 2, kRampStageFactory, true);
    ASSERT_NE(kernel, nullptr);
    RackStageView view;
    kernel->describe(view);
    EXPECT_EQ(view.engine, nullptr);
    EXPECT_NE(view.linearDynamics, nullptr);
    const auto* linear = dynamic_cast<const LinearEqKernel*>(kernel.get());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->eq().latency(), stageLatency(linearEq(0.5, true), kRateStageFactory));
}

// The Gate kernel gates even when its values say "Gate Enable" off, its own
// enable parameter never reaches it, and its threshold does.
TEST(StageFactory, EngineKernelsForceTheirEnableOnAndIgnoreIt) {
    // Gate settings with their enable value at plain 0; the factory still builds a gating kernel.
    RackStageSettings s = audibleStage(StageKind::Gate, 4);
    setPlain(s.values, kGateEnable, 0.0);
    const auto kernel = makeStage(s, kRateStageFactory, 2, kRampStageFactory, false);
    ASSERT_NE(kernel, nullptr);
    RackStageView view;
    kernel->describe(view);
    ASSERT_NE(view.engine, nullptr);
    EXPECT_TRUE(view.engine->gate().settings().enabled);

    ParameterValues values = s.values;
    kernel->setParameter(dense(kGateEnable), &values);  // 0 in the values: ignored
    EXPECT_TRUE(view.engine->gate().settings().enabled);
    // The engine's own copy of the enable slot reads 1.0, not the 0 held in the caller's values.
    EXPECT_EQ(view.engine->values()[dense(kGateEnable)], 1.0);

    // A threshold of -20 dB does pass through setParameter and is copied into the engine's values
    // unchanged.
    setPlain(values, kGateThreshold, -20.0);
    kernel->setParameter(dense(kGateThreshold), &values);
    EXPECT_EQ(view.engine->values()[dense(kGateThreshold)], values[dense(kGateThreshold)]);

    // A quiet signal below the threshold is gated down: the kernel gates.
    double last = 1.0;
    // One second at 48 kHz of a sine with peak 0.001, about -60 dBFS, well under -20 dB. The last
    // sample must fall below half that peak. Starting last at 1.0 makes a loop that never ran
    // fail.
    for (int i = 0; i < 48000; ++i) last = kernel->process({0.001 * std::sin(i * 0.05), 0.0}, KeyFrame{}).left;
    EXPECT_LT(std::fabs(last), 0.0005);
}

// Clip builds even with its enable at 0. It is refused for 3 channels, a ramp of -1 and a rate of
// 7999 Hz.
TEST(StageFactory, ClipAndDeHumForceTheirStageOnAndRefuseBadSettings) {
    RackStageSettings clip = audibleStage(StageKind::Clip, 11);
    setPlain(clip.values, kClipEnable, 0.0);
    EXPECT_EQ(makeStage(clip, kRateStageFactory, 3, kRampStageFactory, false), nullptr);
    EXPECT_EQ(makeStage(clip, kRateStageFactory, 2, -1, false), nullptr);
    EXPECT_EQ(makeStage(clip, 7999.0, 2, kRampStageFactory, false), nullptr);
    // A single channel is accepted; only the left sample is then processed.
    const auto mono = makeStage(clip, kRateStageFactory, 1, kRampStageFactory, false);
    ASSERT_NE(mono, nullptr);
    RackStageView view;
    mono->describe(view);
    EXPECT_TRUE(view.clip->settings().enabled);
    const StereoFrame out = mono->process({0.9, 0.25}, KeyFrame{});
    EXPECT_LT(out.left, 0.9);  // driven into a -3 dB ceiling
    EXPECT_EQ(out.right, 0.25);  // mono: the right sample is not touched

    RackStageSettings hum = audibleStage(StageKind::DeHum, 1);
    setPlain(hum.values, 960, 0.0);
    EXPECT_NE(makeStage(hum, kRateStageFactory, 2, kRampStageFactory, false), nullptr);
    setPlain(hum.values, 963, 60.0);  // the deepest depth builds
    EXPECT_NE(makeStage(hum, kRateStageFactory, 2, kRampStageFactory, false), nullptr);
    // A value outside 0..1 reads as plain 0: 0 harmonics refuse.
    hum.values[dense(962)] = -0.5;
    EXPECT_EQ(makeStage(hum, kRateStageFactory, 2, kRampStageFactory, false), nullptr);
    // The De-Hum stage refuses a rate just above 384 kHz and a negative ramp, as Clip does.
    EXPECT_EQ(makeStage(audibleStage(StageKind::DeHum, 1), 384001.0, 2, kRampStageFactory, false), nullptr);
    EXPECT_EQ(makeStage(audibleStage(StageKind::DeHum, 1), kRateStageFactory, 2, -1, false), nullptr);
}

// Noise reduction refuses 3 channels and 7000 Hz; multiband refuses 0 channels.
TEST(StageFactory, NoiseReductionAndMultibandPreparationRefusals) {
    EXPECT_EQ(makeStage(audibleStage(StageKind::NoiseReduction, 2), kRateStageFactory, 3, kRampStageFactory, false), nullptr);
    EXPECT_EQ(makeStage(audibleStage(StageKind::NoiseReduction, 2), 7000.0, 2, kRampStageFactory, false), nullptr);
    EXPECT_EQ(makeStage(audibleStage(StageKind::Multiband, 7), kRateStageFactory, 0, kRampStageFactory, false), nullptr);
    // An inconsistent profile refuses the build; one of another rate builds
    // a reducer that does not reduce.
    auto broken = testing::flatNoiseProfile(kRateStageFactory, 2);
    // Only the bin count changes, so the profile no longer agrees with itself at its own rate, and
    // makeStage returns null.
    broken->binCount = 100;
    EXPECT_EQ(makeStage(audibleStage(StageKind::NoiseReduction, 2, broken.get()), kRateStageFactory, 2, kRampStageFactory, false), nullptr);
    // A 96 kHz profile still builds at 48 kHz, but profileLoaded stays false, so nothing is
    // reduced.
    const auto other = testing::flatNoiseProfile(96000.0, 2);
    const auto kernel = makeStage(audibleStage(StageKind::NoiseReduction, 2, other.get()), kRateStageFactory, 2, kRampStageFactory, false);
    ASSERT_NE(kernel, nullptr);
    // noiseState is untyped here; kind 1 holds a detail::NoiseReduction, so the cast reads its
    // state.
    EXPECT_FALSE(static_cast<const detail::NoiseReduction*>(kernel->noiseState())->profileLoaded());
}

// Amount and limit reach the reducer together.
TEST(StageFactory, NoiseReductionParametersApplyAsAPair) {
    RackStageSettings s = audibleStage(StageKind::NoiseReduction, 2);
    const auto kernel = makeStage(s, kRateStageFactory, 2, kRampStageFactory, false);
    ASSERT_NE(kernel, nullptr);
    const auto* reducer = static_cast<const detail::NoiseReduction*>(kernel->noiseState());
    // Plain amount 40 reads as 0.4 in the reducer. A 24 dB limit becomes gain 10^(-24/20), about
    // 0.063.
    setPlain(s.values, noise_ids::kAmount, 40.0);
    setPlain(s.values, noise_ids::kLimit, 24.0);
    kernel->setParameter(0, &s.values);  // the index is not used
    EXPECT_DOUBLE_EQ(reducer->amount(), 0.4);
    EXPECT_DOUBLE_EQ(reducer->limitDb(), 24.0);
    EXPECT_DOUBLE_EQ(reducer->limitGain(), std::pow(10.0, -24.0 / 20.0));
}

// stageLatency is computed from settings and rate alone, with no kernel built.
TEST(StageFactory, StageAndRackLatencies) {
    // Linear dynamics adds 1024 + 256 samples at 48 kHz (2176 becomes 3456). Noise reduction grows
    // from 1024 to 4096 as the rate goes from 48 to 192 kHz. Minimum-phase EQ, default Clip and
    // Glue add none.
    const struct {
        RackStageSettings settings;
        double rate;
        std::uint64_t latency;
    } cases[] = {
        {linearEq(0.5, false), 48000.0, 2176},   {linearEq(0.5, true), 48000.0, 2176 + 1024 + 256},
        {linearEq(0.0, false), 44100.0, 640},    {linearEq(1.0, false), 48000.0, 4224},
        {linearEq(0.49, false), 48000.0, 640},   {linearEq(1.0, true), 384000.0, 9344},
        {audibleStage(StageKind::Eq, 3), 48000.0, 0},
        {audibleStage(StageKind::NoiseReduction, 2), 48000.0, 1024},
        {audibleStage(StageKind::NoiseReduction, 2), 192000.0, 4096},
        {audibleStage(StageKind::Multiband, 7), 96000.0, 2176},
        {audibleStage(StageKind::Clip, 11), 48000.0, 0},
        {audibleStage(StageKind::Glue, 8), 48000.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(stageLatency(c.settings, c.rate), c.latency) << c.rate;

    // Clip quality 1 adds 95 samples at 48 kHz, and bypass does not remove them.
    RackStageSettings quality = audibleStage(StageKind::Clip, 11);
    setPlain(quality.values, kClipQuality, 1.0);
    quality.bypassed = true;  // a bypassed stage keeps its latency
    EXPECT_EQ(stageLatency(quality, 48000.0), 95u);

    const std::vector<RackStageSettings> list = {audibleStage(StageKind::NoiseReduction, 2),
                                                 audibleStage(StageKind::Multiband, 7), quality};
    // rackLatency sums the stages: 1024 + 2176 + 95 = 3295. Multiband counts 2176 at 48 kHz, as it
    // does at 96 kHz.
    EXPECT_EQ(rackLatency(48000.0, list), 1024u + 2176u + 95u);
    // Rates just outside 8000..384000, or NaN, give 0 for the whole rack, as an empty list does.
    EXPECT_EQ(rackLatency(7999.999, list), 0u);
    EXPECT_EQ(rackLatency(384000.001, list), 0u);
    EXPECT_EQ(rackLatency(std::nan(""), list), 0u);
    EXPECT_EQ(rackLatency(48000.0, {}), 0u);
}

}  // namespace
}  // namespace tavro::dsp
