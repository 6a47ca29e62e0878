// The interpolator's run kernel compiled for AVX-512 (chosen at run time when
// the processor has it).
#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
#endif

namespace tavro::vst3::interpolator_kernels {
#define BATCH_LANES 8
#define BATCH_PEAK_NAME avx512Batch
#include "tavro/processor/audio/true_peak_batch.inc"
#undef BATCH_LANES
#undef BATCH_PEAK_NAME
}  // namespace tavro::vst3::interpolator_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3::interpolator_kernels {
double genericBatch(const double* window, int count, const double* table, double skipBelow) noexcept;
double avx512Batch(const double* window, int count, const double* table, double skipBelow) noexcept {
    return genericBatch(window, count, table, skipBelow);
}
}  // namespace tavro::vst3::interpolator_kernels

#endif
