#pragma once
// Number texts the ORBLEN editor shows.
#include <juce_core/juce_core.h>

namespace vask::orblen {

// " −∞" style texts need the real minus and infinity signs.
juce::String minusInfinity();  // "−∞"
// A level in dBFS: "−∞ dBFS" at or below -119.9, else one decimal.
juce::String dbfsText(float levelDb);
// v with exactly n decimals (n = 0: rounded to the nearest whole number).
juce::String fixedText(double v, int decimals);
// Milliseconds: 1 decimal below 10 (except 0), else none.
juce::String millisecondsText(double ms);
// Frequency: "12.50 Hz" below 20, "180 Hz" below 1000, else "1.50 kHz".
juce::String frequencyText(double hz);

}  // namespace vask::orblen
