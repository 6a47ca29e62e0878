#pragma once
// BRONEK's main effect engine (MASS then LIFT) and the contrast engine, the
// same engine with a switch that makes its LIFT section drier and more
// direct. The processor engine runs both on every segment.
#include "bronek/engine/effect_core.h"

namespace vask::bronek060 {

class EffectEngine : public detail::EffectCore<false> {
public:
    void process(const core::AudioView& view, float mass, float lift, float tone, float drive, int liftMode,
                 float voicing, bool power) {
        detail::EffectCore<false>::process(view, mass, lift, tone, drive, liftMode, voicing, power, false);
    }
};

namespace contrast {

class EffectEngine : public detail::EffectCore<true> {
public:
    using detail::EffectCore<true>::process;
};

}  // namespace contrast
}  // namespace vask::bronek060
