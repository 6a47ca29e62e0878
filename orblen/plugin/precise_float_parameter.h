#pragma once
// A float parameter that keeps the normalised value a host sets exactly.
// The framework's float parameter stores the plain value as a float and
// gives the host back its re-normalised form, so a value set by a host came
// back a few units in the last place different after a project was saved
// and loaded. This one stores the normalised value, converts to plain in
// double precision, and writes and reads saved plain values in double
// precision, so a state round trip gives the host its values back exactly.
// The range keeps its step as interval (editors step by it). The stored
// normalised value is the host's, exactly; the plain value the processor
// and the editor read and the value texts are snapped to the step grid, so
// an off-grid host value on a whole-step parameter sounds and reads as a
// whole step ("32 ms", never "32.166 ms").
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vask::orblen {

class PreciseFloatParameter : public juce::RangedAudioParameter {
public:
    PreciseFloatParameter(const juce::ParameterID& id, const juce::String& name, float minimum, float maximum,
                          float step, double skew, float defaultPlain, const juce::String& label);

    float getValue() const override { return normalised_.load(std::memory_order_relaxed); }
    void setValue(float newValue) override;
    float getDefaultValue() const override { return defaultNormalised_; }
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range_; }

    // The plain value of the current setting, on the step grid.
    float get() const { return static_cast<float>(onGrid(plainExact(getValue()))); }
    // Plain value of a normalised value, in double precision, off the grid
    // as the host set it (saved states, so a load gives the host its value).
    double plainExact(float normalised) const;
    // A plain value clamped to the range and snapped to its step grid.
    double onGrid(double plain) const;
    // The normalised value whose plain value is closest to a plain value
    // given in double precision (loading saved states).
    float normalisedExact(double plain) const;

private:
    juce::NormalisableRange<float> range_;
    double start_, end_, skew_;
    double step_ = 0.0, scale_ = 1.0;  // the step's decimal value, 10^decimals
    float defaultNormalised_;
    int decimals_;
    std::atomic<float> normalised_;
};

}  // namespace vask::orblen
