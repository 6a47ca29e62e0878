#pragma once
// The EQ's frequency response for the controller and the editor, computed
// from the 657 values and a sample rate with exactly the designs the audio
// path runs: the minimum-phase cascade analytically, the linear-phase EQ
// through its realized FIRs. Magnitudes are reported in dB, floored at
// 1e-8 (-160 dB).
//
// UI thread. Everything is pure except LinearEqResponseState, which keeps
// per-band magnitude caches across calls and is not thread-safe (its owner
// serialises its use). Every entry point refuses invalid input before it
// writes any output.
#include <complex>
#include <cstdint>
#include <memory>
#include <span>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/linear_design.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

// The complex 2x2 matrix of a stereo EQ (row = output, column = input),
// starting as the identity; each band's route matrix multiplies it from the
// left.
struct ResponseMatrix {
    std::complex<double> ll{1.0, 0.0};
    std::complex<double> lr{0.0, 0.0};
    std::complex<double> rl{0.0, 0.0};
    std::complex<double> rr{1.0, 0.0};

    void applyBand(BandRoute route, std::complex<double> h) noexcept;
};

// The magnitudes of one band on a resolution's frequency grid.
struct BandMagnitudeCache {
    BandDesign design;
    double magnitudes[kLinearMaxBins] = {};
    std::int32_t resolution = -1;
};

// The controller's state for the linear-phase display: band caches, the
// designs, gain and resolution of the last design, and its FIR rows (only
// rows 0 and 3 are used).
struct LinearEqResponseState {
    LinearEqResponseState();

    std::unique_ptr<BandMagnitudeCache> caches[params::kBandCount];
    BandDesign designs[params::kBandCount];
    LinearFirMatrix matrix;
    double lastGain = 0.0;
};

struct BandEdges {
    double lowerHz = 0.0;
    double upperHz = 0.0;
};

// The minimum-phase EQ as the Engine runs it (natural phase applies).
bool computeEqResponse(const ParameterValues& values, double sampleRate, std::span<const double> frequencies,
                       std::span<float> leftDb, std::span<float> rightDb, int channels) noexcept;

// One band alone; an All Pass band reads 0 dB in linear phase.
bool computeBandResponse(const ParameterValues& values, int band, double sampleRate,
                         std::span<const double> frequencies, std::span<float> outDb, bool linearPhase) noexcept;

// The linear-phase EQ's realized FIR response (zero-phase amplitude).
bool computeLinearEqResponse(LinearEqResponseState& state, const ParameterValues& values, double sampleRate,
                             int channels, std::span<const double> frequencies, std::span<float> leftDb,
                             std::span<float> rightDb, int resolution);

// Brings the state's FIR rows 0 and 3 up to date, reusing each band's
// magnitudes while its design and the resolution are unchanged and skipping
// everything when nothing changed.
bool designLinearEqResponse(LinearEqResponseState& state, const ParameterValues& values, double sampleRate,
                            int channels, int resolution);

// Rows 0 and 3 of a FIR matrix at one frequency, in dB.
bool evaluateFirResponse(const LinearFirMatrix& matrix, double sampleRate, double frequencyHz, float& leftDb,
                         float& rightDb) noexcept;

// Where the editor draws a band's width marks: the -3 dB points of the
// band-pass (Bell, Notch, Band Pass, Tilt Shelf, All Pass), or of the
// low-pass (Low Shelf, Low Cut: {0, upper}) or high-pass (High Shelf, High
// Cut: {lower, fs/2}) section at the band's frequency and Q. {0, 0} for a
// rate outside 8000..384000 Hz or a frequency or Q that is not finite and > 0.
BandEdges bandEdgeFrequencies(BandShape shape, double frequencyHz, double q, double sampleRate) noexcept;

}  // namespace tavro::dsp
