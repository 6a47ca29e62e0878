#pragma once
// Four dynamics stages of the Engine: Gate, Track Comp (with an optional
// external key), De-esser and Glue. Each works per sample frame on doubles,
// never allocates, and moves every enable and parameter change through a
// ramp or crossfade. Stages that return a gain leave applying it to the
// caller (applyGain below).
#include <cmath>
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {

// The Engine's gain application: nothing when g is exactly 1; otherwise the
// sanitized left, and in stereo the sanitized right, times g.
inline void applyGain(StereoFrame& frame, double g, bool stereo) noexcept {
    if (g == 1.0) return;
    frame.left = sanitizeSample(frame.left) * g;
    if (stereo) frame.right = sanitizeSample(frame.right) * g;
}

class Gate {
public:
    // Engine preparation: stores settings, rate and ramp length, configures
    // from scratch, takes the enable state as active and resets (closed, at
    // the floor). False (unchanged) unless 0 < fs <= 384000 and the settings
    // are valid.
    bool prepare(double sampleRate, int rampLength, const GateSettings& settings) noexcept;
    // A parameter change: valid settings are stored and picked up (configured)
    // at the next frame; invalid ones are ignored.
    bool setSettings(const GateSettings& settings) noexcept;
    void configure() noexcept;
    void reset() noexcept;
    double gain(double left, double right, bool stereo) noexcept;
    double closedGain(double level) const noexcept;

    // Meters: last gain, detector level (NaN after reset), state 2 open,
    // 1 holding, 0 closed.
    double lastGain() const noexcept { return lastGain_; }
    double detectorLevel() const noexcept { return detectorLevel_; }
    int state() const noexcept { return open_ ? (holdCounter_ > 0 ? 1 : 2) : 0; }
    bool active() const noexcept { return active_; }
    const GateSettings& settings() const noexcept { return settings_; }
    std::int64_t holdLength() const noexcept { return holdLength_; }

private:
    GateSettings settings_;
    GateSettings configuredSettings_;
    AttackRelease smoother_;
    LinearRamp crossfade_;
    double sampleRate_ = 0.0;
    double openLevel_ = 1.0;
    double closeLevel_ = 1.0;
    double crossfadeStart_ = 1.0;
    double lastGain_ = 1.0;
    double detectorLevel_ = std::nan("");
    float floorGain_ = 1.0f;
    int rampLength_ = 0;
    std::int64_t holdLength_ = 0;
    std::int64_t holdCounter_ = 0;
    bool configured_ = false;
    bool dirty_ = false;
    bool active_ = false;
    bool open_ = false;
};

class TrackComp {
public:
    // No range check of its own: the curve refuses what it cannot use.
    void configure(double sampleRate, int rampLength, const TrackCompSettings& settings) noexcept;
    // A parameter change: stored; threshold, ratio, knee and mix ramp to it.
    void setSettings(const TrackCompSettings& settings) noexcept;
    // Gain with makeup for one frame; keyLevel/keyPresent come from the key frame.
    double gain(double left, double right, bool stereo, double keyLevel, bool keyPresent) noexcept;

    float detectorLevel() const noexcept { return detectorLevel_; }
    int keyState() const noexcept { return keyState_; }  // -1 off, 0 program, 1 key present, 2 key missing
    double gainWithoutMakeup() const noexcept { return lastWithout_; }
    bool started() const noexcept { return started_; }
    const GainComputer& curve() const noexcept { return computer_; }

private:
    void refreshTimes() noexcept;
    void advanceCurve(float& makeup, float& mix) noexcept;
    int keyStateFor(bool keyPresent) const noexcept;

    TrackCompSettings settings_;
    AttackRelease program_;
    AttackRelease key_;
    GainComputer computer_;
    LinearRamp threshold_;
    LinearRamp ratio_;
    LinearRamp knee_;
    LinearRamp mix_;
    LinearRamp makeup_;
    LinearRamp crossfade_;
    double sampleRate_ = 0.0;
    double startWith_ = 1.0;
    double startWithout_ = 1.0;
    double lastWith_ = 1.0;
    double lastWithout_ = 1.0;
    float detectorLevel_ = 0.0f;
    float curveThreshold_ = 0.0f;
    float curveRatio_ = 1.0f;
    float curveKnee_ = 0.0f;
    float givenAttack_ = -1.0f;
    float givenRelease_ = -1.0f;
    float recordedMakeup_ = 0.0f;
    int rampLength_ = 0;
    unsigned refreshCounter_ = 0;
    int keyState_ = -1;
    bool keyWasPresent_ = false;
    bool started_ = false;
};

class DeEsser {
public:
    DeEsser() noexcept;
    // False (unchanged) for a rate outside 8000..384000, a negative ramp
    // length, invalid settings or a refused filter or smoother design.
    bool configure(double sampleRate, int rampLength, const DeEsserSettings& settings) noexcept;
    // A parameter change (only once configured and with valid settings).
    bool setSettings(const DeEsserSettings& settings) noexcept;
    void process(double& left, double& right, bool stereo) noexcept;

    double lastGain() const noexcept { return lastGain_; }
    const DeEsserSettings& settings() const noexcept { return settings_; }

private:
    struct Section {
        Svf left;
        Svf right;
        SvfCoefficients coefficients;
        double ratio = 0.0;
    };
    void design(Section& section, double ratio) noexcept;
    void runFilter(double xl, double xr, bool stereo, SvfOutputs& outL, SvfOutputs& outR) noexcept;

    DeEsserSettings settings_;
    Section a_;
    Section b_;
    AttackRelease detector_;
    LinearRamp enable_;
    LinearRamp split_;
    double sampleRate_ = 0.0;
    double frequencyRatio_ = 0.0;
    double thresholdLevel_ = 1.0;
    double exponent_ = 0.0;
    double floorGain_ = 1.0;
    double lastGain_ = 1.0;
    int crossfadeLength_ = 0;
    int crossfadeCounter_ = 0;
    bool filterInitialized_ = false;
};

class Glue {
public:
    Glue() noexcept;
    // False (unchanged) outside the validity ranges.
    bool configure(double sampleRate, const GlueSettings& settings, double shortRampMs = 5.0,
                   double longRampMs = 10.0) noexcept;
    // A parameter change: ramps over the short (enable, blend) and long
    // (threshold, slope, attack, release) ramp; ignored unless prepared and valid.
    bool setSettings(const GlueSettings& settings) noexcept;
    StereoFrame process(StereoFrame frame) noexcept;

    double lastGain() const noexcept { return lastGain_; }
    float reductionDb() const noexcept;

private:
    static bool valid(double sampleRate, const GlueSettings& s, double shortMs, double longMs) noexcept;

    GlueSettings settings_;
    double sampleRate_ = 0.0;
    bool prepared_ = false;
    AttackRelease smoother_;
    GainComputer computer_;
    int shortRamp_ = 0;
    int longRamp_ = 0;
    float slopeTarget_ = 0.0f;
    float curveThreshold_ = 0.0f;
    float curveRatio_ = 1.0f;
    float givenAttack_ = 0.0f;
    float givenRelease_ = 0.0f;
    LinearRamp enable_;
    LinearRamp blend_;
    LinearRamp threshold_;
    LinearRamp slope_;
    LinearRamp attack_;
    LinearRamp release_;
    double lastGain_ = 1.0;
};

}  // namespace tavro::dsp
