/*
 * Folds UTF-16 units to lower case through fixed code-point ranges, then builds substring search,
 * ordering and suffix tests on that fold, each comparing unit by unit with no locale. The other
 * three functions all go through foldCase, so changing a range changes search hits, sort order and
 * suffix matches together.
 */
#include "tavro/editor/text_match.h"

namespace tavro::ui {

char16_t foldCase(char16_t u) noexcept {
    if (u >= u'A' && u <= u'Z') return static_cast<char16_t>(u + 0x20);
    if (u < 0xC0) return u;
    // The range 0xC0..0xDE, minus 0xD7, moves up by 0x20; for example 0xC9 folds to 0xE9.
    if (u <= 0xDE && u != 0xD7) return static_cast<char16_t>(u + 0x20);             // Latin-1 letters
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return static_cast<char16_t>(u + 0x20);  // Greek capitals
    if (u >= 0x400 && u <= 0x40F) return static_cast<char16_t>(u + 0x50);           // Cyrillic Ѐ..Џ
    if (u >= 0x410 && u <= 0x42F) return static_cast<char16_t>(u + 0x20);           // Cyrillic А..Я
    if (u == 0x178) return 0xFF;  // Ÿ
    // The excluded units fall through to the final return unchanged.
    if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x17F) {
        // Latin Extended-A: pairs (even upper, odd lower) except the runs that start odd.
        const bool oddPairs = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        // In the odd-start runs 0x139..0x148 and 0x179..0x17E an odd unit is the upper case: 0x139
        // folds to 0x13A, and 0x13A stays.
        const bool upper = oddPairs ? (u % 2 == 1) : (u % 2 == 0);
        return upper ? static_cast<char16_t>(u + 1) : u;
    }
    return u;
}

bool containsIgnoringCase(std::u16string_view text, std::u16string_view needle) noexcept {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    // A direct scan that tries every start position, costing up to text length times needle length
    // comparisons.
    for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < needle.size() && foldCase(text[start + i]) == foldCase(needle[i])) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

int compareIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]), y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool endsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           compareIgnoringCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

}  // namespace tavro::ui
