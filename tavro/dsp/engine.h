#pragma once
// The Engine: the minimum-phase 24-band dynamic EQ and the dynamics stages
// Gate, Track Comp, De-esser, Glue, Smooth and Transient, with the Final
// Trim ramp and telemetry, all driven by one set of 657 normalized values.
//
// The processor runs the fixed chain through processFrame / processBlock
// (EQ, then the dynamics with its own Multiband and Clip slotted in); every
// EQ (minimum phase), Gate, Track Comp, De-esser, Glue, Smooth or Transient
// stage of the rack owns an Engine and runs one part of it through
// processStage / processStageBlock. The block entries give exactly the
// frames of the frame entries; the EQ runs band by band over the block.
//
// Audio thread only after prepare; nothing on the per-sample paths or in
// setParameter allocates or locks. The object is large: keep it on the heap.
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/dynamic_eq.h"
#include "tavro/dsp/dynamics_stages.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/dsp/shaping_stages.h"

namespace tavro::dsp {

namespace detail {
class Multiband;
}
namespace clip {
class ClipStage;
}

class Engine {
public:
    Engine() noexcept;

    // Prepares for a rate in 8000..384000 Hz (false and unchanged otherwise):
    // ramp length lround(0.005 fs), the Smooth stage from 32000 Hz, then update().
    bool prepare(double sampleRate) noexcept;
    // Replaces all values (ignored when any lies outside 0..1 or is NaN) and updates.
    void setValues(const ParameterValues& values) noexcept;
    // Recomputes every band design (installed at once, no crossfade) and every
    // stage configuration from the values; resets signal state. Nothing before prepare.
    void update() noexcept;
    // One value change: stored (ignored for index >= 657, a value outside 0..1
    // or an unchanged value), then ramps, crossfaded band redesigns or stage
    // settings follow. Before prepare only stored.
    void setParameter(std::size_t index, double value) noexcept;

    // The fixed chain: EQ (its output also to eqTap when given), then
    // processChain. Unprepared or channels not 1/2: meters NaN, frame unchanged.
    StereoFrame processFrame(double left, double right, int channels, const KeyFrame& key,
                             detail::Multiband* multiband, clip::ClipStage* clip, bool ignoreChainBypass,
                             StereoFrame* eqTap) noexcept;
    // The dynamics after the EQ: Gate, Track Comp, De-esser, Multiband,
    // Glue, Smooth, Transient, Clip, Final Trim.
    StereoFrame processChain(StereoFrame frame, int channels, const KeyFrame& key, detail::Multiband* multiband,
                             clip::ClipStage* clip) noexcept;
    // One stage of the Engine, as a rack kernel runs it (no Final Trim).
    StereoFrame processStage(EngineStage stage, StereoFrame frame, int channels, const KeyFrame& key) noexcept;
    // Advances the Final Trim ramp and applies it (the processor's rack mode).
    StereoFrame applyOutputRamp(StereoFrame frame, int channels) noexcept;

    // Block forms, in place on planar channels (right untouched where the
    // frame forms leave it); keys and eqTaps (one per frame) may be null.
    void processBlock(double* left, double* right, std::size_t frames, int channels, const KeyFrame* keys,
                      detail::Multiband* multiband, clip::ClipStage* clip, bool ignoreChainBypass,
                      StereoFrame* eqTaps) noexcept;
    void processStageBlock(EngineStage stage, double* left, double* right, std::size_t frames, int channels,
                           const KeyFrame* keys) noexcept;
    // processChain over a block (the fixed chain after a linear-phase EQ).
    void processChainBlock(double* left, double* right, std::size_t frames, int channels, const KeyFrame* keys,
                           detail::Multiband* multiband, clip::ClipStage* clip) noexcept;

    // Telemetry (read after a block).
    double gateDetectorLevel() const noexcept;
    std::int32_t gateState() const noexcept;
    float glueReductionDb() const noexcept;
    float smoothMeter() const noexcept;
    float trackDetectorLevel() const noexcept;
    std::int32_t trackKeyState() const noexcept;
    double trackGain() const noexcept;
    // Per band: dynamic gain and detector level of the last frame; NaN = no value.
    const float* bandGainMeters() const noexcept { return eq_.bandGainMeters(); }
    const float* bandDetectorMeters() const noexcept { return eq_.bandDetectorMeters(); }

    const ParameterValues& values() const noexcept { return values_; }
    double sampleRate() const noexcept { return sampleRate_; }
    int rampLength() const noexcept { return rampLength_; }
    bool chainBypass() const noexcept { return chainBypass_; }
    bool smoothAvailable() const noexcept { return smooth_.available(); }
    const MinimumPhaseEq& eq() const noexcept { return eq_; }
    const Gate& gate() const noexcept { return gate_; }
    const TrackComp& trackComp() const noexcept { return trackComp_; }
    const DeEsser& deEsser() const noexcept { return deEsser_; }
    const Glue& glue() const noexcept { return glue_; }
    const Transient& transient() const noexcept { return transient_; }
    const SmoothStage& smooth() const noexcept { return smooth_; }
    float finalTrim() const noexcept { return finalTrimRamp_.current; }

private:
    StereoFrame processDynamicsStage(EngineStage stage, StereoFrame frame, bool stereo, const KeyFrame& key) noexcept;
    void runStageBlock(EngineStage stage, double* left, double* right, std::size_t frames, bool stereo,
                       const KeyFrame* keys) noexcept;
    template <EngineStage Stage>
    void runStageFrames(double* left, double* right, std::size_t frames, bool stereo, const KeyFrame* keys) noexcept;
    double plain(ParameterId id) const noexcept { return plainValue(values_, id); }
    bool usable(int channels) const noexcept { return sampleRate_ != 0.0 && (channels == 1 || channels == 2); }

    ParameterValues values_;
    MinimumPhaseEq eq_;
    Gate gate_;
    TrackComp trackComp_;
    DeEsser deEsser_;
    Glue glue_;
    Transient transient_;
    SmoothStage smooth_;
    LinearRamp finalTrimRamp_;
    double sampleRate_ = 0.0;
    int rampLength_ = 0;
    bool chainBypass_ = false;
};

}  // namespace tavro::dsp
