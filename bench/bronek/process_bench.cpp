// Cost of BRONEK's process call (stereo, 48 kHz) per LIFT mode, with MASS
// engaged, at 64- and 512-sample blocks. Both effect engines run on every
// block whatever the Lift Contrast switch says, so the figures cover the
// whole signal path. Counters: ns_per_sample_ch (time of one process call
// divided by samples x 2 channels) and pct_of_budget (that time as a share
// of the block's real-time duration at 48 kHz).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/processor.h"
#include "hosting/host_application.h"
#include "hosting/process_data.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::bronek060;

constexpr double kRate = 48000.0;

struct Mode {
    const char* name;
    double profile;  // normalized Lift Profile
    double ascend;
    double bloom;
    double contrast;
    double lift;
};

const Mode kModes[] = {
    {"Classic", 0.0, 0, 0, 0, 0.7},        {"Air", 1.0 / 3, 0, 0, 0, 0.7}, {"Spiral", 2.0 / 3, 0, 0, 0, 0.7},
    {"Surge", 1.0, 0, 0, 0, 0.7},          {"Ascend", 0.0, 1, 0, 0, 0.9}, {"Bloom", 0.0, 0, 1, 0, 0.8},
    {"Spiral+Contrast", 2.0 / 3, 0, 0, 1, 0.7}, {"Idle (defaults)", 0.0, 0, 1, 0, 0.0},
};

void processBlock(benchmark::State& state) {
    const Mode& mode = kModes[state.range(0)];
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(mode.name);
    auto host = vask::hosting::HostApplication::create();
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    processor->initialize(static_cast<IHostApplication*>(host.get()));
    ProcessSetup setup{kRealtime, kSample32, n, kRate};
    processor->setupProcessing(setup);
    processor->setActive(true);
    processor->setProcessing(true);
    vask::hosting::ProcessBuffers buffers({2}, {2}, n);
    vask::hosting::ProcessDataBuilder block(buffers, nullptr);

    const bool idle = mode.lift == 0.0;
    auto& changes = block.inputChanges();
    changes.addPoint(HostParameters::ids[kMass], 0, idle ? 0.0 : 0.5);
    changes.addPoint(HostParameters::ids[kMassDrive], 0, idle ? 0.5 : 0.65);
    changes.addPoint(HostParameters::ids[kLift], 0, mode.lift);
    changes.addPoint(HostParameters::ids[kLiftProfile], 0, mode.profile);
    changes.addPoint(HostParameters::ids[kLiftAscend], 0, mode.ascend);
    changes.addPoint(HostParameters::ids[kLiftBloom], 0, mode.bloom);
    changes.addPoint(HostParameters::ids[kLiftContrast], 0, mode.contrast);
    ProcessData& first = block.build(n);
    processor->process(first);
    block.nextBlock();

    // Whole-hertz partials repeat every second, so the phase wraps there.
    long phase = 0;
    auto fill = [&] {
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < n; ++i, phase = (phase + 1) % static_cast<long>(kRate)) {
            const double t = static_cast<double>(phase) / kRate;
            buffers.input(0, 0)[i] = static_cast<float>(0.4 * std::sin(twoPi * 110.0 * t) + 0.1 * std::sin(twoPi * 2710.0 * t));
            buffers.input(0, 1)[i] = static_cast<float>(0.4 * std::sin(twoPi * 165.0 * t) + 0.1 * std::sin(twoPi * 3130.0 * t));
        }
    };
    // Settle the ramps and fill the delay lines before measuring. Every
    // block gets the next piece of one continuous signal (filled outside the
    // timed region): the same block played over and over lets the branch
    // predictor learn it, which understates the cost by up to a third.
    ProcessData& data = block.build(n);
    for (int i = 0; i < static_cast<int>(kRate) / n; ++i) {
        fill();
        processor->process(data);
    }
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        fill();
        const auto start = std::chrono::steady_clock::now();
        processor->process(data);
        benchmark::DoNotOptimize(buffers.output(0, 0)[0]);
        spent += std::chrono::steady_clock::now() - start;
    }
    const double perBlockNs = static_cast<double>(spent.count()) / static_cast<double>(state.iterations());
    state.counters["ns_per_sample_ch"] = perBlockNs / (2.0 * n);
    state.counters["pct_of_budget"] = 100.0 * perBlockNs / (1e9 * n / kRate);
    processor->setProcessing(false);
    processor->setActive(false);
    processor->terminate();
}

BENCHMARK(processBlock)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {64, 512}})->ArgNames({"mode", "block"});

}  // namespace

BENCHMARK_MAIN();
