#include "tavro/processor/params/display_text.h"

#include <charconv>
#include <cmath>
#include <span>

namespace tavro::params {
namespace {

constexpr char16_t kEmDash[] = u"\u2014";

using Words = std::span<const char16_t* const>;

constexpr const char16_t* kSwitchWords[] = {u"Off", u"On"};
constexpr const char16_t* kShapeWords[] = {u"Bell",     u"Low Shelf", u"High Shelf", u"Low Cut",   u"High Cut",
                                           u"Notch",    u"Band Pass", u"Tilt Shelf", u"All Pass"};
constexpr const char16_t* kRouteWords[] = {u"Stereo", u"Left", u"Right", u"Mid", u"Side"};
constexpr const char16_t* kPhaseWords[] = {u"Minimum", u"Linear"};
constexpr const char16_t* kKeyWords[] = {u"Internal", u"External"};
constexpr const char16_t* kGateModeWords[] = {u"Gate", u"Expand"};
constexpr const char16_t* kDeEsserModeWords[] = {u"Wide", u"Split"};
constexpr const char16_t* kMultibandModeWords[] = {u"Off", u"Compress", u"Expand"};
constexpr const char16_t* kClipShapeWords[] = {u"Hard", u"Rounded"};
constexpr const char16_t* kClipQualityWords[] = {u"Direct", u"4\u00D7"};
constexpr const char16_t* kDitherWords[] = {u"Off", u"16-bit", u"24-bit"};
constexpr const char16_t* kHumLineWords[] = {u"50 Hz", u"60 Hz"};
constexpr const char16_t* kResolutionWords[] = {u"Short", u"Standard", u"Long"};
constexpr const char16_t* kCharacterWords[] = {u"Clean", u"Subtle", u"Warm"};
constexpr const char16_t* kKeyFilterWords[] = {u"Follow band", u"Free key"};

// Choice words of a stepped format, indexed by plain value; empty for the
// numeric formats.
Words wordsOf(std::int32_t format) {
    switch (format) {
        case 0: return kSwitchWords;
        case 1: return kShapeWords;
        case 2: return kRouteWords;
        case 11: return kPhaseWords;
        case 12: return kKeyWords;
        case 13: return kGateModeWords;
        case 14: return kDeEsserModeWords;
        case 15: return kMultibandModeWords;
        case 16: return kClipShapeWords;
        case 17: return kClipQualityWords;
        case 19: return kDitherWords;
        case 21: return kRouteWords;
        case 22: return kHumLineWords;
        case 25: return kResolutionWords;
        case 26: return kCharacterWords;
        case 27: return kKeyFilterWords;
        default: return {};
    }
}

// Two-word formats whose words map straight to normalized 0 and 1.
bool isBinaryWordFormat(std::int32_t format) {
    switch (format) {
        case 0: case 11: case 12: case 13: case 14: case 16: case 17: case 27: return true;
        default: return false;
    }
}

std::size_t length16(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Bounded text writer; never writes past `capacity - 1` units and keeps the
// text terminated.
class TextOut {
public:
    TextOut(char16_t* out, std::size_t capacity) : out_(out), limit_(capacity == 0 ? 0 : capacity - 1) {
        if (capacity > 0) out_[0] = 0;
    }
    void put(char16_t c) {
        if (size_ < limit_ && size_ < kMaxValueTextUnits) {
            out_[size_++] = c;
            out_[size_] = 0;
        }
    }
    void put(const char16_t* text) {
        while (*text) put(*text++);
    }
    void putAscii(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(static_cast<char16_t>(text[i]));
    }
    void putAscii(const char* text) { putAscii(text, std::char_traits<char>::length(text)); }
    // A number with a fixed count of decimals; a leading '+' on request for
    // values that carry no minus sign (as printf's "%+.Nf").
    void putFixed(double value, int decimals, bool plusSign = false) {
        char buffer[48];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
        if (r.ec != std::errc{}) return;
        if (plusSign && buffer[0] != '-') put(u'+');
        putAscii(buffer, static_cast<std::size_t>(r.ptr - buffer));
    }
    void putInteger(long long value) {
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
        putAscii(buffer, static_cast<std::size_t>(r.ptr - buffer));
    }
    std::size_t size() const { return size_; }

private:
    char16_t* out_;
    std::size_t limit_;
    std::size_t size_ = 0;
};

bool isSpace16(char16_t c) {
    switch (c) {
        case 0x20: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85:
        case 0x1680: case 0x2028: case 0x2029: case 0x205F: case 0x3000:
            return true;
        default:
            // En quad .. hair space, except the figure space (a no-break space).
            return c >= 0x2000 && c <= 0x200A && c != 0x2007;
    }
}

char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// Parses an optionally signed decimal number (with exponent) at the start of
// `text`; returns the units consumed, 0 when there is no number.
std::size_t parseNumber(std::u16string_view text, double& value) {
    char ascii[130];
    std::size_t n = 0;
    while (n < text.size() && n < sizeof ascii && text[n] < 0x80) {
        ascii[n] = static_cast<char>(text[n]);
        ++n;
    }
    std::size_t start = 0;
    bool negative = false;
    if (n > 0 && (ascii[0] == '+' || ascii[0] == '-')) {
        negative = ascii[0] == '-';
        start = 1;
    }
    if (start < n && (ascii[start] == '+' || ascii[start] == '-')) return 0;
    double parsed = 0.0;
    const auto r = std::from_chars(ascii + start, ascii + n, parsed, std::chars_format::general);
    if (r.ec != std::errc{} || r.ptr == ascii + start) return 0;
    value = negative ? -parsed : parsed;
    return static_cast<std::size_t>(r.ptr - ascii);
}

}  // namespace

const char16_t* unitText(std::int32_t format) {
    switch (format) {
        case 3: return u"Hz";
        case 4: case 10: return u"dB";
        case 6: return u"dBFS";
        case 8: return u"ms";
        case 9: case 20: return u"%";
        case 18: return u"dBTP";
        case 24: return u"dB/oct";
        default: return u"";
    }
}

std::size_t formatValue(ParameterId id, double x, char16_t* out, std::size_t capacity) {
    if (!out || capacity == 0) return 0;
    TextOut text(out, capacity);
    const ParameterSpec s = spec(id);
    if (s.minimum == s.maximum || !(x >= 0.0 && x <= 1.0)) {
        text.put(kEmDash);
        return text.size();
    }
    const double p = toPlain(id, x);
    const Words words = wordsOf(s.format);
    switch (s.format) {
        case 0: case 11: case 12: case 13: case 14: case 27:
            text.put(words[p == 0.0 ? 0 : 1]);
            break;
        case 1: case 2: case 15: case 16: case 17: case 19: case 21: case 22: case 25: case 26: {
            const double index = std::trunc(p);
            if (index >= 0.0 && index < static_cast<double>(words.size()))
                text.put(words[static_cast<std::size_t>(index)]);
            else
                text.put(kEmDash);
            break;
        }
        case 3:
            if (std::round(p * 10.0) >= 10000.0) {
                text.putFixed(p / 1000.0, 2);
                text.putAscii(" kHz");
            } else {
                text.putFixed(p, 1);
                text.putAscii(" Hz");
            }
            break;
        case 4: text.putFixed(p, 1, true); text.putAscii(" dB"); break;
        case 5: text.putFixed(p, 2); break;
        case 6: text.putFixed(p, 1); text.putAscii(" dBFS"); break;
        case 7: text.putFixed(p, 2); text.putAscii(":1"); break;
        case 8: text.putFixed(p, 1); text.putAscii(" ms"); break;
        case 9: text.putFixed(p, 1); text.put(u'%'); break;
        case 10: text.putFixed(p, 1); text.putAscii(" dB"); break;
        case 18: text.putFixed(p, 1); text.putAscii(" dBTP"); break;
        case 24: text.putFixed(p, 1); text.putAscii(" dB/oct"); break;
        case 20:
            if (p == 0.0) {
                text.putAscii("Center");
            } else {
                text.put(p < 0.0 ? u'L' : u'R');
                text.put(u' ');
                text.putFixed(std::fabs(p), 1);
                text.put(u'%');
            }
            break;
        case 23: text.putInteger(static_cast<long long>(std::trunc(p))); break;
        default: text.put(kEmDash); break;
    }
    return text.size();
}

std::u16string formatValue(ParameterId id, double normalized) {
    char16_t buffer[kMaxValueTextUnits + 1];
    const std::size_t n = formatValue(id, normalized, buffer, std::size(buffer));
    return std::u16string(buffer, n);
}

bool parseValue(ParameterId id, const char16_t* input, double& out) {
    if (!input || indexOf(id) < 0) return false;
    std::size_t length = 0;
    while (length < 128 && input[length] != 0) ++length;
    if (length >= 128) return false;

    std::u16string_view text(input, length);
    while (!text.empty() && isSpace16(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace16(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;

    const ParameterSpec s = spec(id);

    // Choice words first.
    const Words words = wordsOf(s.format);
    if (isBinaryWordFormat(s.format)) {
        for (std::size_t i = 0; i < 2; ++i)
            if (equalsIgnoringCase(text, std::u16string_view(words[i], length16(words[i])))) {
                out = static_cast<double>(i);
                return true;
            }
        if (s.format == 17 && equalsIgnoringCase(text, u"4x")) {
            out = 1.0;
            return true;
        }
    } else if (!words.empty()) {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (equalsIgnoringCase(text, std::u16string_view(words[i], length16(words[i])))) {
                out = toNormalized(id, static_cast<double>(i));
                return true;
            }
    }

    double sign = 0.0;  // 0: no side letter
    if (s.format == 20) {
        if (equalsIgnoringCase(text, u"Center")) {
            out = toNormalized(id, 0.0);
            return true;
        }
        const char16_t first = foldCase(text.front());
        if (first == u'l' || first == u'r') {
            sign = first == u'l' ? -1.0 : 1.0;
            text.remove_prefix(1);
            while (!text.empty() && isSpace16(text.front())) text.remove_prefix(1);
            if (text.empty()) return false;
        }
    }

    double number = 0.0;
    const std::size_t consumed = parseNumber(text, number);
    if (consumed == 0 || !std::isfinite(number)) return false;
    if (sign != 0.0) {
        if (number < 0.0) return false;
        number *= sign;
    }
    text.remove_prefix(consumed);
    while (!text.empty() && isSpace16(text.front())) text.remove_prefix(1);

    if (!text.empty()) {
        if (s.format == 3) {
            if (equalsIgnoringCase(text, u"kHz"))
                number *= 1000.0;
            else if (!equalsIgnoringCase(text, u"Hz"))
                return false;
        } else if (s.format == 7) {
            if (text != u":1") return false;
        } else {
            const char16_t* unit = unitText(s.format);
            if (!equalsIgnoringCase(text, std::u16string_view(unit, length16(unit)))) return false;
        }
    }

    if (!(number >= s.minimum && number <= s.maximum)) return false;
    out = toNormalized(id, number);
    return true;
}

}  // namespace tavro::params
