// The finish limiter with its true-peak detectors against x42's Digital Peak
// Limiter ("x42-dpl", LV2, loaded through lilv, true peak on), stereo at
// 48 kHz in blocks of 512, the same input and settings: ceiling -1 dBFS,
// release 100 ms. Inputs: a loud master-like mix (peaks about 6 dB over) and
// full-scale noise 6 dB over. Counter ns_per_sample_channel; PairedWithX42Dpl
// runs both in alternation and reports their ratio.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tavro/master_material.h"
#include "tavro/processor/audio/finish_limiter.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kCeilingDb = -1.0f;
constexpr float kReleaseSeconds = 0.1f;

const tavro::bench::StereoFloats& material(int which) {
    static const tavro::bench::StereoFloats mix = tavro::bench::masterMix(kRate, 10.0);
    static const tavro::bench::StereoFloats noise = tavro::bench::hotNoise(10.0, kRate);
    return which == 0 ? mix : noise;
}

void setCounters(benchmark::State& state, std::size_t framesPerIteration) {
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(framesPerIteration) * 2.0;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Our limiter, frame by frame as the process loop runs it, float in and out.
void TavroFinishLimiter(benchmark::State& state) {
    const auto& in = material(static_cast<int>(state.range(0)));
    auto limiter = std::make_unique<tavro::vst3::FinishLimiter>();
    limiter->prepare(kRate, 2);
    limiter->setScreening(state.range(1) != 0);
    const tavro::vst3::FinishLimiterSettings settings{std::pow(10.0, kCeilingDb / 20.0), 20.0 / (kReleaseSeconds * 1000.0),
                                                      tavro::vst3::finishHeadroom(0, true)};
    std::vector<float> outL(kBlock), outR(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kBlock > in.left.size()) at = 0;
        for (int i = 0; i < kBlock; ++i) {
            const auto out = limiter->process({in.left[at + i], in.right[at + i]}, settings);
            outL[i] = static_cast<float>(out.output.left);
            outR[i] = static_cast<float>(out.output.right);
        }
        at += kBlock;
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    setCounters(state, kBlock);
}

// x42-dpl through lilv.
class Dpl {
public:
    bool load() {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, "http://gareus.org/oss/lv2/dpl#stereo");
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin == nullptr) return false;
        static LV2_URID_Map map{this, &Dpl::mapUri};
        static LV2_Feature feature{LV2_URID__map, &map};
        static const LV2_Feature* features[] = {&feature, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, kRate, features);
        if (instance_ == nullptr) return false;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomIn_);
        seq->atom.type = mapUri(this, LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        lilv_instance_connect_port(instance_, 0, atomIn_);
        lilv_instance_connect_port(instance_, 1, atomOut_);
        lilv_instance_connect_port(instance_, 2, &enable_);
        lilv_instance_connect_port(instance_, 3, &gain_);
        lilv_instance_connect_port(instance_, 4, &threshold_);
        lilv_instance_connect_port(instance_, 5, &release_);
        lilv_instance_connect_port(instance_, 6, &truePeak_);
        lilv_instance_connect_port(instance_, 7, &level_);
        lilv_instance_connect_port(instance_, 8, &latency_);
        lilv_instance_connect_port(instance_, 9, inL_);
        lilv_instance_connect_port(instance_, 10, inR_);
        lilv_instance_connect_port(instance_, 11, outL_);
        lilv_instance_connect_port(instance_, 12, outR_);
        lilv_instance_activate(instance_);
        return true;
    }
    ~Dpl() {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        if (world_ != nullptr) lilv_world_free(world_);
    }
    void run(const float* l, const float* r) {
        std::memcpy(inL_, l, sizeof inL_);
        std::memcpy(inR_, r, sizeof inR_);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut_);
        out->atom.size = sizeof(atomOut_) - sizeof(LV2_Atom);
        lilv_instance_run(instance_, kBlock);
    }
    const float* left() const { return outL_; }
    float latency() const { return latency_; }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
        static std::map<std::string, LV2_URID> ids;
        auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }

    LilvWorld* world_ = nullptr;
    LilvInstance* instance_ = nullptr;
    alignas(16) std::uint8_t atomIn_[256] = {};
    alignas(16) std::uint8_t atomOut_[8192] = {};
    float enable_ = 1.0f, gain_ = 0.0f, threshold_ = kCeilingDb, release_ = kReleaseSeconds, truePeak_ = 1.0f;
    float level_ = 0.0f, latency_ = 0.0f;
    alignas(16) float inL_[kBlock] = {}, inR_[kBlock] = {}, outL_[kBlock] = {}, outR_[kBlock] = {};
};

void X42DplTruePeak(benchmark::State& state) {
    const auto& in = material(static_cast<int>(state.range(0)));
    auto dpl = std::make_unique<Dpl>();
    if (!dpl->load()) {
        state.SkipWithError("x42-dpl (x42-plugins) not found through lilv");
        return;
    }
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kBlock > in.left.size()) at = 0;
        dpl->run(in.left.data() + at, in.right.data() + at);
        at += kBlock;
        benchmark::DoNotOptimize(dpl->left());
    }
    setCounters(state, kBlock);
    state.counters["latency"] = dpl->latency();
}

// Ours and x42-dpl in alternation (8 host blocks each in turn, the same
// input), so both meet the same load on a shared machine: both times and
// their ratio.
void PairedWithX42Dpl(benchmark::State& state) {
    constexpr int kTurn = 8;
    const auto& in = material(static_cast<int>(state.range(0)));
    auto dpl = std::make_unique<Dpl>();
    if (!dpl->load()) {
        state.SkipWithError("x42-dpl (x42-plugins) not found through lilv");
        return;
    }
    auto limiter = std::make_unique<tavro::vst3::FinishLimiter>();
    limiter->prepare(kRate, 2);
    const tavro::vst3::FinishLimiterSettings settings{std::pow(10.0, kCeilingDb / 20.0), 20.0 / (kReleaseSeconds * 1000.0),
                                                      tavro::vst3::finishHeadroom(0, true)};
    std::vector<float> outL(kBlock), outR(kBlock);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kTurn * kBlock > in.left.size()) at = 0;
        const auto a = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            const std::size_t from = at + static_cast<std::size_t>(turn) * kBlock;
            for (int i = 0; i < kBlock; ++i) {
                const auto out = limiter->process({in.left[from + i], in.right[from + i]}, settings);
                outL[i] = static_cast<float>(out.output.left);
                outR[i] = static_cast<float>(out.output.right);
            }
            benchmark::DoNotOptimize(outL.data());
            benchmark::DoNotOptimize(outR.data());
        }
        const auto b = Clock::now();
        for (int turn = 0; turn < kTurn; ++turn) {
            const std::size_t from = at + static_cast<std::size_t>(turn) * kBlock;
            dpl->run(in.left.data() + from, in.right.data() + from);
            benchmark::DoNotOptimize(dpl->left());
        }
        const auto c = Clock::now();
        ours += b - a;
        theirs += c - b;
        at += kTurn * kBlock;
    }
    const double samples = static_cast<double>(state.iterations()) * kTurn * kBlock * 2.0;
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / samples;
    const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count() / samples;
    state.counters["tavro_ns"] = oursNs;
    state.counters["x42_ns"] = theirsNs;
    state.counters["ratio"] = oursNs / theirsNs;
}

}  // namespace

// range(0): 0 master mix, 1 hot noise; range(1): skipping quiet windows
BENCHMARK(TavroFinishLimiter)->Args({0, 1})->Args({0, 0})->Args({1, 1});
BENCHMARK(X42DplTruePeak)->Arg(0)->Arg(1);
BENCHMARK(PairedWithX42Dpl)->ArgName("noise")->DenseRange(0, 1);
BENCHMARK_MAIN();
