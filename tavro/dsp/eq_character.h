#pragma once
// "EQ Character": colour after the EQ's bands. "Subtle" blends in 22 % of the
// difference between a symmetric soft clipper and the clean signal, "Warm"
// 40 % of an asymmetric one's difference with its slow (DC) part removed.
// The clipper runs with first-order antiderivative anti-aliasing.
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"

namespace tavro::dsp {

// The frame power of the EQs' auto gain: mono left^2, stereo the mean of
// both squares; a sample that is not finite or above 2^120 counts as 0.
double meanSquare(double left, double right, bool stereo) noexcept;

// Difference quotient of the antiderivative of the soft clipper's residual
// f(v) - v between previous and current (scales for v >= 0 and v < 0).
double adaaResidual(double previous, double current, double positiveScale, double negativeScale) noexcept;

class EqCharacter {
public:
    struct ChannelState {
        double previous = 0.0;  // previous clamped input
        double warm = 0.0;      // smoothed Warm residual (its DC part)
    };

    // Set by the owner when it prepares: ramp length lround(0.012 fs), DC
    // coefficient 1 - exp(-2 pi 8 / fs); clears states, ramps and type.
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;

    // type 0 "Clean", 1 "Subtle", 2 "Warm" (anything else acts as Clean);
    // scale is the level the shaping sees (1 for the IIR EQ).
    StereoFrame process(StereoFrame frame, bool stereo, int type, double scale) noexcept;
    double saturateChannel(ChannelState& state, double x, double scale, double subtle, double warm) const noexcept;

    // True when process would leave the signal untouched for the coming
    // frames: type is the current type and both amounts rest at 0.
    bool restsClean(int type) const noexcept {
        return type == currentType_ && subtle_.current == 0.0f && warm_.current == 0.0f && !subtle_.moving() &&
               !warm_.moving();
    }
    // The state process leaves after a resting clean run ending on this frame.
    void restAfter(double left, double right, bool stereo, double scale) noexcept;

    int currentType() const noexcept { return currentType_; }
    float subtleAmount() const noexcept { return subtle_.current; }
    float warmAmount() const noexcept { return warm_.current; }
    const ChannelState& channel(int index) const noexcept { return channels_[index & 1]; }

private:
    ChannelState channels_[2];
    LinearRamp subtle_;
    LinearRamp warm_;
    int rampLength_ = 0;
    double dcCoefficient_ = 0.0;
    int currentType_ = 0;
};

}  // namespace tavro::dsp
