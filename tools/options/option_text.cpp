/*
 * Strict parsers and argument helpers for the tools. parseNumber and parseInt accept a text only
 * when strtod or strtol consume all of it, takeValue moves the argument index onto an option's
 * value, and the rest shape messages.
 */
#include "tools/options/option_text.h"

#include <cmath>
#include <cstdlib>

namespace vask::tools {

bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod skips leading whitespace, so " 5" passes but "5 " fails, because the end pointer must
    // reach the end of the string; "1e999" overflows to infinity and is refused by isfinite.
    return end == text.c_str() + text.size() && std::isfinite(out);
}

bool parseInt(const std::string& text, long min, long max, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The range is checked on the long before the cast to int; "12x" stops at 'x' and is refused.
    if (end != text.c_str() + text.size() || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        auto at = text.find(separator, pos);
        // "a,,b" gives "a", "" and "b"; a text with no separator is one piece.
        parts.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) break;
        pos = at + 1;
    }
    return parts;
}

bool takeValue(int argc, const char* const* argv, int& i, std::string& out, std::string& error) {
    if (i + 1 >= argc) {
        error = std::string(argv[i]) + " needs a value";
        return false;
    }
    out = argv[++i];
    return true;
}

std::string unrecognisedArgument(const std::string& argument) {
    // A lone "-" is treated as an unexpected argument, not an unknown option.
    if (argument.size() > 1 && argument[0] == '-') return "unknown option " + argument;
    return "unexpected argument " + argument + ": every value follows the option it belongs to";
}

std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace vask::tools
