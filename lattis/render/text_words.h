#pragma once
// Word-level helpers of the appearance text formats: words separated by
// runs of blanks, tabs, carriage returns and line feeds; whole unsigned
// decimal numbers; colours as 8 lower-case hexadecimal digits.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vask::appearance {

inline bool isSeparator(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Words {
public:
    explicit Words(std::string_view text) noexcept : text_(text) {}
    // The next word; false at the end of the text.
    bool next(std::string_view& word) noexcept {
        while (at_ < text_.size() && isSeparator(text_[at_])) ++at_;
        if (at_ == text_.size()) return false;
        const std::size_t start = at_;
        while (at_ < text_.size() && !isSeparator(text_[at_])) ++at_;
        word = text_.substr(start, at_ - start);
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A non-empty run of decimal digits, consumed whole, without overflow.
inline bool parseUnsigned(std::string_view word, std::uint64_t& out) noexcept {
    if (word.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

inline std::string hexColour(std::uint32_t colour) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, colour >>= 4) text[static_cast<std::size_t>(i)] = digits[colour & 0xF];
    return text;
}

}  // namespace vask::appearance
