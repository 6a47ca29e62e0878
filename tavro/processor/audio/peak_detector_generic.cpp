// The detector and screen kernels for the baseline instruction set.
#include "tavro/processor/audio/peak_detector.h"

namespace tavro::vst3::detector_kernels {
#define DETECTOR_KERNEL_NAME generic
#include "tavro/processor/audio/peak_detector_kernel.inc"
#undef DETECTOR_KERNEL_NAME
#define SCREEN_KERNEL_NAME screenGeneric
#include "tavro/processor/audio/peak_screen_kernel.inc"
#undef SCREEN_KERNEL_NAME
}  // namespace tavro::vst3::detector_kernels
