#pragma once
// Which vector instruction sets this processor offers, read once when the
// library loads so no audio-thread call ever waits on an initialisation.
namespace tavro::dsp {

struct CpuFeatures {
    bool avx2 = false;    // AVX2 and FMA
    bool avx512 = false;  // AVX-512 F and DQ (with AVX2)
};

const CpuFeatures& cpuFeatures() noexcept;

}  // namespace tavro::dsp
