// The ORBLEN editor's pages: one module and, when it is split into bands,
// one band lane at a time. Page operations point the controls of the
// module panel, band panel, curve view and follower row at the lane's
// parameters (component ID = parameter identifier) and remake their
// attachments; the dependent updates enable, show and caption controls.
#include "orblen/editor/curve_view.h"
#include "orblen/editor/effect_readout.h"
#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/palette.h"
#include "orblen/editor/scope_view.h"
#include "orblen/engine/module_table.h"

namespace vask::orblen {

namespace {

juce::String parameterId(int module, int band, const juce::String& key) {
    return juce::String(makeParameterId(module, band, key.toStdString()));
}

const std::array<const char*, 5> knobKeys{"a", "b", "c", "d", "depth"};

}  // namespace

void OrblenEditor::selectModule(int module) {
    selectedModule = std::clamp(module, 0, kModuleCount - 1);
    selectedBand = -1;
    const ModuleInfo& row = moduleTable[static_cast<std::size_t>(selectedModule)];
    const juce::String id(row.id);

    effectPowerAttachment.reset();
    effectPowerButton.setTitle("Enable or bypass " + juce::String(row.name));
    effectPowerButton.setTooltip("Turn " + juce::String(row.name) + " on or bypass it across all bands.");
    effectPowerAttachment = attachButton(effectPowerButton, id + "_on");

    multibandButton.onClick = nullptr;
    multibandAttachment.reset();
    crossLowAttachment.reset();
    crossHighAttachment.reset();
    multibandButton.setComponentID(id + "_multiband");
    multibandValue = processor.parameters().getRawParameterValue(multibandButton.getComponentID());
    crossLowSlider.setComponentID(id + "_cross_low");
    crossHighSlider.setComponentID(id + "_cross_high");
    multibandAttachment = attachButton(multibandButton);
    crossLowAttachment = attachSlider(crossLowSlider);
    crossHighAttachment = attachSlider(crossHighSlider);
    multibandButton.onClick = [this] { updateMultibandControls(); };

    updateMultibandControls();
    refreshPage();
}

void OrblenEditor::updateMultibandControls() {
    moduleMultiband = multibandButton.getToggleState();
    for (auto& b : bandButtons) b.setVisible(moduleMultiband);
    for (juce::Component* c : {static_cast<juce::Component*>(&crossLowSlider), static_cast<juce::Component*>(&crossHighSlider),
                               static_cast<juce::Component*>(&crossLowLabel), static_cast<juce::Component*>(&crossHighLabel)})
        c->setVisible(moduleMultiband);
    selectBand(moduleMultiband ? std::max(selectedBand, 0) : -1);
}

void OrblenEditor::selectBand(int band) {
    selectedBand = std::clamp(band, -1, 2);
    const int m = selectedModule;
    const ModuleInfo& row = moduleTable[static_cast<std::size_t>(m)];
    readout->setModule(m, selectedBand, moduleColours[static_cast<std::size_t>(m)]);

    // Knobs.
    for (std::size_t k = 0; k < knobs.size(); ++k) {
        knobAttachments[k].reset();
        juce::String caption = k == 4 ? juce::String("Orblen Depth") : juce::String(row.parameterNames[k]);
        juce::String suffix = k == 4 ? juce::String("%") : juce::String(row.units[k]);
        if (m == module_index::kTime && k == 3) {
            caption = "Formant";
            suffix = " st";
        }
        const bool shown = caption.isNotEmpty();
        knobs[k].setVisible(shown);
        knobLabels[k].setVisible(shown);
        if (!shown) {
            knobs[k].setComponentID({});
            continue;
        }
        knobLabels[k].setText(caption, juce::dontSendNotification);
        knobs[k].setTitle(caption);
        knobs[k].setComponentID(parameterId(m, selectedBand, knobKeys[k]));
        if (k == 4)
            knobs[k].setTooltip("How much the Orblen curve changes this effect. At 0%, the curve has no effect.");
        else if (m == module_index::kTime && k == 3)
            knobs[k].setTooltip("Shift the spectral envelope independently of pitch. Available in Pitch mode.");
        else
            knobs[k].setTooltip(caption);
        knobs[k].setTextValueSuffix(suffix);
        knobs[k].setColour(juce::Slider::rotarySliderFillColourId, moduleColours[static_cast<std::size_t>(m)]);
        knobAttachments[k] = attachSlider(knobs[k]);
    }

    // Mode.
    modeAttachment.reset();
    modeBox.onChange = nullptr;
    modeBox.clear(juce::dontSendNotification);
    modeBox.setComponentID(parameterId(m, selectedBand, "mode"));
    for (int i = 0; i < row.modeCount; ++i) modeBox.addItem(row.modeNames[static_cast<std::size_t>(i)], i + 1);
    modeBox.setVisible(row.modeCount > 0);
    modeLabel.setVisible(row.modeCount > 0);
    modeAttachment = attachComboBox(modeBox);
    modeBox.onChange = [this] { updateModeControls(); };

    // Band switch.
    bandEnabledAttachment.reset();
    bandFxButton.setVisible(selectedBand >= 0);
    bandFxButton.setComponentID(parameterId(m, selectedBand, "enabled"));
    bandEnabledAttachment = attachButton(bandFxButton);

    for (int j = 0; j < 3; ++j)
        bandButtons[static_cast<std::size_t>(j)].setToggleState(selectedBand == j, juce::dontSendNotification);

    // Curve source and follower.
    curveSourceBox.onChange = nullptr;
    followerSourceBox.onChange = nullptr;
    curveSourceAttachment.reset();
    followerSourceAttachment.reset();
    amountAttachment.reset();
    attackAttachment.reset();
    releaseAttachment.reset();
    curveSourceBox.setComponentID(parameterId(m, selectedBand, "curve"));
    followerSourceBox.setComponentID(parameterId(m, selectedBand, "env_source"));
    amountSlider.setComponentID(parameterId(m, selectedBand, "env_amount"));
    attackSlider.setComponentID(parameterId(m, selectedBand, "env_attack"));
    releaseSlider.setComponentID(parameterId(m, selectedBand, "env_release"));
    curveSourceAttachment = attachComboBox(curveSourceBox);
    followerSourceAttachment = attachComboBox(followerSourceBox);
    amountAttachment = attachSlider(amountSlider);
    attackAttachment = attachSlider(attackSlider);
    releaseAttachment = attachSlider(releaseSlider);
    curveSourceBox.onChange = [this] { bindCurveParameters(); };
    followerSourceBox.onChange = [this] { updateFollowerControls(); };

    bindCurveParameters();
    updateFollowerControls();
    updateModeControls();
    resized();
    repaint();
}

void OrblenEditor::bindCurveParameters() {
    const int m = selectedModule;
    customCurve = curveSourceBox.getSelectedId() == 2;
    const juce::String interpolationId = customCurve ? parameterId(m, selectedBand, "interp") : juce::String("curve_interp");
    auto& tree = processor.parameters();
    if (interpolationBox.getComponentID() != interpolationId) {
        interpolationAttachment.reset();
        interpolationBox.setComponentID(interpolationId);
        interpolationAttachment = attachComboBox(interpolationBox);
    }
    curveEditor->colour = moduleColours[static_cast<std::size_t>(m)];
    curveEditor->interpolationValue = tree.getRawParameterValue(interpolationId);

    std::array<juce::String, 16> ids;
    for (int j = 0; j < 16; ++j)
        ids[static_cast<std::size_t>(j)] = customCurve ? parameterId(m, selectedBand, "step_" + juce::String(j + 1))
                                                       : "step_" + juce::String(j + 1);
    if (ids != curveEditor->ids) {
        curveEditor->closeGestures();
        curveEditor->ids = ids;
        curveEditor->selectedPoint = 0;
        for (std::size_t j = 0; j < ids.size(); ++j) {
            curveEditor->params[j] = tree.getParameter(ids[j]);
            curveEditor->values[j] = tree.getRawParameterValue(ids[j]);
        }
    }
    curveEditor->repaint();
    repaint(viewArea);
}

void OrblenEditor::refreshPage() {
    queuedOrder = processor.getQueuedOrder();
    for (int i = 0; i < kModuleCount; ++i)
        moduleButtons[static_cast<std::size_t>(i)]->editButton.setToggleState(i == selectedModule,
                                                                              juce::dontSendNotification);
    const auto it = std::find(queuedOrder.begin(), queuedOrder.end(), selectedModule);
    const int position = it == queuedOrder.end() ? -1 : static_cast<int>(it - queuedOrder.begin());
    moveUpButton.setEnabled(position != 0);
    moveDownButton.setEnabled(position != 11 && position >= 0);
    updateStatusText();
    resized();
}

void OrblenEditor::updateClockControls() {
    const int c = clockBox.getSelectedId();
    rateSlider.setEnabled(c == 3);
    rateLabel.setAlpha(rateSlider.isEnabled() ? 1.0f : 0.55f);
    triggerControlsShown = c == 2 || c == 4;
    for (juce::Component* x : {static_cast<juce::Component*>(&thresholdSlider), static_cast<juce::Component*>(&holdoffSlider),
                               static_cast<juce::Component*>(&thresholdLabel), static_cast<juce::Component*>(&holdoffLabel)})
        x->setVisible(triggerControlsShown);
    resized();
    repaint();
}

void OrblenEditor::updateFollowerControls() {
    const bool on = followerSourceBox.getSelectedId() > 1;
    for (juce::Slider* s : {&amountSlider, &attackSlider, &releaseSlider}) s->setEnabled(on);
    for (juce::Label* l : {&amountLabel, &attackLabel, &releaseLabel}) l->setAlpha(on ? 1.0f : 0.55f);
    repaint(followerRow);
}

void OrblenEditor::updateModeControls() {
    const juce::String key = moduleTable[static_cast<std::size_t>(selectedModule)].id;
    const int mode = modeBox.getSelectedId();
    knobs[1].setEnabled(!(key == "delay" && mode > 2));
    knobs[2].setEnabled(!(key == "time" && (mode == 2 || mode == 3)));
    knobs[3].setEnabled(!(key == "time" && mode != 1));
    for (std::size_t k = 1; k <= 3; ++k) knobLabels[k].setAlpha(knobs[k].isEnabled() ? 1.0f : 0.55f);
    updateViewCaption();
}

void OrblenEditor::updateViewCaption() {
    const juce::String target = selectedModule == module_index::kTime && modeBox.getSelectedId() > 1
                                    ? juce::String("Time / Pitch Mix")
                                    : juce::String(mixTargetNames[static_cast<std::size_t>(selectedModule)]);
    const juce::String bandPart =
        selectedBand >= 0 ? " / " + juce::String(bandNames[static_cast<std::size_t>(selectedBand)]) : juce::String();
    juce::String caption;
    if (viewMode == 2)
        caption = "Audio scope";
    else if (viewMode == 1)
        caption = target + bandPart + " orblen";
    else
        caption = juce::String(moduleTable[static_cast<std::size_t>(selectedModule)].name) + bandPart + " settings";
    captionLabel.setColour(juce::Label::textColourId,
                           viewMode == 2 ? textColour : moduleColours[static_cast<std::size_t>(selectedModule)]);
    captionLabel.setText(caption, juce::dontSendNotification);
    captionLabel.setTooltip(viewMode == 1 ? "This curve moves " + target + " at the selected Orblen Depth." : caption);
    curveEditor->setTitle(target + " orblen curve");
}

}  // namespace vask::orblen
