/*
 * Converts a 16-byte class ID to hex text and back. Bytes are written in memory order, high nibble
 * first. Parsing drops separators, then needs exactly 32 hex digits before it writes `out`.
 */
#include "hosting/com.h"

#include <cctype>

namespace vask::hosting {

std::string uidText(const Steinberg::TUID id) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        auto byte = static_cast<unsigned char>(id[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

bool uidFromText(const std::string& text, Steinberg::TUID out) {
    std::string hex;
    for (char c : text) {
        if (c == '-' || c == '{' || c == '}' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        hex.push_back(c);
    }
    // A wrong digit count leaves `out` untouched.
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        // stoul cannot throw here, because each pair holds two checked hex digits; for example
        // "0A" gives 10.
        unsigned value = std::stoul(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16);
        out[i] = static_cast<char>(value);
    }
    return true;
}

}  // namespace vask::hosting
