// De-hum, noise reduction and multiband, stereo, frame by frame over blocks
// of 256 frames of noise (what a rack node feeds them). Reported: ns per
// sample per channel (counter "ns_per_sample_channel").
//   DeHum/<harmonics>: 60 Hz line, depth 30 dB, every harmonic in use.
//   NoiseReduction/<rate>: amount 100 %, limit 18 dB, a profile loaded (it
//     reduces on every hop); FFT 1024 at 48 kHz, 2048 at 96 kHz, 4096 at 192 kHz.
//   Multiband: every band active (the block convolution runs).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "tavro/dsp/de_hum.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"

namespace {

using namespace tavro::dsp;

constexpr std::size_t kBlock = 256;

std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

void setCounters(benchmark::State& state) {
    const double samples = double(state.iterations()) * kBlock * 2.0;  // per channel
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DeHum(benchmark::State& state) {
    auto d = std::make_unique<detail::DeHum>();
    DeHumSettings s;
    s.line = 1;
    s.harmonics = static_cast<int>(state.range(0));
    s.depthDb = 30.0f;
    d->prepare(48000.0, 2, 240, s);
    const auto l = noise(kBlock, 1);
    const auto r = noise(kBlock, 2);
    std::vector<double> bl(kBlock);
    std::vector<double> br(kBlock);
    for (auto _ : state) {
        bl = l;
        br = r;
        for (std::size_t i = 0; i < kBlock; ++i) d->process(bl[i], br[i], true);
        benchmark::DoNotOptimize(bl.data());
        benchmark::DoNotOptimize(br.data());
    }
    setCounters(state);
}

void NoiseReduction(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    ParameterValues v = tavro::params::defaultValues();  // amount 100 %, limit 18 dB
    NoiseProfile p;
    p.sampleRate = rate;
    p.fftSize = noiseFftSize(rate);
    p.hop = p.fftSize / 4;
    p.binCount = p.fftSize / 2 + 1;
    p.channels = 2;
    for (std::uint32_t k = 0; k < p.binCount; ++k) p.levels[k] = 1.0;
    RackStageSettings settings;
    settings.noiseProfile = &p;
    auto nr = std::make_unique<detail::NoiseReduction>();
    nr->prepare(v, rate, 2, 240, settings);
    const auto l = noise(kBlock, 3);
    const auto r = noise(kBlock, 4);
    std::vector<double> bl(kBlock);
    std::vector<double> br(kBlock);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            const StereoFrame out = nr->process({l[i], r[i]});
            bl[i] = out.left;
            br[i] = out.right;
        }
        benchmark::DoNotOptimize(bl.data());
        benchmark::DoNotOptimize(br.data());
    }
    setCounters(state);
}

void Multiband(benchmark::State& state) {
    auto m = std::make_unique<detail::Multiband>();
    MultibandSettings s;
    for (auto& b : s.bands) b.above = {-30.0, 4.0, 1};
    m->prepare(48000.0, 2, 240, s);
    const auto l = noise(kBlock, 5);
    const auto r = noise(kBlock, 6);
    std::vector<double> bl(kBlock);
    std::vector<double> br(kBlock);
    for (auto _ : state) {
        bl = l;
        br = r;
        for (std::size_t i = 0; i < kBlock; ++i) m->process(bl[i], br[i]);
        benchmark::DoNotOptimize(bl.data());
        benchmark::DoNotOptimize(br.data());
    }
    setCounters(state);
}

}  // namespace

BENCHMARK(DeHum)->Arg(1)->Arg(6)->Arg(12);
BENCHMARK(NoiseReduction)->Arg(48000)->Arg(96000)->Arg(192000);
BENCHMARK(Multiband);

BENCHMARK_MAIN();
