// The loudness and true-peak meter against libebur128 (momentary,
// short-term, integrated, loudness range and true peak), stereo at 48 kHz
// on the same 60 s of a master-like mix.
//
// TavroLoudnessMeter / Ebur128Meter: the audio-thread cost in blocks of 64
// (ns_per_sample_channel), on the mix and on noise whose level keeps rising
// (the true peak's worst case). *Readings: one reading of every value (the UI
// side). *BlockTimes: every 64-frame block of the 60 s timed on its own,
// each block's time the least of 9 passes (so other programs on the machine
// do not count; one meter, a new measurement for each pass, so only the first
// pass meets cold caches), each block copied into a block-sized buffer before
// its timer starts (as the process loop hands the meter its output) or read
// straight from the material, then worst / mean block, also without the
// first block, and which block was the worst; the readings of both meters
// and their differences are reported as counters.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/tavro/master_material.h"
#include "tavro/processor/audio/true_peak_meter.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// A harder case for the true peak: noise whose level rises all the time, so
// every window may hold a new largest peak.
const tavro::bench::StereoFloats& risingMaterial() {
    static const tavro::bench::StereoFloats rising = [] {
        tavro::bench::StereoFloats s = tavro::bench::hotNoise(60.0, kRate);
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            const float g = 0.01f * std::pow(10.0f, static_cast<float>(i) / static_cast<float>(s.left.size()) * 2.0f);
            s.left[i] *= g;
            s.right[i] *= g;
        }
        return s;
    }();
    return rising;
}

const tavro::bench::StereoFloats& material() {
    static const tavro::bench::StereoFloats mix = [] {
        // 60 s: the 10 s mix six times, each pass 3 dB quieter than the last,
        // so the loudness range has something to measure
        const auto base = tavro::bench::masterMix(kRate, 10.0);
        tavro::bench::StereoFloats s;
        for (int pass = 0; pass < 6; ++pass) {
            const float g = std::pow(10.0f, -0.15f * pass) * 0.6f;
            for (std::size_t i = 0; i < base.left.size(); ++i) {
                s.left.push_back(g * base.left[i]);
                s.right.push_back(g * base.right[i]);
            }
        }
        return s;
    }();
    return mix;
}

bool gScreening = false;  // the true peak's skip of samples that cannot raise the maximum (off by default)

struct Ours {
    std::unique_ptr<tavro::vst3::TruePeakMeter> meter = std::make_unique<tavro::vst3::TruePeakMeter>();
    Ours() {
        meter->prepare(kRate, 2);
        meter->reset(true);
        meter->setTruePeakScreening(gScreening);
    }
    // a new measurement, as "Loudness.Reset.1" starts one
    void restart() { meter->reset(true); }
    void block(const float* l, const float* r, int n) {
        for (int i = 0; i < n; ++i) {
            meter->addLoudness(l[i], r[i]);
            meter->addTruePeak(0, l[i]);
            meter->addTruePeak(1, r[i]);
        }
        meter->publishBlock(0);
    }
};

struct Theirs {
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kRate),
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                         EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved = std::vector<float>(2 * kBlock);
    ~Theirs() { ebur128_destroy(&st); }
    // a new measurement (libebur128 has no reset: a new state)
    void restart() {
        ebur128_destroy(&st);
        st = ebur128_init(2, static_cast<unsigned long>(kRate),
                          EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    }
    void block(const float* l, const float* r, int n) {
        for (int i = 0; i < n; ++i) {
            interleaved[2 * i] = l[i];
            interleaved[2 * i + 1] = r[i];
        }
        ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(n));
    }
};

template <class Meter>
void feedAll(Meter& m) {
    const auto& in = material();
    for (std::size_t at = 0; at + kBlock <= in.left.size(); at += kBlock)
        m.block(in.left.data() + at, in.right.data() + at, kBlock);
}

template <class Meter>
void audioThread(benchmark::State& state) {
    const auto& in = state.range(0) == 0 ? material() : risingMaterial();
    Meter m;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kBlock > in.left.size()) at = 0;
        m.block(in.left.data() + at, in.right.data() + at, kBlock);
        at += kBlock;
    }
    state.counters["ns_per_sample_channel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TavroLoudnessMeter(benchmark::State& state) {
    gScreening = state.range(1) != 0;
    audioThread<Ours>(state);
    gScreening = false;
}
void Ebur128Meter(benchmark::State& state) { audioThread<Theirs>(state); }

struct Values {
    double momentary, shortTerm, integrated, range, truePeak;
};

Values ourValues(Ours& m) {
    tavro::vst3::LoudnessReading r;
    m.meter->readLoudness(r);
    return {r.momentaryLufs, r.shortTermLufs, r.integratedLufs, r.loudnessRangeLu, r.truePeakDbtp};
}

Values theirValues(Theirs& m) {
    Values v{};
    ebur128_loudness_momentary(m.st, &v.momentary);
    ebur128_loudness_shortterm(m.st, &v.shortTerm);
    ebur128_loudness_global(m.st, &v.integrated);
    ebur128_loudness_range(m.st, &v.range);
    double l = 0.0, r = 0.0;
    ebur128_true_peak(m.st, 0, &l);
    ebur128_true_peak(m.st, 1, &r);
    v.truePeak = 20.0 * std::log10(std::max(l, r));
    return v;
}

void TavroLoudnessReadings(benchmark::State& state) {
    Ours m;
    feedAll(m);
    for (auto _ : state) benchmark::DoNotOptimize(ourValues(m));
}

void Ebur128Readings(benchmark::State& state) {
    Theirs m;
    feedAll(m);
    for (auto _ : state) benchmark::DoNotOptimize(theirValues(m));
}

template <class Meter>
void blockTimes(benchmark::State& state) {
    const auto& in = material();
    const std::size_t blocks = in.left.size() / kBlock;
    std::vector<double> best(blocks, 1e30);
    const bool staged = state.range(1) != 0;
    // The meters take the output the process loop has just written: each
    // block is first copied into a block-sized buffer, as a host's buffer
    // holds it (read straight from the 23 MB of material, the first block of
    // a pass meets it cold in memory, 60 s after it was last read).
    alignas(64) float stageL[kBlock], stageR[kBlock];
    Meter m;
    for (auto _ : state) {
        for (int pass = 0; pass < 9; ++pass) {
            m.restart();
            for (std::size_t b = 0; b < blocks; ++b) {
                const float* l = in.left.data() + b * kBlock;
                const float* r = in.right.data() + b * kBlock;
                if (staged) {
                    std::copy(l, l + kBlock, stageL);
                    std::copy(r, r + kBlock, stageR);
                    l = stageL;
                    r = stageR;
                    benchmark::ClobberMemory();
                }
                const auto t0 = std::chrono::steady_clock::now();
                m.block(l, r, kBlock);
                const auto t1 = std::chrono::steady_clock::now();
                best[b] = std::min(best[b], std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
        }
    }
    double sum = 0.0, worst = 0.0, worstAfterFirst = 0.0;
    std::size_t worstIndex = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        sum += best[b];
        if (best[b] > worst) worst = best[b], worstIndex = b;
        if (b > 0) worstAfterFirst = std::max(worstAfterFirst, best[b]);
    }
    const double mean = sum / static_cast<double>(blocks);
    state.counters["mean_block_ns"] = mean;
    state.counters["worst_block_ns"] = worst;
    state.counters["worst_over_mean"] = worst / mean;
    state.counters["worst_block_index"] = static_cast<double>(worstIndex);
    // the first block of a measurement apart (read straight from the
    // material, its input is cold in memory)
    state.counters["worst_later_over_mean"] = worstAfterFirst / mean;
}

void TavroLoudnessBlockTimes(benchmark::State& state) {
    gScreening = state.range(0) != 0;
    blockTimes<Ours>(state);
    gScreening = false;
    Ours ours;
    Theirs theirs;
    feedAll(ours);
    feedAll(theirs);
    const Values a = ourValues(ours);
    const Values b = theirValues(theirs);
    state.counters["momentary_lufs"] = a.momentary;
    state.counters["short_term_lufs"] = a.shortTerm;
    state.counters["integrated_lufs"] = a.integrated;
    state.counters["range_lu"] = a.range;
    state.counters["true_peak_dbtp"] = a.truePeak;
    state.counters["diff_momentary"] = a.momentary - b.momentary;
    state.counters["diff_short_term"] = a.shortTerm - b.shortTerm;
    state.counters["diff_integrated"] = a.integrated - b.integrated;
    state.counters["diff_range"] = a.range - b.range;
    state.counters["diff_true_peak"] = a.truePeak - b.truePeak;
}

void Ebur128BlockTimes(benchmark::State& state) { blockTimes<Theirs>(state); }

}  // namespace

// range(0): 0 the master mix, 1 rising noise; range(1): true-peak skip on
BENCHMARK(TavroLoudnessMeter)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0});
BENCHMARK(Ebur128Meter)->Arg(0)->Arg(1);
BENCHMARK(TavroLoudnessReadings);
BENCHMARK(Ebur128Readings);
// BlockTimes: range(0) true-peak skip on (Tavro only); range(1): 1 each block
// staged in a block-sized buffer first (as the process loop hands it over),
// 0 read straight from the material
BENCHMARK(TavroLoudnessBlockTimes)->Args({1, 1})->Args({0, 1})->Args({0, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Ebur128BlockTimes)->Args({0, 1})->Args({0, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
