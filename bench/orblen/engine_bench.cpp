// The ORBLEN engine alone (no framework): one block of processBlock's work
// with all twelve modules on, three bands each. Reported as ns per sample
// per channel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/orblen/bench_settings.h"
#include "orblen/engine/orblen_engine.h"

namespace {

using namespace vask::orblen;

void engineBlock(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const bool latency = state.range(1) != 0;
    PlainParameterStore store;
    for (const auto& [id, v] : bench::allModulesThreeBands()) store.set(id, v);
    auto engine = std::make_unique<OrblenEngine>();
    engine->bindParameters(store.lookup());
    engine->bindChangeCount(store.changeCount());
    engine->prepare(48000.0, latency);
    std::vector<float> l(static_cast<std::size_t>(block)), r(l.size());
    float* main[2] = {l.data(), r.data()};
    HostTransport transport;
    transport.hasPosition = true;
    transport.bpm = 120.0;
    transport.playing = true;
    double ppq = 0.0;
    long n = 0;
    // Warm up past the formant shifters' two-frame fill.
    for (int i = 0; i < 48000 / block + 1; ++i) {
        transport.ppqPosition = ppq;
        engine->process({main, 2, nullptr, 0, block}, transport, nullptr);
        ppq += block / 24000.0;
    }
    for (auto _ : state) {
        for (int i = 0; i < block; ++i, ++n) {
            l[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.01f * static_cast<float>(n));
            r[static_cast<std::size_t>(i)] = 0.3f * std::cos(0.013f * static_cast<float>(n));
        }
        transport.ppqPosition = ppq;
        engine->process({main, 2, nullptr, 0, block}, transport, nullptr);
        ppq += block / 24000.0;
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["ns_per_sample_ch"] = benchmark::Counter(
        static_cast<double>(block) * 2.0 * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(engineBlock)->ArgNames({"block", "latency"})->Args({64, 0})->Args({512, 0})->Args({64, 1})->Args({512, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
