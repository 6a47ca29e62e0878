// The 24-band linear-phase EQ against LSP's parametric EQ (x32 Stereo,
// loaded as a LADSPA plug-in) in its FIR and FFT modes, stereo at 48 kHz in
// host blocks of 256 frames. Every band is a bell (+-6 dB alternating, Q 1,
// log spaced from 30 Hz to 16 kHz), as in tavro_eq_bench. LSP's FIR and FFT
// modes work on a 4096-tap response, the length of our resolution 1
// ("Standard", 4097 taps); resolutions 0 and 2 are shown beside it. Our EQ
// runs as the rack runs it: the linear-phase rack kernel's block entry, its
// designer thread started and idle. Also: the time one filter design takes
// (what the designer thread does after a parameter change).
// Counter: ns_per_sample_channel. The convolver against FFTW is in
// convolver_bench.cpp of the same program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "eq_bench_setup.h"
#include "lsp_equalizer.h"
#include "tavro/dsp/linear_design.h"
#include "tavro/dsp/linear_eq_kernel.h"
#include "tavro/processor/params/parameter_model.h"

namespace {

constexpr int kBlock = tavro::bench::kEqBlock;
constexpr double kRate = tavro::bench::kEqRate;
using tavro::bench::benchNoise;

// The 24 bells in linear phase at a resolution (0, 1, 2).
tavro::params::ParameterValues eqValues(int resolution) {
    using namespace tavro::params;
    ParameterValues v = tavro::bench::bellValues();
    v[static_cast<std::size_t>(indexOf(ids::kEqPhase))] = toNormalized(ids::kEqPhase, 1.0);
    v[static_cast<std::size_t>(indexOf(ids::kEqLinearResolution))] = 0.5 * resolution;
    return v;
}

void setCounters(benchmark::State& state) {
    const double samples = double(state.iterations()) * kBlock * 2.0;  // per channel
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TavroLinearEq(benchmark::State& state) {
    const int resolution = static_cast<int>(state.range(0));
    auto kernel = tavro::dsp::linearKernel(eqValues(resolution), kRate, 2, false);
    if (!kernel) {
        state.SkipWithError("linear EQ kernel not prepared");
        return;
    }
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            l[i] = inL[i];
            r[i] = inR[i];
        }
        kernel->processBlock(l.data(), r.data(), kBlock, nullptr);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["latency"] = static_cast<double>(tavro::dsp::linearResolutionSizes(resolution).latency);
    setCounters(state);
}

void LspParaEqualizer(benchmark::State& state) {
    tavro::bench::LspEqualizer lsp;
    if (!lsp.open(tavro::bench::lspBellSettings(static_cast<int>(state.range(0))))) {
        state.SkipWithError(("LSP para_equalizer_x32_stereo not loadable: " + lsp.missing()).c_str());
        return;
    }
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    for (int i = 0; i < 64; ++i) lsp.run(inL, inR);  // let its smoothing and first FIR build settle
    for (auto _ : state) {
        lsp.run(inL, inR);
        benchmark::DoNotOptimize(lsp.left().data());
    }
    state.counters["latency"] = static_cast<double>(lsp.latency());
    setCounters(state);
}

// Our EQ (resolution 1) and LSP's (FIR or FFT mode) timed in alternation
// within one benchmark, 32 host blocks of each in turn, so both meet the
// same load of a shared machine; counters: each one's ns per sample and
// channel and their ratio (ours / LSP's).
void PairedWithLsp(benchmark::State& state) {
    constexpr int kTurn = 32;
    auto kernel = tavro::dsp::linearKernel(eqValues(1), kRate, 2, false);
    tavro::bench::LspEqualizer lsp;
    if (!kernel || !lsp.open(tavro::bench::lspBellSettings(static_cast<int>(state.range(0))))) {
        state.SkipWithError("an EQ could not be prepared");
        return;
    }
    const auto inL = benchNoise(kBlock, 1);
    const auto inR = benchNoise(kBlock, 2);
    std::vector<double> l(kBlock), r(kBlock);
    for (int i = 0; i < 64; ++i) lsp.run(inL, inR);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto a = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            for (int i = 0; i < kBlock; ++i) {
                l[i] = inL[i];
                r[i] = inR[i];
            }
            kernel->processBlock(l.data(), r.data(), kBlock, nullptr);
            benchmark::DoNotOptimize(l.data());
        }
        const auto b = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            lsp.run(inL, inR);
            benchmark::DoNotOptimize(lsp.left().data());
        }
        const auto c = Clock::now();
        ours += b - a;
        theirs += c - b;
    }
    const double samples = double(state.iterations()) * kTurn * kBlock * 2.0;
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / samples;
    const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count() / samples;
    state.counters["tavro_ns"] = oursNs;
    state.counters["lsp_ns"] = theirsNs;
    state.counters["ratio"] = oursNs / theirsNs;
}

// One whole design (magnitudes, four FIR rows, partition spectra) of the
// 24 bells, as the designer thread runs it after a change.
void TavroLinearDesign(benchmark::State& state) {
    const int resolution = static_cast<int>(state.range(0));
    const auto values = eqValues(resolution);
    auto matrix = std::make_unique<tavro::dsp::LinearFirMatrix>();
    auto set = std::make_unique<tavro::dsp::FilterSet>();
    for (auto _ : state) {
        tavro::dsp::designLinearEqMagnitudes(values, kRate, 2, *matrix, resolution);
        tavro::dsp::buildLinearFilters(*matrix, *set);
        benchmark::DoNotOptimize(set.get());
    }
}

}  // namespace

BENCHMARK(TavroLinearEq)->ArgName("resolution")->DenseRange(0, 2);
BENCHMARK(LspParaEqualizer)->ArgName("mode")->DenseRange(1, 2);
BENCHMARK(PairedWithLsp)->ArgName("lsp_mode")->DenseRange(1, 2);
BENCHMARK(TavroLinearDesign)->ArgName("resolution")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
