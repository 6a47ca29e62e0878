#pragma once
// How a plug-in took a parameter's value text, judged from the text given
// and the text the plug-in shows for the value it made of it; and the texts
// a refusal offers instead. render and plugin-check both report with these.
#include <functional>
#include <optional>
#include <string>

namespace vask::tools {

// The number a text starts with ("-12.5 dB" -> -12.5), if any.
std::optional<double> leadingNumber(const std::string& text);

// Understood; understood and inside the range but moved to the nearest
// step of a stepped parameter (snapped); understood but outside the range
// and moved to its end (clamped); or not understood at all (the parser fell
// back to some value).
enum class TextReading { Understood, Snapped, Clamped, NotUnderstood };

// `value` is the normalized value made of `given`, `shown` the plug-in's
// text for it. `stepCount` (0 for a continuous parameter) and the texts the
// plug-in shows at normalized 0 and 1 tell a snap to a step from a clamp;
// without them a number moved to an end counts as clamped. Snapped are: a
// number between two steps of a stepped parameter, whether its steps show
// numbers or names; and a number inside the range of a continuous one that
// the plug-in moved by more than its display rounds (a grid the plug-in
// keeps, such as LATTIS's 0.01 for its Point Times), given in the unit the
// display keeps over the whole range.
TextReading readingOf(const std::string& given, double value, const std::string& shown, int stepCount = 0,
                      const std::string& lowestShown = {}, const std::string& highestShown = {});

// Texts a user can give, quoted and joined: every step of a stepped
// parameter (up to 32 of them), or the lowest, default and highest value of
// a continuous one (each text once).
std::string exampleTexts(int stepCount, double defaultNormalized, const std::function<std::string(double)>& textOf);

}  // namespace vask::tools
