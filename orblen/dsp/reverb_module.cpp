#include "orblen/dsp/reverb_module.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

namespace {
constexpr float kAllpassMs[4] = {4.19f, 8.33f, 5.09f, 10.51f};
constexpr float kLineMs[4] = {29.73f, 37.13f, 41.23f, 47.83f};
constexpr float kAllpassGain = 0.63f;

std::size_t lengthFor(float ms, double sampleRate) {
    return static_cast<std::size_t>(std::max(1.0, std::ceil(static_cast<double>(ms) * 0.001 * sampleRate)));
}
}  // namespace

float reverbDecaySeconds(float size) {
    if (!(size >= 0.0f)) return 0.28f;
    const float x = std::min(size, 1.0f);
    return 0.28f + 5.72f * x * x;
}

void ReverbModule::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    smoothing_ = static_cast<float>(1.0 - std::exp(-1000.0 / (25.0 * sampleRate)));
    const double preLength = std::ceil(kMaxPreDelayMs * 0.001 * sampleRate) + 2.0;
    preDelay_.allocate(static_cast<std::size_t>(std::max(2.0, preLength)));
    for (int i = 0; i < 4; ++i) {
        allpasses_[i].allocate(lengthFor(kAllpassMs[i], sampleRate));
        lines_[i].allocate(lengthFor(kLineMs[i], sampleRate));
    }
    preDelayReader_.setSampleRate(sampleRate);
    reset();
}

void ReverbModule::reset() {
    for (auto& a : allpasses_) a.clear();
    for (auto& l : lines_) l.clear();
    preDelay_.clear();
    preDelayReader_.reset();
    dampingState_ = {};
    counter_ = 0;
    first_ = true;
}

float ReverbModule::allpass(int which, float x) {
    MonoDelayLine& line = allpasses_[which];
    const float v = line.oldest();
    const float y = v - kAllpassGain * x;
    line.write(x + kAllpassGain * y);
    return y;
}

Stereo ReverbModule::process(Stereo in, float mix, float size, float damping, float preDelayMs) {
    const float k = smoothing_;
    follow(mix_, clampf(mix, 0.0f, 1.0f), k, first_);
    follow(size_, clampf(size, 0.0f, 1.0f), k, first_);
    follow(damping_, clampf(damping, 0.0f, 1.0f), k, first_);

    if (counter_ % 16 == 0) {
        const double hz = std::min(15500.0 - 14700.0 * static_cast<double>(damping_), 0.45 * sampleRate_);
        dampingCoefficient_ = static_cast<float>(1.0 - std::exp(-2.0 * 3.14159265358979323846 * hz / sampleRate_));
        const double t = reverbDecaySeconds(size_);
        for (int i = 0; i < 4; ++i) {
            const double length = static_cast<double>(lines_[i].size());
            decayGain_[i] = static_cast<float>(std::exp(-6.9077554 * length / (sampleRate_ * t)));
        }
    }
    ++counter_;
    first_ = false;

    const float pre = static_cast<float>(sampleRate_ * 0.001) * clampf(preDelayMs, 0.0f, static_cast<float>(kMaxPreDelayMs));
    const Stereo p = preDelayReader_.read(preDelay_, in, pre);
    preDelay_.write(in);

    const float dL = allpass(1, allpass(0, p.left));
    const float dR = allpass(3, allpass(2, p.right));

    float y[4];
    float s[4];
    for (int i = 0; i < 4; ++i) {
        y[i] = lines_[i].oldest();
        dampingState_[i] += (y[i] - dampingState_[i]) * dampingCoefficient_;
        s[i] = dampingState_[i];
    }
    const float* g = decayGain_.data();
    lines_[0].write(g[0] * 0.5f * (s[0] + s[1] + s[2] + s[3]) + 0.32f * dL);
    lines_[1].write(g[1] * 0.5f * (s[0] - s[1] + s[2] - s[3]) + 0.32f * dR);
    lines_[2].write(g[2] * 0.5f * (s[0] + s[1] - s[2] - s[3]) + 0.32f * (dL + 0.5f * dR));
    lines_[3].write(g[3] * 0.5f * (s[0] - s[1] - s[2] + s[3]) + 0.32f * (dR - 0.5f * dL));

    const float wetL = 0.8f * (y[0] + 0.7f * y[2] - 0.25f * y[3]);
    const float wetR = 0.8f * (y[1] + 0.7f * y[3] + 0.25f * y[2]);
    return {in.left + (wetL - in.left) * mix_, in.right + (wetR - in.right) * mix_};
}

}  // namespace vask::orblen
