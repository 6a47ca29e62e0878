#pragma once
// The signal path of one segment: the main effect engine on the host
// buffers, the contrast engine on a copy of the same input, a ramped
// crossfade between them ("Lift Contrast"), and bypass. The two engines get
// the same input and arguments, so they run as one engine with a shared
// MASS section and two LIFT sections (the same output as two separate
// engines, for a little more than half the cost). Audio thread only.
#include <array>
#include <cstdint>

#include "bronek/engine/audio_view.h"
#include "bronek/engine/dsp_helpers.h"
#include "bronek/engine/effect_engine.h"
#include "bronek/parameters/parameter_table.h"

namespace vask::bronek060 {

struct SegmentMeters {
    float massReduction = 0.0f;  // dB, positive
    float liftCutoff = 0.0f;     // Hz
    float liftPeak = 0.0f;       // linear
    float inputPeak = 0.0f;      // linear
    float outputPeak = 0.0f;     // linear
};

class ProcessorEngine {
public:
    static constexpr int kBlock = 512;

    // Allocates the delay lines; false when memory runs out.
    bool prepare(double sampleRate, int channels, const Values& normalized);
    void reset(const Values& normalized);
    SegmentMeters process(const core::AudioView& view, const Values& normalized);

    // Both engines: one MASS section feeding the main and the contrast LIFT.
    using Engines = detail::EffectCore<true, true>;
    const Engines& engines() const { return engines_; }
    const dsp::RampedValue& mix() const { return mix_; }
    std::int32_t mixRampLength() const { return mixRampLength_; }
    bool bypassed() const { return bypassed_; }

private:
    void crossfade(const core::AudioView& mainView, const core::AudioView& contrastView);

    Engines engines_;
    dsp::RampedValue mix_;
    std::int32_t mixRampLength_ = 0;
    std::array<std::array<float, kBlock>, 2> scratch_{};
    bool bypassed_ = false;
    std::int32_t channels_ = 2;
};

}  // namespace vask::bronek060
