#include "tavro/processor/audio/tests/limiter_materials.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro::vst3::testing {

Render run(FinishLimiter& limiter, std::size_t frames, const Material& material, double rate,
           const std::function<FinishLimiterSettings(std::size_t)>& settings) {
    Render r;
    for (std::size_t n = 0; n < frames + limiter.latency(); ++n) {
        const StereoFrame in = n < frames ? material(n, rate) : StereoFrame{};
        const FinishLimiterOutput out = limiter.process(in, settings(n));
        if (n < limiter.latency()) continue;
        r.left.push_back(out.output.left);
        r.right.push_back(out.output.right);
        r.gain.push_back(out.gain);
        r.flags.push_back(out.flags);
        r.valid.push_back(out.valid);
    }
    return r;
}

double detectorPeak(const std::vector<double>& x) {
    TruePeakInterpolatorState state;
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, interpolatedPeak(state, v));
    for (int i = 0; i < kTruePeakTaps; ++i) peak = std::max(peak, interpolatedPeak(state, 0.0));
    return peak;
}

std::vector<NamedMaterial> hardMaterials() {
    return {
        {"full-scale square 1 kHz",
         [](std::size_t n, double rate) {
             const double v = std::fmod(n * 1000.0 / rate, 1.0) < 0.5 ? 1.0 : -1.0;
             return StereoFrame{v, -v};
         }},
        {"square 7 kHz at +6 dB",
         [](std::size_t n, double rate) {
             const double v = std::fmod(n * 7000.0 / rate, 1.0) < 0.5 ? 2.0 : -2.0;
             return StereoFrame{v, v};
         }},
        {"quarter-rate sine, 45 degrees, +9 dB",
         [](std::size_t n, double) {
             const double v = 2.8 * std::sin(0.5 * std::numbers::pi * n + std::numbers::pi / 4);
             return StereoFrame{v, 0.5 * v};
         }},
        {"noise at +12 dB",
         [](std::size_t n, double) {
             std::uint64_t s = 0x9E3779B97F4A7C15ull ^ (n * 0x2545F4914F6CDD1Dull);
             hashStep(s);
             const double a = 4.0 * uniform(s);
             return StereoFrame{a, 4.0 * uniform(s)};
         }},
        {"clicks",
         [](std::size_t n, double) {
             const double v = n % 97 == 0 ? 8.0 : (n % 131 == 0 ? -5.0 : 0.01);
             return StereoFrame{v, n % 53 == 0 ? 3.0 : 0.0};
         }},
        {"sweep near Nyquist at +6 dB",
         [](std::size_t n, double rate) {
             const double t = n / rate;
             const double f = 0.38 * rate + 0.1 * rate * t / 0.2;
             return StereoFrame{2.0 * std::sin(2.0 * std::numbers::pi * f * t), 2.0 * std::cos(2.0 * std::numbers::pi * f * t)};
         }},
        {"bursts over silence",
         [](std::size_t n, double rate) {
             const double t = n / rate;
             const bool on = std::fmod(t, 0.05) < 0.012;
             const double v = on ? 3.0 * std::sin(2.0 * std::numbers::pi * 3100.0 * t) : 0.0;
             return StereoFrame{v, -v};
         }},
    };
}

}  // namespace tavro::vst3::testing
