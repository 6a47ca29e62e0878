#pragma once
// The last two dynamics stages of the Engine, Smooth (a dynamic cut of the
// 2,250 Hz region) and Transient (attack and sustain shaping), and the gain
// law of a dynamic EQ band.
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {

class SmoothStage {
public:
    // Set up only at 32000 Hz or more (band filter at 2250 Hz, Q 4; detector
    // 6 ms / 80 ms); below that the stage stays unprepared and passes audio.
    void prepare(double sampleRate) noexcept;
    // Clears filter and detector states, meter and active flag, and snaps the
    // ramps to enable (0/1), threshold (linear level) and max reduction (dB).
    void reset(float enable, float thresholdLevel, float maxReductionDb) noexcept;
    void setEnable(float enable, int rampLength) noexcept;
    void setThresholdLevel(float level, int rampLength) noexcept;
    void setMaxReduction(float db, int rampLength) noexcept;
    StereoFrame process(StereoFrame frame, bool stereo) noexcept;

    bool available() const noexcept { return prepared_; }
    bool active() const noexcept { return active_; }
    float meter() const noexcept { return meter_; }  // dB, 0 or negative

private:
    bool prepared_ = false;
    SvfCoefficients coefficients_;
    Svf left_;
    Svf right_;
    AttackRelease detector_;
    LinearRamp enable_;
    LinearRamp threshold_;
    LinearRamp maxReduction_;
    float meter_ = 0.0f;
    bool active_ = false;
};

class Transient {
public:
    Transient() noexcept;
    // Engine preparation: only with 8000 <= fs <= 384000, valid settings and
    // envelopes that accept their times; snaps everything and clears the
    // detectors. False (unchanged) otherwise.
    bool prepare(double sampleRate, int rampLength, const TransientSettings& settings) noexcept;
    // A parameter change; refused before preparation or with invalid settings.
    bool configure(double sampleRate, const TransientSettings& settings) noexcept;
    double gain(double left, double right, bool stereo) noexcept;

    double lastGain() const noexcept { return lastGain_; }

private:
    TransientSettings settings_;
    AttackRelease fast_;
    AttackRelease slow_;
    AttackRelease weight_;
    LinearRamp attackGain_;
    LinearRamp sustainGain_;
    LinearRamp crossfade_;
    double sampleRate_ = 0.0;
    double crossfadeStart_ = 1.0;
    double lastGain_ = 1.0;
    int rampLength_ = 0;
};

// The gain law of one dynamic EQ band: a follower on the band's detector
// level, a fixed or automatic threshold, a 2:1 law above it limited by the
// range, faded in and out over the ramp length.
class DynamicBandGain {
public:
    // Band settings (set by the band when it (re)configures its detector).
    AttackRelease follower;
    double thresholdLevel = 1.0;
    double rangeLimit = 1.0;          // a gain: below 1 cuts, above 1 boosts
    double runningAverage = 0.0;
    double averageCoefficient = 0.0;
    bool cutMode = false;
    bool autoThreshold = false;

    // NaN while fully idle; otherwise the gain to apply.
    float gain(double level, bool active, int rampLength) noexcept;
    // Back to the state before the first call.
    void clear() noexcept;

    float lastLevel() const noexcept { return lastLevel_; }
    bool initialized() const noexcept { return initialized_; }
    float activity() const noexcept { return activity_.current; }

private:
    LinearRamp activity_;
    float lastLevel_ = __builtin_nanf("");
    bool initialized_ = false;
    bool inactive_ = false;  // the previous call's activity was idle
};

}  // namespace tavro::dsp
