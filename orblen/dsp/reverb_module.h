#pragma once
// The reverb kernel (module 0): pre-delay, two allpass diffusers per side and
// a four-line feedback delay network with a Hadamard mix and damping.
#include <array>
#include <cstdint>

#include "orblen/dsp/delay_lines.h"

namespace vask::orblen {

// Nominal 60 dB decay time in seconds for a size 0..1: 0.28 s to 6 s.
float reverbDecaySeconds(float size);

class ReverbModule {
public:
    static constexpr double kMaxPreDelayMs = 250.0;

    void prepare(double sampleRate);
    void reset();
    Stereo process(Stereo input, float mix, float size, float damping, float preDelayMs);

private:
    float allpass(int which, float x);

    double sampleRate_ = 48000.0;
    float smoothing_ = 1.0f;
    float size_ = 0.0f, damping_ = 0.0f, mix_ = 0.0f;
    float dampingCoefficient_ = 1.0f;
    std::array<float, 4> decayGain_{};
    std::array<float, 4> dampingState_{};
    std::array<MonoDelayLine, 4> allpasses_;
    std::array<MonoDelayLine, 4> lines_;
    StereoDelayLine preDelay_;
    DelayTimeReader preDelayReader_;
    std::uint32_t counter_ = 0;
    bool first_ = true;
};

}  // namespace vask::orblen
