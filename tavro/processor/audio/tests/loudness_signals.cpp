#include "tavro/processor/audio/tests/loudness_signals.h"

#include <cmath>
#include <numbers>

namespace tavro::vst3::testing {

// A continuous 1 kHz sine (both channels alike) whose level steps segment by
// segment; the phase runs on over the steps.
Stereo steppedSine(double rate, const std::vector<Segment>& segments, double hz) {
    std::size_t total = 0;
    for (const Segment& seg : segments) total += static_cast<std::size_t>(std::llround(seg.seconds * rate));
    Stereo s;
    s.left.resize(total);
    double* out = s.left.data();
    // the phase advances by a rotation, renormalized now and then
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double c = std::cos(w), d = std::sin(w);
    double re = 1.0, im = 0.0;
    std::size_t n = 0;
    for (const Segment& seg : segments) {
        const auto count = static_cast<std::size_t>(std::llround(seg.seconds * rate));
        const double amplitude = std::isinf(seg.levelDb) ? 0.0 : std::pow(10.0, seg.levelDb / 20.0);
        for (std::size_t i = 0; i < count; ++i, ++n) {
            out[n] = amplitude * im;
            const double r2 = re * c - im * d;
            im = re * d + im * c;
            re = r2;
            if ((n & 1023) == 0) {
                const double norm = std::sqrt(re * re + im * im);
                re /= norm;
                im /= norm;
            }
        }
    }
    s.right = s.left;
    return s;
}

// A sine at rate/4 of peak `levelDb` with a phase offset in degrees.
Stereo quarterRateSine(double rate, double seconds, double levelDb, double phaseDegrees) {
    Stereo s;
    const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
    const double a = std::pow(10.0, levelDb / 20.0);
    const double phase = phaseDegrees * std::numbers::pi / 180.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = a * std::sin(0.5 * std::numbers::pi * static_cast<double>(i) + phase);
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

// Xorshift64 white noise, uniform in [-amplitude, amplitude) (variance
// amplitude^2 / 3), independent channels.
Stereo whiteNoise(double rate, double seconds, double amplitude, std::uint64_t seed) {
    Stereo s;
    std::uint64_t x = seed ? seed : 0x9E3779B97F4A7C15ull;
    auto next = [&x, amplitude] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return amplitude * (static_cast<double>(x >> 11) * 0x1p-52 - 1.0);
    };
    const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
    for (std::size_t i = 0; i < count; ++i) {
        s.left.push_back(next());
        s.right.push_back(next());
    }
    return s;
}

}  // namespace tavro::vst3::testing
