/*
 * Translates between VST3 key codes and modifier bits and the platform's KeyEvent through one
 * table of code, key and default character. fromVst3 tries the key code first and falls back to
 * the character when the code is 0. toVst3 and modifierBits go the other way.
 */
#include "platform/vst3_keys.h"

namespace vask::platform::vst3keys {

namespace {
struct Pair {
    std::int16_t code;
    Key key;
    char32_t character;
};
// kNext and kPageDown both map to PageDown, and reverse look-ups return the first match,
// kPageDown; Return and Enter both carry character 13.
constexpr Pair kPairs[] = {
    {kBack, Key::Backspace, 8},    {kTab, Key::Tab, 9},         {kReturn, Key::Return, 13},   {kEnter, Key::Enter, 13},
    {kEscape, Key::Escape, 27},    {kSpace, Key::Space, U' '},  {kPageDown, Key::PageDown, 0}, {kNext, Key::PageDown, 0},
    {kPageUp, Key::PageUp, 0},     {kEnd, Key::End, 0},         {kHome, Key::Home, 0},        {kLeft, Key::Left, 0},
    {kUp, Key::Up, 0},             {kRight, Key::Right, 0},     {kDown, Key::Down, 0},        {kInsert, Key::Insert, 0},
    {kDelete, Key::Delete, 0},     {kF1, Key::F1, 0},           {kF2, Key::F2, 0},            {kF3, Key::F3, 0},
    {kF4, Key::F4, 0},             {kF5, Key::F5, 0},           {kF6, Key::F6, 0},            {kF7, Key::F7, 0},
    {kF8, Key::F8, 0},             {kF9, Key::F9, 0},           {kF10, Key::F10, 0},          {kF11, Key::F11, 0},
    {kF12, Key::F12, 0},           {kShift, Key::Shift, 0},     {kControl, Key::Control, 0},  {kAlt, Key::Alt, 0},
    {kContextMenu, Key::ContextMenu, 0},
};
}  // namespace

KeyEvent fromVst3(char16_t character, std::int16_t keyCode, std::int16_t modifiers) {
    KeyEvent e;
    e.modifiers.shift = (modifiers & kShiftKey) != 0;
    e.modifiers.alt = (modifiers & kAlternateKey) != 0;
    // Either Command or Control sets the control modifier.
    e.modifiers.control = (modifiers & (kCommandKey | kControlKey)) != 0;
    if (keyCode != 0) {
        for (const Pair& p : kPairs) {
            if (p.code == keyCode) {
                e.key = p.key;
                // A character the host sent wins over the table's default, which is 0 for keys
                // that type nothing.
                e.character = character ? static_cast<char32_t>(character) : p.character;
                return e;
            }
        }
        if (keyCode >= kNumpad0 && keyCode <= kNumpad9) {
            e.key = Key::Character;
            // Relies on the numpad codes being consecutive; e.g. kNumpad0 + 3 gives '3'.
            e.character = U'0' + static_cast<char32_t>(keyCode - kNumpad0);
            return e;
        }
        // Unknown codes give Key::None, with the character left at KeyEvent's default.
        e.key = Key::None;
        return e;
    }
    // Without a key code, the listed control characters and space are mapped back to their keys
    // and anything else is typed text.
    switch (character) {
        case 0: e.key = Key::None; break;
        case 8: e.key = Key::Backspace; e.character = 8; break;
        case 9: e.key = Key::Tab; e.character = 9; break;
        case 13: e.key = Key::Return; e.character = 13; break;
        case 27: e.key = Key::Escape; e.character = 27; break;
        case 32: e.key = Key::Space; e.character = U' '; break;
        default:
            e.key = Key::Character;
            e.character = static_cast<char32_t>(character);
            break;
    }
    return e;
}

std::int16_t toVst3(Key key) {
    for (const Pair& p : kPairs)
        if (p.key == key) return p.code;
    // Keys with no table entry, such as Character, give 0.
    return 0;
}

std::int16_t modifierBits(const Modifiers& m) {
    std::int16_t bits = 0;
    if (m.shift) bits |= kShiftKey;
    if (m.alt) bits |= kAlternateKey;
    // Control is written only as kCommandKey, which fromVst3 reads back as control.
    if (m.control) bits |= kCommandKey;
    return bits;
}

}  // namespace vask::platform::vst3keys
