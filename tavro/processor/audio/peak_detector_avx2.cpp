// The detector and screen kernels compiled for AVX2 and FMA (chosen at run
// time when the processor has it).
#include "tavro/processor/audio/peak_detector.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tavro::vst3::detector_kernels {
// The shared detector kernel source is compiled here under the name avx2, so the avx2 and fma
// target pushed above applies to all of its functions.
#define DETECTOR_KERNEL_NAME avx2
#include "tavro/processor/audio/peak_detector_kernel.inc"
#undef DETECTOR_KERNEL_NAME
// Likewise, the screen kernel source is compiled as screenAvx2 under the same target.
#define SCREEN_KERNEL_NAME screenAvx2
#include "tavro/processor/audio/peak_screen_kernel.inc"
#undef SCREEN_KERNEL_NAME
}  // namespace tavro::vst3::detector_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3::detector_kernels {
// Outside x86 the name still exists with the same signature, so a caller can refer to it on every
// build.
void avx2(const PeakDetector& d, const double* aL, const double* bL, const double* aR, const double* bR, bool stereo,
         int firstSegment, int blockLength, double* peaks) noexcept {
    // It forwards to the generic kernel with every argument unchanged.
    generic(d, aL, bL, aR, bR, stereo, firstSegment, blockLength, peaks);
}
void screenAvx2(const PeakDetector& d, const float* pairsA, const float* pairsB, int firstSegment, int blockLength,
            double* peaks) noexcept {
    // The screen entry point forwards to the generic screen in the same way.
    screenGeneric(d, pairsA, pairsB, firstSegment, blockLength, peaks);
}
}  // namespace tavro::vst3::detector_kernels

#endif
