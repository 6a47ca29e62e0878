#include "host_transport.h"

#include <cmath>
#include <numbers>

namespace vask::pluginchecker {

juce::Optional<juce::AudioPlayHead::PositionInfo> PlayHead::getPosition() const {
    PositionInfo info;
    const double ppq = static_cast<double>(position_) / rate_ * tempo_ / 60.0;
    info.setBpm(tempo_);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setTimeInSamples(position_);
    info.setTimeInSeconds(static_cast<double>(position_) / rate_);
    info.setPpqPosition(ppq);
    info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
    info.setBarCount(static_cast<std::int64_t>(ppq / 4.0));
    info.setIsPlaying(playing_);
    return info;
}

float chordSample(std::int64_t n, double rate, int channel, std::minstd_rand& noise) {
    const double t = static_cast<double>(n) / rate;
    double x = 0.2 * std::sin(2 * std::numbers::pi * 220.0 * t + channel) +
               0.15 * std::sin(2 * std::numbers::pi * 277.18 * t) + 0.1 * std::sin(2 * std::numbers::pi * 329.63 * t);
    x += 0.01 * (static_cast<double>(noise() % 2001) / 1000.0 - 1.0);
    return static_cast<float>(x);
}

std::int64_t beatSamples(double rate, double tempo) { return static_cast<std::int64_t>(rate * 60.0 / tempo); }

float kickSample(std::int64_t n, double rate, double tempo) {
    const double t = static_cast<double>(n % beatSamples(rate, tempo)) / rate;
    return static_cast<float>(0.8 * std::exp(-t / 0.12) *
                              std::sin(2 * std::numbers::pi * (50.0 * t + 3.0 * (1 - std::exp(-t / 0.03)))));
}

}  // namespace vask::pluginchecker
