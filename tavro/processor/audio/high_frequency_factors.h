#pragma once
// The finish limiter's long detector lowers its threshold for material rich
// in high frequencies: by kHighFrequencyReduction x clamp((m / (t x 256) -
// 0.02) / 0.18, 0, 1), where t is the point's threshold and m the largest
// magnitude over both channels of the two eighth-order differences
// (binomial weights 1, -8, 28, -56, 70, -56, 28, -8, 1) of the clamped
// samples centred on the detection point J and on J + 1. The factors enter
// the exact bounds: every kernel forms them with the same operations in the
// same order as the plain reference, so they are the same bit for bit.
namespace tavro::vst3 {

inline constexpr double kHighFrequencyReduction = 0.03949418161326923;  // 0.35 dB

// The factors 1 - kHighFrequencyReduction x amount of `count` consecutive
// detection points. pairs[2 k], pairs[2 k + 1]: the left and right clamped
// sample J0 - 3 + k, J0 the first point's J (count + 8 pairs are read).
// previous: the differences centred on the first point's J (left, right),
// left at those centred on the last point's J + 1. Mono takes the left
// channel only.
using HighFrequencyKernel = void (*)(const double* pairs, int count, bool stereo, const double* thresholds,
                                     double* previous, double* factors) noexcept;

// Plain loops: the reference of the vector kernel.
void highFrequencyFactorsReference(const double* pairs, int count, bool stereo, const double* thresholds,
                                   double* previous, double* factors) noexcept;
// The fastest kernel this processor runs (read at call time).
HighFrequencyKernel selectHighFrequencyKernel() noexcept;

namespace high_frequency_kernels {
// Eight points a step (AVX-512 F), the rest with the reference.
void avx512(const double* pairs, int count, bool stereo, const double* thresholds, double* previous,
            double* factors) noexcept;
}  // namespace high_frequency_kernels

}  // namespace tavro::vst3
