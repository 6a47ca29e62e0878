#pragma once
// The live-level analysis of another instance's output for the session
// browser: 28 third-octave bands (centres 40 x 2^(k/3) Hz, 40 Hz to
// 20,480 Hz) of one 4,096-sample block, as mean power in dB (a full-scale
// sine reads -3 dB); a band without an FFT bin at the rate reads NaN.
// UI thread; one analysis at a time per analyzer.
#include <array>
#include <cstdint>
#include <limits>

#include "tavro/dsp/fft_plan.h"

namespace tavro::native {

inline constexpr int kSessionBands = 28;
inline constexpr std::size_t kSessionBlock = 4096;

struct SessionLevels {
    std::array<float, kSessionBands> level;
    bool valid = false;
    std::uint64_t time = 0;  // steady nanoseconds at which the block was completed
    SessionLevels() { level.fill(std::numeric_limits<float>::quiet_NaN()); }
};

class SessionLevelAnalyzer {
public:
    SessionLevelAnalyzer();
    // left (and right when channels is 2), 4,096 samples each; invalid
    // (all NaN) unless the rate is above 0 and channels is 1 or 2.
    SessionLevels analyze(const float* left, const float* right, int channels, double sampleRate) noexcept;

private:
    tavro::dsp::FftPlan<kSessionBlock> plan_;
    tavro::dsp::FftScratch<kSessionBlock> scratch_;
    std::array<double, kSessionBlock> window_{};
    double windowEnergy_ = 0.0;
    std::array<double, kSessionBlock> work_{};
};

// The centre of band k in Hz.
double sessionBandCentre(int band) noexcept;

}  // namespace tavro::native
