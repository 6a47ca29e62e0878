#include "orblen/dsp/delay_module.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

void DelayModule::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    smoothing_ = static_cast<float>(1.0 - std::exp(-1000.0 / (15.0 * sampleRate)));
    const double length = std::ceil(kMaxTimeMs * 0.001 * sampleRate) + 2.0;
    line_.allocate(static_cast<std::size_t>(std::max(2.0, length)));
    reader_.setSampleRate(sampleRate);
    reset();
}

void DelayModule::reset() {
    line_.clear();
    reader_.reset();
    toneState_ = {};
    counter_ = 0;
    first_ = true;
}

Stereo DelayModule::process(Stereo in, float mix, float timeMs, float feedback, float tone, bool pingPong) {
    const float k = smoothing_;
    follow(mix_, clampf(mix, 0.0f, 1.0f), k, first_);
    follow(feedback_, clampf(feedback, 0.0f, 0.92f), k, first_);
    follow(tone_, clampf(tone, 0.0f, 1.0f), k, first_);
    follow(pingPong_, pingPong ? 1.0f : 0.0f, k, first_);

    if (counter_ % 16 == 0) {
        const double hz = std::min(400.0 * std::pow(42.5, static_cast<double>(tone_)), 0.45 * sampleRate_);
        toneCoefficient_ = static_cast<float>(1.0 - std::exp(-2.0 * 3.14159265358979323846 * hz / sampleRate_));
    }
    ++counter_;
    first_ = false;

    const float delay = static_cast<float>(sampleRate_ * 0.001) * clampf(timeMs, 1.0f, static_cast<float>(kMaxTimeMs));
    const Stereo delayed = reader_.read(line_, in, delay);
    toneState_.left += (delayed.left - toneState_.left) * toneCoefficient_;
    toneState_.right += (delayed.right - toneState_.right) * toneCoefficient_;
    const Stereo s = toneState_;

    const float p = pingPong_;
    const float g = feedback_;
    Stereo write;
    write.left = g * (s.left + (s.right - s.left) * p) + (in.left + ((in.left + in.right) * 0.5f - in.left) * p);
    write.right = g * (s.right + (s.left - s.right) * p) + in.right * (1.0f - p);
    line_.write(write);

    return {in.left + (s.left - in.left) * mix_, in.right + (s.right - in.right) * mix_};
}

}  // namespace vask::orblen
