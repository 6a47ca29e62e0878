#pragma once
// The numbers behind the plot panels: per-column min/max of a waveform,
// RMS envelopes, the output/input level ratio in short windows, and an
// averaged magnitude spectrum. Plain functions over float channels.
#include <complex>
#include <cstddef>
#include <vector>

#include "tools/audio/wav_file.h"

namespace vask::tools::plot {

struct Range {
    std::size_t begin = 0;  // first frame
    std::size_t end = 0;    // one past the last frame
};

struct ColumnExtent {
    float min = 0.f;
    float max = 0.f;
};
// min/max of one channel over `columns` equal slices of the range.
std::vector<ColumnExtent> columnExtents(const std::vector<float>& channel, Range range, int columns);

// RMS over all channels in windows of `window` frames, one value per hop
// of `hop` frames starting at range.begin; each value covers
// [start, start + window).
std::vector<double> rmsEnvelope(const Audio& audio, Range range, std::size_t window, std::size_t hop);

// 20 log10(rms(out) / rms(in)) per window; NaN where the input is below
// `floorDb` (no meaningful ratio).
std::vector<double> gainTrace(const Audio& out, const Audio& in, Range range, std::size_t window, std::size_t hop,
                              double floorDb = -70.0);

// In-place radix-2 FFT; size must be a power of two.
void fft(std::vector<std::complex<double>>& data);

struct Spectrum {
    double binHz = 0.0;
    std::vector<double> db;  // bin 0 .. size/2, a full-scale sine reads 0 dB
};
// Hann-windowed, 50% overlapped average over the range, all channels
// averaged in power.
Spectrum magnitudeSpectrum(const Audio& audio, Range range, std::size_t size = 8192);

}  // namespace vask::tools::plot
