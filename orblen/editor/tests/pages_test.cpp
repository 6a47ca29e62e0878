// Module and band pages: which parameters the page controls are bound to,
// and what they show, enable and caption.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

TEST(EditorPages, ConstructionShowsTheReverbFullBandInTheEffectView) {
    EditorRig rig;
    auto probe = rig.probe();
    EXPECT_EQ(rig.editor->getWidth(), 1160);
    EXPECT_EQ(rig.editor->getHeight(), 760);
    auto* limits = rig.editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 920);
    EXPECT_EQ(limits->getMinimumHeight(), 690);
    EXPECT_EQ(limits->getMaximumWidth(), 1600);
    EXPECT_EQ(limits->getMaximumHeight(), 1050);
    EXPECT_TRUE(rig.editor->isResizable());
    EXPECT_EQ(probe.selectedModule(), 0);
    EXPECT_EQ(probe.selectedBand(), -1);
    EXPECT_EQ(probe.viewMode(), 0);
    EXPECT_TRUE(probe.readout().isVisible());
    EXPECT_FALSE(probe.curve().isVisible());
    EXPECT_FALSE(probe.scope().isVisible());
    EXPECT_EQ(probe.caption(), "Reverb settings");
    EXPECT_TRUE(probe.module(0).editButton.getToggleState());
    EXPECT_FALSE(probe.moveUpButton().isEnabled());
    EXPECT_TRUE(probe.moveDownButton().isEnabled());
    EXPECT_EQ(probe.status(), "Dry: enable an effect");
    EXPECT_EQ(probe.effectPowerButton().getButtonText(), "Effect off");
}

// Every control with a fixed parameter is bound to it: the parameter moves
// the control, and the control moves the parameter.
TEST(EditorPages, FixedControlsAreBoundToTheirParameters) {
    EditorRig rig;
    auto probe = rig.probe();
    const struct {
        const char* id;
        float value;
    } sliders[] = {{"rate", 3.5f}, {"mix", 42.0f}, {"trim", -6.5f}, {"trigger_threshold", -30.0f}, {"trigger_hold", 120.0f}};
    for (const auto& s : sliders) {
        auto* slider = dynamic_cast<juce::Slider*>(probe.child(s.id));
        ASSERT_NE(slider, nullptr) << s.id;
        rig.set(s.id, s.value);
        EXPECT_NEAR(slider->getValue(), s.value, 1e-3) << s.id;
        slider->setValue(s.value / 2.0, juce::sendNotificationSync);
        EXPECT_NEAR(rig.get(s.id), s.value / 2.0f, 0.06f) << s.id;
    }
    rig.set("cycle", 2);
    EXPECT_EQ(dynamic_cast<juce::ComboBox*>(probe.child("cycle"))->getText(), "1/4");
    rig.set("bypass", 1);
    EXPECT_TRUE(dynamic_cast<juce::Button*>(probe.child("bypass"))->getToggleState());
    probe.module(7).powerButton.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(rig.get("drive_on"), 1.0f);
}

TEST(EditorPages, SelectingAModuleRebindsThePanelsAndResetsTheBand) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.set("filter_multiband", 1);
    rig.orblen().selectModule(module_index::kFilter);
    EXPECT_EQ(probe.selectedBand(), 0);  // a split module opens on its low band
    EXPECT_EQ(probe.knob(0).getComponentID(), "filter_low_a");
    EXPECT_EQ(probe.knob(4).getComponentID(), "filter_low_depth");
    EXPECT_EQ(probe.knobLabel(4).getText(), "Orblen Depth");
    EXPECT_EQ(probe.knob(1).getTextValueSuffix(), "");
    EXPECT_FALSE(probe.knob(3).isVisible());
    EXPECT_EQ(probe.modeBox().getComponentID(), "filter_low_mode");
    EXPECT_EQ(probe.modeBox().getNumItems(), 3);
    EXPECT_TRUE(probe.bandFxButton().isVisible());
    EXPECT_EQ(probe.bandFxButton().getComponentID(), "filter_low_enabled");
    EXPECT_EQ(probe.multibandButton().getComponentID(), "filter_multiband");
    EXPECT_EQ(probe.crossLowSlider().getComponentID(), "filter_cross_low");
    EXPECT_EQ(probe.followerSourceBox().getComponentID(), "filter_low_env_source");
    EXPECT_EQ(probe.amountSlider().getComponentID(), "filter_low_env_amount");
    EXPECT_TRUE(probe.bandButton(0).getToggleState());
    // Knob values come from the lane: the band's own cutoff.
    rig.set("filter_low_a", 500);
    EXPECT_NEAR(probe.knob(0).getValue(), 500.0, 0.5);
    // An unsplit module opens on its full band.
    rig.orblen().selectModule(module_index::kPan);
    EXPECT_EQ(probe.selectedBand(), -1);
    EXPECT_FALSE(probe.bandFxButton().isVisible());
    EXPECT_EQ(probe.knob(0).getComponentID(), "pan_a");
    EXPECT_EQ(probe.knob(1).getComponentID(), "");
    EXPECT_EQ(probe.knobLabel(0).getText(), "Pan");
    EXPECT_EQ(probe.knob(0).getTextValueSuffix(), "%");
    EXPECT_EQ(probe.knob(0).findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0xfff2b08au));
    EXPECT_EQ(probe.effectPowerButton().getTooltip(), "Turn Pan on or bypass it across all bands.");
    probe.effectPowerButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(rig.get("pan_on"), 1.0f);
}

TEST(EditorPages, MultibandSwitchLandsOnTheLowBandAndBack) {
    EditorRig rig;
    auto probe = rig.probe();
    testing::click(probe.multibandButton());
    ASSERT_TRUE(probe.multiband());
    EXPECT_EQ(rig.get("reverb_multiband"), 1.0f);
    EXPECT_EQ(probe.selectedBand(), 0);
    EXPECT_TRUE(probe.crossLowSlider().isVisible());
    rig.orblen().selectBand(1);
    EXPECT_EQ(probe.caption(), "Reverb / Mid settings");
    rig.set("reverb_multiband", 0);  // automation: the timer follows it
    probe.tick();
    EXPECT_FALSE(probe.multiband());
    EXPECT_EQ(probe.selectedBand(), -1);
    EXPECT_FALSE(probe.crossLowSlider().isVisible());
    rig.set("reverb_multiband", 1);
    probe.tick();
    EXPECT_EQ(probe.selectedBand(), 0);
}

TEST(EditorPages, CurveSourceRebindsTheCurve) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.orblen().selectModule(module_index::kVolume);
    EXPECT_EQ(probe.curve().ids[15], "step_16");
    EXPECT_EQ(probe.interpolationBox().getComponentID(), "curve_interp");
    probe.curve().selectedPoint = 7;
    probe.curveSourceBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(rig.get("volume_curve"), 1.0f);
    EXPECT_EQ(probe.curve().ids[0], "volume_step_1");
    EXPECT_EQ(probe.curve().selectedPoint, 0);
    EXPECT_EQ(probe.interpolationBox().getComponentID(), "volume_interp");
    rig.set("volume_interp", 1);
    EXPECT_TRUE(probe.curve().hold());
    EXPECT_EQ(probe.curve().colour, juce::Colour(0xffe4d082u));
    probe.curveSourceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(probe.curve().ids[0], "step_1");
    EXPECT_EQ(probe.interpolationBox().getComponentID(), "curve_interp");
    EXPECT_FALSE(probe.curve().hold());
}

TEST(EditorPages, ModesEnableKnobsAndCaptionTheCurve) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.orblen().selectModule(module_index::kDelay);
    rig.set("delay_mode", 2);  // "Sync Stereo": the time comes from the cycle
    EXPECT_FALSE(probe.knob(1).isEnabled());
    EXPECT_NEAR(probe.knobLabel(1).getAlpha(), 0.55f, 0.005f);  // alpha is kept in 8 bits
    rig.set("delay_mode", 1);
    EXPECT_TRUE(probe.knob(1).isEnabled());

    rig.orblen().selectModule(module_index::kTime);
    probe.setView(1);
    EXPECT_EQ(probe.knobLabel(3).getText(), "Formant");
    EXPECT_EQ(probe.knob(3).getTextValueSuffix(), " st");
    EXPECT_EQ(probe.caption(), "Pitch Shift orblen");
    const struct {
        float mode;
        bool shift, formant;
        const char* caption;
    } modes[] = {{0, true, true, "Pitch Shift orblen"},
                 {1, false, false, "Time / Pitch Mix orblen"},
                 {2, false, false, "Time / Pitch Mix orblen"},
                 {3, true, false, "Time / Pitch Mix orblen"}};
    for (const auto& m : modes) {
        rig.set("time_mode", m.mode);
        EXPECT_EQ(probe.knob(2).isEnabled(), m.shift) << m.mode;
        EXPECT_EQ(probe.knob(3).isEnabled(), m.formant) << m.mode;
        EXPECT_EQ(probe.caption(), m.caption) << m.mode;
    }
    EXPECT_EQ(probe.captionLabel().getTooltip(), "This curve moves Time / Pitch Mix at the selected Orblen Depth.");
    EXPECT_EQ(probe.curve().getTitle(), "Time / Pitch Mix orblen curve");
    probe.setView(2);
    EXPECT_EQ(probe.caption(), "Audio scope");
}

TEST(EditorPages, ClockAndFollowerEnableTheirControls) {
    EditorRig rig;
    auto probe = rig.probe();
    const struct {
        float clock;
        bool rate, trigger;
    } clocks[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, false, true}, {4, false, false}};
    for (const auto& c : clocks) {
        rig.set("clock", c.clock);
        EXPECT_EQ(probe.rateSlider().isEnabled(), c.rate) << c.clock;
        EXPECT_NEAR(probe.rateLabel().getAlpha(), c.rate ? 1.0f : 0.55f, 0.005f);
        EXPECT_EQ(probe.triggerShown(), c.trigger) << c.clock;
        EXPECT_EQ(probe.thresholdSlider().isVisible(), c.trigger) << c.clock;
    }
    EXPECT_FALSE(probe.amountSlider().isEnabled());
    rig.set("reverb_env_source", 2);
    EXPECT_TRUE(probe.amountSlider().isEnabled());
}

// Moving modules: the first has "Move up" disabled, the last "Move down";
// the order's pending state shows the order buttons.
TEST(EditorPages, OrderButtonsFollowThePosition) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.orblen().selectModule(module_index::kCompressor);
    EXPECT_TRUE(probe.moveUpButton().isEnabled());
    EXPECT_FALSE(probe.moveDownButton().isEnabled());
    testing::click(probe.moveUpButton());
    EXPECT_EQ(rig.processor->getQueuedOrder()[10], module_index::kCompressor);
    EXPECT_TRUE(probe.moveDownButton().isEnabled());
    EXPECT_LT(probe.module(module_index::kCompressor).editButton.getX(), probe.module(module_index::kTime).editButton.getX());
}

// Factory presets: the same preset twice loads twice; the box keeps no
// selection and says what was loaded.
TEST(EditorPages, PresetBoxLoadsAndForgetsItsSelection) {
    EditorRig rig;
    auto probe = rig.probe();
    for (int round = 0; round < 2; ++round) {
        rig.set("delay_c", 10);
        probe.presetBox().setSelectedId(3, juce::sendNotificationSync);  // "Dub Ping-Pong"
        EXPECT_NEAR(rig.get("delay_c"), 58.0f, 1e-3) << round;
        EXPECT_EQ(probe.presetBox().getSelectedId(), 0);
        EXPECT_EQ(probe.presetBox().getText(), "");
        EXPECT_EQ(probe.presetBox().getTextWhenNothingSelected(), "Loaded: Dub Ping-Pong");
    }
}

}  // namespace
}  // namespace vask::orblen
