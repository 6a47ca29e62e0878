// The LATTIS Time feature at 48 kHz stereo, 120 BPM, 64- and 512-sample
// blocks: a slice map captured, armed, landed and replayed over and over.
// The host's "Time Trigger" rises 1000 samples after every second beat;
// the replay lands on the next beat and plays the captured beat
// re-arranged (second half, first half backwards with a ramp, one frame
// held) for one beat, so each two-beat period holds one arm, one landing,
// a beat of replay and a beat of pass-through, with the capture running
// throughout.
//
//   time/process/<block>:  the processor's process() with that arrangement
//                          installed from a component state (the SYNC ducking
//                          of the default parameters included: compare with
//                          process/SYNC of lattis_process_bench)
//   time/audition/<block>: the Time engine alone (block tracking, frame step,
//                          trigger at the same samples)
//
// "ns_per_sample_ch" is the time per sample per channel, "budget_pct" the
// share of the block's real-time budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/byte_io.h"
#include "hosting/memory_stream.h"
#include "lattis/state/component_layers.h"
#include "lattis/processor/tests/processor_rig.h"
#include "lattis/processor/time/audition.h"

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kSecond = 48000;         // samples of input replayed block by block
constexpr double kTempo = 120.0;
constexpr std::int64_t kBeat = 24000;           // samples per beat at 120 BPM
constexpr std::int64_t kPeriod = 2 * kBeat;     // one trigger every two beats
constexpr std::int64_t kLowAt = 500;            // "Time Trigger" low ...
constexpr std::int64_t kHighAt = 1000;          // ... then high: an edge; the replay lands at kBeat

lattis_new_time::Plan rearrangedBeat() {
    lattis_new_time::Plan p;
    p.mapped = 1;
    p.enabled = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.landing = 0;  // next beat
    p.beats = 1.0;
    p.sampleRate = kRate;
    p.tempo = kTempo;
    p.map.count = 3;
    p.map.slices[0] = {12000, 12000, 0, 1};
    p.map.slices[1] = {11000, 11999, 4, -1};
    p.map.slices[2] = {1000, 1000, 0, 0};
    return p;
}

float inputAt(std::int64_t s, int c) {
    return lattis_test::chordAt(s, c);
}

// Whether the audition has landed (or armed) a replay after `landing`: a
// new arm clears the landed sample until its own landing.
bool movedOn(const lattis_new_time::Audition& a, std::int64_t landing) {
    return a.landedSample > landing ||
           (a.status == lattis_new_time::Audition::kArmed && a.scheduler.landingSample > landing);
}

void setCounters(benchmark::State& state, std::int32_t block) {
    state.counters["ns_per_sample_ch"] = benchmark::Counter(
        static_cast<double>(block) * 2.0 * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["budget_pct"] =
        benchmark::Counter(static_cast<double>(block) / kRate / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The component state a host saves after the editor staged the slice map
// as the trigger-mode arrangement: default values, the Time layer.
bool installArrangement(lattis_test::ProcessorRig& rig) {
    const auto values = vask::lattislab::Parameters::defaults();
    std::vector<std::uint8_t> inner(8 + 4 * values.size());
    vask::core::storeU32(inner.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(inner.data() + 4, static_cast<std::uint32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) vask::core::storeF32(inner.data() + 8 + 4 * i, values[i]);
    std::vector<std::uint8_t> bytes;
    if (!lattis_authored_time::encode(inner, rearrangedBeat(), true, bytes, true)) return false;
    auto stream = vask::hosting::MemoryStream::create(bytes);
    return rig.processor().setState(stream) == Steinberg::kResultOk;
}

// "Time Trigger" points of the block starting at `position`.
void addTriggerPoints(vask::hosting::ProcessDataBuilder& builder, std::int64_t position, std::int32_t block) {
    for (std::int64_t s = position - position % kPeriod; s < position + block; s += kPeriod) {
        for (auto [at, value] : {std::pair{kLowAt, 0.0}, std::pair{kHighAt, 1.0}}) {
            if (s + at >= position && s + at < position + block)
                builder.inputChanges().addPoint(lattismodule::Processor::kTimeTriggerId,
                                                static_cast<std::int32_t>(s + at - position), value);
        }
    }
}

void processBlocks(benchmark::State& state) {
    const auto block = static_cast<std::int32_t>(state.range(0));
    auto rig = std::make_unique<lattis_test::ProcessorRig>(block, kRate);
    if (!installArrangement(*rig)) {
        state.SkipWithError("the arrangement state was refused");
        return;
    }
    rig->start();

    // A second of input, replayed block by block; the transport runs on.
    const std::int64_t length = kSecond - kSecond % block;
    std::vector<float> main[2], key(static_cast<std::size_t>(length), 0.0f);
    for (int c = 0; c < 2; ++c) {
        main[c].resize(static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) main[c][static_cast<std::size_t>(i)] = inputAt(i, c);
    }
    auto& builder = rig->builder();
    Steinberg::Vst::AudioBusBuffers inputs[2]{};
    float* mainPointers[2] = {};
    float* keyPointers[2] = {key.data(), key.data()};
    inputs[0].numChannels = 2;
    inputs[0].channelBuffers32 = mainPointers;
    inputs[1].numChannels = 2;
    inputs[1].channelBuffers32 = keyPointers;
    std::int64_t at = 0;
    const auto one = [&]() {
        for (int c = 0; c < 2; ++c) mainPointers[c] = main[c].data() + at;
        addTriggerPoints(builder, rig->transport().positionSamples(), block);
        auto& data = builder.build(block);
        data.inputs = inputs;
        const bool ok = rig->processor().process(data) == Steinberg::kResultOk;
        builder.nextBlock();
        at = (at + block) % length;
        return ok;
    };

    // Two periods first: a beat captured, the first replay landed.
    const auto& audition = rig->processor().timeState().timeAudition;
    while (rig->transport().positionSamples() < 2 * kPeriod) one();
    const std::int64_t firstLanding = audition.landedSample;
    if (firstLanding < 0 || firstLanding % kBeat != 0) {
        state.SkipWithError("no replay landed on a beat before timing");
        return;
    }
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError("a block was refused");
            break;
        }
    }
    if (rig->transport().positionSamples() > 3 * kPeriod && !movedOn(audition, firstLanding))
        state.SkipWithError("the replays stopped landing");
    setCounters(state, block);
}

// The Time engine alone, driven the way the process loop drives it.
void auditionBlocks(benchmark::State& state) {
    const auto block = static_cast<std::int32_t>(state.range(0));
    const lattis_new_time::Plan plan = rearrangedBeat();
    lattis_new_time::Audition a;
    if (!a.prepare(plan)) {
        state.SkipWithError("the plan was refused");
        return;
    }
    a.reset(plan);
    const std::int64_t length = kSecond - kSecond % block;
    std::vector<original_ready::Frame> input(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) input[static_cast<std::size_t>(i)] = {inputAt(i, 0), inputAt(i, 1)};
    std::vector<float> out[2] = {std::vector<float>(static_cast<std::size_t>(block)),
                                 std::vector<float>(static_cast<std::size_t>(block))};
    std::int64_t position = 0, at = 0;
    const auto one = [&]() {
        lattis_new_time::BlockPosition b;
        b.context = b.playing = true;
        b.sampleRate = kRate;
        b.projectTimeSamples = position;
        b.clock.playing = b.clock.valid = 1;
        b.clock.sampleRate = kRate;
        b.clock.tempo = kTempo;
        b.clock.projectTimeMusic = static_cast<double>(position) * kTempo / (kRate * 60.0);
        b.clock.projectTimeSamples = position;
        a.trackBlock(b, block, kRate);
        const std::int64_t inPeriod = position % kPeriod;
        const std::int64_t edge = kHighAt - inPeriod;  // frame of this period's trigger, if in this block
        for (std::int32_t i = 0; i < block; ++i) {
            if (i == edge) a.requestMappedAt(b.clock, i, block, [] {});
            const original_ready::Frame f = a.stepFrame(position + i, input[static_cast<std::size_t>(at + i)], false);
            out[0][static_cast<std::size_t>(i)] = static_cast<float>(f.left);
            out[1][static_cast<std::size_t>(i)] = static_cast<float>(f.right);
        }
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        position += block;
        at = (at + block) % length;
    };
    while (position < 2 * kPeriod) one();
    const std::int64_t firstLanding = a.landedSample;
    if (firstLanding < 0 || firstLanding % kBeat != 0) {
        state.SkipWithError("no replay landed on a beat before timing");
        return;
    }
    for (auto _ : state) one();
    if (position > 3 * kPeriod && !movedOn(a, firstLanding)) state.SkipWithError("the replays stopped landing");
    setCounters(state, block);
}

void registerAll() {
    for (int block : {64, 512}) {
        benchmark::RegisterBenchmark("time/process", processBlocks)
            ->Arg(block)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("time/audition", auditionBlocks)
            ->Arg(block)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
