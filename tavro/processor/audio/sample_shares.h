#pragma once
// Each clamped sample's shares of the two gain blocks it is blended
// between: (1 - w) x belongs to its own block, w x to the next one (w its
// block weight). The finish limiter stores them per channel in its rings,
// with the larger magnitude of the two channels, and (for its
// single-precision screen) as floats in the blocks' signal slots.
namespace tavro::vst3 {

// Where the shares of a run of samples go: index k of each array for the
// run's sample k, and again `copy` further (the ring's second copy); the
// floats (when `first` is not null) at index k of the block's signal slots,
// the right channel `channelStride` further.
struct SampleShareTargets {
    double* firstL;
    double* secondL;
    double* firstR;
    double* secondR;
    double* magnitude;
    int copy;
    float* first;   // first shares (1 - w) x
    float* second;  // second shares w x
    int channelStride;
};

// The shares of `count` consecutive samples: pairs[2 k], pairs[2 k + 1] the
// left and right sample k, weights[k] its block weight.
using SampleShareKernel = void (*)(const double* pairs, const double* weights, int count,
                                   const SampleShareTargets& to) noexcept;

// Plain loops: the reference of the vector kernel.
void sampleSharesReference(const double* pairs, const double* weights, int count,
                           const SampleShareTargets& to) noexcept;
// The fastest kernel this processor runs (read at call time).
SampleShareKernel selectSampleShareKernel() noexcept;

namespace sample_share_kernels {
// Eight samples a step (AVX-512 F), the same bits.
void avx512(const double* pairs, const double* weights, int count, const SampleShareTargets& to) noexcept;
}  // namespace sample_share_kernels

}  // namespace tavro::vst3
