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

#include "lsp_equalizer.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/processor/params/parameter_model.h"

namespace {

constexpr int kBands = 24;
constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

double bandFrequency(int b) { return 30.0 * std::pow(16000.0 / 30.0, b / double(kBands - 1)); }
double bandGainDb(int b) { return b % 2 == 0 ? 6.0 : -6.0; }

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

tavro::params::ParameterValues eqValues() {
    using namespace tavro::params;
    ParameterValues v = defaultValues();
    auto set = [&](int band, unsigned slot, double plain) {
        const auto id = static_cast<ParameterId>(bandParameterId(static_cast<unsigned>(band), slot));
        v[static_cast<std::size_t>(indexOf(id))] = toNormalized(id, plain);
    };
    for (int b = 0; b < kBands; ++b) {
        set(b, 0, 1.0);  // Enable
        set(b, 1, 0.0);  // Bell
        set(b, 3, bandFrequency(b));
        set(b, 4, bandGainDb(b));
        set(b, 5, 1.0);  // Q
    }
    return v;
}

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
    const auto inL = noise(kBlock, 1);
    const auto inR = noise(kBlock, 2);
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
    const auto inL = noise(kBlock, 1);
    const auto inR = noise(kBlock, 2);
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
    const auto inL = noise(kBlock, 1);
    const auto inR = noise(kBlock, 2);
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
    const auto inL = noise(kBlock, 1);
    const auto inR = noise(kBlock, 2);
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

// The same 24 bells in LSP's IIR mode.
tavro::bench::LspSettings lspSettings() {
    tavro::bench::LspSettings settings;
    settings.mode = 0;
    settings.sampleRate = kRate;
    settings.block = kBlock;
    for (int b = 0; b < kBands; ++b) settings.bells.push_back({bandFrequency(b), bandGainDb(b), 1.0});
    return settings;
}

void LspParaEqualizer(benchmark::State& state) {
    tavro::bench::LspEqualizer lsp;
    if (!lsp.open(lspSettings())) {
        state.SkipWithError(("LSP para_equalizer_x32_stereo not loadable: " + lsp.missing()).c_str());
        return;
    }
    const auto inL = noise(kBlock, 1);
    const auto inR = noise(kBlock, 2);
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
