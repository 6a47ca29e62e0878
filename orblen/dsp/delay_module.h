#pragma once
// The delay kernel (module 1): a stereo or ping-pong feedback echo with a
// one-pole tone filter in the loop and crossfaded time changes.
#include <cstdint>

#include "orblen/dsp/delay_lines.h"

namespace vask::orblen {

class DelayModule {
public:
    static constexpr double kMaxTimeMs = 12000.0;

    void prepare(double sampleRate);
    void reset();
    Stereo process(Stereo input, float mix, float timeMs, float feedback, float tone, bool pingPong);

private:
    double sampleRate_ = 48000.0;
    float smoothing_ = 1.0f;
    float mix_ = 0.0f, feedback_ = 0.0f, tone_ = 0.0f, pingPong_ = 0.0f;
    float toneCoefficient_ = 1.0f;
    Stereo toneState_{};
    StereoDelayLine line_;
    DelayTimeReader reader_;
    std::uint32_t counter_ = 0;
    bool first_ = true;
};

}  // namespace vask::orblen
