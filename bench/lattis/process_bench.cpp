// ns per sample per channel of the LATTIS processor's process(), 48 kHz
// stereo with a stereo key, for each ducking mode at 64- and 512-sample
// blocks. "budget_pct" is the share of the block's real-time budget.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/byte_io.h"
#include "hosting/memory_stream.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/tests/processor_rig.h"

namespace {

namespace m = vask::lattislab::model;
using lattis_test::Automation;

constexpr double kRate = 48000.0;

enum Mode : int {
    kSync,
    kSyncPattern,
    kKickEnvelope,
    kKickCurve,
    kLive,
    kKickIsp,
    kLiveIsp,
    kLiveIspStereo,
    kLiveRms,
    // The private three-band path: crossover and one engine per band.
    kSyncBands,
    kKickBands,
    kLiveBands,
    kLiveBandsIspStereo,
};

// The private settings mode a benchmark runs in (0: full band, the normal path).
std::int32_t privateModeOf(int mode) {
    switch (mode) {
        case kSyncBands: return lattis_private::kSyncBands;
        case kKickBands: return lattis_private::kKickBands;
        case kLiveBands:
        case kLiveBandsIspStereo: return lattis_private::kLiveBands;
    }
    return lattis_private::kFullBand;
}

bool stereoKey(int mode) { return mode == kLiveIspStereo || mode == kLiveBandsIspStereo; }

std::vector<Automation> settingsOf(int mode) {
    switch (mode) {
        case kSync: return {};
        case kSyncPattern: return {{0, m::kPatternEnabled, 1}};
        case kKickEnvelope: return {{0, m::kMode, 1}};
        case kKickCurve: return {{0, m::kMode, 1}, {0, m::kKickBehavior, 1}};
        case kKickIsp: return {{0, m::kMode, 1}, {0, m::kKeyDetector, 1}};
        case kLive: return {{0, m::kLiveDucking, 1}};
        case kLiveIsp: return {{0, m::kLiveDucking, 1}, {0, m::kKeyDetector, 1}};
        case kLiveIspStereo: return {{0, m::kLiveDucking, 1}, {0, m::kKeyDetector, 1}};
        case kLiveRms: return {{0, m::kLiveDucking, 1}, {0, m::kKeyDetector, 2}};
        case kSyncBands: return {};
        case kKickBands: return settingsOf(kKickCurve);
        case kLiveBands: return settingsOf(kLive);
        case kLiveBandsIspStereo: return settingsOf(kLiveIsp);
    }
    return {};
}

// The private path plays only parameter states its settings can play, so
// the modes' values are restored as a state before activation, then the
// three-band settings are installed.
void installBands(lattis_test::ProcessorRig& rig, int mode) {
    auto values = vask::lattislab::Parameters::defaults();
    for (const Automation& a : settingsOf(mode))
        values[static_cast<std::size_t>(a.index)] = vask::lattislab::Parameters::normalized(a.index, a.plain);
    std::vector<std::uint8_t> bytes(8 + 4 * values.size());
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, static_cast<std::uint32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    auto stream = vask::hosting::MemoryStream::create(bytes);
    lattis_private::Settings settings;
    settings.mode = privateModeOf(mode);
    if (rig.processor().setState(stream) != Steinberg::kResultOk || !rig.processor().usePrivateSettings(settings))
        std::abort();
}

void processBlocks(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const auto block = static_cast<std::int32_t>(state.range(1));
    auto rig = std::make_unique<lattis_test::ProcessorRig>(block, kRate);
    const bool bands = privateModeOf(mode) != lattis_private::kFullBand;
    if (bands) installBands(*rig, mode);
    rig->start();
    if (bands && rig->processor().activeRuntimeMode() != privateModeOf(mode)) std::abort();
    const lattis_test::Signals signals{[](std::int64_t s, int c) { return lattis_test::chordAt(s, c); },
                                       [](std::int64_t s, int) { return lattis_test::kickAt(s); }};
    rig->render(block, block, signals, bands ? std::vector<Automation>{} : settingsOf(mode));

    // A second of input, replayed block by block.
    const std::int64_t length = 48000 - 48000 % block;
    // The key is the same kick on both channels (a mono source on the stereo
    // key bus), or for the stereo-key case a second, later kick on the right.
    std::vector<float> main[2], key(static_cast<std::size_t>(length)), keyRight(static_cast<std::size_t>(length));
    for (int c = 0; c < 2; ++c) {
        main[c].resize(static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) main[c][static_cast<std::size_t>(i)] = lattis_test::chordAt(i, c);
    }
    for (std::int64_t i = 0; i < length; ++i) {
        key[static_cast<std::size_t>(i)] = lattis_test::kickAt(i);
        keyRight[static_cast<std::size_t>(i)] = stereoKey(mode) ? lattis_test::kickAt(i + 7000) : key[static_cast<std::size_t>(i)];
    }

    // The block's inputs point into the second of audio; nothing is copied
    // inside the timed loop.
    auto& builder = rig->builder();
    Steinberg::Vst::AudioBusBuffers inputs[2]{};
    float* mainPointers[2] = {};
    float* keyPointers[2] = {};
    inputs[0].numChannels = 2;
    inputs[0].channelBuffers32 = mainPointers;
    inputs[1].numChannels = 2;
    inputs[1].channelBuffers32 = keyPointers;
    std::int64_t at = 0;
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            mainPointers[c] = main[c].data() + at;
            keyPointers[c] = (c == 0 ? key.data() : keyRight.data()) + at;
        }
        auto& data = builder.build(block);
        data.inputs = inputs;
        if (rig->processor().process(data) != Steinberg::kResultOk) {
            state.SkipWithError("a block was refused");
            break;
        }
        builder.nextBlock();
        at = (at + block) % length;
    }
    const double perIteration = static_cast<double>(block) * 2.0;
    state.counters["ns_per_sample_ch"] =
        benchmark::Counter(perIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["budget_pct"] = benchmark::Counter(static_cast<double>(block) / kRate / 100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

const char* const kNames[] = {"SYNC",       "SYNC_pattern", "KICK_envelope",      "KICK_curve",
                              "LIVE_peak",  "KICK_isp",     "LIVE_isp",           "LIVE_isp_stereokey",
                              "LIVE_rms",   "bands/SYNC",   "bands/KICK_curve",   "bands/LIVE_peak",
                              "bands/LIVE_isp_stereokey"};

void registerAll() {
    for (int mode = kSync; mode <= kLiveBandsIspStereo; ++mode) {
        for (int block : {64, 512}) {
            benchmark::RegisterBenchmark((std::string("process/") + kNames[mode] + "/" + std::to_string(block)).c_str(),
                                         processBlocks)
                ->Args({mode, block})
                ->Unit(benchmark::kMicrosecond);
        }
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
