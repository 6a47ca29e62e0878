#include "orblen/editor/orblen_theme.h"

#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/palette.h"
#include "orblen/engine/module_table.h"

namespace vask::orblen {

juce::Rectangle<float> controlOutline(juce::Rectangle<int> bounds) {
    const auto b = bounds.toFloat();
    return {b.getX() + 0.5f, b.getY() + 0.5f, std::max(0.0f, b.getWidth() - 1.0f),
            std::max(0.0f, b.getHeight() - 1.0f)};
}

void styleLabel(juce::Label& label, const juce::String& text, juce::Justification justification) {
    label.setText(text, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, mutedTextColour);
    label.setJustificationType(justification);
    label.setFont(makeFont(12.0f, juce::Font::bold));
    label.setBorderSize(juce::BorderSize<int>(0));
}

OrblenEditor::Theme::Theme() {
    const std::pair<int, juce::Colour> table[] = {
        {juce::ComboBox::backgroundColourId, fieldColour},
        {juce::ComboBox::outlineColourId, gridColour},
        {juce::ComboBox::focusedOutlineColourId, accentColour},
        {juce::ComboBox::textColourId, textColour},
        {juce::ComboBox::arrowColourId, accentColour},
        {juce::PopupMenu::backgroundColourId, panelColour},
        {juce::PopupMenu::textColourId, textColour},
        {juce::PopupMenu::highlightedBackgroundColourId, trackColour},
        {juce::PopupMenu::highlightedTextColourId, accentColour},
        {juce::Slider::textBoxTextColourId, textColour},
        {juce::Slider::textBoxBackgroundColourId, fieldColour},
        {juce::Slider::textBoxOutlineColourId, gridColour},
        {juce::Slider::textBoxHighlightColourId, outlineColour},
        {juce::Slider::trackColourId, trackColour},
        {juce::TextButton::buttonColourId, fieldColour},
        {juce::TextButton::buttonOnColourId, trackColour},
        {juce::TextButton::textColourOffId, mutedTextColour},
        {juce::TextButton::textColourOnId, accentColour},
        {juce::TooltipWindow::backgroundColourId, fieldColour},
        {juce::TooltipWindow::textColourId, textColour},
        {juce::TooltipWindow::outlineColourId, outlineColour},
    };
    for (const auto& [id, colour] : table) setColour(id, colour);
}

juce::Font OrblenEditor::Theme::getComboBoxFont(juce::ComboBox&) { return makeFont(13.0f); }

juce::Font OrblenEditor::Theme::getTextButtonFont(juce::TextButton&, int buttonHeight) {
    return makeFont(juce::jlimit(12.0f, 14.0f, 0.45f * static_cast<float>(buttonHeight)), juce::Font::bold);
}

juce::Label* OrblenEditor::Theme::createSliderTextBox(juce::Slider& slider) {
    auto* label = LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(monoFont(12.0f));
    return label;
}

void OrblenEditor::Theme::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& backgroundColour, bool highlighted, bool down) {
    const juce::Colour fill = down ? backgroundColour.brighter(0.25f)
                                   : highlighted ? backgroundColour.brighter(0.12f) : backgroundColour;
    const auto box = controlOutline(button.getLocalBounds());
    g.setColour(fill);
    g.fillRoundedRectangle(box, 5.0f);
    const juce::Colour outline = button.hasKeyboardFocus(true) ? accentColour
                                 : button.getToggleState()      ? outlineColour
                                                                : gridColour;
    g.setColour(outline);
    g.drawRoundedRectangle(box, 5.0f, 1.0f);
}

int OrblenEditor::Theme::glyphModule(const juce::String& buttonText) {
    for (int m = 0; m < kModuleCount; ++m)
        if (buttonText == moduleTable[static_cast<std::size_t>(m)].name) return m;
    return -1;
}

void OrblenEditor::Theme::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) {
    if (!button.getComponentID().endsWith("_edit")) {
        LookAndFeel_V4::drawButtonText(g, button, highlighted, down);
        return;
    }
    const juce::Colour c = button.findColour(juce::TextButton::textColourOnId);
    const bool on = button.getToggleState();
    const auto bounds = button.getLocalBounds();
    const float width = static_cast<float>(bounds.getWidth());
    if (const int m = glyphModule(button.getButtonText()); m >= 0) {
        juce::Path line;
        for (int j = 0; j < 9; ++j) {
            const float x = static_cast<float>(bounds.getX()) + (width - 34.0f) / 2.0f + static_cast<float>(j) * 34.0f / 8.0f;
            const float y = 15.0f - 7.0f * moduleGlyphs[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)];
            if (j == 0)
                line.startNewSubPath(x, y);
            else
                line.lineTo(x, y);
        }
        g.setColour(c.withMultipliedAlpha(on ? 1.0f : 0.76f));
        g.strokePath(line, juce::PathStrokeType(1.55f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    if (on) {
        g.setColour(c);
        g.fillRect(juce::Rectangle<int>(bounds.getX() + 4, bounds.getBottom() - 2, bounds.getWidth() - 8, 2));
    }
    g.setColour(on ? c : mutedTextColour);
    g.setFont(makeFont(bounds.getWidth() > 67 ? 12.0f : 11.0f, juce::Font::bold));
    g.drawFittedText(button.getButtonText(),
                     juce::Rectangle<int>(bounds.getX(), bounds.getY() + 25, bounds.getWidth(),
                                          std::max(0, bounds.getHeight() - 27)),
                     juce::Justification::centred, 1, 0.83f);
}

void OrblenEditor::Theme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) {
    const bool on = button.getToggleState();
    const auto box = controlOutline(button.getLocalBounds());
    g.setColour(on ? trackColour : fieldColour);
    g.fillRoundedRectangle(box, 5.0f);
    g.setColour(button.hasKeyboardFocus(true) ? accentColour : highlighted ? outlineColour : gridColour);
    g.drawRoundedRectangle(box, 5.0f, 1.0f);

    const bool hasText = button.getButtonText().isNotEmpty();
    const float column = hasText ? std::min(box.getWidth(), 23.0f) : box.getWidth();
    const juce::Rectangle<float> dot(box.getX() + (column - 7.0f) / 2.0f, box.getCentreY() - 3.5f, 7.0f, 7.0f);
    if (on) {
        g.setColour(accentColour);
        g.fillEllipse(dot);
    } else {
        g.setColour(down ? mutedTextColour : outlineColour);
        g.drawEllipse(dot, 1.2f);
    }
    if (hasText) {
        g.setColour(on ? accentColour : mutedTextColour);
        g.setFont(makeFont(13.0f, juce::Font::bold));
        const juce::Rectangle<float> text(box.getX() + column, box.getY() + 1.0f,
                                          std::max(0.0f, box.getWidth() - column), std::max(0.0f, box.getHeight() - 2.0f));
        g.drawText(button.getButtonText(), text, juce::Justification::centredLeft, true);
    }
}

float OrblenEditor::Theme::knobRadius(int width, int height) {
    return std::max(9.0f, std::min({0.42f * static_cast<float>(width), 0.45f * static_cast<float>(height), 31.0f}));
}

void OrblenEditor::Theme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                           float startAngle, float endAngle, juce::Slider& slider) {
    const float r = knobRadius(width, height);
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    const juce::Colour value = slider.isEnabled() ? slider.findColour(juce::Slider::rotarySliderFillColourId) : mutedTextColour;
    const juce::PathStrokeType stroke(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(gridColour);
    g.strokePath(track, stroke);
    const float angle = startAngle + position * (endAngle - startAngle);
    if (position > 0.001f) {
        juce::Path arc;
        arc.addCentredArc(cx, cy, r, r, 0.0f, startAngle, angle, true);
        g.setColour(value);
        g.strokePath(arc, stroke);
    }

    const float d = 2.0f * (r - 7.0f);
    const juce::Rectangle<float> knob(cx - d / 2.0f, cy - d / 2.0f, d, d);
    g.setGradientFill(juce::ColourGradient(panelColour.brighter(0.3f), knob.getTopLeft(), fieldColour,
                                           knob.getBottomRight(), false));
    g.fillEllipse(knob);
    g.setColour(slider.hasKeyboardFocus(true) ? value : outlineColour);
    g.drawEllipse(knob, 1.0f);

    // Angle 0 points up; x grows with sin, y falls with cos.
    const float s = std::sin(angle), c = std::cos(angle);
    g.setColour(value);
    g.drawLine(cx + 0.32f * r * s, cy - 0.32f * r * c, cx + 0.62f * r * s, cy - 0.62f * r * c, 2.0f);
}

}  // namespace vask::orblen
