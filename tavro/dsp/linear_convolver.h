#pragma once
// The linear-phase EQ's 2x2 FIR matrix on a stereo stream: uniformly
// partitioned overlap-save convolution in blocks of 128 samples with
// 256-point FFTs, one 128-tap partition per FFT, a ring of past input
// spectra, and partitions whose taps are all zero skipped.
//
// out_left = row 0 * in_left + row 1 * in_right,
// out_right = row 2 * in_left + row 3 * in_right.
//
// The filters come as FilterSets owned by the kernel. When the kernel hands
// a second, previous set, the block rendered next crossfades from the old
// set's output (first sample exactly) to the new one's (last sample exactly).
// A pass-through set skips the convolution and delays the input by the same
// latency (128 + the FIR centre), so switching keeps the timing.
//
// Audio thread only; nothing allocates, locks or waits.
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/fft_plan.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_design.h"

namespace tavro::dsp {

class LinearConvolver {
public:
    static constexpr std::size_t kBlock = kLinearPartitionSize;
    static constexpr std::size_t kMaxLatency = 4224;

    // Partitions and latency of the resolution (9/640, 33/2176, 65/4224);
    // clears every counter and starts in pass-through mode. False only when
    // the FFT plan cannot be configured.
    bool configure(int resolution) noexcept;
    // Clears the input window and the counters; the rings keep old contents,
    // which the counters make unreachable.
    void reset() noexcept;

    // One frame: returns the output of this call. `previous` may be null.
    StereoFrame process(StereoFrame input, const FilterSet& current, const FilterSet* previous) noexcept;
    // `count` frames in place, count <= framesToBlockEnd(); the same samples
    // as `count` calls of process.
    void processRun(double* left, double* right, std::size_t count, const FilterSet& current,
                    const FilterSet* previous) noexcept;

    // The work at every block end: transform the newest input window, then
    // render the next block's output (crossfading when previous differs).
    void processBlock(const FilterSet& current, const FilterSet* previous) noexcept;
    // What the next 128 calls return under `set`, as two planar channels.
    void renderBlock(const FilterSet& set, double* outLeft, double* outRight) noexcept;

    bool atBlockBoundary() const noexcept { return blockPosition_ == 0; }
    std::size_t framesToBlockEnd() const noexcept { return kBlock - blockPosition_; }
    std::uint64_t latency() const noexcept { return latency_; }
    std::uint64_t partitions() const noexcept { return partitions_; }
    std::uint64_t validCount() const noexcept { return validCount_; }
    bool inPassThrough() const noexcept { return passThrough_; }

private:
    struct ChannelSpectra {
        alignas(64) double left[kLinearSpectrumSize];
        alignas(64) double right[kLinearSpectrumSize];
    };
    struct ChannelBlock {
        alignas(64) double left[kBlock];
        alignas(64) double right[kBlock];
    };
    // The spectra of the last input windows, a ring of slots per channel,
    // laid out as the filter sets are (chunk by chunk, slots side by side).
    struct SpectrumRing {
        alignas(64) SpectrumValue data[2][kSpectrumChunks][kLinearMaxPartitions][kSpectrumChunk];
        const SpectrumValue* slot(int channel, std::uint64_t index) const noexcept { return data[channel][0][index]; }
    };
    struct ChannelProducts {
        alignas(64) SpectrumValue left[kLinearSpectrumSize];
        alignas(64) SpectrumValue right[kLinearSpectrumSize];
    };

    // The outputs of the next `count` calls into out (planar), then the
    // inputs into the delay line and the input window.
    void readOutputs(double* outLeft, double* outRight, std::size_t count) const noexcept;
    void writeInputs(const double* left, const double* right, std::size_t count) noexcept;
    void inverseTransform(double* spectrum) noexcept;
    void accumulate(const FilterSet& set, int outputChannel, SpectrumValue* acc) noexcept;
    void accumulateShared(const FilterSet& set, SpectrumValue* accLeft, SpectrumValue* accRight) noexcept;

    FftPlan<256> plan_;
    SpectrumRing inputSpectra_;
    // Two input windows, 0..127 the previous block and 128..255 the block
    // being filled: each sample goes to the current window's upper half and
    // to the other's lower half, so at a block end the current window is
    // transformed in place and the other becomes current, with no shift.
    ChannelSpectra windows_[2];
    int window_ = 0;
    ChannelBlock outputBlock_;
    alignas(64) double delayLeft_[kMaxLatency];
    alignas(64) double delayRight_[kMaxLatency];
    std::uint64_t blockPosition_ = 0;
    std::uint64_t ringIndex_ = 0;
    std::uint64_t validCount_ = 0;
    std::uint64_t delayWriteIndex_ = 0;
    std::uint64_t partitions_ = 0;
    std::uint64_t latency_ = 0;
    bool delayWrapped_ = false;
    bool passThrough_ = true;
    // Scratch of the block work.
    FftScratch<kLinearSpectrumSize> fftScratch_;
    ChannelProducts products_;
    ChannelSpectra accumulators_;
    ChannelBlock fadeBlock_;
    ChannelBlock runOutput_;
};

namespace convolver_detail {

// acc (256 values) = sum over i < count of filters[i] (x) inputs[i],
// products of packed 256-point spectra (DC and Nyquist real, bins 1..127
// complex) stored as 4 chunks of 64 values, chunk c at c x stride from the
// pointer (stride 64: an ordinary contiguous spectrum). The vector kernels
// are chosen at run time; all compute the same sums up to rounding.
using Spectrum = SpectrumValue;
void accumulateProducts(Spectrum* acc, const Spectrum* const* filters, const Spectrum* const* inputs,
                        std::size_t count, std::size_t stride) noexcept;
// accLeft and accRight with the same filters for both channels (each
// filter chunk is read once for both).
void accumulateSharedProducts(Spectrum* accLeft, Spectrum* accRight, const Spectrum* const* filters,
                              const Spectrum* const* left, const Spectrum* const* right, std::size_t count,
                              std::size_t stride) noexcept;
// The plain loops, for the tests.
void accumulateProductsReference(Spectrum* acc, const Spectrum* const* filters, const Spectrum* const* inputs,
                                 std::size_t count, std::size_t stride) noexcept;
void accumulateSharedProductsReference(Spectrum* accLeft, Spectrum* accRight, const Spectrum* const* filters,
                                       const Spectrum* const* left, const Spectrum* const* right,
                                       std::size_t count, std::size_t stride) noexcept;

// Doubles to spectrum values (toSpectrumValue), back, and sanitizeSample
// over arrays, with vector kernels where the processor has them.
void toSpectrumValues(const double* in, SpectrumValue* out, std::size_t n) noexcept;
void fromSpectrumValues(const SpectrumValue* in, double* out, std::size_t n) noexcept;
void sanitizeSamples(const double* in, double* out, std::size_t n) noexcept;
void toSpectrumValuesReference(const double* in, SpectrumValue* out, std::size_t n) noexcept;
void fromSpectrumValuesReference(const SpectrumValue* in, double* out, std::size_t n) noexcept;
void sanitizeSamplesReference(const double* in, double* out, std::size_t n) noexcept;

}  // namespace convolver_detail

}  // namespace tavro::dsp
