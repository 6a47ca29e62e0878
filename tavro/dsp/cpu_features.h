#pragma once
// Which vector instruction sets this processor offers, read once when the
// library loads so no audio-thread call ever waits on an initialisation.
namespace tavro::dsp {

struct CpuFeatures {
    bool avx2 = false;    // AVX2 and FMA
    bool avx512 = false;  // AVX-512 F and DQ (with AVX2)
    bool avx512bf16 = false;  // AVX-512 BF16 and BW (with AVX-512)
};

const CpuFeatures& cpuFeatures() noexcept;

// Tests only: limits the kernels to a subset of what the processor offers
// (features it lacks stay off), so every code path can be checked on one
// machine. Not for use while another thread processes.
void limitCpuFeaturesForTesting(const CpuFeatures& allowed) noexcept;
// The features the processor really has.
CpuFeatures detectedCpuFeatures() noexcept;

}  // namespace tavro::dsp
