// The rack FFT against FFTW, real forward and forward + inverse transforms
// of N doubles, N = 256 .. 8192; the rack FFT with the caller's scratch (as
// the kernels run it) and in place (no scratch). Both work on 64-byte aligned buffers (the
// rack's kernels own aligned buffers; FFTW allocates its own), and each
// iteration first copies the same input in. FFTW runs r2c/c2r plans made
// with FFTW_MEASURE, out of place as it prefers; the rack FFT is in place.
// PairedWithFftw alternates the two inside one benchmark (the figure to
// compare on a shared machine).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "tavro/dsp/fft_plan.h"

namespace {

std::vector<double> noise(std::size_t n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

struct AlignedBuffer {
    double* data = nullptr;
    explicit AlignedBuffer(std::size_t n) : data(static_cast<double*>(std::aligned_alloc(64, n * sizeof(double)))) {}
    ~AlignedBuffer() { std::free(data); }
};

// With the kernel's own scratch (as the audio-thread users run it) or in place.
template <bool WithScratch>
void TavroForward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto plan = std::make_unique<tavro::dsp::FftPlan<8192>>();
    auto scratch = std::make_unique<tavro::dsp::FftScratch8192>();
    plan->configure(n);
    const auto input = noise(n);
    AlignedBuffer x(n);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.data);
        if constexpr (WithScratch) plan->forwardReal(x.data, *scratch);
        else plan->forwardReal(x.data);
        benchmark::DoNotOptimize(x.data);
    }
}

template <bool WithScratch>
void TavroRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto plan = std::make_unique<tavro::dsp::FftPlan<8192>>();
    auto scratch = std::make_unique<tavro::dsp::FftScratch8192>();
    plan->configure(n);
    const auto input = noise(n);
    AlignedBuffer x(n);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.data);
        if constexpr (WithScratch) {
            plan->forwardReal(x.data, *scratch);
            plan->inverseReal(x.data, *scratch);
        } else {
            plan->forwardReal(x.data);
            plan->inverseReal(x.data);
        }
        benchmark::DoNotOptimize(x.data);
    }
}

struct FftwPair {
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    explicit FftwPair(std::size_t n) {
        in = fftw_alloc_real(n);
        out = fftw_alloc_complex(n / 2 + 1);
        forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), out, in, FFTW_MEASURE);
    }
    ~FftwPair() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(in);
        fftw_free(out);
    }
};

void FftwForward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    FftwPair f(n);
    const auto input = noise(n);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), f.in);
        fftw_execute(f.forward);
        benchmark::DoNotOptimize(f.out);
    }
}

void FftwRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    FftwPair f(n);
    const auto input = noise(n);
    const double scale = 1.0 / static_cast<double>(n);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), f.in);
        fftw_execute(f.forward);
        fftw_execute(f.inverse);
        for (std::size_t i = 0; i < n; ++i) f.in[i] *= scale;
        benchmark::DoNotOptimize(f.in);
    }
}

// The rack FFT (with its scratch) and FFTW in alternation, 16 transforms each
// in turn on the same input, so both meet the same load on a shared
// machine: both times per transform and their ratio. RoundTrip = 1 times a
// forward and an inverse transform (FFTW's scaled by 1/N as the rack's is).
void PairedWithFftw(benchmark::State& state) {
    constexpr int kTurn = 16;
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool roundTrip = state.range(1) != 0;
    auto plan = std::make_unique<tavro::dsp::FftPlan<8192>>();
    auto scratch = std::make_unique<tavro::dsp::FftScratch8192>();
    plan->configure(n);
    FftwPair f(n);
    const auto input = noise(n);
    const double scale = 1.0 / static_cast<double>(n);
    AlignedBuffer x(n);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto a = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            std::copy(input.begin(), input.end(), x.data);
            plan->forwardReal(x.data, *scratch);
            if (roundTrip) plan->inverseReal(x.data, *scratch);
            benchmark::DoNotOptimize(x.data);
            benchmark::ClobberMemory();
        }
        const auto b = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            std::copy(input.begin(), input.end(), f.in);
            fftw_execute(f.forward);
            if (roundTrip) {
                fftw_execute(f.inverse);
                for (std::size_t i = 0; i < n; ++i) f.in[i] *= scale;
            }
            benchmark::DoNotOptimize(f.out);
            benchmark::DoNotOptimize(f.in);
            benchmark::ClobberMemory();
        }
        const auto c = Clock::now();
        ours += b - a;
        theirs += c - b;
    }
    const double transforms = static_cast<double>(state.iterations()) * kTurn;
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / transforms;
    const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count() / transforms;
    state.counters["tavro_ns"] = oursNs;
    state.counters["fftw_ns"] = theirsNs;
    state.counters["ratio"] = oursNs / theirsNs;
}

}  // namespace

BENCHMARK(PairedWithFftw)->ArgNames({"n", "roundTrip"})->ArgsProduct({{256, 512, 1024, 2048, 4096, 8192}, {0, 1}});
BENCHMARK(TavroForward<true>)->Name("TavroForward")->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(TavroForward<false>)->Name("TavroForwardInPlace")->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(FftwForward)->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(TavroRoundTrip<true>)->Name("TavroRoundTrip")->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(TavroRoundTrip<false>)->Name("TavroRoundTripInPlace")->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(FftwRoundTrip)->RangeMultiplier(2)->Range(256, 8192);

BENCHMARK_MAIN();
