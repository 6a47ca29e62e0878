// The level and frequency texts several painters share.
#include <cmath>
#include <cstdio>

#include "tavro/pages/canvas.h"

namespace tavro::ui {

namespace {

// Zero-extends each byte to one UTF-16 unit, which yields the right text only for ASCII input such
// as snprintf's numbers.
std::u16string widen(const char* ascii) {
    std::u16string out;
    for (const char* p = ascii; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

std::u16string formatLevelText(float value, std::u16string_view unit) {
    if (std::isnan(value) || value == INFINITY) return u"\u2014";
    if (value == -INFINITY) {
        std::u16string text = u"\u2212\u221E";
        if (!unit.empty()) {
            text += u' ';
            text += unit;
        }
        return text;
    }
    char number[32];
    // Passing 0.0 for any zero, plus the check after, keep -0.0f and small negatives such as -0.04
    // from printing as -0.0.
    std::snprintf(number, sizeof number, "%.1f", value == 0.0f ? 0.0 : static_cast<double>(value));
    if (std::string_view(number) == "-0.0") std::snprintf(number, sizeof number, "0.0");
    std::u16string text = widen(number);
    if (!unit.empty()) {
        text += u' ';
        text += unit;
    }
    // Caps the result at 31 code units.
    if (text.size() > 31) text.resize(31);
    return text;
}

// At 1000 Hz and above, %.3g keeps three significant digits: 1500 gives "1.5 kHz" and 12345 gives
// "12.3 kHz"; compact drops the space and unit to give "1.5k".
std::u16string formatFrequencyText(double hz, bool compact) {
    char buffer[24];
    if (hz >= 1000.0)
        std::snprintf(buffer, sizeof buffer, compact ? "%.3gk" : "%.3g kHz", hz / 1000.0);
    else
        std::snprintf(buffer, sizeof buffer, compact ? "%.0f" : "%.0f Hz", hz);
    return widen(buffer);
}

}  // namespace tavro::ui
