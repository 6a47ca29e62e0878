#include <gtest/gtest.h>

#include "orblen/engine/parameter_specs.h"
#include "orblen/plugin/orblen_processor.h"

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
                EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(ranged), nullptr) << s.id;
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

}  // namespace
}  // namespace vask::orblen
