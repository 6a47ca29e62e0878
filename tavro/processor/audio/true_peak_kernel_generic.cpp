// The interpolator kernels for the baseline instruction set.
namespace tavro::vst3::interpolator_kernels {
#define INTERPOLATOR_KERNEL_NAME generic
#define INTERPOLATOR_PEAK_NAME genericPeak
#include "tavro/processor/audio/true_peak_kernel.inc"
#undef INTERPOLATOR_KERNEL_NAME
#undef INTERPOLATOR_PEAK_NAME
#define BATCH_LANES 4
#define BATCH_PEAK_NAME genericBatch
#include "tavro/processor/audio/true_peak_batch.inc"
#undef BATCH_LANES
#undef BATCH_PEAK_NAME
}  // namespace tavro::vst3::interpolator_kernels
