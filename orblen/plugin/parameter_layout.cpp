/*
 * Builds the plug-in's parameter layout from the engine's spec list, in spec order. Each spec
 * becomes a PreciseFloatParameter with a skew derived from its range, a choice parameter, or a
 * bool parameter, and every one gets version hint 1.
 */
#include "orblen/plugin/parameter_layout.h"

#include <algorithm>
#include <cmath>

#include "orblen/engine/parameter_specs.h"
#include "orblen/plugin/precise_float_parameter.h"

namespace vask::orblen {

void addFloatParameter(std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& id,
                       const juce::String& name, const RangeRecord& range, const juce::String& unit) {
    // The skew depends only on the range's minimum, maximum and skew centre.
    const double skew = skewFactorFor(range.minimum, range.maximum, range.skewCentre);
    out.push_back(std::make_unique<PreciseFloatParameter>(juce::ParameterID{id, 1}, name, range.minimum, range.maximum,
                                                          range.step, skew, range.defaultValue, unit.trim()));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() {
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    const auto& specs = parameterSpecs();
    parameters.reserve(specs.size());
    for (const ParameterSpec& spec : specs) {
        const juce::String id(spec.id);
        const juce::String name(spec.name);
        switch (spec.kind) {
            case ParameterKind::Float:
                addFloatParameter(parameters, id, name, spec.range, juce::String(spec.label));
                break;
            case ParameterKind::Choice: {
                juce::StringArray items;
                // Only the first choiceCount entries of spec.choices become items.
                for (int i = 0; i < spec.choiceCount; ++i) items.add(spec.choices[i]);
                parameters.push_back(std::make_unique<juce::AudioParameterChoice>(
                    juce::ParameterID{id, 1}, name, items, static_cast<int>(spec.range.defaultValue)));
                break;
            }
            case ParameterKind::Switch:
                parameters.push_back(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, name,
                                                                                spec.range.defaultValue > 0.5f));
                break;
        }
    }
    return {parameters.begin(), parameters.end()};
}

}  // namespace vask::orblen
