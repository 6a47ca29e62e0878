#pragma once
// Copying texts into the fixed-size VST3 text fields (8-bit and UTF-16).
// The whole field is written: the text, then zeros; a text longer than the
// field is cut so that the last unit stays zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vask::core {

// 8-bit field of `capacity` chars (char8 fields such as class names).
inline void copyToField(char* field, std::size_t capacity, std::string_view text) {
    if (!field || capacity == 0) return;
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (std::size_t i = 0; i < capacity; ++i) field[i] = i < n ? text[i] : '\0';
}

// UTF-16 field of `capacity` units; each byte of an 8-bit text is widened to
// one unit (the texts are ASCII).
inline void copyToField(char16_t* field, std::size_t capacity, std::string_view text) {
    if (!field || capacity == 0) return;
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (std::size_t i = 0; i < capacity; ++i)
        field[i] = i < n ? static_cast<char16_t>(static_cast<unsigned char>(text[i])) : u'\0';
}

inline void copyToField(char16_t* field, std::size_t capacity, std::u16string_view text) {
    if (!field || capacity == 0) return;
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (std::size_t i = 0; i < capacity; ++i) field[i] = i < n ? text[i] : u'\0';
}

// Length of a zero-terminated UTF-16 text, reading at most `limit` units.
inline std::size_t boundedLength(const char16_t* text, std::size_t limit) {
    if (!text) return 0;
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// Converts a UTF-16 text to UTF-8 (unpaired surrogates become U+FFFD).
std::string toUtf8(std::u16string_view text);
// Converts UTF-8 to UTF-16; returns false on malformed input.
bool fromUtf8(std::string_view text, std::u16string& out);

}  // namespace vask::core
