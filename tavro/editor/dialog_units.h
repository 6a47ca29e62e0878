#pragma once
// Helpers of the editor's dialogs: dialog-unit rectangles in client pixels
// and edit texts in UTF-16 units. A dialog
// unit of the system's dialog font is 1.5 pixels wide and 1.625 pixels high
// at 96 dpi (base units 6 x 13); both scale with the view's content scale.
#include <cmath>
#include <cstddef>
#include <string>

#include "foundation/vst_strings.h"
#include "platform/dialog.h"
#include "platform/geometry.h"

namespace tavro::ui {

inline int dialogUnitsX(int units, double scale) noexcept {
    return static_cast<int>(std::lround(units * 1.5 * scale));
}
inline int dialogUnitsY(int units, double scale) noexcept {
    return static_cast<int>(std::lround(units * 1.625 * scale));
}
// (left, top, right, bottom) in dialog units.
inline vask::platform::IRect dialogUnitRect(int left, int top, int right, int bottom, double scale) noexcept {
    const int x = dialogUnitsX(left, scale), y = dialogUnitsY(top, scale);
    return {x, y, dialogUnitsX(right, scale) - x, dialogUnitsY(bottom, scale) - y};
}
inline vask::platform::ISize dialogUnitSize(int width, int height, double scale) noexcept {
    return {dialogUnitsX(width, scale), dialogUnitsY(height, scale)};
}

// The text of an edit box as UTF-16, at most `units` units (a surrogate
// pair is never split); empty when it is not valid UTF-8.
inline std::u16string dialogEditText(const vask::platform::Dialog& d, int id, std::size_t units) {
    std::u16string text;
    if (!vask::core::fromUtf8(d.text(id), text)) return {};
    if (text.size() > units) {
        std::size_t n = units;
        if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        text.resize(n);
    }
    return text;
}

}  // namespace tavro::ui
