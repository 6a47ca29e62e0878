#pragma once
// Turning one rack stage record into a ready kernel, and the latency rules
// of stages and racks. Every factory runs on the thread that builds a rack
// (never the audio thread) and returns either a fully prepared kernel or
// null: nothing half-prepared ever comes out. A kernel never reacts to its
// own stage's enable parameter; the prepared rack switches stages with its
// bypass crossfade.
#include <cstdint>
#include <memory>
#include <span>

#include "tavro/dsp/engine.h"
#include "tavro/dsp/linear_eq_kernel.h"
#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {

// The kernel for the record's kind at the rate, channel count (1 or 2) and
// ramp length (samples); "offline" builds a linear-phase EQ without its
// designer thread. Null for a kind outside 0..10 or when preparation fails.
std::unique_ptr<RackKernel> makeStage(const RackStageSettings& settings, double sampleRate, int channels,
                                      int rampLength, bool offline);

// An Engine kernel running one stage: the copy's entry for `enableId` is set
// to 1, the Engine takes the copy and is prepared for the rate. Null when
// preparation fails.
std::unique_ptr<RackKernel> engineKernel(EngineStage stage, unsigned enableId, ParameterValues values,
                                         double sampleRate, int channels);

// The latency in samples a stage adds at the rate; a bypassed stage keeps it.
std::uint64_t stageLatency(const RackStageSettings& settings, double sampleRate) noexcept;

// The sum of the stage latencies; 0 unless 8000 <= rate <= 384000.
std::uint64_t rackLatency(double sampleRate, std::span<const RackStageSettings> settings) noexcept;

}  // namespace tavro::dsp
