#pragma once
// Text matching of the editor's dialogs: case-insensitive ordinal
// comparison of UTF-16 texts (each unit folded by the simple upper/lower
// case pairs of Latin, Latin-1, Greek and Cyrillic letters, no locale), as
// the search fields and the preset list's order use it.
#include <string_view>

namespace tavro::ui {

// The unit's lower-case partner, or the unit itself.
char16_t foldCase(char16_t unit) noexcept;
// True when `needle` occurs in `text` ignoring case; an empty needle occurs everywhere.
bool containsIgnoringCase(std::u16string_view text, std::u16string_view needle) noexcept;
// <0, 0, >0 as `a` sorts before, with or after `b` ignoring case (unit by unit).
int compareIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept;
// True when `text` ends in `suffix` ignoring case.
bool endsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) noexcept;

}  // namespace tavro::ui
