#pragma once
// BRONEK's effect engines as the processor engine and the tests see them:
// the main engine (MASS, then LIFT) and the contrast engine, the same
// engine with a switch that makes its LIFT section drier and more direct.
#include "bronek/engine/effect_core.h"

namespace vask::bronek060 {

namespace detail {

// The parts common to both single engines, over one LIFT section.
template <bool kContrast>
class SingleEngine : public EffectCore<!kContrast, kContrast> {
public:
    using Core = EffectCore<!kContrast, kContrast>;

    LiftSection<kContrast>& lift() {
        if constexpr (kContrast) return this->contrastLift;
        else return this->mainLift;
    }
    const LiftSection<kContrast>& lift() const {
        if constexpr (kContrast) return this->contrastLift;
        else return this->mainLift;
    }
    float liftCutoff() const { return lift().liftCutoff; }
    float liftPeak() const { return lift().liftPeak; }
    const dsp::RampedValue& slotGain(int slot) const { return lift().slotGain(slot); }
    const dsp::RampedValue& riserEnvelope() const { return lift().riserEnvelope(); }
    float spiralPhase() const { return lift().spiralPhase(); }
    float ascendEnvelope() const { return lift().ascendEnvelope(); }
    // One sample of one LIFT mode (the input is not modified).
    LiftResult processLiftProfile(int mode, const float* input, int c, float x) {
        return lift().processLiftProfile(mode, input, c, x, this->power(), this->rates());
    }
};

}  // namespace detail

class EffectEngine : public detail::SingleEngine<false> {
public:
    void process(const core::AudioView& view, float mass, float lift, float tone, float drive, int liftMode,
                 float voicing, bool power) {
        Core::process(view, nullptr, mass, lift, tone, drive, liftMode, voicing, power, false);
    }
};

namespace contrast {

class EffectEngine : public detail::SingleEngine<true> {
public:
    void process(const core::AudioView& view, float mass, float lift, float tone, float drive, int liftMode,
                 float voicing, bool power, bool contrastEnabled) {
        Core::process(view, nullptr, mass, lift, tone, drive, liftMode, voicing, power, contrastEnabled);
    }
};

}  // namespace contrast
}  // namespace vask::bronek060
