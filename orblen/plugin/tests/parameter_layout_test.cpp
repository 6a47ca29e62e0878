/*
 * Builds an OrblenProcessor and holds its host parameters against the engine's parameter specs and
 * against fixed expectations. It checks the parameter class for each kind, that a skewed range
 * puts normalised 0.5 on its centre, unit labels, and texts whose decimals follow the step. It
 * also checks that host-sent normalised values are kept exactly while plain values snap to the
 * step grid, and that a saved state reloads. Each test makes its own processor, so values one test
 * sets never reach another.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "orblen/engine/parameter_specs.h"
#include "orblen/plugin/orblen_processor.h"
#include "orblen/plugin/precise_float_parameter.h"

namespace vask::orblen {
namespace {

TEST(ParameterLayout, TreeMatchesTheParameterList) {
    OrblenProcessor p;
    const auto& params = p.getParameters();
    const auto& specs = parameterSpecs();
    // The spec list must be in host order: index i of parameterSpecs is compared with host index
    // i. The paramID check is an ASSERT because one parameter out of place would shift every later
    // row.
    ASSERT_EQ(params.size(), 1385);
    for (int i = 0; i < params.size(); ++i) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        const ParameterSpec& s = specs[static_cast<std::size_t>(i)];
        ASSERT_EQ(ranged->paramID, juce::String(s.id)) << i;
        EXPECT_EQ(ranged->getName(256), juce::String(s.name)) << s.id;
        EXPECT_EQ(ranged->getLabel(), juce::String(s.label)) << s.id;
        EXPECT_EQ(ranged->getVersionHint(), 1) << s.id;
        // getDefaultValue is normalised, so it is mapped back to plain units before it is compared
        // with the spec's default.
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
    // With a skew centre, normalised 0.5 lands on that centre: delay_b (1 to 4000 ms) gives 400
    // ms. reverb_a has no centre and is linear, so its midpoint is 50. The tolerance is relative,
    // 0.4 at 400.
    for (const Case c : {Case{"mod_a", 1.2f}, Case{"delay_b", 400}, Case{"crush_b", 9}, Case{"filter_b", 1.2f},
                         Case{"compressor_high_c", 15}, Case{"reverb_a", 50}}) {
        auto* param = p.parameters().getParameter(c.id);
        ASSERT_NE(param, nullptr);
        EXPECT_NEAR(param->getNormalisableRange().convertFrom0to1(0.5f), c.atHalf, 1e-3f * c.atHalf) << c.id;
    }
    // Labels are the unit without its padding spaces, and a parameter without a unit has an empty
    // label.
    EXPECT_EQ(p.parameters().getParameter("compressor_b")->getLabel(), ":1");
    EXPECT_EQ(p.parameters().getParameter("crush_a")->getLabel(), "bits");
    EXPECT_EQ(p.parameters().getParameter("time_c")->getLabel(), "st");
    EXPECT_EQ(p.parameters().getParameter("filter_b")->getLabel(), "");
}

TEST(ParameterLayout, FloatTextsUseTheStepAndHostValuesAreKeptExactly) {
    OrblenProcessor p;
    auto* cutoff = p.parameters().getParameter("filter_a");
    auto* resonance = p.parameters().getParameter("filter_b");
    // The text's decimals follow the step: cutoff (step 1) prints 6500, resonance (step 0.001)
    // prints 0.707 and reverb_a (step 0.1) prints 50.0.
    EXPECT_EQ(cutoff->getText(cutoff->getDefaultValue(), 0), "6500");
    EXPECT_EQ(resonance->getText(resonance->getDefaultValue(), 0), "0.707");
    EXPECT_EQ(p.parameters().getParameter("reverb_a")->getText(0.5f, 0), "50.0");
    // 1200 is the cutoff's skew centre, so its text parses to normalised 0.5.
    EXPECT_NEAR(cutoff->getValueForText("1200"), 0.5f, 1e-6f);
    // Off-grid values a host sends stay as sent; the engine reads the
    // plain value.
    for (const float v : {0.123456789f, 0.5f, 0.999999f, 1e-7f}) {
        // Even 1e-7, far finer than any step, must come back from getValue unchanged.
        cutoff->setValueNotifyingHost(v);
        EXPECT_EQ(cutoff->getValue(), v);
    }
    cutoff->setValueNotifyingHost(0.5f);
    // At normalised 0.5 the engine's raw value is the cutoff's skew centre, 1200 Hz.
    EXPECT_NEAR(p.parameters().getRawParameterValue("filter_a")->load(), 1200.0f, 0.01f);
    // Every float of a range's inverse lands on itself.
    auto* precise = dynamic_cast<PreciseFloatParameter*>(p.parameters().getParameter("delay_b"));
    // About 73 normalised points from 0 upward, spaced by 0.0137 with float accumulation, must
    // each come back bit-for-bit through plainExact and then normalisedExact.
    for (float n = 0.0f; n <= 1.0f; n += 0.0137f) EXPECT_EQ(precise->normalisedExact(precise->plainExact(n)), n);
}

// Ranges without a skew centre are linear, also where 0 lies inside them
// (output trim, the four volume gains): the host's normalised default and
// the texts at a few normalised points.
TEST(ParameterLayout, TrimAndVolumeGainsAreLinear) {
    OrblenProcessor p;
    struct Case {
        const char* id;
        float defaultNormalised;
        float normalised;
        const char* text;
    };
    // Trim spans -24 to 12 dB, so its 0 dB default is 24/36 = 2/3 and 0.25 reads -24 + 9 = -15.0.
    // The gains span -48 to 12, so 0 dB is 48/60 = 0.8 and 0.75 reads -48 + 45 = -3.0.
    for (const Case c : {Case{"trim", 2.0f / 3.0f, 0.25f, "-15.0"}, Case{"trim", 2.0f / 3.0f, 0.5f, "-6.0"},
                         Case{"volume_a", 0.8f, 0.5f, "-18.0"}, Case{"volume_low_a", 0.8f, 0.25f, "-33.0"},
                         Case{"volume_mid_a", 0.8f, 0.5f, "-18.0"}, Case{"volume_high_a", 0.8f, 0.75f, "-3.0"}}) {
        auto* param = p.parameters().getParameter(c.id);
        ASSERT_NE(param, nullptr) << c.id;
        EXPECT_NEAR(param->getDefaultValue(), c.defaultNormalised, 1e-6f) << c.id;
        EXPECT_EQ(param->getText(c.normalised, 0), c.text) << c.id;
        EXPECT_FLOAT_EQ(param->getNormalisableRange().skew, 1.0f) << c.id;
    }
}

// An off-grid host value sounds and reads on the parameter's step grid;
// the host's normalised value itself is kept (and saved) as it was sent.
TEST(ParameterLayout, OffGridHostValuesSnapToTheStep) {
    OrblenProcessor p;
    struct Case {
        const char* id;
        double plain;  // what the host's normalised value stands for
        const char* text;
        float onGrid;
    };
    // Each plain value lies off the step grid, and text, raw value and get() must all give the
    // snapped value: width_b 0.49 with step 1 gives 0, and filter_a 1234.6 gives 1235.
    const Case cases[] = {
        {"trigger_hold", 32.166, "32", 32.0f},     {"compressor_d", 223.295, "223", 223.0f},
        {"filter_a", 1234.6, "1235", 1235.0f},     {"width_b", 0.49, "0", 0.0f},
        {"time_low_b", 999.7, "1000", 1000.0f},    {"reverb_a", 33.333, "33.3", 33.3f},
        {"filter_b", 0.70749, "0.707", 0.707f},    {"mod_a", 0.4549, "0.45", 0.45f},
        {"trim", -6.04, "-6.0", -6.0f},            {"crush_a", 9.6, "10", 10.0f},
        // 0.02 + 7 steps of 0.01 in binary is 0.089999996 as a float: the
        // snapped value is the decimal the grid stands for.
        {"rate", 0.0901, "0.09", 0.09f},
    };
    std::vector<float> sent;
    for (const Case& c : cases) {
        auto* param = dynamic_cast<PreciseFloatParameter*>(p.parameters().getParameter(c.id));
        ASSERT_NE(param, nullptr) << c.id;
        const float normalised = param->normalisedExact(c.plain);
        param->setValueNotifyingHost(normalised);
        sent.push_back(normalised);
        EXPECT_EQ(param->getValue(), normalised) << c.id;
        EXPECT_EQ(param->getText(normalised, 0), c.text) << c.id;
        EXPECT_EQ(param->getCurrentValueAsText(), c.text) << c.id;
        // Exact float equality: the snapped raw value must be the float of the grid's decimal,
        // such as 33.3f, not a sum of steps.
        EXPECT_EQ(p.parameters().getRawParameterValue(c.id)->load(), c.onGrid) << c.id;
        EXPECT_EQ(param->get(), c.onGrid) << c.id;
        // Parsing the plain value written with six decimals must also land on the grid value.
        EXPECT_EQ(param->convertFrom0to1(param->getValueForText(juce::String(c.plain, 6))), c.onGrid) << c.id;
    }
    // A saved state gives the host its values back as it sent them.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    OrblenProcessor loaded;
    // After the reload, the raw values must still be the snapped grid values, not the off-grid
    // plain values the kept normalised values stand for.
    loaded.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(loaded.parameters().getParameter(cases[i].id)->getValue(), sent[i]) << cases[i].id;
        EXPECT_EQ(loaded.parameters().getRawParameterValue(cases[i].id)->load(), cases[i].onGrid) << cases[i].id;
    }
}

}  // namespace
}  // namespace vask::orblen
