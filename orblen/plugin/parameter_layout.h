#pragma once
// The parameter tree's layout, built from the parameter list.
#include <juce_audio_processors/juce_audio_processors.h>

#include "orblen/engine/module_table.h"

namespace vask::orblen {

// One float parameter: range over {minimum, maximum} with the step as
// interval, skewed so that the skew centre sits at the middle of the
// normalised range; the unit text (trimmed) is its label. Values are not
// snapped to the step, and a host's value is kept exactly
// (PreciseFloatParameter).
void addFloatParameter(std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& id,
                       const juce::String& name, const RangeRecord& range, const juce::String& unit);

// All 1,385 parameters in host order, each with version hint 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

}  // namespace vask::orblen
