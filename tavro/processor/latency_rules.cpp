#include "tavro/processor/latency_rules.h"

#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/audio/finish_limiter.h"

namespace tavro::vst3 {

namespace flag = params::latency;

std::uint32_t noiseLatency(double sampleRate) noexcept { return dsp::noiseFftSize(sampleRate); }

namespace {

std::uint32_t linearLatency(bool shortResolution, bool longResolution, bool dynamics, double sampleRate) noexcept {
    std::uint32_t latency = shortResolution ? 640u : longResolution ? 4224u : 2176u;
    if (dynamics) latency += dsp::linearDynamicsLatency(sampleRate);
    return latency;
}

}  // namespace

std::uint32_t linearEqLatency(const params::ParameterValues& values, double sampleRate) noexcept {
    const auto at = [&](params::ParameterId id) { return values[static_cast<std::size_t>(params::indexOf(id))]; };
    const int resolution = static_cast<int>(at(params::ids::kEqLinearResolution) * 2.0);
    return linearLatency(resolution == 0, resolution == 2, at(params::ids::kEqLinearDynamics) != 0.0, sampleRate);
}

std::uint32_t fixedChainLatency(std::uint8_t flags, double sampleRate) noexcept {
    std::uint32_t latency = 0;
    if (flags & flag::kEqPhase)
        latency += linearLatency((flags & flag::kResolutionShort) != 0, (flags & flag::kResolutionLong) != 0,
                                 (flags & flag::kLinearDynamics) != 0, sampleRate);
    if (flags & flag::kMultiband) latency += kMaxMultibandLatency;
    if (flags & flag::kClipQuality) latency += kMaxClipLatency;
    if (flags & flag::kFinishLimiter) latency += finishLimiterLatency(sampleRate);
    return latency;
}

std::uint8_t effectiveLatencyFlags(std::uint8_t requested, double sampleRate) noexcept {
    if (finishLimiterLatency(sampleRate) == 0) requested &= static_cast<std::uint8_t>(~flag::kFinishLimiter);
    return requested;
}

}  // namespace tavro::vst3
