#pragma once
// The peak of a signal including the peaks between its samples, from a
// band-limited reconstruction at eight points per sample (a 64-tap
// Kaiser-windowed sinc per phase, each phase normalised to unity gain).
// Samples before the first count as silence; the last 32 samples are not
// reconstructed between (the stream goes on after a captured end, so a
// reconstruction there would see a cut that is not in the signal).
#include <vector>

namespace vask::pluginchecker {

double truePeak(const std::vector<float>& samples);

}  // namespace vask::pluginchecker
