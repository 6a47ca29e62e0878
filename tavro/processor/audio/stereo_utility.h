#pragma once
// The fixed utility processing around the chain: the "Input Trim" gain at
// its start; after it, polarity inversion, channel swap, stereo width with
// mono and bass mono, and balance; and at the very end the "Stereo
// Audition" listening matrix (a monitoring aid, never applied to offline
// renders). Every change moves through 5 ms linear ramps; the bass-mono side
// filter crossfades to a new frequency. Audio thread only, except prepare.
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

// The "Input Trim" gain (dB, -24..24) as a ramped float gain.
class InputTrim {
public:
    // Activation: ramp length and trim; false (unchanged) for a trim outside
    // +-24 dB. The gain starts at its target.
    bool prepare(std::uint32_t rampLength, double trimDb) noexcept;
    // A new trim from the utility group: ignored outside +-24 dB or when
    // equal to the trim in force; otherwise the gain ramps to 10^(t/20).
    void update(double trimDb) noexcept;
    // One sample: the ramp advances; a gain other than exactly 1 multiplies
    // left (and right in stereo), clamped to the finite range.
    void process(double& left, double& right, bool stereo) noexcept;

    double trimDb() const noexcept { return trimDb_; }
    // At unity and not moving: process would leave every sample as it is.
    bool transparent() const noexcept { return !ramp_.moving() && ramp_.current == 1.0f; }
    float gain() const noexcept { return ramp_.current; }

private:
    tavro::dsp::LinearRamp ramp_{1.0f, 1.0f, 1.0, 0.0, 0, 0};
    std::uint32_t rampLength_ = 0;
    double trimDb_ = 0.0;
};

// Listening matrix of "Stereo Audition".
enum class AuditionMode : std::uint8_t { Stereo = 0, Left = 1, Right = 2, Mid = 3, Side = 4 };

struct StereoUtilitySettings {
    float balance = 0.0f;               // -1 (left) .. 1 (right)
    float width = 1.0f;                 // 0 .. 2
    double bassMonoFrequency = 120.0;   // 20 .. 500 Hz
    std::uint8_t audition = 0;          // AuditionMode
    bool invertLeft = false;
    bool invertRight = false;
    bool swap = false;
    bool mono = false;
    bool bassMono = false;

    // Balance 0, width 1, no inversion, swap, mono or bass mono (the
    // audition mode does not count).
    bool neutral() const noexcept;
    bool valid() const noexcept;
    bool operator==(const StereoUtilitySettings&) const = default;
};

// The settings from the parameter values (ids 945..953).
StereoUtilitySettings readStereoUtilitySettings(const params::ParameterValues& values) noexcept;

class StereoUtilityStage {
public:
    // Activation: rate, ramp length and the settings; false (unchanged) for
    // a rate outside 8000..384000 Hz or settings outside their ranges. The
    // stage then rests on the settings (ramps at their targets, side filter
    // cleared).
    bool prepare(double sampleRate, std::uint32_t rampLength, const StereoUtilitySettings& settings) noexcept;
    // Processing start: every ramp snaps to its target, the side filter is
    // cleared.
    void reset() noexcept;

    // The utility group: settings that are valid and differ from those in
    // force ramp in; a change to neutral settings keeps the stage running for
    // one ramp length, then it bypasses itself. False when ignored.
    bool update(const StereoUtilitySettings& settings) noexcept;
    // Sets the ramp targets for `settings` over `rampLength` samples.
    void applySettings(const StereoUtilitySettings& settings, std::uint32_t rampLength) noexcept;

    // After the chain, before the finish limiter.
    void processChain(double& left, double& right, bool stereo) noexcept;
    // At the output: the listening matrix, applied only in stereo while
    // telemetryEnabled (real time, processing).
    void processAudition(double& left, double& right, bool stereo, bool telemetryEnabled) noexcept;

    const StereoUtilitySettings& settings() const noexcept { return settings_; }
    bool active() const noexcept { return active_; }
    bool prepared() const noexcept { return sampleRate_ != 0.0; }

private:
    enum Ramp { InvertLeft, InvertRight, Swap, Width, BassMono, BalanceLeft, BalanceRight, A, B, C, D, RampCount };

    float target(Ramp which, const StereoUtilitySettings& s) const noexcept;
    double sideHighPass(double side) noexcept;
    void clearSideFilter() noexcept;

    StereoUtilitySettings settings_;
    tavro::dsp::LinearRamp ramps_[RampCount]{};
    std::uint32_t rampLength_ = 0;
    double sampleRate_ = 0.0;

    // bass-mono side filter (high-pass output used), with a second
    // coefficient set and state while a frequency change crossfades
    tavro::dsp::SvfCoefficients filter_;
    tavro::dsp::Svf state_;
    tavro::dsp::SvfCoefficients nextFilter_;
    tavro::dsp::Svf nextState_;
    double filterFrequency_ = 0.0;
    std::uint32_t crossfadeRemaining_ = 0;
    bool filterActive_ = false;

    bool active_ = false;
    std::uint32_t countdown_ = 0;
};

}  // namespace tavro::vst3
