#include "orblen/plugin/precise_float_parameter.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

namespace {

double shapedPlain(double start, double end, double skew, double n) {
    n = std::clamp(n, 0.0, 1.0);
    const double shaped = skew == 1.0 || n <= 0.0 ? n : std::pow(n, 1.0 / skew);
    return start + (end - start) * shaped;
}

double shapedNormalised(double start, double end, double skew, double plain) {
    if (!(plain > start)) return 0.0;
    if (plain >= end) return 1.0;
    const double proportion = (plain - start) / (end - start);
    return skew == 1.0 ? proportion : std::pow(proportion, skew);
}

// Decimal places the value text shows for a step: 0 for whole steps, else
// the digits of the step (0.1 -> 1, 0.001 -> 3).
int decimalsFor(float step) {
    if (step <= 0.0f) return 7;
    if (std::abs(step - std::floor(step)) < 1e-6f) return 0;
    int places = 7;
    long v = std::lround(static_cast<double>(step) * 1e7);
    while (v % 10 == 0 && places > 0) {
        --places;
        v /= 10;
    }
    return places;
}

}  // namespace

PreciseFloatParameter::PreciseFloatParameter(const juce::ParameterID& id, const juce::String& name, float minimum,
                                             float maximum, float step, double skew, float defaultPlain,
                                             const juce::String& label)
    : juce::RangedAudioParameter(id, name, juce::AudioProcessorParameterWithIDAttributes().withLabel(label)),
      start_(minimum),
      end_(maximum),
      skew_(skew),
      decimals_(decimalsFor(step)) {
    // The step as the decimal it stands for (0.1, not the float nearest it).
    if (decimals_ > 0 && decimals_ < 7) scale_ = std::pow(10.0, decimals_);
    step_ = std::round(static_cast<double>(step) * scale_) / scale_;
    // Conversions of the range (sliders, attachments, host text) use the
    // same double-precision mapping; a legal value is one on the step grid,
    // so the plain value the processor reads (the framework's parameter
    // tree snaps through the range) is on the grid whatever a host sent.
    range_ = juce::NormalisableRange<float>(
        minimum, maximum,
        [this](float, float, float n) { return static_cast<float>(plainExact(n)); },
        [this](float, float, float v) { return normalisedExact(v); },
        [this](float, float, float v) { return static_cast<float>(onGrid(v)); });
    range_.interval = step;
    range_.skew = static_cast<float>(skew);
    defaultNormalised_ = normalisedExact(defaultPlain);
    normalised_.store(defaultNormalised_);
}

void PreciseFloatParameter::setValue(float newValue) {
    // A non-finite value from a host keeps the current setting: it would
    // otherwise reach the audio and every state saved afterwards.
    if (!std::isfinite(newValue)) return;
    normalised_.store(juce::jlimit(0.0f, 1.0f, newValue), std::memory_order_relaxed);
}

double PreciseFloatParameter::plainExact(float normalised) const {
    return shapedPlain(start_, end_, skew_, static_cast<double>(normalised));
}

double PreciseFloatParameter::onGrid(double plain) const {
    if (!std::isfinite(plain)) return start_;
    plain = std::clamp(plain, start_, end_);
    if (!(step_ > 0.0)) return plain;
    double snapped = start_ + step_ * std::round((plain - start_) / step_);
    // The grid's decimal values (0.707, not 0.5 + 207 x the float nearest
    // 0.001), so a snapped value reads as the value a user would type.
    if (scale_ > 1.0) snapped = std::round(snapped * scale_) / scale_;
    return std::clamp(snapped, start_, end_);
}

float PreciseFloatParameter::normalisedExact(double plain) const {
    if (!std::isfinite(plain)) return defaultNormalised_;
    float best = static_cast<float>(shapedNormalised(start_, end_, skew_, plain));
    // The float nearest the double inverse, or a neighbour whose plain value
    // is closer: a plain value that came from a float setting finds it.
    double bestError = std::abs(plainExact(best) - plain);
    float down = best, up = best;
    for (int i = 0; i < 2 && bestError > 0.0; ++i) {
        down = std::nextafter(down, 0.0f);
        up = std::nextafter(up, 1.0f);
        for (const float candidate : {down, up}) {
            const double error = std::abs(plainExact(candidate) - plain);
            if (error < bestError) {
                best = candidate;
                bestError = error;
            }
        }
    }
    return best;
}

juce::String PreciseFloatParameter::getText(float normalisedValue, int maximumLength) const {
    const juce::String text(static_cast<float>(onGrid(plainExact(normalisedValue))), decimals_);
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

float PreciseFloatParameter::getValueForText(const juce::String& text) const {
    return normalisedExact(onGrid(text.getDoubleValue()));
}

}  // namespace vask::orblen
