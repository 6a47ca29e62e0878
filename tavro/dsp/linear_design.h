#pragma once
// The linear-phase EQ's filter design: the 24 bands' magnitudes, sampled on
// a uniform frequency grid through their analog prototypes, are multiplied
// into a 2x2 matrix per frequency by their routes; every matrix entry is
// turned into a windowed zero-phase impulse response centred on tap n, so
// the four filters are symmetric FIRs with a delay of n samples. The FIRs
// are then cut into 128-tap partitions and transformed for the partitioned
// convolver (linear_convolver.h).
//
// The design is a pure function of its inputs and of shared read-only
// tables (one LinearDesignContext per resolution, built on first use). It
// runs on a kernel's designer thread, in its prepare step, on the audio
// thread of an offline kernel, and in the controller's response display.
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/fft_plan.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

// Sizes by resolution (0, 1, 2): grid FFT size N, FIR half length n, FIR
// taps 2n + 1, 128-tap partitions and the convolver's latency (128 + n).
inline constexpr std::size_t kLinearMaxTaps = 8193;
inline constexpr std::size_t kLinearMaxGridSize = 8192;
inline constexpr std::size_t kLinearMaxBins = kLinearMaxGridSize / 2 + 1;
inline constexpr std::size_t kLinearPartitionSize = 128;
inline constexpr std::size_t kLinearMaxPartitions = 65;
inline constexpr std::size_t kLinearSpectrumSize = 2 * kLinearPartitionSize;  // 256-point FFT

struct LinearResolutionSizes {
    std::size_t gridSize;    // N
    std::size_t halfLength;  // n, the FIR centre
    std::size_t taps;        // 2n + 1
    std::size_t partitions;  // ceil(taps / 128)
    std::size_t latency;     // 128 + n
};

// Resolution 0 and 2 as themselves; any other value reads as 1.
constexpr LinearResolutionSizes linearResolutionSizes(int resolution) noexcept {
    if (resolution == 0) return {2048, 512, 1025, 9, 640};
    if (resolution == 2) return {8192, 4096, 8193, 65, 4224};
    return {8192, 2048, 4097, 33, 2176};
}

// The shared tables of one resolution.
struct LinearDesignContext {
    FftPlan<8192> plan;          // configured to N
    double window[4096] = {};    // Blackman half window over the FIR's half length (entry 0 unused)
    double prewarp[4097] = {};   // tan(pi k / N): the bilinear frequency of grid bin k
    std::uint64_t halfLength = 0;  // n
    std::uint64_t lastBin = 0;     // N/2
};

// The context of resolution 0 or 2, and of resolution 1 for any other value.
// Built once per process on first use (thread-safe), read-only afterwards.
const LinearDesignContext& linearDesignContext(int resolution) noexcept;

// The four FIR rows of the design: 0 left to left, 1 right to left, 2 left
// to right, 3 right to right. First the magnitudes at grid bins 0..N/2,
// then, after conversion, taps 0..2n with the centre at n.
struct LinearFirMatrix {
    double rows[4][kLinearMaxTaps] = {};
    std::int32_t resolution = 1;
    bool flat = false;  // no band and unit gain: the filters are a pure delay
    // Scratch of the design, kept off the caller's stack: the 24 band
    // designs and the FFT's working memory.
    BandDesign bands[params::kBandCount];
    FftScratch<kLinearMaxGridSize> fftScratch;

    // flat = (no band kept and gain 1). With no band kept the rows become a
    // pure gain: every tap 0 except the centre of rows 0 and 3 = gain.
    void setFlat(double gain, std::size_t bandCount) noexcept;
};

// The linear EQ's bands: with "EQ Stage" off none and gain 1; otherwise
// every band that is not an All Pass, designed for linear phase, kept in its
// slot when it is in use and (stereo or routed Stereo). Returns the output
// gain 10^("EQ Trim"/20). Unkept slots stay as the caller passed them.
double collectLinearBands(const ParameterValues& values, BandDesign* designs, double sampleRate,
                          unsigned channels) noexcept;

// A kept band's magnitude at w = tan(pi f/fs): an ideal brickwall reads 0.5
// exactly at its corner, 1 on its pass side and 0 beyond; any other design
// its analog response's magnitude.
double bandMagnitude(const BandDesign& design, double w) noexcept;

// The 2x2 magnitude matrix of `count` kept bands at w, in band order (each
// band multiplies from the output side), scaled by gain: r = {LL, RL, LR, RR}.
void linearMagnitudeMatrix(const BandDesign* const* kept, std::size_t count, double w, double gain,
                           double r[4]) noexcept;

// One band's magnitude applied by its route to the real matrix {r0, r1, r2, r3}.
void applyRouteMagnitude(BandRoute route, double magnitude, double r[4]) noexcept;

// Turns a row of magnitudes at grid bins 0..N/2 into the windowed
// zero-phase FIR of 2n + 1 taps centred on tap n, in place (the FFT works
// in `scratch` when one is given).
void magnitudeToLinearPhaseFir(double* row, const LinearDesignContext& context,
                               FftScratch<kLinearMaxGridSize>* scratch = nullptr) noexcept;

// The whole design into `matrix` (taps on success). False without writing
// for a sample rate outside 8000..384000 Hz, channels other than 1 or 2 and
// any value outside 0..1.
bool designLinearEqMagnitudes(const ParameterValues& values, double sampleRate, unsigned channels,
                              LinearFirMatrix& matrix, int resolution) noexcept;

// ---- Filters for the convolver ---------------------------------------------

// The convolver's spectra are single precision: its multiply-accumulate
// streams every filter and input spectrum of the block from the second-level
// cache, and halving the bytes halves its time (the products keep a relative
// error near 1e-7, about -140 dB). A packed 256-point spectrum is kept as 4
// chunks of 64 floats (32 complex bins; chunk 0 starts with DC and Nyquist).
using SpectrumValue = float;
inline constexpr std::size_t kSpectrumChunk = 64;
inline constexpr std::size_t kSpectrumChunks = kLinearSpectrumSize / kSpectrumChunk;

// The factor of the inverse transform (2/256), carried by the filter spectra
// so the convolver needs no scaling pass; a power of two, so exact.
inline constexpr double kFilterSpectrumScale = 2.0 / static_cast<double>(kLinearSpectrumSize);

// One design slot of the linear-phase EQ: taps 128p .. 128p + 127 of every
// row as packed 256-point spectra (times kFilterSpectrumScale). Stored chunk
// by chunk with the partitions of one chunk side by side, so the
// convolver's multiply-accumulate over the partitions reads one contiguous
// stream per chunk.
struct FilterSet {
    alignas(64) SpectrumValue spectra[4][kSpectrumChunks][kLinearMaxPartitions][kSpectrumChunk];
    std::uint8_t nonZero[kLinearMaxPartitions][4];  // entry k has a non-zero tap in partition p
    bool passThrough = false;  // the unit delay matrix: the convolver only delays
    // Rows 0 and 3 are equal and rows 1 and 2 empty (every band routed
    // Stereo): the convolver reads each filter spectrum once for both channels.
    bool sharedDiagonal = false;

    // Chunk 0 of partition p's spectrum of entry k; chunk c is kChunkStride further.
    static constexpr std::size_t kChunkStride = kLinearMaxPartitions * kSpectrumChunk;
    const SpectrumValue* spectrum(std::size_t p, int k) const noexcept { return spectra[k][0][p]; }
    // The stored spectrum of partition p, entry k, gathered into 256 doubles.
    void readSpectrum(std::size_t p, int k, double* out) const noexcept;
    // Stores a spectrum; false (nothing stored) when a value does not fit a float.
    bool writeSpectrum(std::size_t p, int k, const double* in) noexcept;
};

// Cuts the matrix's FIRs into partition spectra. A matrix that is exactly
// the unit delay marks the set pass-through (partitions untouched). False on
// a non-finite tap or spectrum; the set may then be partly rewritten.
bool buildLinearFilters(const LinearFirMatrix& matrix, FilterSet& target) noexcept;

// Rounds a spectrum value to single precision, keeping it finite (values
// beyond the float range are held at its largest value).
inline SpectrumValue toSpectrumValue(double x) noexcept {
    constexpr double kLargest = 3.4028234663852886e38;  // the largest float
    const double held = x < -kLargest ? -kLargest : (x > kLargest ? kLargest : x);
    return static_cast<SpectrumValue>(held);
}

// The shared 256-point plan of the filter builder and the tests.
const FftPlan<256>& linearPartitionPlan() noexcept;

}  // namespace tavro::dsp
