#pragma once
// The MASS and LIFT effect engine of BRONEK, written once for both of its
// uses: the main engine (kContrast = false) and the contrast engine
// (kContrast = true), whose LIFT section can sound drier and more direct.
// MASS: envelope-following compression that keeps part of the low end, a
// tone stage (Tilt or Focus), a drive into an anti-aliased soft clipper and
// a soft limiter, mixed with the dry signal by the mass amount.
// LIFT: a rising high-pass blend plus a diffuse tail, in six modes (four
// profiles, Ascend and Bloom) that crossfade when the mode changes.
// Audio thread only; nothing allocates after prepare().
#include <array>
#include <cstdint>

#include "bronek/engine/audio_view.h"
#include "bronek/engine/dsp_helpers.h"

namespace vask::bronek060 {

// Constants of one LIFT profile.
struct LiftSpec {
    double diffuserATime[2];
    double diffuserBTime[2];
    double loopTime[2];
    float cutoffRange;
    float loopFilterBase;
    float loopFilterSlope;
    float wetLevel;
    float feedbackBase;
    float feedbackSlope;
    float diffuserA;
    float diffuserB;
    float loopSelf;
    float loopCross;
    float wetDiffused;
    float wetLoop;
    float dryDuck;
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
class EffectCore {
public:
    // Sizes the delay lines and computes every rate-dependent coefficient,
    // then resets. False when memory runs out.
    bool prepare(double sampleRate, int channels);
    void reset();

    // Processes one block in place. Bad views are ignored.
    void process(const core::AudioView& view, float mass, float lift, float tone, float drive, int liftMode,
                 float voicing, bool power, bool contrastEnabled);

    float massReduction() const { return massReduction_; }
    float liftCutoff() const { return liftCutoff_; }
    float liftPeak() const { return liftPeak_; }

    // Per-sample steps, public so that tests can check them alone.
    float processMass(float* io, int c, float a, float b, float k, float d);
    static float antialiasedResidual(float u0, float u1);
    void processLift(float* io, int c, float x);
    LiftResult processLiftProfile(int mode, const float* input, int c, float x);
    LiftResult processAscend(const float* input, int c, float x);
    LiftResult processBloom(const float* input, int c, float x);
    float ascendRiser(float x);

    float onePole(float f) const { return dsp::onePoleFromOmega(std::min(f, frequencyCap_) * radiansPerHz_); }
    int currentMode() const { return currentMode_; }
    const dsp::RampedValue& slotGain(int slot) const { return slots_[static_cast<std::size_t>(slot)].gain; }
    const dsp::RampedValue& riserEnvelope() const { return riserEnvelope_; }
    const dsp::RampedValue& liftRamp() const { return liftRamp_; }
    const dsp::RampedValue& massRamp() const { return massRamp_; }
    const dsp::RampedValue& gateRamp() const { return gateRamp_; }
    bool liftActive() const { return liftActive_; }
    bool massActive() const { return massActive_; }
    float ascendEnvelope() const { return ascendEnvelope_; }
    float spiralPhase() const { return slots_[kSpiral].lfoPhase; }

private:
    struct MassChannel {
        float low = 0, presence = 0, tilt = 0, previousDrive = 0, focus1 = 0, focus2 = 0;
    };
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
    struct SpiralEntry {
        float lowerCoefficient, upperCoefficient, weight;
    };

    void clearSlot(int slot);
    void clearLift();
    void clearAscend();
    void clearBloom();
    float nextNoise();
    float sine(float u) const;
    static void feedbackNetwork(dsp::DelayLine* lines, float* damping, float coefficient, float feedback,
                                const float* injection);

    float power_ = 0;
    bool contrastEnabled_ = false;
    float ascendEnvelope_ = 0;
    MassChannel massChannel_[2];
    std::array<float, 65> toneTable_{};
    ModeSlot slots_[6];

    std::array<float, 513> sineTable_{};
    dsp::DelayLine ascendLoop_[4];
    dsp::DelayLine ascendDiffuser_[2];
    float ascendDamping_[4] = {};
    float ascendHighPass1_[2] = {}, ascendHighPass2_[2] = {};
    float riserPhase_ = 0, noiseLow_ = 0, noiseBand_ = 0;
    std::uint32_t noiseState_ = 0xA841C91Du;
    dsp::RampedValue riserEnvelope_;
    float riserTrigger_ = 0;
    std::int32_t riserHoldLength_ = 1, riserReleaseLength_ = 1, riserAttackLength_ = 1;
    std::int32_t riserHoldRemaining_ = 0;
    dsp::DelayLine bloomLoop_[4];
    dsp::DelayLine bloomDiffuser1_[2], bloomDiffuser2_[2], bloomPredelay_[2];
    float bloomDamping_[4] = {};
    float bloomHighPass1_[2] = {}, bloomHighPass2_[2] = {}, bloomLow_[2] = {}, bloomLowHigh_[2] = {};
    float bloomOutLow_[2] = {}, bloomOutHigh_[2] = {};
    float bloomPhase_ = 0;

    std::array<SpiralEntry, 257> spiralTable_{};
    float massReduction_ = 0, liftCutoff_ = 0, liftPeak_ = 0;
    dsp::RampedValue powerRamp_, massRamp_, toneRamp_, driveRamp_, voicingRamp_, liftRamp_, gateRamp_;
    std::int32_t channels_ = 2;
    std::int32_t massRampLength_ = 1, parameterRampLength_ = 1, liftRiseLength_ = 1, liftFallLength_ = 1,
                 gateRampLength_ = 1, modeFadeLength_ = 1;
    std::int32_t currentMode_ = 0;
    float inverseRate_ = 1.0f / 48000.0f;
    float radiansPerHz_ = 0;
    float frequencyCap_ = 9600.0f;
    float lowCoefficient_ = 0, presenceCoefficient_ = 0, tiltCoefficient_ = 0;
    float attackCoefficient_ = 0, releaseCoefficient_ = 0;
    float envelope_ = 0;
    bool firstRun_ = true, massActive_ = false, liftActive_ = false;
};

extern template class EffectCore<false>;
extern template class EffectCore<true>;

}  // namespace detail
}  // namespace vask::bronek060
