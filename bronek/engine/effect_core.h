#pragma once
// The front of BRONEK's effect engine and the frame loop that drives it:
// cleaning the arguments, the parameter ramps, and the MASS section (an
// envelope-following compressor that keeps part of the low end, a tone
// stage with the voicings Tilt and Focus, a drive into an anti-aliased soft
// clipper and a soft limiter, mixed with the dry signal by the mass amount),
// followed by one or two LIFT sections. With both (kMain and kContrast) the
// one MASS result feeds the main LIFT section and the contrast LIFT section,
// which is what the processor engine needs: the two engines it runs share
// their input, their arguments and therefore their MASS section exactly.
// Audio thread only; nothing allocates after prepare().
#include <cstdint>

#include "bronek/engine/audio_view.h"
#include "bronek/engine/dsp_helpers.h"
#include "bronek/engine/engine_rates.h"
#include "bronek/engine/lift_section.h"

namespace vask::bronek060::detail {

template <bool kMain, bool kContrast>
class EffectCore {
    static_assert(kMain || kContrast, "an engine has at least one LIFT section");

public:
    // With both sections the contrast section is the processor engine's
    // contrast engine, whose switch is always on.
    EffectCore() {
        if constexpr (kMain && kContrast) contrastLift.makeContrastPermanent();
    }

    // Computes the rate-dependent constants and sizes the delay lines, then
    // resets. False when memory runs out.
    bool prepare(double sampleRate, int channels);
    void reset();

    // Processes one block. `view` is read and receives the output of the
    // first LIFT section present; with both sections, `contrastOut` (same
    // channel count and frames) receives the contrast section's output.
    // Bad views are ignored, and so is every call before a successful
    // prepare (the audio stays untouched).
    void process(const core::AudioView& view, const core::AudioView* contrastOut, float mass, float lift, float tone,
                 float drive, int liftMode, float voicing, bool power, bool contrastEnabled);

    float massReduction() const { return massReduction_; }

    // One MASS sample of up to two channels in place; returns the gain.
    float processMass(float* io, int c, float a, float b, float k, float d);

    const EngineRates& rates() const { return rates_; }
    int currentMode() const { return currentMode_; }
    const dsp::RampedValue& liftRamp() const { return liftRamp_; }
    const dsp::RampedValue& massRamp() const { return massRamp_; }
    const dsp::RampedValue& gateRamp() const { return gateRamp_; }
    bool liftActive() const { return liftActive_; }
    bool massActive() const { return massActive_; }
    float power() const { return power_; }

    LiftSection<false> mainLift;
    LiftSection<true> contrastLift;

private:
    struct MassChannel {
        float low = 0, presence = 0, tilt = 0, previousDrive = 0, focus1 = 0, focus2 = 0;
    };
    // MASS coefficients that depend only on the ramped arguments; recomputed
    // by the same arithmetic only when one changes.
    struct MassCoefficients {
        float a = -1, b = 0, k = 0, d = 0, v = 0;
        float threshold, reduction, f, h, presence, bandGain, tiltAmount, driveMakeup, driveIn, wet, powerLift;
    };
    const MassCoefficients& massCoefficients(float a, float b, float k, float d);

    template <class Visit>
    void forEachLift(Visit&& visit) {
        if constexpr (kMain) visit(mainLift);
        if constexpr (kContrast) visit(contrastLift);
    }

    EngineRates rates_;
    float power_ = 0;
    MassChannel massChannel_[2];
    std::array<float, 65> toneTable_{};
    MassCoefficients massCache_;
    float massReduction_ = 0;
    dsp::RampedValue powerRamp_, massRamp_, toneRamp_, driveRamp_, voicingRamp_, liftRamp_, gateRamp_;
    std::int32_t channels_ = 2;
    std::int32_t massRampLength_ = 1, parameterRampLength_ = 1, liftRiseLength_ = 1, liftFallLength_ = 1,
                 gateRampLength_ = 1, modeFadeLength_ = 1;
    std::int32_t currentMode_ = 0;
    float lowCoefficient_ = 0, presenceCoefficient_ = 0, tiltCoefficient_ = 0;
    float envelope_ = 0;
    bool firstRun_ = true, massActive_ = false, liftActive_ = false;
    bool prepared_ = false;
};

extern template class EffectCore<true, false>;
extern template class EffectCore<false, true>;
extern template class EffectCore<true, true>;

}  // namespace vask::bronek060::detail
