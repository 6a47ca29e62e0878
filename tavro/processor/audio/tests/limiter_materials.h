#pragma once
// Test helpers of the finish limiter: running it over generated material,
// the meter's and BS.1770's interpolated peak of a render, and the hard
// material every ceiling test runs. The runner, the peaks and the materials
// are compiled optimised (library tavro_audio_test_signals): the ceiling
// tests call them for every sample of seconds of audio.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/audio/true_peak_interpolator.h"

namespace tavro::vst3::testing {

struct Render {
    std::vector<double> left, right, gain;
    std::vector<std::uint32_t> flags;
    std::vector<bool> valid;
};

using Material = std::function<StereoFrame(std::size_t n, double rate)>;

// Runs the limiter over `frames` of the material and its latency after it;
// the output aligned with the input (the latency's first outputs dropped).
Render run(FinishLimiter& limiter, std::size_t frames, const Material& material, double rate,
           const std::function<FinishLimiterSettings(std::size_t)>& settings);

inline std::unique_ptr<FinishLimiter> prepared(double rate, int channels) {
    auto l = std::make_unique<FinishLimiter>();
    return l->prepare(rate, channels) ? std::move(l) : nullptr;
}

// Largest interpolated output of one channel through the meter's 8x and the
// BS.1770 4x interpolators (which two of the detectors use exactly).
double detectorPeak(const std::vector<double>& x);

inline std::uint64_t hashStep(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

inline double uniform(std::uint64_t& s) { return static_cast<double>(hashStep(s) >> 11) * 0x1p-52 - 1.0; }

// Hard material: every kind the limiter must hold against.
struct NamedMaterial {
    const char* name;
    Material make;
};

std::vector<NamedMaterial> hardMaterials();

}  // namespace tavro::vst3::testing
