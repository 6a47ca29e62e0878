#include "tavro/dsp/dynamics_blocks.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {
using numeric::kFlushBound;
using numeric::kLargestFloat;
using numeric::kSmallestNormalFloat;
}  // namespace

OnePoleCoefficients onePoleCoefficients(double samples) noexcept {
    if (!(samples >= std::numeric_limits<double>::min())) return {0.0, 1.0};
    return {std::exp(-1.0 / samples), -std::expm1(-1.0 / samples)};
}

bool AttackRelease::configure(double sampleRate, double attackMs, double releaseMs) noexcept {
    if (!std::isfinite(sampleRate) || !std::isfinite(attackMs) || !std::isfinite(releaseMs)) return false;
    if (!(sampleRate > 0.0) || attackMs < 0.0 || releaseMs < 0.0) return false;
    const double attackSamples = attackMs * 0.001 * sampleRate;
    const double releaseSamples = releaseMs * 0.001 * sampleRate;
    if (!std::isfinite(attackSamples) || !std::isfinite(releaseSamples)) return false;
    const OnePoleCoefficients a = onePoleCoefficients(attackSamples);
    const OnePoleCoefficients r = onePoleCoefficients(releaseSamples);
    if (a.coefficient >= 1.0 || r.coefficient >= 1.0) return false;
    attack_ = a.coefficient;
    attackGain_ = a.gain;
    release_ = r.coefficient;
    releaseGain_ = r.gain;
    return true;
}


bool GainComputer::configure(float thresholdDb, float ratio, float kneeDb) noexcept {
    if (!std::isfinite(thresholdDb) || !std::isfinite(kneeDb) || kneeDb < 0.0f) return false;
    if (std::isnan(ratio) || ratio < 1.0f) return false;
    const double threshold = thresholdDb;
    const double r = ratio;
    slope_ = std::isfinite(r) ? (1.0 - r) / r : -1.0;
    const double h = static_cast<double>(kneeDb) / 2.0;
    halfKnee_ = h;
    kneeStart_ = threshold - h;
    // the rounding error of the subtraction, so start + error = threshold - h exactly
    if (std::fabs(threshold) >= h) kneeStartError_ = (threshold - kneeStart_) - h;
    else kneeStartError_ = threshold + (-h - kneeStart_);
    curve_ = kneeDb > 0.0f ? slope_ / (2.0 * static_cast<double>(kneeDb)) : 0.0;
    return true;
}

double GainComputer::evaluate(float levelDb) const noexcept {
    if (slope_ == 0.0) return 0.0;
    const double over = static_cast<double>(levelDb) - kneeStart_ - kneeStartError_;
    if (!(over > 0.0)) return 0.0;
    if (over >= 2.0 * halfKnee_) return (over - halfKnee_) * slope_;
    return std::fmax(halfKnee_ * slope_, curve_ * over * over);
}

bool SvfCoefficients::designNarrow(double ratio, double q) noexcept {
    if (!(ratio >= 1e-4 && ratio <= 0.49 && q >= 0.5 && q <= 8.0)) return false;
    g = std::tan(std::numbers::pi * ratio);
    k = 1.0 / q;
    a1 = 1.0 / ((k + g) * g + 1.0);
    return true;
}

bool SvfCoefficients::design(SvfSection& section, double ratio, double q) noexcept {
    if (!(ratio >= 2.5e-5 && ratio <= 0.495 && q >= 0.5 && q <= 8.0)) return false;
    section.g = std::tan(std::numbers::pi * ratio);
    section.k = 1.0 / q;
    section.a1 = 1.0 / ((section.k + section.g) * section.g + 1.0);
    return true;
}

SvfOutputs Svf::tick(double x, const SvfCoefficients& c) noexcept {
    if (x == 0.0 && std::fabs(s1) <= kFlushBound && std::fabs(s2) <= kFlushBound) {
        s1 = s2 = 0.0;
        return {};
    }
    const double band = (c.g * (x - s2) + s1) * c.a1;
    const double low = s2 + c.g * band;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    return {low, band, x - low - c.k * band};
}


}  // namespace tavro::dsp
