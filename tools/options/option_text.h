#pragma once
// Small pieces the command-line tools share when they read their
// arguments: strict numbers, a text split at a separator, and the value
// that follows an option.
#include <cstddef>
#include <string>
#include <vector>

namespace vask::tools {

// The whole text as a finite number (strtod's forms); false for an empty
// text, trailing characters, infinity or NaN.
bool parseNumber(const std::string& text, double& out);

// The whole text as a base-10 integer in [min, max].
bool parseInt(const std::string& text, long min, long max, int& out);

// The pieces between separators, empty ones included ("" gives one empty
// piece, "a," gives "a" and "").
std::vector<std::string> splitAt(const std::string& text, char separator);

// The value after the option at argv[i], moving i onto it; false with
// error "<option> needs a value" when the option is the last argument.
bool takeValue(int argc, const char* const* argv, int& i, std::string& out, std::string& error);

// What a tool says of an argument it does not take: "unknown option -x"
// for an option, "unexpected argument x..." for a word that follows no
// option (a file name given without the option it belongs to).
std::string unrecognisedArgument(const std::string& argument);

// "1 problem", "2 problems": a count with its noun in the right number
// (the plural adds "s").
std::string counted(std::size_t count, const std::string& noun);

}  // namespace vask::tools
