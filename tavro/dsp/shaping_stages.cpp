/*
 * Computes three dynamics gains. SmoothStage band-passes each channel narrowly and follows the
 * louder quarter-scaled band with an attack/release detector. Once that level passes the ramped
 * threshold, it scales the band's share of the signal down by up to the maximum reduction.
 * Transient compares fast and slow envelopes of the frame peak to weight attack and sustain gains,
 * crossfading from the last gain whenever enabling toggles. DynamicBandGain turns a band detector
 * level into a range-limited gain, faded by an activity ramp. SmoothStage and Transient leave
 * audio unchanged until their prepare succeeds.
 */
#include "tavro/dsp/shaping_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {
using numeric::kLargestFloat;
using numeric::kSmallestNormalFloat;
}  // namespace

// ---- Smooth ---------------------------------------------------------------------------

void SmoothStage::prepare(double sampleRate) noexcept {
    // The stage is marked unprepared first, so any failed preparation leaves it passing audio. The
    // negated test also rejects a NaN rate. Designs go into locals and are copied only when both
    // succeed.
    prepared_ = false;
    if (!(sampleRate >= 32000.0)) return;
    SvfCoefficients c;
    AttackRelease d;
    if (!c.designNarrow(2250.0 / sampleRate, 4.0) || !d.configure(sampleRate, 6.0, 80.0)) return;
    coefficients_ = c;
    detector_ = d;
    prepared_ = true;
}

void SmoothStage::reset(float enable, float thresholdLevel, float maxReductionDb) noexcept {
    left_.clear();
    right_.clear();
    detector_.clear();
    meter_ = 0.0f;
    active_ = false;
    enable_.snap(enable);
    threshold_.snap(thresholdLevel);
    maxReduction_.snap(maxReductionDb);
}

void SmoothStage::setEnable(float v, int n) noexcept { enable_.setTarget(v, rampSamples(n)); }
void SmoothStage::setThresholdLevel(float v, int n) noexcept { threshold_.setTarget(v, rampSamples(n)); }
void SmoothStage::setMaxReduction(float v, int n) noexcept { maxReduction_.setTarget(v, rampSamples(n)); }

StereoFrame SmoothStage::process(StereoFrame frame, bool stereo) noexcept {
    meter_ = 0.0f;
    if (!prepared_) return frame;
    const double e = enable_.advance();
    const double t = threshold_.advance();
    const double h = maxReduction_.advance();
    // A zero enable or a zero max reduction bypasses the stage. Filter and detector states are
    // cleared once, on the first bypassed frame after activity.
    if (e == 0.0 || h == 0.0) {
        if (active_) {
            left_.clear();
            right_.clear();
            detector_.clear();
            meter_ = 0.0f;
            active_ = false;
        }
        return frame;
    }
    active_ = true;
    const double xl = sanitizeSample(frame.left);
    const double xr = stereo ? sanitizeSample(frame.right) : 0.0;
    const double bl = 0.25 * left_.tick(xl, coefficients_).band;
    const double br = stereo ? 0.25 * right_.tick(xr, coefficients_).band : 0.0;
    const double level = std::fmax(std::fabs(br), std::fabs(bl));
    // The level is clamped to the largest float before it is converted for the detector.
    const double v = detector_.step(static_cast<float>(std::fmin(level, kLargestFloat)));
    // At or below threshold the frame returns as received rather than the sanitized copy, and the
    // meter stays 0.
    if (t >= v) return frame;
    // Reduction in dB, limited by h and scaled by the enable ramp. Example: v = 4t gives 10·log10
    // 4 ≈ 6.02 dB, which h 3 limits to -3 dB. Then g ≈ 0.708 and the output is x - 0.292·bl.
    const float a = static_cast<float>(-std::fmin(h, 10.0 * std::log10(v / t)) * e);
    meter_ = a;
    const double g = std::pow(10.0, 0.05 * a);
    frame.left = xl + (g - 1.0) * bl;
    if (stereo) frame.right = xr + (g - 1.0) * br;
    return frame;
}

// ---- Transient --------------------------------------------------------------------------

Transient::Transient() noexcept {
    settings_.onsetMs = 12.0f;
    settings_.tailMs = 120.0f;
    crossfade_.snap(1.0f);    // at rest until prepared
    attackGain_.snap(1.0f);   // unity until prepared
    sustainGain_.snap(1.0f);  // unity until prepared
}

bool Transient::prepare(double fs, int rampLength, const TransientSettings& s) noexcept {
    // The range test also fails on NaN. Envelopes are configured into locals and committed only
    // when all three accept their times.
    if (!(fs >= 8000.0 && fs <= 384000.0) || !s.isValid()) return false;
    AttackRelease fast;
    AttackRelease slow;
    AttackRelease weight;
    if (!fast.configure(fs, 0.0, 8.0) || !slow.configure(fs, s.onsetMs, s.tailMs) || !weight.configure(fs, 0.15, 1.25))
        return false;
    fast_ = fast;
    slow_ = slow;
    weight_ = weight;
    settings_ = s;
    rampLength_ = rampLength;
    sampleRate_ = fs;
    fast_.clear();
    slow_.clear();
    weight_.clear();
    // Converts dB to linear as 10^(dB/20); for example, 6 dB gives about 1.995.
    attackGain_.snap(static_cast<float>(std::pow(10.0, s.attackDb / 20.0)));
    sustainGain_.snap(static_cast<float>(std::pow(10.0, s.sustainDb / 20.0)));
    crossfade_.snap(1.0f);
    crossfadeStart_ = 1.0;
    lastGain_ = 1.0;
    return true;
}

bool Transient::configure(double fs, const TransientSettings& s) noexcept {
    if (sampleRate_ == 0.0 || fs == 0.0 || !s.isValid()) return false;
    // The slow envelope is reconfigured at the stored rate only when its times change; fs only has
    // to be nonzero. A refusal leaves settings_ as they were.
    if (s.onsetMs != settings_.onsetMs || s.tailMs != settings_.tailMs) {
        if (!slow_.configure(sampleRate_, s.onsetMs, s.tailMs)) return false;
    }
    const auto attack = static_cast<float>(std::pow(10.0, s.attackDb / 20.0));
    const auto sustain = static_cast<float>(std::pow(10.0, s.sustainDb / 20.0));
    // Toggling starts a crossfade from the last output gain. When enabling, the gains snap because
    // the crossfade already ramps them in. When disabling, gain() targets 1, so the output ramps
    // from the last gain to unity.
    if (s.enabled != settings_.enabled) {
        crossfadeStart_ = lastGain_;
        crossfade_.snap(0.0f);
        crossfade_.setTarget(1.0f, rampSamples(rampLength_));
        if (s.enabled) {
            attackGain_.snap(attack);
            sustainGain_.snap(sustain);
        }
    } else if (s.enabled) {
        attackGain_.setTarget(attack, rampSamples(rampLength_));
        sustainGain_.setTarget(sustain, rampSamples(rampLength_));
    }
    settings_ = s;
    return true;
}

double Transient::gain(double left, double right, bool stereo) noexcept {
    if (sampleRate_ == 0.0) return 1.0;
    double peak = framePeak(left, right, stereo);
    // A peak below the smallest normal float, or NaN, counts as silence.
    if (!(peak >= kSmallestNormalFloat)) peak = 0.0;
    const double f = fast_.step(static_cast<float>(std::fmin(peak, kLargestFloat)));
    const double s = slow_.step(static_cast<float>(f));
    const double rel = f > s ? (f - s) / f : 0.0;
    // Maps rel 0.18..1 onto 0..1, then applies a smoothstep. Example: rel 0.59 gives y 0.5 and r
    // 0.5.
    const double y = std::clamp((rel - 0.18) / 0.8200000000000001, 0.0, 1.0);
    const double r = y * y * (3.0 - 2.0 * y);
    const double t = weight_.step(static_cast<float>(r));
    const double c = crossfade_.advance();
    double w = 1.0;
    if (settings_.enabled) {
        const double a = attackGain_.advance();
        const double sg = sustainGain_.advance();
        if ((a != 1.0 || sg != 1.0) && f != 0.0) {
            double fade = 1.0;
            // When the slow envelope exceeds twice the fast one, the sustain term fades by a
            // smoothstep of 2f/s; for example, s = 4f gives fade 0.5.
            if (s > 2.0 * f) {
                const double z = std::clamp(2.0 * f / s, 0.0, 1.0);
                fade = z * z * (3.0 - 2.0 * z);
            }
            // Attack is weighted by the smoothed transient t, and sustain by what remains after
            // the larger of t and r.
            w = 1.0 + (a - 1.0) * t + (sg - 1.0) * (1.0 - std::fmax(t, r)) * fade;
        }
    }
    lastGain_ = std::lerp(crossfadeStart_, w, c);
    return lastGain_;
}

// ---- Dynamic band gain ---------------------------------------------------------------------

void DynamicBandGain::clear() noexcept {
    follower.clear();
    // With initialized_ false, the next gain() snaps activity back to 1.
    lastLevel_ = std::nanf("");
    runningAverage = 0.0;
    initialized_ = false;
    inactive_ = false;
}

float DynamicBandGain::gain(double level, bool active, int rampLength) noexcept {
    if (!initialized_) {
        initialized_ = true;
        activity_.snap(1.0f);
        inactive_ = false;
    }
    // inactive_ records whether the previous call was idle. A change starts a ramp toward 1 or 0.
    if (active == inactive_) {
        inactive_ = !active;
        activity_.setTarget(active ? 1.0f : 0.0f, rampSamples(rampLength));
    }
    const float c = activity_.advance();
    // Once fully faded out, the band clears and returns NaN. Because clear resets initialized_,
    // the next call starts at full activity.
    if (!active && c == 0.0f) {
        clear();
        return std::nanf("");
    }
    const double clamped = level > kLargestFloat ? kLargestFloat : level;
    const double l = follower.step(static_cast<float>(clamped));
    lastLevel_ = static_cast<float>(l);
    double threshold = thresholdLevel;
    if (autoThreshold) {
        const double previous = runningAverage;
        // The automatic threshold is twice the average from before this sample's update, and never
        // below 0.001. The average is a one-pole step by averageCoefficient.
        threshold = std::fmax(2.0 * previous, 0.001);
        runningAverage = previous + (l - previous) * averageCoefficient;
    }
    if (threshold >= l || rangeLimit == 1.0) return 1.0f;
    // 2:1 law: with l at 4×threshold, q is 2. Cut mode gives 0.5 but not below rangeLimit; boost
    // mode gives 2 but not above it. The result is then blended from 1 by activity.
    const double q = std::sqrt(l / threshold);
    const double g = cutMode ? std::fmax(1.0 / q, rangeLimit) : std::fmin(q, rangeLimit);
    return std::lerp(1.0f, static_cast<float>(g), c);
}

}  // namespace tavro::dsp
