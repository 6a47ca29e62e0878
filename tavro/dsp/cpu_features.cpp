#include "tavro/dsp/cpu_features.h"

namespace tavro::dsp {

namespace {

CpuFeatures detect() noexcept {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    f.avx512bf16 = f.avx512 && __builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw");
#endif
    return f;
}

const CpuFeatures kDetected = detect();
CpuFeatures kFeatures = kDetected;

}  // namespace

const CpuFeatures& cpuFeatures() noexcept { return kFeatures; }

CpuFeatures detectedCpuFeatures() noexcept { return kDetected; }

void limitCpuFeaturesForTesting(const CpuFeatures& allowed) noexcept {
    kFeatures.avx2 = kDetected.avx2 && allowed.avx2;
    kFeatures.avx512 = kDetected.avx512 && allowed.avx512 && kFeatures.avx2;
    kFeatures.avx512bf16 = kDetected.avx512bf16 && allowed.avx512bf16 && kFeatures.avx512;
}

}  // namespace tavro::dsp
