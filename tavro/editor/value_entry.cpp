// The value entry's rules: typed texts, the start text, where the box goes
// and how a typed close threshold becomes a hysteresis.
#include "tavro/editor/value_entry.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "tavro/editor/layout.h"

namespace tavro::ui {

namespace {

// The classic locale's white space (iswspace in the "C" locale).
bool isEntrySpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
// Only ASCII digits count, so any other digit ends the number and the final end check then refuses
// the whole text.
bool isEntryDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// The "C" locale, whatever the host set as the process locale.
locale_t classicNumericLocale() {
    // Created on the first call and kept for the process. If newlocale fails, the stored handle is
    // null and every later parse is refused; there is no fallback to the process locale.
    static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

}  // namespace

// Walks the text once with one index and copies only the accepted characters into an ASCII string
// for the C conversion. For example, " -1.5e3 " builds "-1.5e3" and gives -1500. "." has no digits
// and is refused. In "1e" the exponent is not consumed, so the end check refuses it.
std::optional<double> parseTypedValue(std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isEntrySpace(text[i])) ++i;
    std::string number;  // the accepted characters, ASCII
    if (i < n && (text[i] == u'+' || text[i] == u'-')) number.push_back(static_cast<char>(text[i++]));
    // Counts integer and fraction digits together, so ".5" and "5." are accepted but a lone "." or
    // sign is not.
    std::size_t digits = 0;
    while (i < n && isEntryDigit(text[i])) {
        number.push_back(static_cast<char>(text[i++]));
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        number.push_back('.');
        ++i;
        while (i < n && isEntryDigit(text[i])) {
            number.push_back(static_cast<char>(text[i++]));
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    // An exponent counts only with at least one digit; "1e" leaves the "e" unread.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // j scans ahead on its own, so i moves past the exponent only when the exponent has at
        // least one digit.
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-')) exponent.push_back(static_cast<char>(text[j++]));
        const std::size_t firstDigit = j;
        while (j < n && isEntryDigit(text[j])) exponent.push_back(static_cast<char>(text[j++]));
        if (j > firstDigit) {
            number += exponent;
            i = j;
        }
    }
    while (i < n && isEntrySpace(text[i])) ++i;
    // Anything left after the trailing space refuses the text, such as a comma decimal point, a
    // unit or a second number.
    if (i != n) return std::nullopt;

    // The grammar is checked; the conversion itself rounds as the C library
    // does (underflow gives 0 or a denormal, overflow infinity).
    const locale_t classic = classicNumericLocale();
    // Without the classic locale there is no conversion whose decimal point is known to be '.', so
    // the text is refused.
    if (classic == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(number.c_str(), &end, classic);
    // Overflow such as "1e400" gives infinity and is refused. Underflow such as "1e-400" passes as
    // 0 or a denormal.
    if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::u16string formatEntryValue(double value) {
    char buffer[40];
    // Uses general format with 15 significant digits. For example, 0.1 gives "0.1" and 1e20 gives
    // "1e+20".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    // If the conversion fails, the box starts empty.
    if (result.ec != std::errc()) return {};
    return std::u16string(buffer, result.ptr);
}

// Only page-space controls of the hysteresis parameter qualify. The same parameter placed
// elsewhere shows the hysteresis itself.
bool entryShowsCloseThreshold(const Control& control) noexcept {
    return control.pageSpace && control.parameterId == kGateHysteresisId;
}

RectF valueEntryBox(const Control& c, bool overlayOpen) noexcept {
    using layout::pageScaleX;
    using layout::pageScaleY;
    if (c.pageSpace) {
        const RectF v = controlValueRect(c);
        // Maps the value rectangle from page design space (origin 1, 96) to window space (origin
        // 1, 62), scaled. For example, a value rectangle at (101, 196) lands at (1 +
        // 100·pageScaleX, 62 + 100·pageScaleY).
        return {1 + (v.x - 1) * pageScaleX, 62 + (v.y - 96) * pageScaleY, v.width * pageScaleX,
                v.height * pageScaleY};
    }
    constexpr std::uint32_t kStereoBalanceId = 945;
    const RectF& r = c.bounds;
    // Knobs on the advanced row get the narrower, lower box; parameter 945 is excluded and keeps
    // the long one.
    const bool shortBox = c.kind == ControlKind::knob && r.y == layout::advancedRow.y && c.parameterId != kStereoBalanceId;
    const float widthLimit = shortBox ? 126.0f : 132.0f;
    // On the bottom bar the box is centred vertically in the control. Elsewhere it sits 101 units
    // (short box) or 65 units below the control's top.
    const float offset = r.y == layout::bottomBar.y ? (r.height - kValueEntryHeight) / 2 : shortBox ? 101.0f : 65.0f;
    RectF box;
    // The box is 20 units narrower than the control, capped at 126 or 132. For example, a 120-wide
    // knob gets a 100-wide box, 10 in from each side.
    box.width = std::min(widthLimit, r.width - 20);
    box.x = r.x + (r.width - box.width) / 2;
    box.y = r.y + offset;
    box.height = kValueEntryHeight;
    // Only x and width are compressed toward x = 1; y and height stay unscaled.
    if (overlayOpen) {
        box.x = 1 + (box.x - 1) * pageScaleX;
        box.width *= pageScaleX;
    }
    return box;
}

RectF positionEntryBox(const Control& c, bool overlayOpen) noexcept {
    using layout::pageScaleX;
    // The display rectangle already reflects the overlay, so only the width below needs scaling.
    const RectF r = controlDisplayRect(c, overlayOpen);
    RectF box;
    box.height = kValueEntryHeight;
    if (c.pageSpace) {
        box.width = 132 * pageScaleX;
        box.x = r.x + 5 * pageScaleX;
        box.y = r.y + (r.height - kValueEntryHeight) / 2;
    } else {
        // Off the page the box is centred horizontally, 65 units below the top, and its width is
        // scaled only while an overlay is open.
        box.width = overlayOpen ? 132 * pageScaleX : 132.0f;
        box.x = r.x + (r.width - box.width) / 2;
        box.y = r.y + 65;
    }
    return box;
}

RectF graphEntryBounds(const RectF& graph, float handleX) noexcept {
    constexpr float kWidth = 126;
    // The upper limit wins when the graph is narrower than the box.
    const float x = std::min(std::max(handleX - 63, graph.x), graph.x + graph.width - kWidth);
    // For example, with a graph at x 100 and width 400: a handle at 120 gives max(57, 100) = 100,
    // and a handle at 480 gives min(417, 374) = 374.
    return {x, graph.y - 42, kWidth, kValueEntryHeight};
}

vask::platform::IRect entryClientRect(const RectF& d, float scale, float offsetX, float offsetY) noexcept {
    // Each field is truncated separately, so the width is not right minus left. For example, at
    // scale 1.5, x 10.5 gives 15 and width 10.5 gives 15 (from 15.75).
    return {static_cast<int>(std::trunc(scale * d.x + offsetX)), static_cast<int>(std::trunc(scale * d.y + offsetY)),
            static_cast<int>(std::trunc(scale * d.width)), static_cast<int>(std::trunc(scale * d.height))};
}

double typedPlainValue(double typed, bool closeThreshold, double gateThresholdPlain) noexcept {
    // For example, a threshold of -30 and a typed close of -36 give a hysteresis of 6. No range is
    // enforced here.
    return closeThreshold ? gateThresholdPlain - typed : typed;
}

}  // namespace tavro::ui
