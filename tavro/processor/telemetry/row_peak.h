#pragma once
// The largest magnitude of a row of samples, NaN when any sample is not
// finite, with the widest vector instructions the processor offers.
#include <cstddef>

namespace tavro::vst3 {

// AVX2: four samples at a time in four running maxima. `count` is a
// multiple of 16. Call only when the processor has AVX2.
double rowPeakAvx2(const double* samples, std::size_t count) noexcept;

}  // namespace tavro::vst3
