#pragma once
// The test signal of LATTIS's X11 tests: a chord on the main input and a
// decaying 60 Hz kick on the key every beat (120 BPM at 48 kHz), the key's
// right channel at 0.8 of its left. `sample` counts on across blocks.
#include <cmath>
#include <cstdint>

namespace vask::lattiseditor::testsignal {

inline void fillChordAndKick(float** main, float** key, std::int32_t n, std::int64_t& sample) {
    constexpr double rate = 48000, twoPi = 6.283185307179586;
    for (std::int32_t i = 0; i < n; ++i, ++sample) {
        const double t = static_cast<double>(sample) / rate;
        const double chord = 0.2 * std::sin(twoPi * 220 * t) + 0.15 * std::sin(twoPi * 277.2 * t) + 0.12 * std::sin(twoPi * 329.6 * t);
        const double sinceBeat = static_cast<double>(sample % 24000) / rate;
        const double kick = 0.9 * std::exp(-sinceBeat / 0.06) * std::sin(twoPi * 60 * sinceBeat);
        main[0][i] = main[1][i] = static_cast<float>(chord);
        key[0][i] = static_cast<float>(kick);
        key[1][i] = static_cast<float>(0.8 * kick);
    }
}

}  // namespace vask::lattiseditor::testsignal
