// The whole of TAVRO per stereo instance at 48 kHz, through its audio path
// as the processor's process call drives it (parameter cursors, the chain,
// the output stage and meters; float blocks):
//  - TavroDefault: the plug-in at its default settings (what an inserted
//    instance costs), blocks of 64; counter `budget_percent` is the share of
//    a 64-sample block's time (1.333 ms) it takes;
//  - TavroFullRack: every stage on, as a rack of the eleven stage kinds
//    (audible settings, the noise reduction with a profile, the EQ in
//    minimum phase with a dynamic band) followed by the stereo utility,
//    the finish limiter and the loudness meter, at blocks of 64 and 512;
//  - TavroFullFixedChain: the fixed chain with every option (linear-phase
//    EQ, multiband, 4x clip, noise reduction, limiter) and the same stages on;
//  - TavroDefaultEditorOpen: the default settings while the editor asks for
//    telemetry every 32 ms with the EQ taps on (the capture for its analyzer,
//    meters and spectra), blocks of 64 and 512.
// Counter `ns_per_sample_channel` everywhere. Program-like noise input.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "foundation/denormals.h"
#include "hosting/parameter_changes.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/audio_path.h"
#include "testsupport/test_signals.h"

namespace {

using tavro::vst3::AudioBlock;
using tavro::vst3::AudioPath;
using tavro::vst3::AudioSetup;
using tavro::vst3::ParameterCursors;
namespace flag = tavro::params::latency;

constexpr double kRate = 48000.0;

struct Instance {
    std::unique_ptr<AudioPath> path = std::make_unique<AudioPath>();
    std::unique_ptr<ParameterCursors> cursors = std::make_unique<ParameterCursors>();
    vask::hosting::ParameterChanges changes;
    std::vector<float> inL, inR, outL, outR;
    std::size_t position = 0;
    std::uint64_t ticket = 0;
    std::uint64_t request = 0;

    void set(tavro::params::ParameterId id, double plain) {
        path->applyHostParameter(tavro::params::indexOf(id), tavro::params::toNormalized(id, plain));
        path->applyDirtySettings();
    }
    void setAll(const tavro::params::ParameterValues& v) {
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] != path->values()[i]) path->applyHostParameter(static_cast<tavro::params::DenseIndex>(i), v[i]);
        path->applyDirtySettings();
    }
    bool start(std::uint8_t flags) {
        AudioSetup setup;
        setup.sampleRate = kRate;
        if (!path->activate(setup, flags)) return false;
        path->startProcessing();
        vask::testing::NoiseSource a(3u), b(4u);
        const std::size_t n = 48000;
        for (std::size_t i = 0; i < n; ++i) {
            const float env = (i % 24000) < 2000 ? 0.8f : 0.2f;  // a loud hit every half second
            inL.push_back(env * a.uniform());
            inR.push_back(env * b.uniform());
        }
        outL.assign(n, 0.f);
        outR.assign(n, 0.f);
        return true;
    }
    void block(std::int32_t frames) {
        if (position + static_cast<std::size_t>(frames) > inL.size()) position = 0;
        const float* ins[2] = {inL.data() + position, inR.data() + position};
        float* outs[2] = {outL.data() + position, outR.data() + position};
        AudioBlock<float> b;
        b.input = ins;
        b.output = outs;
        b.frames = frames;
        b.telemetryEnabled = true;
        b.telemetryTicket = ticket;
        b.telemetryRequest = request;
        const vask::core::ScopedFlushDenormals flushDenormals;  // as the processor's process call does
        path->beginBlock();
        cursors->collect(&changes, path->values(), frames);
        path->process(b, *cursors);
        position += static_cast<std::size_t>(frames);
    }
};

void everyStageOn(Instance& t) {
    tavro::params::ParameterValues v = t.path->values();
    for (const auto& stage : tavro::dsp::testing::fullRack()) {
        // The fixed chain reads one value set: take each stage's own values.
        for (tavro::params::ParameterId id = 0; id < 1024; ++id) {
            const auto kind = tavro::params::stageKindOf(id);
            const auto dense = tavro::params::indexOf(id);
            if (dense >= 0 && kind == stage.kind) v[static_cast<std::size_t>(dense)] = stage.values[static_cast<std::size_t>(dense)];
        }
    }
    t.setAll(v);
    t.set(928, 1.0);   // loudness metering
    t.set(950, 120.0);  // the stereo utility working
}

void report(benchmark::State& state, std::int32_t frames) {
    state.counters["ns_per_sample_channel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames * 2.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TavroDefault(benchmark::State& state) {
    Instance t;
    if (!t.start(tavro::params::latencySettingsFlags(tavro::params::defaultValues()))) {
        state.SkipWithError("activation refused");
        return;
    }
    for (auto _ : state) t.block(64);
    report(state, 64);
    state.counters["budget_percent"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (64.0 / kRate) / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TavroDefault);

void TavroFullRack(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    const auto profile = tavro::dsp::testing::flatNoiseProfile(kRate, 2);
    Instance t;
    t.path->rack().holdGraph(tavro::dsp::testing::fullRack(profile.get()), kRate);
    t.set(928, 1.0);
    t.set(950, 120.0);
    if (!t.start(flag::kFinishLimiter)) {
        state.SkipWithError("activation refused");
        return;
    }
    for (auto _ : state) t.block(frames);
    report(state, frames);
}
BENCHMARK(TavroFullRack)->Arg(64)->Arg(512);

void TavroFullFixedChain(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Instance t;
    everyStageOn(t);
    if (!t.start(flag::kEqPhase | flag::kMultiband | flag::kClipQuality | flag::kFinishLimiter | flag::kNoiseReduction)) {
        state.SkipWithError("activation refused");
        return;
    }
    for (auto _ : state) t.block(frames);
    report(state, frames);
}
BENCHMARK(TavroFullFixedChain)->Arg(64)->Arg(512);

void TavroDefaultEditorOpen(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Instance t;
    if (!t.start(tavro::params::latencySettingsFlags(tavro::params::defaultValues()))) {
        state.SkipWithError("activation refused");
        return;
    }
    t.request = std::uint64_t{1} << 32;  // the EQ taps
    const auto blocksPerRequest = static_cast<std::int64_t>(0.032 * kRate) / frames;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n++ % blocksPerRequest == 0) ++t.ticket;
        t.block(frames);
    }
    report(state, frames);
}
BENCHMARK(TavroDefaultEditorOpen)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
