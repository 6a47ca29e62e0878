#pragma once
// The LIFT section of BRONEK's effect engine: for an amount x it high-passes
// the signal with a cutoff that rises with x, blends the dry signal towards
// it and adds a diffuse tail. Six modes, each with its own state: the four
// profiles Classic, Air, Spiral and Surge (two allpass diffusers and a
// cross-fed feedback delay per channel), Ascend (a four-line network and a
// riser) and Bloom (pre-delay, diffusers, a four-line network and a moving
// stereo width). A mode change crossfades the modes over 45 ms.
// kContrast adds the contrast variant's switch: drier, more direct LIFT.
// Audio thread only; nothing allocates after prepare().
#include <array>
#include <cstdint>

#include "bronek/engine/dsp_helpers.h"
#include "bronek/engine/engine_rates.h"

namespace vask::bronek060 {

// Constants of one LIFT profile.
struct LiftSpec {
    double diffuserATime[2];
    double diffuserBTime[2];
    double loopTime[2];
    float cutoffRange;      // Hz; cutoff = 32 + range x^3 (x^2 for Surge)
    float loopFilterBase;   // Hz; loop low-pass = base - slope x
    float loopFilterSlope;  // Hz
    float wetLevel;         // tail gain = wetLevel x^2
    float feedbackBase;     // loop feedback = base + slope x
    float feedbackSlope;
    float diffuserA;        // allpass coefficients
    float diffuserB;
    float loopSelf;         // own and other channel's tail in the loop filter
    float loopCross;
    float wetDiffused;      // diffuser B and loop filter in the tail
    float wetLoop;
    float dryDuck;          // the blended dry signal is scaled by 1 - dryDuck x^2
};

extern const std::array<LiftSpec, 4> liftSpecs;

enum LiftMode : int { kClassic = 0, kAir = 1, kSpiral = 2, kSurge = 3, kAscend = 4, kBloom = 5 };

struct LiftResult {
    float out[2] = {0.0f, 0.0f};
    float cutoff = 0.0f;
    float peak = 0.0f;
};

namespace detail {

template <bool kContrast>
class LiftSection {
public:
    // Sizes the delay lines; throws std::bad_alloc when memory runs out.
    void prepare(double sampleRate, int channels);
    // Clears the state of every mode (slot gains stay).
    void clear();
    // Slot 0 at gain 1, the others at 0, no fade.
    void resetSlots();
    // Moves the gain of 1 to slot `mode`, at once or over `fadeLength`.
    void selectMode(int mode, bool fade, std::int32_t fadeLength);
    // Starts one engine call: meters to 0, the contrast switch stored.
    void beginCall(bool contrastEnabled);
    // The switch stays on for good (the processor engine's contrast engine).
    void makeContrastPermanent();

    // One LIFT sample of up to two channels in place; sets the meters.
    void processLift(float* io, int c, float x, int currentMode, float power, const EngineRates& rates);
    LiftResult processLiftProfile(int mode, const float* input, int c, float x, float power, const EngineRates& rates);
    LiftResult processAscend(const float* input, int c, float x, const EngineRates& rates);
    LiftResult processBloom(const float* input, int c, float x, float power, const EngineRates& rates);
    float ascendRiser(float x, const EngineRates& rates);

    float liftCutoff = 0.0f;  // Hz left by the last sample
    float liftPeak = 0.0f;    // largest |tail| of the call

    const dsp::RampedValue& slotGain(int slot) const { return slots_[static_cast<std::size_t>(slot)].gain; }
    const dsp::RampedValue& riserEnvelope() const { return riserEnvelope_; }
    float spiralPhase() const { return slots_[kSpiral].lfoPhase; }
    float ascendEnvelope() const { return ascendEnvelope_; }
    void invalidateCoefficients();

private:
    struct ProfileChannel {
        dsp::DelayLine diffuserA, diffuserB, loop;
        float highPass1 = 0, highPass2 = 0, loopFilter = 0;
        float phaser[6] = {};
        float spiralLow[3] = {}, spiralHigh[3] = {};
        float surgePrevious = 0;
        bool surgePrimed = false;
        void clear();
    };
    struct ModeSlot {
        ProfileChannel channel[2];
        dsp::RampedValue gain;
        float lfoPhase = 0;
    };
    // Per-sample coefficients that depend only on the ramped amount (and
    // power); recomputed by the same arithmetic only when those change, so
    // the results equal computing them every sample.
    struct ProfileCoefficients {
        float x = -1;
        bool contrast = false;
        float hp, lp, feedback, wet, dryKeep, blend, root;
    };
    struct AscendCoefficients {
        float x = -1;
        float x2, cutoff, damping, feedback, hp, g, w, blend, dryKeep;
        float r, riserAmount, riserStep, noiseLowK, noiseBandK;  // riser
        float m, burstLowK, burstBandK;                          // contrast noise burst
    };
    struct BloomCoefficients {
        float x = -1, p = 0;
        float x2, m, o, B, cutoff, damping, phaseStep, feedback, hp, low, preFeedback, dryGain, dryPower, blend;
        float outCoefficient, wetGain, level, preLevel;
    };

    void clearSlot(int slot);
    void clearAscend();
    void clearBloom();
    float nextNoise();
    const AscendCoefficients& ascendCoefficients(float x, const EngineRates& rates);
    static void feedbackNetwork(dsp::DelayLine* lines, float* damping, float coefficient, float feedback,
                                const float* injection);

    bool contrastEnabled_ = false;
    bool permanentContrast_ = false;
    float ascendEnvelope_ = 0;  // input envelope of the contrast Ascend
    ModeSlot slots_[6];

    dsp::DelayLine ascendLoop_[4];
    dsp::DelayLine ascendDiffuser_[2];
    float ascendDamping_[4] = {};
    float ascendHighPass1_[2] = {}, ascendHighPass2_[2] = {};
    float riserPhase_ = 0, noiseLow_ = 0, noiseBand_ = 0;
    std::uint32_t noiseState_ = 0xA841C91Du;
    dsp::RampedValue riserEnvelope_;
    float riserTrigger_ = 0;
    std::int32_t riserHoldRemaining_ = 0;

    dsp::DelayLine bloomLoop_[4];
    dsp::DelayLine bloomDiffuser1_[2], bloomDiffuser2_[2], bloomPredelay_[2];
    float bloomDamping_[4] = {};
    float bloomHighPass1_[2] = {}, bloomHighPass2_[2] = {}, bloomLow_[2] = {}, bloomLowHigh_[2] = {};
    float bloomOutLow_[2] = {}, bloomOutHigh_[2] = {};
    float bloomPhase_ = 0;

    ProfileCoefficients profileCache_[4];
    AscendCoefficients ascendCache_;
    BloomCoefficients bloomCache_;
};

extern template class LiftSection<false>;
extern template class LiftSection<true>;

}  // namespace detail
}  // namespace vask::bronek060
