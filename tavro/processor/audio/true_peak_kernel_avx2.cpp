// The interpolator kernels compiled for AVX2 and FMA (chosen at run time
// when the processor has them).
#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tavro::vst3::interpolator_kernels {
#define INTERPOLATOR_KERNEL_NAME avx2
#define INTERPOLATOR_PEAK_NAME avx2Peak
#include "tavro/processor/audio/true_peak_kernel.inc"
#undef INTERPOLATOR_KERNEL_NAME
#undef INTERPOLATOR_PEAK_NAME
#define BATCH_LANES 4
#define BATCH_PEAK_NAME avx2Batch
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
void generic(const double* s, const double* table, double* out) noexcept;
double genericPeak(const double* s, const double* table) noexcept;
double genericBatch(const double* window, int count, const double* table, double skipBelow) noexcept;
void avx2(const double* s, const double* table, double* out) noexcept { generic(s, table, out); }
double avx2Peak(const double* s, const double* table) noexcept { return genericPeak(s, table); }
double avx2Batch(const double* window, int count, const double* table, double skipBelow) noexcept {
    return genericBatch(window, count, table, skipBelow);
}
}  // namespace tavro::vst3::interpolator_kernels

#endif
