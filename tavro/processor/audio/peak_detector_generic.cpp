// The detector kernel for the baseline instruction set.
#include "tavro/processor/audio/peak_detector.h"

namespace tavro::vst3::detector_kernels {
#define DETECTOR_KERNEL_NAME generic
#include "tavro/processor/audio/peak_detector_kernel.inc"
#undef DETECTOR_KERNEL_NAME
}  // namespace tavro::vst3::detector_kernels
