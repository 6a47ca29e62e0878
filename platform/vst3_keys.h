#pragma once
// The VST3 virtual key codes and modifier bits that hosts pass to
// IPlugView::onKeyDown / onKeyUp (the SDK's keycodes.h is not in Debian's
// copy of the SDK), and their translation to and from our KeyEvent.
#include "platform/window.h"

#include <cstdint>

namespace vask::platform::vst3keys {

// Steinberg::VirtualKeyCodes.
enum : std::int16_t {
    kBack = 1, kTab, kClear, kReturn, kPause, kEscape, kSpace, kNext, kEnd, kHome,
    kLeft, kUp, kRight, kDown, kPageUp, kPageDown,
    kSelect, kPrint, kEnter, kSnapshot, kInsert, kDelete, kHelp,
    kNumpad0, kNumpad1, kNumpad2, kNumpad3, kNumpad4, kNumpad5, kNumpad6, kNumpad7, kNumpad8, kNumpad9,
    kMultiply, kAdd, kSeparator, kSubtract, kDecimal, kDivide,
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
    kNumLock, kScroll, kShift, kControl, kAlt, kEquals, kContextMenu,
};

// Steinberg::KeyModifier bits.
enum : std::int16_t { kShiftKey = 1 << 0, kAlternateKey = 1 << 1, kCommandKey = 1 << 2, kControlKey = 1 << 3 };

// The key of a host key event; Key::None when it names nothing we know.
// On Linux the Command bit is the Ctrl key.
KeyEvent fromVst3(char16_t character, std::int16_t keyCode, std::int16_t modifiers);
// The VST3 code of a key (0 for characters and keys without one).
std::int16_t toVst3(Key key);
std::int16_t modifierBits(const Modifiers& m);

}  // namespace vask::platform::vst3keys
