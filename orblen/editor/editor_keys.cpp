// Keys for the ORBLEN editor: the keys a host offers its view, and the
// keyboard kept for the control the user clicked last.
#include "orblen/editor/orblen_editor.h"

#include <algorithm>

#include "orblen/editor/curve_view.h"
#include "platform/vst3_keys.h"

namespace vask::orblen {

namespace {

namespace keys = platform::vst3keys;

struct CodePair {
    std::int16_t host;
    int juce;
    juce::juce_wchar character;
};

const CodePair kCodes[] = {
    {keys::kBack, juce::KeyPress::backspaceKey, 8},
    {keys::kTab, juce::KeyPress::tabKey, 9},
    {keys::kReturn, juce::KeyPress::returnKey, 13},
    {keys::kEnter, juce::KeyPress::returnKey, 13},
    {keys::kEscape, juce::KeyPress::escapeKey, 27},
    {keys::kSpace, juce::KeyPress::spaceKey, ' '},
    {keys::kNext, juce::KeyPress::pageDownKey, 0},
    {keys::kPageDown, juce::KeyPress::pageDownKey, 0},
    {keys::kPageUp, juce::KeyPress::pageUpKey, 0},
    {keys::kEnd, juce::KeyPress::endKey, 0},
    {keys::kHome, juce::KeyPress::homeKey, 0},
    {keys::kLeft, juce::KeyPress::leftKey, 0},
    {keys::kUp, juce::KeyPress::upKey, 0},
    {keys::kRight, juce::KeyPress::rightKey, 0},
    {keys::kDown, juce::KeyPress::downKey, 0},
    {keys::kInsert, juce::KeyPress::insertKey, 0},
    {keys::kDelete, juce::KeyPress::deleteKey, 0},
    {keys::kMultiply, juce::KeyPress::numberPadMultiply, '*'},
    {keys::kAdd, juce::KeyPress::numberPadAdd, '+'},
    {keys::kSubtract, juce::KeyPress::numberPadSubtract, '-'},
    {keys::kDecimal, juce::KeyPress::numberPadDecimalPoint, '.'},
    {keys::kDivide, juce::KeyPress::numberPadDivide, '/'},
    {keys::kEquals, juce::KeyPress::numberPadEquals, '='},
    {keys::kF1, juce::KeyPress::F1Key, 0},
    {keys::kF2, juce::KeyPress::F2Key, 0},
    {keys::kF3, juce::KeyPress::F3Key, 0},
    {keys::kF4, juce::KeyPress::F4Key, 0},
    {keys::kF5, juce::KeyPress::F5Key, 0},
    {keys::kF6, juce::KeyPress::F6Key, 0},
    {keys::kF7, juce::KeyPress::F7Key, 0},
    {keys::kF8, juce::KeyPress::F8Key, 0},
    {keys::kF9, juce::KeyPress::F9Key, 0},
    {keys::kF10, juce::KeyPress::F10Key, 0},
    {keys::kF11, juce::KeyPress::F11Key, 0},
    {keys::kF12, juce::KeyPress::F12Key, 0},
};

juce::ModifierKeys modifiersFromHost(std::int16_t bits) {
    int flags = 0;
    if ((bits & keys::kShiftKey) != 0) flags |= juce::ModifierKeys::shiftModifier;
    if ((bits & keys::kAlternateKey) != 0) flags |= juce::ModifierKeys::altModifier;
    // On Linux the Command bit stands for the Ctrl key.
    if ((bits & (keys::kCommandKey | keys::kControlKey)) != 0) flags |= juce::ModifierKeys::ctrlModifier;
    return juce::ModifierKeys(flags);
}

}  // namespace

juce::KeyPress OrblenEditor::keyPressFromHost(char16_t character, std::int16_t keyCode, std::int16_t modifiers) {
    const juce::ModifierKeys mods = modifiersFromHost(modifiers);
    if (keyCode != 0) {
        for (const CodePair& p : kCodes)
            if (p.host == keyCode)
                return juce::KeyPress(p.juce, mods, character != 0 ? static_cast<juce::juce_wchar>(character) : p.character);
        if (keyCode >= keys::kNumpad0 && keyCode <= keys::kNumpad9) {
            const int digit = keyCode - keys::kNumpad0;
            return juce::KeyPress(juce::KeyPress::numberPad0 + digit, mods, static_cast<juce::juce_wchar>('0' + digit));
        }
        return {};  // a modifier alone, or a code without a key here
    }
    // A character: control characters name their keys, the others are
    // typed text (the key code of a letter is the letter, as the framework's
    // own X11 keys have it, so Ctrl+A is 'a' with Ctrl).
    switch (character) {
        case 0: return {};
        case 8: return juce::KeyPress(juce::KeyPress::backspaceKey, mods, 8);
        case 9: return juce::KeyPress(juce::KeyPress::tabKey, mods, 9);
        case 10:
        case 13: return juce::KeyPress(juce::KeyPress::returnKey, mods, 13);
        case 27: return juce::KeyPress(juce::KeyPress::escapeKey, mods, 27);
        case 127: return juce::KeyPress(juce::KeyPress::deleteKey, mods, 0);
        default: break;
    }
    if (character < 32) return {};
    const auto c = static_cast<juce::juce_wchar>(character);
    const int code = static_cast<int>(juce::CharacterFunctions::toLowerCase(c));
    // With Ctrl or Alt held the key is a command, not text.
    const bool command = mods.isCtrlDown() || mods.isAltDown();
    return juce::KeyPress(code, mods, command ? 0 : c);
}

bool OrblenEditor::hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down) {
    if (pluginReleased) return false;
    const bool byCode = keyCode != 0;
    auto usedBefore = [&] {
        if (byCode) {
            auto it = std::find(keysDownUsed.begin(), keysDownUsed.end(), keyCode);
            if (it == keysDownUsed.end()) return false;
            keysDownUsed.erase(it);
        } else {
            const char16_t c = static_cast<char16_t>(juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(character)));
            auto it = std::find(charactersDownUsed.begin(), charactersDownUsed.end(), c);
            if (it == charactersDownUsed.end()) return false;
            charactersDownUsed.erase(it);
        }
        return true;
    };
    auto* peer = getPeer();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Only a control of this editor takes the host's keys.
    const bool ours = peer != nullptr && focused != nullptr && (focused == this || isParentOf(focused));
    if (!down) {
        const bool used = usedBefore();
        if (ours) peer->handleKeyUpOrDown(false);
        return used;
    }
    const juce::KeyPress key = keyPressFromHost(character, keyCode, modifiers);
    if (!ours || !key.isValid()) return false;
    // The controls read the modifiers of the key as the current ones while
    // it is handled (the framework's X11 keys do the same).
    const juce::ModifierKeys before = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers =
        before.withoutFlags(juce::ModifierKeys::allKeyboardModifiers).withFlags(key.getModifiers().getRawFlags());
    const juce::Component::SafePointer<OrblenEditor> alive(this);
    peer->handleKeyUpOrDown(true);
    const bool used = alive != nullptr && peer->handleKeyPress(key);
    juce::ModifierKeys::currentModifiers = before;
    if (used && alive != nullptr) {
        if (byCode)
            keysDownUsed.push_back(keyCode);
        else
            charactersDownUsed.push_back(
                static_cast<char16_t>(juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(character))));
        // A host that sends no key ups keeps nothing growing.
        if (keysDownUsed.size() > 16) keysDownUsed.erase(keysDownUsed.begin());
        if (charactersDownUsed.size() > 16) charactersDownUsed.erase(charactersDownUsed.begin());
    }
    return used;
}

juce::TextEditor* OrblenEditor::openValueBox() const {
    const juce::Slider* sliders[] = {&rateSlider,      &mixSlider,       &trimSlider,   &thresholdSlider,
                                     &holdoffSlider,   &crossLowSlider,  &crossHighSlider, &amountSlider,
                                     &attackSlider,    &releaseSlider,   &knobs[0],     &knobs[1],
                                     &knobs[2],        &knobs[3],        &knobs[4]};
    for (const juce::Slider* slider : sliders) {
        if (!slider->isShowing()) continue;
        for (auto* child : slider->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                if (auto* box = label->getCurrentTextEditor(); box != nullptr && box->isShowing()) return box;
    }
    return nullptr;
}

void OrblenEditor::keepKeyboard() {
    if (pluginReleased) return;
    juce::Component* owner = openValueBox();
    if (owner == nullptr && curveEditor->keyboardClaimed && curveEditor->isShowing()) owner = curveEditor.get();
    if (owner == nullptr) return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == owner) return;
    // Never taken from another window (the host's, another editor's, a
    // menu's): only a focus handed to the wrong control of this editor.
    if (focused == nullptr || !(focused == this || isParentOf(focused))) return;
    owner->grabKeyboardFocus();
}

}  // namespace vask::orblen
