// The linear-phase EQ's partitioned convolver against a plain overlap-save
// convolution on FFTW (double precision, r2c/c2r plans, FFTW_MEASURE) with
// filters of the same length, stereo, in host blocks of 256 frames.
//
// Filters: the two direct rows of a stereo EQ (left to left, right to
// right; the cross rows are empty, as for every band routed Stereo), random
// taps of each resolution's length (1025, 4097, 8193): two different
// filters, and (TavroConvolverShared) one filter for both channels, which
// is what an EQ of Stereo-routed bands gives and what the convolver then
// reads once for both channels. The overlap-save runs
// two block sizes: 128 (the convolver's own block, so the same latency) and
// half its FFT size with the FFT twice the next power of two of the length
// (the block size that makes a single-FFT overlap-save cheapest; latency
// ~4x larger). Counter: ns_per_sample_channel.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tavro/dsp/linear_convolver.h"
#include "tavro/dsp/linear_design.h"

namespace {

using namespace tavro::dsp;

constexpr std::size_t kHostBlock = 256;

std::vector<double> noise(std::size_t n, unsigned seed, double scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-scale, scale);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// The taps of rows 0 and 3 (rows 1 and 2 stay empty).
std::vector<double> rowTaps(int resolution, int row) {
    return noise(linearResolutionSizes(resolution).taps, 50u + static_cast<unsigned>(row), 0.01);
}

void setCounters(benchmark::State& state) {
    const double samples = double(state.iterations()) * kHostBlock * 2.0;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runConvolver(benchmark::State& state, bool shared) {
    const int resolution = static_cast<int>(state.range(0));
    auto matrix = std::make_unique<LinearFirMatrix>();
    matrix->resolution = resolution;
    const auto taps0 = rowTaps(resolution, 0);
    const auto taps3 = shared ? taps0 : rowTaps(resolution, 3);
    std::copy(taps0.begin(), taps0.end(), matrix->rows[0]);
    std::copy(taps3.begin(), taps3.end(), matrix->rows[3]);
    auto set = std::make_unique<FilterSet>();
    if (!buildLinearFilters(*matrix, *set)) {
        state.SkipWithError("filter build failed");
        return;
    }
    auto conv = std::make_unique<LinearConvolver>();
    conv->configure(resolution);
    const auto inL = noise(kHostBlock, 1, 0.5);
    const auto inR = noise(kHostBlock, 2, 0.5);
    std::vector<double> l(kHostBlock), r(kHostBlock);
    for (auto _ : state) {
        std::copy(inL.begin(), inL.end(), l.begin());
        std::copy(inR.begin(), inR.end(), r.begin());
        std::size_t done = 0;
        while (done < kHostBlock) {
            const std::size_t n = std::min(kHostBlock - done, conv->framesToBlockEnd());
            conv->processRun(l.data() + done, r.data() + done, n, *set, nullptr);
            done += n;
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state);
}

void TavroConvolver(benchmark::State& state) { runConvolver(state, false); }
void TavroConvolverShared(benchmark::State& state) { runConvolver(state, true); }

// One channel of a plain overlap-save: blocks of B new samples, FFT size M,
// the filter's spectrum computed once.
class OverlapSave {
public:
    OverlapSave(const std::vector<double>& taps, std::size_t block, std::size_t fftSize)
        : block_(block), size_(fftSize) {
        time_ = fftw_alloc_real(size_);
        spectrum_ = fftw_alloc_complex(size_ / 2 + 1);
        filter_ = fftw_alloc_complex(size_ / 2 + 1);
        forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), time_, spectrum_, FFTW_MEASURE);
        inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(size_), spectrum_, time_, FFTW_MEASURE);
        std::fill(time_, time_ + size_, 0.0);
        std::copy(taps.begin(), taps.end(), time_);
        fftw_execute(forward_);
        const double scale = 1.0 / static_cast<double>(size_);
        for (std::size_t k = 0; k <= size_ / 2; ++k) {
            filter_[k][0] = spectrum_[k][0] * scale;
            filter_[k][1] = spectrum_[k][1] * scale;
        }
        history_.assign(size_, 0.0);
        output_.assign(block_, 0.0);
    }
    ~OverlapSave() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(time_);
        fftw_free(spectrum_);
        fftw_free(filter_);
    }
    OverlapSave(const OverlapSave&) = delete;
    OverlapSave& operator=(const OverlapSave&) = delete;

    // Sample by sample through the block buffer (output delayed by B).
    void process(double* x, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const double in = x[i];
            x[i] = output_[position_];
            history_[size_ - block_ + position_] = in;
            if (++position_ == block_) {
                position_ = 0;
                runBlock();
            }
        }
    }

private:
    void runBlock() {
        std::memcpy(time_, history_.data(), size_ * sizeof(double));
        fftw_execute(forward_);
        for (std::size_t k = 0; k <= size_ / 2; ++k) {
            const double re = spectrum_[k][0] * filter_[k][0] - spectrum_[k][1] * filter_[k][1];
            const double im = spectrum_[k][0] * filter_[k][1] + spectrum_[k][1] * filter_[k][0];
            spectrum_[k][0] = re;
            spectrum_[k][1] = im;
        }
        fftw_execute(inverse_);
        std::memcpy(output_.data(), time_ + size_ - block_, block_ * sizeof(double));
        std::memmove(history_.data(), history_.data() + block_, (size_ - block_) * sizeof(double));
    }

    std::size_t block_;
    std::size_t size_;
    std::size_t position_ = 0;
    double* time_;
    fftw_complex* spectrum_;
    fftw_complex* filter_;
    fftw_plan forward_;
    fftw_plan inverse_;
    std::vector<double> history_;
    std::vector<double> output_;
};

std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p *= 2;
    return p;
}

void FftwOverlapSave(benchmark::State& state) {
    const int resolution = static_cast<int>(state.range(0));
    const bool sameBlock = state.range(1) != 0;
    const std::size_t length = linearResolutionSizes(resolution).taps;
    const std::size_t size = sameBlock ? nextPowerOfTwo(length + 127) : 2 * nextPowerOfTwo(length);
    const std::size_t block = sameBlock ? 128 : size - nextPowerOfTwo(length);
    OverlapSave left(rowTaps(resolution, 0), block, size);
    OverlapSave right(rowTaps(resolution, 3), block, size);
    const auto inL = noise(kHostBlock, 1, 0.5);
    const auto inR = noise(kHostBlock, 2, 0.5);
    std::vector<double> l(kHostBlock), r(kHostBlock);
    for (auto _ : state) {
        std::copy(inL.begin(), inL.end(), l.begin());
        std::copy(inR.begin(), inR.end(), r.begin());
        left.process(l.data(), kHostBlock);
        right.process(r.data(), kHostBlock);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["block"] = static_cast<double>(block);
    state.counters["fft_size"] = static_cast<double>(size);
    setCounters(state);
}

}  // namespace

BENCHMARK(TavroConvolver)->ArgName("resolution")->DenseRange(0, 2);
BENCHMARK(TavroConvolverShared)->ArgName("resolution")->DenseRange(0, 2);
BENCHMARK(FftwOverlapSave)->ArgNames({"resolution", "block128"})->ArgsProduct({{0, 1, 2}, {1, 0}});
