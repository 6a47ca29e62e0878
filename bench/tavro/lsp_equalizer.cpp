#include "lsp_equalizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavro::bench {

namespace {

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

}  // namespace

bool LspEqualizer::open(const LspSettings& settings) {
    const std::string path = findLspLibrary();
    if (path.empty()) {
        missing_ = "lsp-plugins-ladspa library; ";
        return false;
    }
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
    handle_ = descriptor_->instantiate(descriptor_, static_cast<unsigned long>(settings.sampleRate));
    if (handle_ == nullptr) return false;
    controls_.assign(descriptor_->PortCount, 0.0f);
    for (unsigned long p = 0; p < descriptor_->PortCount; ++p) {
        const auto kind = descriptor_->PortDescriptors[p];
        if (LADSPA_IS_PORT_CONTROL(kind)) {
            controls_[p] =
                LADSPA_IS_PORT_INPUT(kind) ? portDefault(descriptor_->PortRangeHints[p], settings.sampleRate) : 0.0f;
            descriptor_->connect_port(handle_, p, &controls_[p]);
        }
    }
    set("Equalizer mode", static_cast<float>(settings.mode));
    set("FFT analysis", 0.0f);
    set("Bypass", 0.0f);
    for (std::size_t b = 0; b < 32; ++b) {
        const std::string n = std::to_string(b);
        if (b < settings.bells.size()) {
            const LspBand& band = settings.bells[b];
            set("Filter type " + n, 1.0f);   // Bell
            set("Filter mode " + n, 0.0f);   // RLC (bilinear)
            set("Filter slope " + n, 0.0f);  // x1
            set("Frequency " + n + " (Hz)", float(band.hz));
            set("Gain " + n + " (G)", float(std::pow(10.0, band.gainDb / 20.0)));
            set("Quality factor " + n, float(band.q));
        } else {
            set("Filter type " + n, 0.0f);  // Off
        }
    }
    block_ = settings.block;
    inL_.assign(block_, 0.0f);
    inR_.assign(block_, 0.0f);
    outL_.assign(block_, 0.0f);
    outR_.assign(block_, 0.0f);
    connectAudio("Input L", inL_.data());
    connectAudio("Input R", inR_.data());
    connectAudio("Output L", outL_.data());
    connectAudio("Output R", outR_.data());
    if (descriptor_->activate != nullptr) descriptor_->activate(handle_);
    return missing_.empty();
}

LspEqualizer::~LspEqualizer() {
    if (handle_ != nullptr) {
        if (descriptor_->deactivate != nullptr) descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }
    if (library_ != nullptr) dlclose(library_);
}

void LspEqualizer::run(const std::vector<float>& l, const std::vector<float>& r) {
    std::copy(l.begin(), l.begin() + static_cast<long>(block_), inL_.begin());
    std::copy(r.begin(), r.begin() + static_cast<long>(block_), inR_.begin());
    descriptor_->run(handle_, block_);
}

long LspEqualizer::latency() const {
    const long p = port("latency");
    return p < 0 ? -1 : static_cast<long>(controls_[static_cast<std::size_t>(p)]);
}

long LspEqualizer::port(const std::string& name) const {
    for (unsigned long p = 0; p < descriptor_->PortCount; ++p)
        if (name == descriptor_->PortNames[p]) return long(p);
    return -1;
}

void LspEqualizer::set(const std::string& name, float value) {
    const long p = port(name);
    if (p < 0) missing_ += name + "; ";
    else controls_[std::size_t(p)] = value;
}

void LspEqualizer::connectAudio(const std::string& name, float* buffer) {
    const long p = port(name);
    if (p < 0) missing_ += name + "; ";
    else descriptor_->connect_port(handle_, static_cast<unsigned long>(p), buffer);
}

}  // namespace tavro::bench
