#pragma once
// The EQ benchmarks' common setting: 24 bells (+-6 dB alternating, Q 1, log
// spaced from 30 Hz to 16 kHz), stereo at 48 kHz in host blocks of 256, fed
// the same noise, for our EQs and for LSP's.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "lsp_equalizer.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::bench {

inline constexpr int kEqBands = 24;
inline constexpr int kEqBlock = 256;
inline constexpr double kEqRate = 48000.0;

inline double bellFrequency(int b) { return 30.0 * std::pow(16000.0 / 30.0, b / double(kEqBands - 1)); }
inline double bellGainDb(int b) { return b % 2 == 0 ? 6.0 : -6.0; }

inline std::vector<float> benchNoise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// Our values: the 24 bells on, everything else at its default.
inline params::ParameterValues bellValues() {
    using namespace tavro::params;
    ParameterValues v = defaultValues();
    auto set = [&](int band, unsigned slot, double plain) {
        const auto id = static_cast<ParameterId>(bandParameterId(static_cast<unsigned>(band), slot));
        v[static_cast<std::size_t>(indexOf(id))] = toNormalized(id, plain);
    };
    for (int b = 0; b < kEqBands; ++b) {
        set(b, 0, 1.0);  // Enable
        set(b, 1, 0.0);  // Bell
        set(b, 3, bellFrequency(b));
        set(b, 4, bellGainDb(b));
        set(b, 5, 1.0);  // Q
    }
    return v;
}

// LSP's settings: the same 24 bells in the given mode (0 IIR, 1 FIR, 2 FFT).
inline LspSettings lspBellSettings(int mode) {
    LspSettings settings;
    settings.mode = mode;
    settings.sampleRate = kEqRate;
    settings.block = kEqBlock;
    for (int b = 0; b < kEqBands; ++b) settings.bells.push_back({bellFrequency(b), bellGainDb(b), 1.0});
    return settings;
}

}  // namespace tavro::bench
