#include <gtest/gtest.h>

#include "orblen/engine/parameter_specs.h"
#include "orblen/plugin/orblen_processor.h"
#include "orblen/plugin/precise_float_parameter.h"

namespace vask::orblen {
namespace {

TEST(ParameterLayout, TreeMatchesTheParameterList) {
    OrblenProcessor p;
    const auto& params = p.getParameters();
    const auto& specs = parameterSpecs();
    ASSERT_EQ(params.size(), 1385);
    for (int i = 0; i < params.size(); ++i) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        const ParameterSpec& s = specs[static_cast<std::size_t>(i)];
        ASSERT_EQ(ranged->paramID, juce::String(s.id)) << i;
        EXPECT_EQ(ranged->getName(256), juce::String(s.name)) << s.id;
        EXPECT_EQ(ranged->getLabel(), juce::String(s.label)) << s.id;
        EXPECT_EQ(ranged->getVersionHint(), 1) << s.id;
        EXPECT_FLOAT_EQ(ranged->convertFrom0to1(ranged->getDefaultValue()), s.range.defaultValue) << s.id;
        switch (s.kind) {
            case ParameterKind::Float:
                EXPECT_NE(dynamic_cast<PreciseFloatParameter*>(ranged), nullptr) << s.id;
                EXPECT_FLOAT_EQ(ranged->getNormalisableRange().interval, s.range.step) << s.id;
                break;
            case ParameterKind::Choice: {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged);
                ASSERT_NE(choice, nullptr) << s.id;
                ASSERT_EQ(choice->choices.size(), s.choiceCount) << s.id;
                for (int c = 0; c < s.choiceCount; ++c) EXPECT_EQ(choice->choices[c], juce::String(s.choices[c]));
                break;
            }
            case ParameterKind::Switch:
                EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(ranged), nullptr) << s.id;
                break;
        }
    }
}

TEST(ParameterLayout, SkewedRangesPutTheCentreAtHalf) {
    OrblenProcessor p;
    struct Case {
        const char* id;
        float atHalf;
    };
    for (const Case c : {Case{"mod_a", 1.2f}, Case{"delay_b", 400}, Case{"crush_b", 9}, Case{"filter_b", 1.2f},
                         Case{"compressor_high_c", 15}, Case{"reverb_a", 50}}) {
        auto* param = p.parameters().getParameter(c.id);
        ASSERT_NE(param, nullptr);
        EXPECT_NEAR(param->getNormalisableRange().convertFrom0to1(0.5f), c.atHalf, 1e-3f * c.atHalf) << c.id;
    }
    EXPECT_EQ(p.parameters().getParameter("compressor_b")->getLabel(), ":1");
    EXPECT_EQ(p.parameters().getParameter("crush_a")->getLabel(), "bits");
    EXPECT_EQ(p.parameters().getParameter("time_c")->getLabel(), "st");
    EXPECT_EQ(p.parameters().getParameter("filter_b")->getLabel(), "");
}

TEST(ParameterLayout, FloatTextsUseTheStepAndHostValuesAreKeptExactly) {
    OrblenProcessor p;
    auto* cutoff = p.parameters().getParameter("filter_a");
    auto* resonance = p.parameters().getParameter("filter_b");
    EXPECT_EQ(cutoff->getText(cutoff->getDefaultValue(), 0), "6500");
    EXPECT_EQ(resonance->getText(resonance->getDefaultValue(), 0), "0.707");
    EXPECT_EQ(p.parameters().getParameter("reverb_a")->getText(0.5f, 0), "50.0");
    EXPECT_NEAR(cutoff->getValueForText("1200"), 0.5f, 1e-6f);
    // Off-grid values a host sends stay as sent; the engine reads the
    // plain value.
    for (const float v : {0.123456789f, 0.5f, 0.999999f, 1e-7f}) {
        cutoff->setValueNotifyingHost(v);
        EXPECT_EQ(cutoff->getValue(), v);
    }
    cutoff->setValueNotifyingHost(0.5f);
    EXPECT_NEAR(p.parameters().getRawParameterValue("filter_a")->load(), 1200.0f, 0.01f);
    // Every float of a range's inverse lands on itself.
    auto* precise = dynamic_cast<PreciseFloatParameter*>(p.parameters().getParameter("delay_b"));
    for (float n = 0.0f; n <= 1.0f; n += 0.0137f) EXPECT_EQ(precise->normalisedExact(precise->plainExact(n)), n);
}

}  // namespace
}  // namespace vask::orblen
