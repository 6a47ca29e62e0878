// The 24-band minimum-phase EQ against LSP's parametric EQ (x32 Stereo,
// loaded as a LADSPA plug-in, IIR mode, 24 bands on), stereo at 48 kHz in
// blocks of 256 frames. Every band is a bell (+-6 dB alternating, Q 1, log
// spaced from 30 Hz to 16 kHz). Reported: ns per sample per channel and per
// band (counter "ns_per_band_sample"). Our EQ runs both its block path
// (what a host block goes through) and its frame-by-frame path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "eq_bench_setup.h"
#include "lsp_equalizer.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/processor/params/parameter_model.h"

namespace {

constexpr int kBands = tavro::bench::kEqBands;
constexpr int kBlock = tavro::bench::kEqBlock;
constexpr double kRate = tavro::bench::kEqRate;
using tavro::bench::benchNoise;

tavro::params::ParameterValues eqValues() { return tavro::bench::bellValues(); }

void setCounters(benchmark::State& state) {
    const double samples = double(state.iterations()) * kBlock * 2.0;  // per channel
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_band_sample"] =
        benchmark::Counter(samples * kBands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TavroEqBlock(benchmark::State& state) {
    auto eq = std::make_unique<tavro::dsp::MinimumPhaseEq>();
    const auto values = eqValues();
    eq->prepare(kRate, values);
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            l[i] = inL[i];
            r[i] = inR[i];
        }
        eq->processBlock(l.data(), r.data(), kBlock, true, true, nullptr, values);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state);
}

// The same 24 bells while one of them is automated: band 12's frequency moves
// every block, so it crossfades to a new design all the time.
void TavroEqBlockAutomated(benchmark::State& state) {
    using namespace tavro::params;
    auto eq = std::make_unique<tavro::dsp::MinimumPhaseEq>();
    auto values = eqValues();
    eq->prepare(kRate, values);
    const auto id = static_cast<ParameterId>(bandParameterId(12, 3));
    const auto index = static_cast<std::size_t>(indexOf(id));
    const double low = values[index] - 0.02;
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    int step = 0;
    for (auto _ : state) {
        const double previous = values[index];
        values[index] = low + 0.001 * (step++ % 40);
        eq->setParameter(index, previous, values);
        for (int i = 0; i < kBlock; ++i) {
            l[i] = inL[i];
            r[i] = inR[i];
        }
        eq->processBlock(l.data(), r.data(), kBlock, true, true, nullptr, values);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state);
}

// The same 24 bells with band 12 dynamic (its detector and gain law run every
// frame).
void TavroEqBlockOneDynamic(benchmark::State& state) {
    using namespace tavro::params;
    auto eq = std::make_unique<tavro::dsp::MinimumPhaseEq>();
    auto values = eqValues();
    const auto id = static_cast<ParameterId>(bandParameterId(12, 6));
    values[static_cast<std::size_t>(indexOf(id))] = 1.0;
    eq->prepare(kRate, values);
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            l[i] = inL[i];
            r[i] = inR[i];
        }
        eq->processBlock(l.data(), r.data(), kBlock, true, true, nullptr, values);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state);
}

void TavroEqFrames(benchmark::State& state) {
    auto eq = std::make_unique<tavro::dsp::MinimumPhaseEq>();
    const auto values = eqValues();
    eq->prepare(kRate, values);
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    const tavro::dsp::KeyFrame key{};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const auto out = eq->processFrame({inL[i], inR[i]}, true, true, key, values);
            l[i] = out.left;
            r[i] = out.right;
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state);
}

void LspParaEqualizer(benchmark::State& state) {
    tavro::bench::LspEqualizer lsp;
    if (!lsp.open(tavro::bench::lspBellSettings(0))) {
        state.SkipWithError(("LSP para_equalizer_x32_stereo not loadable: " + lsp.missing()).c_str());
        return;
    }
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    for (int i = 0; i < 64; ++i) lsp.run(inL, inR);  // let its parameter smoothing settle
    for (auto _ : state) {
        lsp.run(inL, inR);
        benchmark::DoNotOptimize(lsp.left().data());
    }
    setCounters(state);
}

}  // namespace

BENCHMARK(TavroEqBlock);
BENCHMARK(TavroEqBlockAutomated);
BENCHMARK(TavroEqBlockOneDynamic);
BENCHMARK(TavroEqFrames);
BENCHMARK(LspParaEqualizer);

BENCHMARK_MAIN();
