#include "orblen/editor/editor_text.h"

#include <cmath>

namespace vask::orblen {

juce::String minusInfinity() { return juce::String(juce::CharPointer_UTF8("\xe2\x88\x92\xe2\x88\x9e")); }

juce::String fixedText(double v, int decimals) {
    if (decimals <= 0) return juce::String(static_cast<juce::int64>(std::llround(v)));
    return juce::String(v, decimals);
}

juce::String dbfsText(float levelDb) {
    return (levelDb <= -119.9f ? minusInfinity() : fixedText(levelDb, 1)) + " dBFS";
}

juce::String millisecondsText(double ms) { return fixedText(ms, (ms < 10.0 && ms != 0.0) ? 1 : 0); }

juce::String frequencyText(double hz) {
    if (hz < 1000.0) return fixedText(hz, hz < 20.0 ? 2 : 0) + " Hz";
    return fixedText(hz / 1000.0, 2) + " kHz";
}

}  // namespace vask::orblen
