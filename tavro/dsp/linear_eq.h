#pragma once
// The linear-phase form of the 24-band EQ: the stereo signal through a 2x2
// matrix of long symmetric FIRs (left to left, right to left, left to right,
// right to right) designed from the bands' magnitudes, so every band keeps
// its placement (Stereo, Left, Right, Mid, Side) without phase distortion.
// Around the convolution: the dry input delayed by the kernel's latency, the
// optional per-band dynamics ("EQ Linear Dynamics"), auto gain and "EQ
// Character".
//
// Filters are designed away from the audio thread by one designer thread
// per kernel and handed over without locks:
//   - the audio thread publishes new values into a mailbox of 657 atomic
//     words under a single-writer sequence lock (odd while it writes);
//   - the designer copies them, accepts the copy only when the sequence was
//     even before and unchanged after, takes a free filter set from an
//     atomic bit mask, designs into it and offers it in an atomic ready slot
//     (a ready set that was never taken goes back to the mask);
//   - the audio thread takes the ready slot at a 128-sample block boundary,
//     crossfades to it over the next block, and returns the old set to the
//     mask after that block.
// Four sets: one active, one fading out, one ready, one being designed, so
// the designer never writes a set the audio thread reads. An offline kernel
// has no designer and designs on the calling thread at block boundaries.
//
// After prepare nothing allocates, locks or waits on the audio thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "tavro/dsp/delay_lines.h"
#include "tavro/dsp/eq_character.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_convolver.h"
#include "tavro/dsp/linear_design.h"
#include "tavro/dsp/linear_eq_dynamics.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

class LinearEq {
public:
    static constexpr std::size_t kMaxLatency = 9344;  // 4224 + 4096 + 1024
    static constexpr int kFilterSets = 4;

    struct Output {
        StereoFrame wet;        // filtered, after dynamics, auto gain and character
        StereoFrame dry;        // the input delayed by the kernel's latency
        StereoFrame reference;  // the input aligned with wet
    };

    LinearEq();
    ~LinearEq();
    LinearEq(const LinearEq&) = delete;
    LinearEq& operator=(const LinearEq&) = delete;

    // On a newly constructed kernel: resolution, latency, the first design
    // (slot 0), the dynamics when "EQ Linear Dynamics" is on, auto gain and
    // character, then the designer thread unless offline. False when the
    // convolver or the dynamics cannot be prepared, the latency would pass
    // 9344 or the first design fails. A designer thread that cannot be
    // started throws std::system_error.
    bool prepare(const ParameterValues& values, double sampleRate, int channels, bool offline);

    // One frame with the owner's current values.
    Output process(const ParameterValues& values, StereoFrame input, const KeyFrame& key) noexcept;
    // A block in place on two planar channels (wet only); keys may be null.
    // The same samples as frame-by-frame process.
    void processBlock(const ParameterValues& values, double* left, double* right, std::size_t frames,
                      const KeyFrame* keys) noexcept;

    // Audio thread: clears signal state; returns a fading-out set to the
    // designer. The active set, the ready slot and the designer stay.
    void reset() noexcept;

    // The owner sets this when a value whose id isStaticCurveParameter
    // accepts has changed; the next block boundary compares and redesigns.
    void markCurveDirty() noexcept { curveDirty_ = true; }

    // "EQ Trim", "EQ Stage", "EQ Gain Scale" and the band slots Enable,
    // Shape, Route, Frequency, Gain, Q, Slope, Flat Tilt, Brickwall, Skirt
    // Steepness.
    static bool isStaticCurveParameter(ParameterId id) noexcept;

    // Design into a set: designLinearEqMagnitudes into the design matrix,
    // then the partition spectra.
    bool redesign(const ParameterValues& values, FilterSet& target) noexcept;

    std::uint64_t latency() const noexcept { return latency_; }
    std::uint64_t convolverLatency() const noexcept { return convolver_.latency(); }
    int resolution() const noexcept { return resolution_; }
    const LinearEqDynamics* dynamics() const noexcept { return dynamics_.get(); }
    float autoGain() const noexcept { return autoGain_.current; }
    bool offline() const noexcept { return offline_; }

    // For tests and telemetry: the slot protocol's state.
    int activeSlot() const noexcept { return activeSlot_; }
    int previousSlot() const noexcept { return previousSlot_; }
    std::uint32_t freeSlots() const noexcept { return freeSlots_.load(); }
    int readySlot() const noexcept { return readySlot_.load(); }
    std::uint64_t publishedGeneration() const noexcept { return publishedGeneration_.load(); }
    std::uint64_t designsCompleted() const noexcept { return designsCompleted_.load(); }
    bool atBlockBoundary() const noexcept { return convolver_.atBlockBoundary(); }
    const FilterSet& filterSet(int slot) const noexcept { return filterSets_[slot]; }

private:
    friend struct LinearEqTestAccess;  // the hand-off tests publish directly

    void pickUpParameters(const ParameterValues& values) noexcept;
    void publish(const ParameterValues& values) noexcept;
    void releasePrevious() noexcept;
    void designerLoop(std::stop_token stop) noexcept;
    void stopDesigner() noexcept;
    void updateDynamicSettings(const ParameterValues& values) noexcept;
    // What the values ask of the output stage: auto gain on, character type.
    // Evaluating it switches auto gain on or off and updates the trim gain,
    // so it is the same whether done once per run or once per frame.
    struct OutputStage {
        bool autoOn = false;
        int character = 0;
    };
    OutputStage evaluateOutputStage(const ParameterValues& values) noexcept;
    // Steps after the convolution for one frame: dynamics, auto gain, character.
    StereoFrame finishFrame(const ParameterValues& values, const OutputStage& stage, StereoFrame wet,
                            StereoFrame& reference, const KeyFrame& key) noexcept;
    StereoFrame autoGainAndCharacter(const OutputStage& stage, StereoFrame wet, StereoFrame reference) noexcept;
    // True when auto gain and character would leave the coming frames untouched.
    bool outputStageAtRest(const OutputStage& stage) const noexcept;

    FilterSet filterSets_[kFilterSets];
    LinearConvolver convolver_;
    StereoDelayLine<kMaxLatency> dryDelay_;
    StereoDelayLine<LinearConvolver::kMaxLatency> referenceDelay_;
    StereoDelayLine<kDynamicsMaxDelay> dynamicsReferenceDelay_;
    RecordDelayLine<KeyFrame, LinearConvolver::kMaxLatency> keyDelay_;
    std::unique_ptr<LinearEqDynamics> dynamics_;
    ParameterValues dynamicsValues_{};
    bool dynamicsValuesValid_ = false;

    // auto gain
    LinearRamp autoGain_;
    double autoCoefficient_ = 0.0;
    double referencePower_ = 0.0;
    double outputPower_ = 0.0;
    int measurePeriod_ = 0;
    int autoRampLength_ = 0;
    int autoCounter_ = 0;
    bool autoActive_ = false;

    EqCharacter character_;
    LinearFirMatrix designMatrix_;
    int resolution_ = 1;
    ParameterValues designedValues_{};
    std::atomic<std::uint64_t> mailbox_[params::kParameterCount];
    std::uint64_t requestGeneration_ = 0;
    std::atomic<std::uint64_t> publishedGeneration_{0};
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint32_t> freeSlots_{14};
    std::atomic<std::int32_t> readySlot_{-1};
    int activeSlot_ = 0;
    int previousSlot_ = -1;
    double trimValue_ = -1.0;
    double trimGain_ = 1.0;
    double sampleRate_ = 0.0;
    int channels_ = 2;
    bool offline_ = false;
    bool curveDirty_ = false;
    std::uint64_t latency_ = 0;
    std::atomic<std::uint64_t> designsCompleted_{0};  // finished designs offered (tests, telemetry)
    // block path scratch: the reference of one convolver run
    double runReferenceLeft_[LinearConvolver::kBlock] = {};
    double runReferenceRight_[LinearConvolver::kBlock] = {};
    // last: destroyed (joined) before everything it uses
    std::jthread designer_;
};

}  // namespace tavro::dsp
