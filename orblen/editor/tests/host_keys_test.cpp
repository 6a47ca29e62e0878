// The keys a host offers the view (VST3 key codes, characters and modifier
// bits), as the framework's keys the editor's controls read.
#include <gtest/gtest.h>

#include "orblen/editor/orblen_editor.h"
#include "platform/vst3_keys.h"

namespace vask::orblen {
namespace {

namespace keys = platform::vst3keys;
using juce::KeyPress;
using juce::ModifierKeys;

TEST(EditorHostKeys, HostKeysBecomeTheFrameworksKeys) {
    const struct {
        const char* name;
        char16_t character;
        std::int16_t code, modifiers;
        KeyPress expected;
    } cases[] = {
        {"Up", 0, keys::kUp, 0, KeyPress(KeyPress::upKey)},
        {"Shift+Up", 0, keys::kUp, keys::kShiftKey, KeyPress(KeyPress::upKey, ModifierKeys::shiftModifier, 0)},
        {"Left", 0, keys::kLeft, 0, KeyPress(KeyPress::leftKey)},
        {"Right", 0, keys::kRight, 0, KeyPress(KeyPress::rightKey)},
        {"Down", 0, keys::kDown, 0, KeyPress(KeyPress::downKey)},
        {"Return", 0, keys::kReturn, 0, KeyPress(KeyPress::returnKey, 0, 13)},
        {"Enter", 0, keys::kEnter, 0, KeyPress(KeyPress::returnKey, 0, 13)},
        {"Return as a character", 13, 0, 0, KeyPress(KeyPress::returnKey, 0, 13)},
        {"Escape", 0, keys::kEscape, 0, KeyPress(KeyPress::escapeKey, 0, 27)},
        {"Backspace", 0, keys::kBack, 0, KeyPress(KeyPress::backspaceKey, 0, 8)},
        {"Delete", 0, keys::kDelete, 0, KeyPress(KeyPress::deleteKey)},
        {"Tab", 0, keys::kTab, 0, KeyPress(KeyPress::tabKey, 0, 9)},
        {"numpad 7", 0, keys::kNumpad7, 0, KeyPress(KeyPress::numberPad7, 0, '7')},
        {"digit", u'7', 0, 0, KeyPress('7', 0, '7')},
        {"letter", u'a', 0, 0, KeyPress('a', 0, 'a')},
        {"capital", u'A', 0, keys::kShiftKey, KeyPress('a', ModifierKeys::shiftModifier, 'A')},
        {"Ctrl+A (Command bit)", u'a', 0, keys::kCommandKey, KeyPress('a', ModifierKeys::ctrlModifier, 0)},
        {"Ctrl+A (Control bit)", u'a', 0, keys::kControlKey, KeyPress('a', ModifierKeys::ctrlModifier, 0)},
        {"F5", 0, keys::kF5, 0, KeyPress(KeyPress::F5Key)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyPress got = OrblenEditor::keyPressFromHost(c.character, c.code, c.modifiers);
        EXPECT_TRUE(got.isValid());
        EXPECT_EQ(got, c.expected) << got.getTextDescription() << " for " << c.expected.getTextDescription();
        EXPECT_EQ(got.getModifiers(), c.expected.getModifiers());
        EXPECT_EQ(got.getTextCharacter(), c.expected.getTextCharacter());
    }
}

TEST(EditorHostKeys, ModifiersAloneAndUnknownCodesNameNoKey) {
    for (int code : {int{keys::kShift}, int{keys::kControl}, int{keys::kAlt}, 200})
        EXPECT_FALSE(OrblenEditor::keyPressFromHost(0, static_cast<std::int16_t>(code), 0).isValid()) << code;
    EXPECT_FALSE(OrblenEditor::keyPressFromHost(0, 0, keys::kShiftKey).isValid());
}

}  // namespace
}  // namespace vask::orblen
