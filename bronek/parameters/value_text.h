#pragma once
// Reading typed parameter values: the words each row understands, its unit
// suffixes and the strict number grammar shared by the controller and the
// editor's value entry.
#include <array>
#include <string_view>

namespace vask::bronek::text {

extern const std::array<const char*, 4> profiles;  // liftProfile 0..3
extern const std::array<const char*, 2> voicings;  // massVoicing 0..1

// `text` without leading and trailing space, tab, line feed and carriage return.
std::string_view trim(std::string_view text);

// Plain value of a typed text for rows 0..8. Rows 0..2 accept a trailing "%"
// (which divides by 100), row 3 a trailing "dB"; rows 4, 5..8 and 2 accept
// their words. A number without "%" on rows 0..2 is returned as written.
bool parse(int row, std::string_view text, double& plain);

// The number grammar on its own: one optional leading '+', then an optional
// '-', digits with an optional point and an optional exponent, using up the
// whole text, finite. No spaces, no "inf" or "nan", no hexadecimal.
bool parseNumber(std::string_view text, double& value);

// A decimal number in plain or exponent notation, with an optional sign of
// either kind, using up the whole text and finite (the state document's
// attribute values).
bool parseDecimal(std::string_view text, double& value);

}  // namespace vask::bronek::text
