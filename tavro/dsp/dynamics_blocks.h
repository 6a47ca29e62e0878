#pragma once
// Building blocks shared by the Engine's dynamics stages, the dynamic EQ
// bands and the Smooth stage: a one-pole envelope smoother with separate
// attack and release, a soft-knee compression curve in dB, and the
// topology-preserving state-variable filter.
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavro::dsp {

struct OnePoleCoefficients {
    double coefficient = 0.0;  // exp(-1 / t)
    double gain = 1.0;         // 1 - coefficient, computed without cancellation
};

// Coefficients of a one-pole smoother with a time constant of t samples;
// below the smallest normal double there is no smoothing ({0, 1}).
OnePoleCoefficients onePoleCoefficients(double samples) noexcept;

// Smooths the magnitude of its input: rising levels through the attack
// pole, falling ones through the release pole. A fresh object follows its
// input without delay.
class AttackRelease {
public:
    // False (object unchanged) for non-finite arguments, a rate not above 0,
    // negative times, or times too long to represent.
    bool configure(double sampleRate, double attackMs, double releaseMs) noexcept;
    // One sample (inline: the detectors run every sample of every stage).
    float step(float input) noexcept;

    double state() const noexcept { return state_; }
    void setState(double value) noexcept { state_ = value; }
    void clear() noexcept { state_ = 0.0; }

    double attackCoefficient() const noexcept { return attack_; }
    double releaseCoefficient() const noexcept { return release_; }

private:
    double attack_ = 0.0;
    double attackGain_ = 1.0;
    double release_ = 0.0;
    double releaseGain_ = 1.0;
    double state_ = 0.0;
};

// The static compression curve: gain change in dB for a level in dB, with a
// quadratic knee of the given width centred on the threshold.
class GainComputer {
public:
    // False (unchanged) for a non-finite threshold or knee, a negative knee,
    // or a ratio below 1 or NaN. An infinite ratio limits (slope -1).
    bool configure(float thresholdDb, float ratio, float kneeDb) noexcept;
    // Gain change in dB, never above 0 for ratios above 1.
    double evaluate(float levelDb) const noexcept;

    double slope() const noexcept { return slope_; }
    double curve() const noexcept { return curve_; }
    double kneeStart() const noexcept { return kneeStart_; }

private:
    double halfKnee_ = 0.0;
    double kneeStart_ = 0.0;
    double kneeStartError_ = 0.0;
    double slope_ = 0.0;
    double curve_ = 0.0;
};

struct SvfSection;

// g = tan(pi f/fs), k = 1/Q, a1 = 1/(1 + g(g + k)) of a state-variable filter.
struct SvfCoefficients {
    double g = 1.0;
    double k = 1.4142135623730951;
    double a1 = 0.2928932188134525;

    // The dynamics stages' design: refused unless 1e-4 <= ratio <= 0.49 and
    // 0.5 <= Q <= 8; fills g, k, a1.
    bool designNarrow(double ratio, double q) noexcept;
    // The EQ's design of one section: refused (section unchanged) unless
    // 2.5e-5 <= ratio <= 0.495 and 0.5 <= Q <= 8; sets the section's g, k, a1.
    static bool design(SvfSection& section, double ratio, double q) noexcept;
};

struct SvfOutputs {
    double low = 0.0;
    double band = 0.0;
    double high = 0.0;
};

// One channel's state of a topology-preserving state-variable filter.
struct Svf {
    double s1 = 0.0;
    double s2 = 0.0;

    // One sample. At zero input, states within +-2^-1008 are flushed to 0 so a
    // decaying filter never runs on subnormal numbers.
    SvfOutputs tick(double x, const SvfCoefficients& c) noexcept;
    void clear() noexcept { s1 = s2 = 0.0; }
};

// The frame's peak for the detectors: max(|left|, |right|) with a
// non-finite channel counting as 0 and the right channel only in stereo.
inline double framePeak(double left, double right, bool stereo) noexcept {
    const double l = std::isfinite(left) ? std::fabs(left) : 0.0;
    if (!stereo) return l;
    const double r = std::isfinite(right) ? std::fabs(right) : 0.0;
    return l < r ? r : l;  // both finite and not negative: the larger, as fmax gives it
}

inline float AttackRelease::step(float input) noexcept {
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double smallestNormal = std::numeric_limits<float>::min();
    const double v = std::fabs(static_cast<double>(input));
    if (std::isnan(v) || v > largest) return static_cast<float>(state_);
    if (v == 0.0) {
        state_ *= release_;
        if (state_ < smallestNormal) state_ = 0.0;
        return static_cast<float>(state_);
    }
    const bool rising = v > state_;
    const double c = rising ? attack_ : release_;
    const double gain = rising ? attackGain_ : releaseGain_;
    if (gain <= 0.5)
        state_ = state_ + gain * (v - state_);
    else
        state_ = v - c * (v - state_);
    return static_cast<float>(state_);
}

}  // namespace tavro::dsp
