// The 24-band minimum-phase EQ against LSP's parametric EQ (x32 Stereo,
// loaded as a LADSPA plug-in, IIR mode, 24 bands on), stereo at 48 kHz in
// blocks of 256 frames. Every band is a bell (+-6 dB alternating, Q 1, log
// spaced from 30 Hz to 16 kHz). Reported: ns per sample per channel and per
// band (counter "ns_per_band_sample"). Our EQ runs both its block path
// (what a host block goes through) and its frame-by-frame path.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// ---- LSP through LADSPA ------------------------------------------------------------

std::string findLspLibrary() {
    const char* env = std::getenv("LADSPA_PATH");
    std::vector<std::string> dirs;
    if (env != nullptr) {
        std::string all(env);
        std::size_t start = 0;
        while (start <= all.size()) {
            const std::size_t end = all.find(':', start);
            dirs.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    dirs.push_back("/usr/lib/ladspa");
    dirs.push_back("/usr/local/lib/ladspa");
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("lsp-plugins-ladspa", 0) == 0 && entry.path().extension() == ".so")
                return entry.path().string();
        }
    }
    return {};
}

// The default a LADSPA port hint asks for.
float portDefault(const LADSPA_PortRangeHint& h, double rate) {
    const auto d = h.HintDescriptor;
    float lo = h.LowerBound;
    float hi = h.UpperBound;
    if (LADSPA_IS_HINT_SAMPLE_RATE(d)) {
        lo *= float(rate);
        hi *= float(rate);
    }
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(d) && lo > 0 && hi > 0;
    auto mix = [&](float t) { return log ? std::exp(std::log(lo) * (1 - t) + std::log(hi) * t) : lo * (1 - t) + hi * t; };
    if (LADSPA_IS_HINT_DEFAULT_MINIMUM(d)) return lo;
    if (LADSPA_IS_HINT_DEFAULT_LOW(d)) return mix(0.25f);
    if (LADSPA_IS_HINT_DEFAULT_MIDDLE(d)) return mix(0.5f);
    if (LADSPA_IS_HINT_DEFAULT_HIGH(d)) return mix(0.75f);
    if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(d)) return hi;
    if (LADSPA_IS_HINT_DEFAULT_0(d)) return 0.0f;
    if (LADSPA_IS_HINT_DEFAULT_1(d)) return 1.0f;
    if (LADSPA_IS_HINT_DEFAULT_100(d)) return 100.0f;
    if (LADSPA_IS_HINT_DEFAULT_440(d)) return 440.0f;
    return LADSPA_IS_HINT_BOUNDED_BELOW(d) ? lo : 0.0f;
}

class LspEqualizer {
public:
    bool open() {
        const std::string path = findLspLibrary();
        if (path.empty()) return false;
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return false;
        auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library_, "ladspa_descriptor"));
        if (entry == nullptr) return false;
        for (unsigned long i = 0;; ++i) {
            const LADSPA_Descriptor* d = entry(i);
            if (d == nullptr) break;
            if (std::strstr(d->Label, "para_equalizer_x32_stereo") != nullptr) {
                descriptor_ = d;
                break;
            }
        }
        if (descriptor_ == nullptr) return false;
        handle_ = descriptor_->instantiate(descriptor_, static_cast<unsigned long>(kRate));
        if (handle_ == nullptr) return false;
        controls_.assign(descriptor_->PortCount, 0.0f);
        for (unsigned long p = 0; p < descriptor_->PortCount; ++p) {
            const auto kind = descriptor_->PortDescriptors[p];
            if (LADSPA_IS_PORT_CONTROL(kind)) {
                controls_[p] = LADSPA_IS_PORT_INPUT(kind) ? portDefault(descriptor_->PortRangeHints[p], kRate) : 0.0f;
                descriptor_->connect_port(handle_, p, &controls_[p]);
            }
        }
        set("Equalizer mode", 0.0f);  // IIR
        set("FFT analysis", 0.0f);
        set("Bypass", 0.0f);
        for (int b = 0; b < 32; ++b) {
            const std::string n = std::to_string(b);
            if (b < kBands) {
                set("Filter type " + n, 1.0f);  // Bell
                set("Filter mode " + n, 0.0f);  // RLC (bilinear)
                set("Filter slope " + n, 0.0f); // x1
                set("Frequency " + n + " (Hz)", float(bandFrequency(b)));
                set("Gain " + n + " (G)", float(std::pow(10.0, bandGainDb(b) / 20.0)));
                set("Quality factor " + n, 1.0f);
            } else {
                set("Filter type " + n, 0.0f);  // Off
            }
        }
        inL_.assign(kBlock, 0.0f);
        inR_.assign(kBlock, 0.0f);
        outL_.assign(kBlock, 0.0f);
        outR_.assign(kBlock, 0.0f);
        connectAudio("Input L", inL_.data());
        connectAudio("Input R", inR_.data());
        connectAudio("Output L", outL_.data());
        connectAudio("Output R", outR_.data());
        if (descriptor_->activate != nullptr) descriptor_->activate(handle_);
        return missing_.empty();
    }
    ~LspEqualizer() {
        if (handle_ != nullptr) {
            if (descriptor_->deactivate != nullptr) descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
        if (library_ != nullptr) dlclose(library_);
    }
    void run(const std::vector<float>& l, const std::vector<float>& r) {
        std::copy(l.begin(), l.end(), inL_.begin());
        std::copy(r.begin(), r.end(), inR_.begin());
        descriptor_->run(handle_, kBlock);
    }
    const std::vector<float>& left() const { return outL_; }
    const std::string& missing() const { return missing_; }

private:
    long port(const std::string& name) const {
        for (unsigned long p = 0; p < descriptor_->PortCount; ++p)
            if (name == descriptor_->PortNames[p]) return long(p);
        return -1;
    }
    void set(const std::string& name, float value) {
        const long p = port(name);
        if (p < 0) missing_ += name + "; ";
        else controls_[std::size_t(p)] = value;
    }
    void connectAudio(const std::string& name, float* buffer) {
        const long p = port(name);
        if (p < 0) missing_ += name + "; ";
        else descriptor_->connect_port(handle_, static_cast<unsigned long>(p), buffer);
    }

    void* library_ = nullptr;
    const LADSPA_Descriptor* descriptor_ = nullptr;
    LADSPA_Handle handle_ = nullptr;
    std::vector<float> controls_;
    std::vector<float> inL_, inR_, outL_, outR_;
    std::string missing_;
};

void LspParaEqualizer(benchmark::State& state) {
    LspEqualizer lsp;
    if (!lsp.open()) {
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
