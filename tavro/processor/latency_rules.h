#pragma once
// The latency the processor reports for a configuration: the fixed chain's
// from the latency flags (the bits of params::latencySettingsFlags), the
// linear-phase EQ's from the values, and the finish limiter's from the rate.
// Plain functions of their arguments: any thread may call them.
#include <cstdint>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

// The delay-line capacities that bound each latency (their values at 384 kHz).
inline constexpr std::uint32_t kMaxLinearEqLatency = 9344;
inline constexpr std::uint32_t kMaxNoiseLatency = 4096;
inline constexpr std::uint32_t kMaxMultibandLatency = 2176;
inline constexpr std::uint32_t kMaxClipLatency = 95;
inline constexpr std::uint32_t kMaxFinishLatency = 1150;
inline constexpr std::uint32_t kMaxFixedChainLatency = 12765;

// The noise analysis size: the noise reduction's latency at the rate.
std::uint32_t noiseLatency(double sampleRate) noexcept;

// The linear-phase EQ's latency for these values: 640, 2176 or 4224 by
// "EQ Linear Resolution", plus 1.25 x the noise analysis size with
// "EQ Linear Dynamics" on.
std::uint32_t linearEqLatency(const params::ParameterValues& values, double sampleRate) noexcept;

// The fixed chain from the flags: the linear-phase EQ (bit 0, resolution
// bits 5 and 6, dynamics bit 7), the multiband (bit 1), the oversampled clip
// (bit 2) and the finish limiter (bit 3); the noise reduction (bit 4) is not
// included.
std::uint32_t fixedChainLatency(std::uint8_t flags, double sampleRate) noexcept;

// The requested flags as the running configuration takes them: the limiter
// (bit 3) only where it has a latency, i.e. at a supported rate.
std::uint8_t effectiveLatencyFlags(std::uint8_t requested, double sampleRate) noexcept;

}  // namespace tavro::vst3
