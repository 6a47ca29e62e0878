#pragma once
// The power spectrum of a telemetry block for the editor's analyzer: the
// last N samples of each channel row (N = 2048 or 1024), normalized by the
// block peak, periodic Hann window, real FFT, power per bin averaged over
// the channels, in dB re full scale (a full-scale sine on a bin reads 0 dB),
// floored at -160. UI thread; one analysis at a time per analyzer.
#include <array>
#include <cstddef>

#include "tavro/dsp/fft_plan.h"

namespace tavro::vst3 {

inline constexpr std::size_t kTelemetryBlock = 2048;
inline constexpr std::size_t kSpectrumBins = 1025;

using TelemetryRow = std::array<double, kTelemetryBlock>;

class SpectrumAnalyzer {
public:
    // size: 2048 or 1024.
    explicit SpectrumAnalyzer(std::size_t size);
    std::size_t size() const noexcept { return size_; }

    // rows[first .. first + channels - 1]; peak: the largest |sample| over
    // them (blockPeak). Writes all 1025 entries: bins 0..N/2, then NaN.
    void analyze(const TelemetryRow* rows, int channels, double peak, float* out) noexcept;

private:
    std::size_t size_;
    tavro::dsp::FftPlan<kTelemetryBlock> plan_;
    tavro::dsp::FftScratch<kTelemetryBlock> scratch_;
    std::array<double, kTelemetryBlock> window_{};
    double windowSum_ = 0.0;
    std::array<double, kTelemetryBlock> work_{};
    std::array<double, kTelemetryBlock / 2 + 1> power_{};
};

// The largest |sample| of a row; NaN when any sample is not finite.
double rowPeak(const TelemetryRow& row) noexcept;

// The largest |sample| over `channels` rows; NaN when any sample is not
// finite. perChannelDb (channels entries) gets each row's peak in level dB.
double blockPeak(const TelemetryRow* rows, int channels, float* perChannelDb) noexcept;

}  // namespace tavro::vst3
