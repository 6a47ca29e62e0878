#include "testsupport/test_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vask::testing {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::size_t frameCount(double sampleRate, double seconds) {
    return static_cast<std::size_t>(std::max(0.0, std::round(sampleRate * seconds)));
}

// Linear fade over `fadeFrames` at both ends of [begin, end).
double edgeGain(std::size_t i, std::size_t begin, std::size_t end, double fadeFrames) {
    const double in = static_cast<double>(i - begin) / fadeFrames;
    const double out = static_cast<double>(end - i) / fadeFrames;
    return std::min({1.0, in, out});
}

}  // namespace

std::vector<float> sineSweep(double sampleRate, double seconds, double f0, double f1, float amplitude) {
    const std::size_t n = frameCount(sampleRate, seconds);
    std::vector<float> out(n);
    const double fade = 0.005 * sampleRate;
    const double ratio = std::log(f1 / f0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(n - 1, 1));
        out[i] = static_cast<float>(amplitude * std::sin(phase) * edgeGain(i, 0, n, fade));
        phase += kTwoPi * f0 * std::exp(ratio * t) / sampleRate;
        if (phase > kTwoPi) phase -= kTwoPi;
    }
    return out;
}

std::vector<float> sine(double sampleRate, double seconds, double hz, float amplitude) {
    std::vector<float> out(frameCount(sampleRate, seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * static_cast<double>(i) / sampleRate));
    return out;
}

std::vector<float> noiseBursts(double sampleRate, double seconds, double burstSeconds, double gapSeconds,
                               const std::vector<float>& levels, std::uint32_t seed) {
    std::vector<float> out(frameCount(sampleRate, seconds));
    NoiseSource noise(seed);
    const std::size_t burst = std::max<std::size_t>(frameCount(sampleRate, burstSeconds), 1);
    const std::size_t period = burst + frameCount(sampleRate, gapSeconds);
    const double fade = 0.002 * sampleRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float draw = noise.uniform();  // drawn for every frame, so bursts do not depend on gaps
        const std::size_t k = i / period;
        const std::size_t begin = k * period;
        if (i - begin >= burst) continue;
        const float level = levels.empty() ? 1.0f : levels[k % levels.size()];
        out[i] = static_cast<float>(level * draw * edgeGain(i, begin, begin + burst, fade));
    }
    return out;
}

void addKickHit(std::vector<float>& out, std::int64_t start, float level, double rate) {
    const double length = 0.45;
    const auto frames = static_cast<std::int64_t>(length * rate);
    NoiseSource noise;
    double phase = 0.0;
    float click = 0.0f;
    for (std::int64_t i = 0; i < frames; ++i) {
        std::int64_t at = start + i;
        if (at < 0 || at >= static_cast<std::int64_t>(out.size())) continue;
        double t = static_cast<double>(i) / rate;
        double frequency = 50.0 + 100.0 * std::exp(-t / 0.03);
        phase += kTwoPi * frequency / rate;
        double attack = std::min(1.0, t / 0.001);
        double body = std::exp(-t / 0.18) * attack;
        double tail = t > length - 0.02 ? (length - t) / 0.02 : 1.0;  // no click at the cut
        // Noise through a one-pole low-pass, fading in 3 ms.
        click += 0.35f * (noise.uniform() - click);
        double clickLevel = 0.5 * std::exp(-t / 0.003);
        out[static_cast<std::size_t>(at)] +=
            level * static_cast<float>((0.9 * std::sin(phase) * body + clickLevel * click) * tail);
    }
}

std::vector<float> kickPattern(double sampleRate, double seconds, double bpm, float level) {
    std::vector<float> out(frameCount(sampleRate, seconds));
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    for (int beat = 0; static_cast<double>(beat) * samplesPerBeat < static_cast<double>(out.size()); ++beat)
        addKickHit(out, std::llround(beat * samplesPerBeat), level, sampleRate);
    return out;
}

}  // namespace vask::testing
