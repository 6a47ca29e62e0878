#pragma once
// The 8x interpolator of the true-peak meter: each new sample yields the
// sample 18 positions back and the signal interpolated at the seven points
// k/8 (k = 1..7) between that sample and the next newer one. The phases come
// from one 288-tap prototype (36 taps per phase), a sinc cut off at the
// input's Nyquist frequency under a Kaiser window (beta 5.5, half length 18
// input samples), each phase scaled to a DC gain of exactly 1, so phase 0 is
// the identity. The finish limiter uses the same interpolator as one of its
// detectors.
#include <array>
#include <cstdint>

namespace tavro::vst3 {

inline constexpr int kTruePeakTaps = 36;
inline constexpr int kTruePeakPhases = 8;
inline constexpr int kTruePeakRows = 18;

// Row r (0 = farthest from the centre, 17 = nearest) of the symmetric
// decomposition: with s_0 the newest stored sample and s_35 the oldest,
// columns 0-3 weight (s_r + s_(35-r)) for the phase pairs (1, 7), (2, 6),
// (3, 5) and the half-sample phase 4; columns 4-6 weight (s_r - s_(35-r))
// for the pairs (1, 7), (2, 6), (3, 5); column 7 is 0 (vector padding).
// Output k = even + odd, output 8 - k = even - odd.
using TruePeakTable = std::array<std::array<double, 8>, kTruePeakRows>;
const TruePeakTable& truePeakTable() noexcept;

// The prototype's tap for output `phase` (0..7) applied to the sample `age`
// samples back (0 = newest, 35 = oldest), before the symmetric folding.
double truePeakCoefficient(int phase, int age) noexcept;

// The largest sum of |tap| over the eight phases: no output can exceed it
// times the window's largest sample.
double truePeakLargestAbsSum() noexcept;

// One channel: the last 36 samples stored twice in a row, so a window is
// read without a wrap test. A new sample goes to position - 1 (35 after 0).
struct TruePeakInterpolatorState {
    double samples[2 * kTruePeakTaps] = {};
    std::int32_t position = 0;

    void clear() noexcept;
};

// Stores `sample` and writes the 8 outputs.
void interpolateTruePeak(TruePeakInterpolatorState& state, double sample, double out[kTruePeakPhases]) noexcept;

// Stores `sample` without computing the outputs.
void storeTruePeakSample(TruePeakInterpolatorState& state, double sample) noexcept;

// Stores `sample` and returns the largest magnitude of the 8 outputs.
double interpolatedPeak(TruePeakInterpolatorState& state, double sample) noexcept;

// A run of `count` samples at once: window[0..34] holds the 35 samples
// before the run (oldest first), window[35 + k] sample k of the run. The
// largest magnitude of the interpolated outputs (phases 1..7) of every
// sample of the run, bit for bit as interpolatedPeak forms them; 0 for an
// empty run. Groups of consecutive samples whose windows hold no magnitude
// above skipBelow are left out (a negative skipBelow leaves none out). Reads
// up to kTruePeakRunPadding values past window[34 + count].
inline constexpr int kTruePeakRunPadding = 8;
double interpolatedRunPeak(const double* window, int count, double skipBelow = -1.0) noexcept;

}  // namespace tavro::vst3
