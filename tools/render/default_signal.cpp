#include "tools/render/default_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testsupport/test_signals.h"

namespace vask::tools {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Stem levels: the kick peaks near -3 dBFS, the chord sits about 12 dB
// below it in RMS, and the mix peaks at -1.29 dBFS at the default settings
// (8 bars at 120 BPM, 48 kHz), never above -1 dBFS (see the end).
constexpr float kKickGain = 0.63f;
constexpr double kChordAmplitude = 0.063;

}  // namespace

std::vector<KickHit> kickPattern(const DefaultSignalSettings& s, std::int64_t frames) {
    std::vector<KickHit> hits;
    const double samplesPerQuarter = s.sampleRate * 60.0 / s.tempo;
    for (int bar = 0;; ++bar) {
        double barStart = static_cast<double>(bar) * s.beatsPerBar;
        if (barStart * samplesPerQuarter >= static_cast<double>(frames)) break;
        for (int beat = 0; beat < s.beatsPerBar; ++beat)
            hits.push_back({0, barStart + beat, 1.0f});
        if (bar % 4 == 3) hits.push_back({0, barStart + s.beatsPerBar - 0.5, 0.7f});
    }
    for (auto& hit : hits) hit.sample = static_cast<std::int64_t>(std::llround(hit.quarterNotes * samplesPerQuarter));
    hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const KickHit& h) { return h.sample >= frames; }),
               hits.end());
    std::sort(hits.begin(), hits.end(), [](const KickHit& a, const KickHit& b) { return a.sample < b.sample; });
    return hits;
}

Audio makeKickStem(const DefaultSignalSettings& s, std::int64_t frames) {
    Audio kick;
    kick.sampleRate = s.sampleRate;
    kick.resize(2, static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    for (const auto& hit : kickPattern(s, frames))
        vask::testing::addKickHit(kick.channels[0], hit.sample, kKickGain * hit.velocity, s.sampleRate);
    kick.channels[1] = kick.channels[0];
    return kick;
}

DefaultSignal makeDefaultSignal(const DefaultSignalSettings& s) {
    DefaultSignal signal;
    const double seconds = static_cast<double>(s.bars * s.beatsPerBar) * 60.0 / s.tempo;
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * s.sampleRate));
    signal.hits = kickPattern(s, frames);
    signal.kick = makeKickStem(s, frames);

    // C minor 9 (C3 Eb3 G3 Bb3 D4), each voice a few harmonics with a slow
    // fall-off, detuned a little apart between left and right.
    const double notes[] = {130.81, 155.56, 196.00, 233.08, 293.66};
    signal.chord.sampleRate = s.sampleRate;
    signal.chord.resize(2, static_cast<std::size_t>(frames));
    for (int channel = 0; channel < 2; ++channel) {
        auto& out = signal.chord.channels[static_cast<std::size_t>(channel)];
        const double detune = channel == 0 ? 0.9985 : 1.0015;
        for (std::size_t v = 0; v < std::size(notes); ++v) {
            const double f0 = notes[v] * detune;
            const double startPhase = 0.7 * static_cast<double>(v) + channel;
            // One cycle of the voice in a table, read with linear
            // interpolation (all partials are whole multiples of f0).
            constexpr int kTable = 4096;
            std::vector<double> table(kTable + 1);
            for (int k = 0; k <= kTable; ++k) {
                double x = 0.0;
                for (int h = 1; h <= 6; ++h)
                    x += std::sin(kTwoPi * h * k / kTable + startPhase * h) / (h * h * 0.6 + 0.4);
                table[static_cast<std::size_t>(k)] = x;
            }
            double phase = 0.0;
            const double step = f0 / s.sampleRate;
            for (std::int64_t i = 0; i < frames; ++i) {
                double position = phase * kTable;
                auto k = static_cast<std::size_t>(position);
                double frac = position - static_cast<double>(k);
                double x = table[k] + (table[k + 1] - table[k]) * frac;
                out[static_cast<std::size_t>(i)] += static_cast<float>(kChordAmplitude * x);
                phase += step;
                if (phase >= 1.0) phase -= 1.0;
            }
        }
        // 80 ms fade-in and 300 ms fade-out.
        for (std::int64_t i = 0; i < frames; ++i) {
            double t = static_cast<double>(i) / s.sampleRate;
            double end = static_cast<double>(frames - i) / s.sampleRate;
            double gain = std::min({1.0, t / 0.08, end / 0.3});
            out[static_cast<std::size_t>(i)] *= static_cast<float>(gain);
        }
    }

    signal.mix.sampleRate = s.sampleRate;
    signal.mix.resize(2, static_cast<std::size_t>(frames));
    for (int c = 0; c < 2; ++c)
        for (std::int64_t i = 0; i < frames; ++i)
            signal.mix.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                signal.chord.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] +
                signal.kick.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
    // Should a setting push the mix above -1 dBFS, the stems take a scale
    // and the mix is summed again from them, so they still add up exactly.
    double peak = measure(signal.mix).peak;
    const double target = std::pow(10.0, -1.0 / 20.0);
    if (peak > target) {
        auto scale = static_cast<float>(target / peak);
        for (Audio* audio : {&signal.chord, &signal.kick})
            for (auto& channel : audio->channels)
                for (auto& x : channel) x *= scale;
        for (int c = 0; c < 2; ++c)
            for (std::int64_t i = 0; i < frames; ++i)
                signal.mix.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    signal.chord.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] +
                    signal.kick.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
    }
    return signal;
}

}  // namespace vask::tools
