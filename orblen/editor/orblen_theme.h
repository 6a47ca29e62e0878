#pragma once
// ORBLEN's look-and-feel: the palette as the framework's colour table,
// "Segoe UI" and "Consolas" fonts, and its own drawing of buttons, module
// buttons with their glyphs, toggles and rotary knobs.
#include "orblen/editor/orblen_editor.h"

namespace vask::orblen {

class OrblenEditor::Theme : public juce::LookAndFeel_V4 {
public:
    Theme();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    // Radius of a rotary knob's track in a box (at least 9).
    static float knobRadius(int width, int height);
    // The module a strip button pictures (its text is the module name), or -1.
    static int glyphModule(const juce::String& buttonText);
};

// Caption style: the text (no notification), muted colour, "Segoe UI" 12
// bold, no border, the justification.
void styleLabel(juce::Label& label, const juce::String& text,
                juce::Justification justification = juce::Justification::centredLeft);

// Half a pixel in, one pixel smaller: the outline of a control's rounded box.
juce::Rectangle<float> controlOutline(juce::Rectangle<int> bounds);

}  // namespace vask::orblen
