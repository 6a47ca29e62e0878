#pragma once
// Three-band split at two crossovers. Each split is a one-pole
// (trapezoidal) low-pass of the same input; the bands are
// low = lp(low), mid = lp(high) - lp(low), high = x - lp(high),
// so they add back to the input. A change of frequency moves the
// coefficients with a 15 ms one-pole instead of jumping.
#include <array>
#include <utility>

#include "orblen/dsp/stereo.h"

namespace vask::orblen {

// Keeps both frequencies inside 20 Hz .. 0.45 x rate with high >= 1.05 x low.
std::pair<float, float> clampCrossovers(double sampleRate, float lowHz, float highHz);

struct BandSplit {
    Stereo low, mid, high;
};

class Crossover {
public:
    void prepare(double sampleRate);
    void reset();  // filter states and the initialised flag
    BandSplit process(Stereo x, float lowHz, float highHz);
    // n calls of process(): the three bands of in[i] into low, mid, high.
    void processBlock(const Stereo* in, Stereo* low, Stereo* mid, Stereo* high, int n, float lowHz, float highHz);

private:
    double sampleRate_ = 48000.0;
    float k_ = 1.0f;
    float lastLow_ = 0.0f, lastHigh_ = 0.0f;
    float currentLow_ = 0.0f, currentHigh_ = 0.0f;
    float targetLow_ = 0.0f, targetHigh_ = 0.0f;
    std::array<float, 2> stateLow_{}, stateHigh_{};
    bool initialised_ = false;
};

}  // namespace vask::orblen
