#pragma once
// De-hum: a bank of up to twelve narrow notches at the harmonics of the
// mains line (50 Hz or 60 Hz). Both banks are designed when the stage is
// prepared, so switching the line crossfades between them; the harmonic
// count and the depth are ramped too. Every notch has the same width (set
// by 2.5 Hz) at every harmonic. No latency; audio thread only; nothing
// allocates or locks.
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

namespace de_hum_ids {
inline constexpr ParameterId kEnable = 960, kLine = 961, kHarmonics = 962, kDepth = 963;
}

inline constexpr int kHumHarmonics = 12;

struct DeHumSettings {
    int line = 1;  // "De-Hum Line": 0 "50 Hz", 1 "60 Hz"
    int harmonics = 6;
    float depthDb = 30.0f;
    bool enabled = false;

    // line 0..1, harmonics 1..12, depth 0..60 dB.
    bool isValid() const noexcept;
};

DeHumSettings readDeHumSettings(const ParameterValues& values) noexcept;

namespace detail {

// One channel's state of a notch: the filter state and whether it has been
// seeded (a fresh state starts settled on its first input).
struct NotchState {
    Svf svf;
    bool initialized = false;

    // The section's band output for input x with its own band output fed
    // back by h (feedbackGain = 1 + g a1 h, the gain that feedback gives).
    double step(double x, const SvfCoefficients& c, double feedbackGain) noexcept;
};

struct NotchSection {
    SvfCoefficients coefficients;  // Q 8
    NotchState left;
    NotchState right;
    double effectiveDamping = 0.0;  // kE
    double feedback = 0.0;          // h
    double feedbackGain = 1.0;      // 1 + g a1 h
};

struct HumNotchBank {
    NotchSection sections[kHumHarmonics];
    bool used = false;

    // Removes w[i] x kE of each harmonic's band output for i < count;
    // a sample above 2^200 in magnitude (or NaN) passes unfiltered.
    void process(double& left, double& right, const double* weights, int count, bool stereo) noexcept;
    // Every state unseeded, used flag cleared.
    void clear() noexcept;
};

class DeHum {
public:
    DeHum() noexcept;  // 60 Hz, 6 harmonics, 30 dB, disabled, not prepared

    // Designs both banks and resets. False (nothing changes) for a rate
    // outside 8000..384000 Hz, a negative ramp length, invalid settings or a
    // notch that cannot be designed. The enabled flag is forced on: the
    // rack's bypass does the enabling.
    bool prepare(double sampleRate, int channels, int rampLength, const DeHumSettings& settings) noexcept;
    // New settings with ramps; false when not prepared or invalid (nothing changes).
    bool setSettings(const DeHumSettings& settings) noexcept;
    // Clears the filter states and snaps the ramps.
    void reset() noexcept;
    // One frame in place; the right sample only in stereo.
    void process(double& left, double& right, bool stereo) noexcept;

    // The twelve sections of a bank for one line frequency; false (bank
    // unchanged) when a harmonic cannot be designed at this rate.
    static bool designNotches(HumNotchBank& bank, double sampleRate, double lineHz) noexcept;

    bool prepared() const noexcept { return prepared_; }
    bool running() const noexcept { return running_; }
    int channels() const noexcept { return channels_; }
    int harmonicsProcessed() const noexcept { return processed_; }
    const DeHumSettings& settings() const noexcept { return settings_; }
    float depthWeight() const noexcept { return depthWeight_.current; }
    float lineWeight() const noexcept { return line_.current; }
    const HumNotchBank& bank(int line) const noexcept { return line == 0 ? bank50_ : bank60_; }

private:
    float depthTarget() const noexcept;
    void snapLineAndHarmonics() noexcept;

    DeHumSettings settings_;
    HumNotchBank bank50_;
    HumNotchBank bank60_;
    LinearRamp depthWeight_;
    LinearRamp line_;
    LinearRamp harmonicRamps_[kHumHarmonics];
    int rampLength_ = 0;
    int processed_ = 0;
    int channels_ = 0;
    bool prepared_ = false;
    bool running_ = false;
};

}  // namespace detail
}  // namespace tavro::dsp
