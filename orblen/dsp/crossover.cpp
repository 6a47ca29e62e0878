#include "orblen/dsp/crossover.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

std::pair<float, float> clampCrossovers(double sampleRate, float lowHz, float highHz) {
    const double top = std::max(0.45 * sampleRate, 25.0);
    double low = std::isfinite(lowHz) ? lowHz : 180.0;
    double high = std::isfinite(highHz) ? highHz : 3200.0;
    low = std::min(std::max(low, 20.0), top / 1.05);
    const double floorHz = std::min(top, 1.05 * low);
    if (high > top)
        high = top;
    else if (high < floorHz)
        high = floorHz;
    return {static_cast<float>(low), static_cast<float>(high)};
}

void Crossover::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    k_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
    reset();
}

void Crossover::reset() {
    stateLow_ = {};
    stateHigh_ = {};
    initialised_ = false;
}

BandSplit Crossover::process(Stereo x, float lowHz, float highHz) {
    if (!initialised_ || lowHz != lastLow_ || highHz != lastHigh_) {
        const auto [lo, hi] = clampCrossovers(sampleRate_, lowHz, highHz);
        const double gLow = std::tan(3.14159265358979323846 * lo / sampleRate_);
        const double gHigh = std::tan(3.14159265358979323846 * hi / sampleRate_);
        targetLow_ = static_cast<float>(gLow / (1.0 + gLow));
        targetHigh_ = static_cast<float>(gHigh / (1.0 + gHigh));
        lastLow_ = lowHz;
        lastHigh_ = highHz;
        if (!initialised_) {
            currentLow_ = targetLow_;
            currentHigh_ = targetHigh_;
            initialised_ = true;
        }
    }
    currentLow_ += (targetLow_ - currentLow_) * k_;
    currentHigh_ += (targetHigh_ - currentHigh_) * k_;

    auto split = [](float in, float g, float& s) {
        const float v = (in - s) * g;
        const float lp = s + v;
        s = lp + v;
        return lp;
    };
    const float lowL = split(x.left, currentLow_, stateLow_[0]);
    const float lowR = split(x.right, currentLow_, stateLow_[1]);
    const float highL = split(x.left, currentHigh_, stateHigh_[0]);
    const float highR = split(x.right, currentHigh_, stateHigh_[1]);
    return {{lowL, lowR}, {highL - lowL, highR - lowR}, {x.left - highL, x.right - highR}};
}

}  // namespace vask::orblen
