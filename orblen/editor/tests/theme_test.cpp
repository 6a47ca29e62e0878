// The look-and-feel's colour table, fonts and knob geometry.
#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/orblen_theme.h"
#include "orblen/editor/palette.h"
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

TEST(Theme, ColourTable) {
    const OrblenEditor::Theme theme;
    const std::pair<int, juce::uint32> table[] = {
        {0x1000b00, 0xff111717}, {0x1000c00, 0xff333d3b}, {0x1000f00, 0xffc2f878}, {0x1000a00, 0xfff4f1e8},
        {0x1000e00, 0xffc2f878}, {0x1000700, 0xff181d1d}, {0x1000600, 0xfff4f1e8}, {0x1000900, 0xff243a2b},
        {0x1000800, 0xffc2f878}, {0x1001400, 0xfff4f1e8}, {0x1001500, 0xff111717}, {0x1001700, 0xff333d3b},
        {0x1001600, 0xff50615a}, {0x1001310, 0xff243a2b}, {0x1000100, 0xff111717}, {0x1000101, 0xff243a2b},
        {0x1000102, 0xffabb9b2}, {0x1000103, 0xffc2f878}, {0x1001b00, 0xff111717}, {0x1001c00, 0xfff4f1e8},
        {0x1001c10, 0xff50615a},
    };
    for (const auto& [id, argb] : table) EXPECT_EQ(theme.findColour(id).getARGB(), argb) << std::hex << id;
}

TEST(Theme, FontsAndSizes) {
    OrblenEditor::Theme theme;
    juce::TextButton button;
    EXPECT_FLOAT_EQ(theme.getTextButtonFont(button, 20).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(theme.getTextButtonFont(button, 30).getHeight(), 13.5f);
    EXPECT_FLOAT_EQ(theme.getTextButtonFont(button, 40).getHeight(), 14.0f);  // 18 is limited to 14
    EXPECT_TRUE(theme.getTextButtonFont(button, 40).isBold());
    juce::ComboBox box;
    EXPECT_FLOAT_EQ(theme.getComboBoxFont(box).getHeight(), 13.0f);
    juce::Slider slider;
    std::unique_ptr<juce::Label> text(theme.createSliderTextBox(slider));
    EXPECT_EQ(text->getFont().getTypefaceName(), installedFamily("Consolas"));
    // The named families resolve to installed ones.
    const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE(installed.contains(makeFont(12.0f).getTypefaceName())) << makeFont(12.0f).getTypefaceName();
    EXPECT_TRUE(installed.contains(monoFont(12.0f).getTypefaceName())) << monoFont(12.0f).getTypefaceName();
    EXPECT_EQ(installedFamily("Bahnschrift"), "Bahnschrift");
    juce::Label label;
    styleLabel(label, "Clock");
    EXPECT_EQ(label.getText(), "Clock");
    EXPECT_TRUE(label.getFont().isBold());
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 12.0f);
    EXPECT_EQ(label.findColour(juce::Label::textColourId), mutedTextColour);
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(0));
}

TEST(Theme, KnobRadiusAndGlyphs) {
    EXPECT_FLOAT_EQ(OrblenEditor::Theme::knobRadius(20, 20), 9.0f);  // knob diameter 2 x (9 - 7) = 4
    EXPECT_FLOAT_EQ(OrblenEditor::Theme::knobRadius(144, 60), 27.0f);
    EXPECT_FLOAT_EQ(OrblenEditor::Theme::knobRadius(200, 200), 31.0f);
    EXPECT_EQ(OrblenEditor::Theme::glyphModule("Reverb"), 0);
    EXPECT_EQ(OrblenEditor::Theme::glyphModule("Time / Pitch"), 10);
    EXPECT_EQ(OrblenEditor::Theme::glyphModule("Reverb X"), -1);
}

// A button that is not a module shows no glyph: its picture differs from a
// module button's only outside the glyph (bar and text still drawn).
TEST(Theme, ModuleButtonsDrawTheirGlyph) {
    OrblenEditor::Theme theme;
    auto render = [&](const juce::String& text) {
        juce::TextButton b(text);
        b.setComponentID("x_edit");
        b.setLookAndFeel(&theme);
        b.setBounds(0, 0, 90, 44);
        b.setToggleState(true, juce::dontSendNotification);
        const juce::Image image = b.createComponentSnapshot(b.getLocalBounds());
        b.setLookAndFeel(nullptr);
        return image;
    };
    const juce::Image withGlyph = render("Delay");
    const juce::Image without = render("Nothing");
    auto lit = [](const juce::Image& image, juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt(x, y).getPerceivedBrightness() > 0.5f ? 1 : 0;
        return n;
    };
    const juce::Rectangle<int> glyphArea(28, 6, 34, 18), bar(4, 42, 82, 2);
    EXPECT_GT(lit(withGlyph, glyphArea), 20);
    EXPECT_EQ(lit(without, glyphArea), 0);
    EXPECT_GT(lit(without, bar), 60);
}

}  // namespace
}  // namespace vask::orblen
