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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/tavro/master_material.h"
#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/audio/true_peak_interpolator.h"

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

// x42-dpl through lilv. Its ports are resolved by symbol (the stereo
// variant lists them as inL, outL, inR, outR, not in channel order), and
// load() first runs a separate instance over loud stereo material to check
// the wiring: both outputs must reach the ceiling and each must follow its
// own input. A failed check fails the benchmark loudly (no figures).
class Dpl {
public:
    Dpl() = default;
    Dpl(const Dpl&) = delete;
    Dpl& operator=(const Dpl&) = delete;

    // An empty text when ready, else what went wrong.
    std::string load() {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, "http://gareus.org/oss/lv2/dpl#stereo");
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr) return "x42-dpl (x42-plugins) not found through lilv";
        {
            Dpl probe;
            probe.world_ = world_;
            probe.ownsWorld_ = false;
            probe.plugin_ = plugin_;
            if (std::string error = probe.instantiate(); !error.empty()) return error;
            if (std::string error = probe.checkWiring(); !error.empty()) return error;
        }
        return instantiate();
    }
    ~Dpl() {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        if (world_ != nullptr && ownsWorld_) lilv_world_free(world_);
    }
    void run(const float* l, const float* r) {
        std::memcpy(inL_, l, sizeof inL_);
        std::memcpy(inR_, r, sizeof inR_);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut_);
        out->atom.size = sizeof(atomOut_) - sizeof(LV2_Atom);
        lilv_instance_run(instance_, kBlock);
    }
    const float* left() const { return outL_; }
    const float* right() const { return outR_; }
    float latency() const { return latency_; }

private:
    std::string instantiate() {
        static LV2_URID_Map map{this, &Dpl::mapUri};
        static LV2_Feature feature{LV2_URID__map, &map};
        static const LV2_Feature* features[] = {&feature, nullptr};
        instance_ = lilv_plugin_instantiate(plugin_, kRate, features);
        if (instance_ == nullptr) return "x42-dpl did not instantiate";
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomIn_);
        seq->atom.type = mapUri(this, LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        const std::pair<const char*, void*> ports[] = {
            {"control", atomIn_}, {"notify", atomOut_},     {"enable", &enable_},     {"gain", &gain_},
            {"threshold", &threshold_}, {"release", &release_}, {"truepeak", &truePeak_}, {"level", &level_},
            {"latency", &latency_},     {"inL", inL_},          {"inR", inR_},            {"outL", outL_},
            {"outR", outR_}};
        for (const auto& [symbol, buffer] : ports) {
            LilvNode* name = lilv_new_string(world_, symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
            lilv_node_free(name);
            if (port == nullptr) return std::string("x42-dpl has no port \"") + symbol + "\"";
            lilv_instance_connect_port(instance_, lilv_port_get_index(plugin_, port), buffer);
        }
        if (lilv_plugin_get_num_ports(plugin_) != std::size(ports)) return "x42-dpl has ports this bench does not wire";
        lilv_instance_activate(instance_);
        return {};
    }

    // Two seconds of independent full-scale noise 6 dB over on each side:
    // after the latency each output's true peak (the meter's 8x
    // interpolator; x42 oversamples 4x, so it may pass by about 0.1 dB) must
    // lie within 1 dB under the ceiling and 0.3 dB over it, and each output must correlate with its own input far
    // more than with the other one.
    std::string checkWiring() {
        const auto& in = tavro::bench::hotNoise(2.0, kRate);
        const double ceiling = std::pow(10.0, kCeilingDb / 20.0);
        std::vector<float> outL, outR;
        for (std::size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            run(in.left.data() + at, in.right.data() + at);
            outL.insert(outL.end(), outL_, outL_ + kBlock);
            outR.insert(outR.end(), outR_, outR_ + kBlock);
        }
        const auto delay = static_cast<std::size_t>(latency_);
        if (delay >= outL.size() / 2) return "x42-dpl reports a latency of " + std::to_string(latency_);
        const auto measure = [&](const std::vector<float>& out, const std::vector<float>& own,
                                 const std::vector<float>& other, const char* side) -> std::string {
            double peak = 0.0, withOwn = 0.0, withOther = 0.0;
            tavro::vst3::TruePeakInterpolatorState interpolator;
            for (std::size_t n = delay; n < out.size(); ++n) {
                peak = std::max(peak, tavro::vst3::interpolatedPeak(interpolator, out[n]));
                withOwn += static_cast<double>(out[n]) * own[n - delay];
                withOther += static_cast<double>(out[n]) * other[n - delay];
            }
            if (!(peak <= ceiling * std::pow(10.0, 0.3 / 20.0) && peak >= ceiling * std::pow(10.0, -1.0 / 20.0)))
                return std::string("x42-dpl wiring: the ") + side + " output's true peak is " + std::to_string(peak) +
                       ", not at the ceiling " + std::to_string(ceiling);
            if (!(withOwn > 10.0 * std::fabs(withOther)))
                return std::string("x42-dpl wiring: the ") + side + " output does not follow its own input";
            return {};
        };
        if (std::string error = measure(outL, in.left, in.right, "left"); !error.empty()) return error;
        return measure(outR, in.right, in.left, "right");
    }

    static LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
        static std::map<std::string, LV2_URID> ids;
        auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }

    LilvWorld* world_ = nullptr;
    bool ownsWorld_ = true;
    const LilvPlugin* plugin_ = nullptr;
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
    if (const std::string error = dpl->load(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kBlock > in.left.size()) at = 0;
        dpl->run(in.left.data() + at, in.right.data() + at);
        at += kBlock;
        benchmark::DoNotOptimize(dpl->left());
        benchmark::DoNotOptimize(dpl->right());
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
    if (const std::string error = dpl->load(); !error.empty()) {
        state.SkipWithError(error.c_str());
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
            benchmark::DoNotOptimize(dpl->right());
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
