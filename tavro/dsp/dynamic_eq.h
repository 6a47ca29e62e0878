#pragma once
// The minimum-phase 24-band dynamic EQ: every frame runs the active bands in
// band order, each as a static cascade or, for bells and shelves with
// dynamics, with a detector and gain law that modulate the band's gain; a
// design change crossfades from the old to the new cascade; then auto gain,
// "EQ Character", "EQ Trim" and the "EQ Stage" mix. MinimumPhaseEq holds the
// EQ part of the Engine's state; the Engine owns the parameter values and
// passes them in. Audio thread only; nothing allocates or locks.
#include <cmath>
#include <cstdint>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/eq_character.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/shaping_stages.h"

namespace tavro::dsp {

inline constexpr int kEqBandCount = 24;

// A design with its filter states: per channel 16 second-order and 16
// first-order states.
struct BandCascade {
    BandDesign design;
    SectionState sectionStates[2][kMaxSections];
    double firstOrderStates[2][kMaxFirstOrderSections];

    StereoFrame processFrame(StereoFrame y, bool stereo) noexcept;
    double processChannel(double x, int channel) noexcept;
    double runSections(double x, int channel, std::uint32_t s0, std::uint32_t s1, std::uint32_t f0,
                       std::uint32_t f1) noexcept;
    // One tick of section 0 on x with the channel's state.
    SectionOutputs tickBell(double x, int channel) noexcept;
    void clearStates() noexcept;
    bool hasWork() const noexcept {
        return design.sectionCount != 0 || design.firstOrderCount != 0 || design.brickwallMode != 0;
    }
};

// The per-sample cascade, inline so the frame path runs without calls.
inline double BandCascade::runSections(double x, int ch, std::uint32_t s0, std::uint32_t s1, std::uint32_t f0,
                                std::uint32_t f1) noexcept {
    double v = x;
    for (std::uint32_t i = s0; i < s1; ++i) v = design.sections[i].output(sectionStates[ch][i], v);
    for (std::uint32_t i = f0; i < f1; ++i) {
        const FirstOrderSection& f = design.firstOrder[i];
        double& s = firstOrderStates[ch][i];
        if (v == 0.0 && std::fabs(s) < 0x1p-1008) s = 0.0;
        const double u = (v - s) * f.G;
        const double lp = s + u;
        s = lp + u;
        v = (v - lp) * f.wh + lp * f.wl;
    }
    return v;
}

inline double BandCascade::processChannel(double x, int ch) noexcept {
    x = sanitizeSample(x);
    const BandDesign& d = design;
    double y;
    if (d.blend != 0.0) {
        const double ya = runSections(x, ch, 0, d.blendSectionStart, 0, d.blendFirstOrderStart);
        const double yb = runSections(x, ch, d.blendSectionStart, d.sectionCount, d.blendFirstOrderStart,
                                      d.firstOrderCount);
        y = std::lerp(ya, yb, d.blend);
    } else {
        y = runSections(x, ch, 0, d.sectionCount, 0, d.firstOrderCount);
    }
    if (d.outputGain != 1.0) y *= d.outputGain;
    return y;
}

struct EqBandDesignSet {
    BandDesign a;
    BandDesign b;
    SvfSection crossover;
    double shelfScale = 0.0;
    bool isHighShelf = false;

    bool sameAs(const EqBandDesignSet& other) const noexcept;
    bool isIdentity() const noexcept { return a.isIdentity() && shelfScale == 0.0; }
};

EqBandDesignSet designEqBandSet(const ParameterValues& values, int band, double sampleRate,
                                bool dynamicActive) noexcept;

struct BandResult {
    double left = 0.0;
    double right = 0.0;
    double deltaLeft = 0.0;
    double deltaRight = 0.0;
    double level = 0.0;
    bool hasDynamics = false;
};

struct EqBandProcessor {
    BandCascade a;
    BandCascade b;
    SvfSection crossover;
    double shelfScale = 0.0;
    bool isHighShelf = false;
    SectionState detector[2];
    SectionState keyFilterStates[2][2];  // [channel][highpass, lowpass]

    // key: the key frame when the band listens to the external key (else
    // null); filter: the two "Free key" sections (else null).
    BandResult process(StereoFrame y, bool stereo, const KeyFrame* key, const SvfSection* filter) noexcept;
    double detectorLevel(StereoFrame y, bool stereo, const KeyFrame* key, const SvfSection* filter) noexcept;
    double detectorSample(double x, int channel, const SvfSection* filter) noexcept;
    void carryStates(const EqBandProcessor& from) noexcept;
    void install(const EqBandDesignSet& set) noexcept;  // fresh states
    void clearDetectorStates() noexcept;
};

struct EqBandState {
    EqBandProcessor current;
    EqBandProcessor next;
    EqBandDesignSet pending;
    DynamicBandGain gainComputer;
    double appliedAttackMs = -1.0;
    double appliedReleaseMs = -1.0;
    bool configured = false;
    SvfSection keyFilter[2];  // "Free key" highpass and lowpass
    std::uint32_t crossfadeRemaining = 0;
    bool pendingDesign = false;
    bool dynamicActive = false;
    bool routeIsStereo = true;
    bool externalKey = false;
    bool keyFilterOn = false;
    bool autoThresholdFlag = false;

    void refreshFlags(const ParameterValues& values, int band) noexcept;
    void installDesign(const EqBandDesignSet& set) noexcept;
    void beginCrossfade(std::uint32_t length) noexcept;
    void configureKeyFilter(double sampleRate, bool external, bool filterOn, double lowCutHz,
                            double highCutHz) noexcept;
    StereoFrame process(StereoFrame y, bool stereo, bool dyn, int rampLength, float& gainOut,
                        const KeyFrame* key) noexcept;
    void resetGainComputer() noexcept;
};

class MinimumPhaseEq {
public:
    MinimumPhaseEq() noexcept;

    // Prepares for a rate (8000..384000) and installs every band from values.
    bool prepare(double sampleRate, const ParameterValues& values) noexcept;
    // Recomputes every design and the EQ-wide settings without crossfades
    // (preparation, full value replacement, reset).
    void update(const ParameterValues& values) noexcept;
    // A single change of dense index `index` from `previous` to the value now
    // in `values`: marks bands for a crossfaded redesign or a detector
    // refresh and retargets the EQ-wide ramps.
    void setParameter(std::size_t index, double previous, const ParameterValues& values) noexcept;

    // One frame through the EQ (bands, auto gain, character, trim, stage mix).
    StereoFrame processFrame(const StereoFrame& in, bool stereo, bool ignoreChainBypass, const KeyFrame& key,
                             const ParameterValues& values) noexcept;
    // A block, in place: exactly the frames processFrame would give, computed
    // band by band over the block: static bands as chains of sections (vector
    // kernels), bands with dynamics or a design crossfade frame by frame on
    // their own. keys may be null (no key present for any frame).
    void processBlock(double* left, double* right, int frames, bool stereo, bool ignoreChainBypass,
                      const KeyFrame* keys, const ParameterValues& values) noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    int rampLength() const noexcept { return rampLength_; }
    std::uint32_t activeBands() const noexcept { return activeBands_; }
    std::uint32_t redesignBands() const noexcept { return redesignBands_; }
    std::uint32_t dynamicRefreshBands() const noexcept { return dynamicRefreshBands_; }
    bool chainBypass() const noexcept { return chainBypass_; }
    const float* bandGainMeters() const noexcept { return bandGainMeters_; }
    const float* bandDetectorMeters() const noexcept { return bandDetectorMeters_; }
    void clearMeters() noexcept;
    const EqBandState& band(int b) const noexcept { return bands_[b]; }
    float autoGain() const noexcept { return autoGain_.current; }
    const EqCharacter& character() const noexcept { return character_; }

private:
    void processBand(int b, StereoFrame& y, bool stereo, bool ignoreChainBypass, float l, const KeyFrame& key,
                     const ParameterValues& values) noexcept;
    StereoFrame finishFrame(const StereoFrame& in, StereoFrame y, bool stereo, float l, float t) noexcept;
    // The band takes the static path with no crossfade on every frame of a
    // block, so it may run as a plain cascade over the block.
    bool bandRestsStatic(const EqBandState& band, std::uint32_t bit, bool stereo, bool ignoreChainBypass,
                         bool mixOffThroughout) const noexcept;

    EqBandState bands_[kEqBandCount];
    float bandGainMeters_[kEqBandCount];
    float bandDetectorMeters_[kEqBandCount];
    double sampleRate_ = 0.0;
    int rampLength_ = 0;
    std::uint32_t activeBands_ = 0;
    std::uint32_t redesignBands_ = 0;
    std::uint32_t dynamicRefreshBands_ = 0;
    std::uint32_t refreshCounter_ = 0;
    bool chainBypass_ = false;
    bool autoGainOn_ = false;
    int characterType_ = 0;
    LinearRamp stageMix_;
    LinearRamp trimGain_;
    LinearRamp autoGain_;
    double inputPower_ = 0.0;
    double outputPower_ = 0.0;
    double powerCoefficient_ = 0.0;
    int period_ = 0;
    int autoRampLength_ = 0;
    int counter_ = 0;
    bool running_ = false;
    EqCharacter character_;
};

}  // namespace tavro::dsp
