/*
 * Reads typed parameter values: trim the text, try the row's words, strip a unit suffix, then
 * check a strict number grammar by hand before std::from_chars converts it. The hand check is what
 * keeps out "inf", "nan" and hexadecimal, all of which from_chars accepts. Words match without
 * regard to ASCII case.
 */
#include "bronek/parameters/value_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vask::bronek::text {

const std::array<const char*, 4> profiles = {"Classic", "Air", "Spiral", "Surge"};
const std::array<const char*, 2> voicings = {"Tilt", "Focus"};

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters fold; every other byte compares as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Optional '-', digits with an optional point (at least one digit), an
// optional exponent with at least one digit; the whole text.
bool matchesDecimal(std::string_view t) {
    // Examples: "-1.5e3", ".5" and "5." match; "." fails for lack of digits and "1e" for lack of
    // exponent digits.
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i])) { ++i; ++digits; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) { ++i; ++expDigits; }
        if (expDigits == 0) return false;
    }
    return i == t.size();
}

bool convert(std::string_view t, double& value) {
    double v = 0.0;
    // from_chars never accepts a leading '+', which is why the callers strip it first.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The end check rejects trailing text, and isfinite rejects any non-finite result.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool parseNumber(std::string_view t, double& value) {
    // One '+' is removed; "++3" and "+-3" then fail, while "-3" keeps its minus for
    // matchesDecimal.
    if (!t.empty() && t[0] == '+') {
        t.remove_prefix(1);
        if (t.empty() || t[0] == '+' || t[0] == '-') return false;
    }
    if (!matchesDecimal(t)) return false;
    return convert(t, value);
}

bool parseDecimal(std::string_view t, double& value) {
    bool negative = false;
    // Either sign is stripped here and applied after conversion, so "-2.5" and "+2.5" both parse
    // and a second sign fails.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
        if (t.empty() || t[0] == '+' || t[0] == '-') return false;
    }
    if (!matchesDecimal(t)) return false;
    double v = 0.0;
    if (!convert(t, v)) return false;
    value = negative ? -v : v;
    return true;
}

bool parse(int row, std::string_view input, double& plain) {
    if (row < 0 || row > 8) return false;
    std::string_view t = trim(input);
    if (t.empty()) return false;

    // Words are tried before numbers, so "on" on row 5 gives 1.0; a word on the wrong row falls
    // through to the number grammar and fails.
    if (row == 4) {
        for (std::size_t i = 0; i < profiles.size(); ++i)
            if (equalsNoCase(t, profiles[i])) { plain = static_cast<double>(i); return true; }
    } else if (row == 6) {
        for (std::size_t i = 0; i < voicings.size(); ++i)
            if (equalsNoCase(t, voicings[i])) { plain = static_cast<double>(i); return true; }
    } else if (row == 2) {
        if (equalsNoCase(t, "Center")) { plain = 0.0; return true; }
    } else if (row == 5 || row == 7 || row == 8) {
        if (equalsNoCase(t, "Off")) { plain = 0.0; return true; }
        if (equalsNoCase(t, "On")) { plain = 1.0; return true; }
    }

    double scale = 1.0;
    // Only rows 0..2 take "%", with spaces allowed before it: "50 %" gives 0.5, and "%" alone
    // fails.
    if (row <= 2 && t.back() == '%') {
        t = trim(t.substr(0, t.size() - 1));
        if (t.empty()) return false;
        scale = 0.01;
    } else if (row == 3 && endsWithNoCase(t, "dB")) {
        t = trim(t.substr(0, t.size() - 2));
        if (t.empty()) return false;
    }

    double v = 0.0;
    if (!parseNumber(t, v)) return false;
    // scale is 1 except after a stripped percent sign.
    plain = v * scale;
    return true;
}

}  // namespace vask::bronek::text
