#pragma once
// The host's process context made steady across blocks.
//
// Hosts that round their song position to a tick grid (Ardour: 1920 ticks
// per quarter note) report each block up to a tick away from where
// continuous playback is, in samples and quarter notes alike. Everything
// LATTIS reads the position for (the SYNC curve, the Time scheduler, the
// Audition, the trigger clock) would jitter with the grid or take every
// block for a jump. This keeps its own position while the host plays on:
// a block whose position lies within one grid tick and a margin
// (foundation::HostPosition) of where the previous block ended, at the same
// tempo, rate and signature, is given that exact position instead; any
// other block (a loop, a locate, a stop, a tempo change) passes as the
// host reported it and anchors the position anew. A host that reports exact
// positions passes unchanged, bit for bit.
//
// Audio thread only; allocation-free. A stopped or missing transport ends
// the running position, so nothing needs resetting from another thread.
#include <cstdint>

#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace lattismodule {

class SteadyHostClock {
public:
    // The context to use for a block of `numSamples` that the host
    // described with `host`.
    Steinberg::Vst::ProcessContext steady(const Steinberg::Vst::ProcessContext& host, std::int32_t numSamples) noexcept;

private:
    bool running_ = false;
    double expectedMusic_ = 0.0;
    std::int64_t expectedSamples_ = 0;
    double tempo_ = 0.0;
    double sampleRate_ = 0.0;
    std::int32_t numerator_ = 0;
    std::int32_t denominator_ = 0;
};

}  // namespace lattismodule
