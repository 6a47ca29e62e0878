#pragma once
// Display texts of TAVRO parameter values, driven only by each parameter's
// spec: normalized value to text, typed text back to a normalized value, and
// the unit of each format. Numbers always use a full stop as decimal
// separator, whatever the locale. Pure functions; any thread may call them.
#include "tavro/processor/params/parameter_model.h"

#include <cstddef>
#include <string>

namespace tavro::params {

// Longest text formatValue produces, without the terminator.
inline constexpr std::size_t kMaxValueTextUnits = 39;

// Unit text of a format ("Hz", "dB", ...; empty for unit-less formats), with
// static lifetime.
const char16_t* unitText(std::int32_t format);

// Text of a normalized value: "—" (U+2014) for an id that is no parameter or
// a value outside 0..1 (NaN included).
std::u16string formatValue(ParameterId id, double normalized);

// The same into a caller's buffer without allocating; always terminated when
// capacity > 0. Returns the units written (at most kMaxValueTextUnits).
std::size_t formatValue(ParameterId id, double normalized, char16_t* out, std::size_t capacity);

// Parses a typed text (choice words, numbers with an optional unit suffix)
// into a normalized value. Refuses texts of 128 units or more, empty texts,
// unknown suffixes, numbers outside the plain range and ids that are no
// parameters; `out` is written only on success.
bool parseValue(ParameterId id, const char16_t* text, double& out);

}  // namespace tavro::params
