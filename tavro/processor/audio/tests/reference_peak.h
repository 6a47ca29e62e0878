#pragma once
// A reference for the tests: the peak of a signal's band-limited
// reconstruction, evaluated at many points between its samples with a long
// windowed sinc (512 taps, Kaiser beta 14). Built optimised so the tests can
// afford it.
#include <cstddef>

namespace tavro::vst3::testing {

// Largest |reconstruction| over [first, last) sampled at `oversampling`
// points per sample; samples outside 0..count-1 count as 0.
double referencePeak(const double* x, std::size_t count, std::size_t first, std::size_t last, int oversampling);

}  // namespace tavro::vst3::testing
