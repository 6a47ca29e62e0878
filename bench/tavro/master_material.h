#pragma once
// Stereo test material for the output-stage benchmarks: 10 s at 48 kHz of a
// loud master-like mix (kicks on the beat, a bass line, chords, noise bursts
// for hats), its peaks about 6 dB over a -1 dBFS ceiling, and a harder one:
// full-scale noise 6 dB over. Deterministic (testsupport's generators).
#include <cmath>
#include <numbers>
#include <vector>

#include "testsupport/test_signals.h"

namespace tavro::bench {

struct StereoFloats {
    std::vector<float> left, right;
};

inline StereoFloats masterMix(double rate, double seconds) {
    using namespace vask::testing;
    const auto kicks = kickPattern(rate, seconds, 120.0, 0.9f);
    const auto hats = noiseBursts(rate, seconds, 0.02, 0.105, {0.25f, 0.15f}, 5u);
    StereoFloats s;
    const std::size_t n = kicks.size();
    s.left.resize(n);
    s.right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double bass = 0.35 * std::sin(2.0 * std::numbers::pi * (t < 2.0 || (t >= 4.0 && t < 6.0) ? 55.0 : 73.4) * t);
        const double chord = 0.08 * (std::sin(2.0 * std::numbers::pi * 220.0 * t) + std::sin(2.0 * std::numbers::pi * 277.2 * t) +
                                     std::sin(2.0 * std::numbers::pi * 329.6 * t));
        const double common = 1.6 * (kicks[i] + bass + chord);
        s.left[i] = static_cast<float>(common + 1.2 * hats[i]);
        s.right[i] = static_cast<float>(common - 0.9 * hats[i] + 0.1 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    return s;
}

inline StereoFloats hotNoise(double seconds, double rate) {
    vask::testing::NoiseSource noise(77u);
    StereoFloats s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
        s.left.push_back(2.0f * noise.uniform());
        s.right.push_back(2.0f * noise.uniform());
    }
    return s;
}

}  // namespace tavro::bench
