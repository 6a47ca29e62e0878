#pragma once
// The ORBLEN audio engine: everything processBlock does, without the
// framework. It owns the module order word, the snapshot seqlock, the
// modulation clock, the twelve module runtimes with their lanes and band
// splits, the four lane banks of kernels, the latency-alignment delay lines,
// the meters and the scope. The plug-in's processor binds it to its
// parameter tree and forwards the host calls.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "orblen/dsp/crossover.h"
#include "orblen/dsp/delay_module.h"
#include "orblen/dsp/effect_unit.h"
#include "orblen/dsp/linear_smoother.h"
#include "orblen/dsp/reverb_module.h"
#include "orblen/dsp/time_pitch_module.h"
#include "orblen/engine/module_order.h"
#include "orblen/engine/parameter_snapshot.h"
#include "orblen/engine/parameter_store.h"
#include "orblen/engine/scope_capture.h"

namespace vask::orblen {

// What the host's play head says about this block.
struct HostTransport {
    bool hasPosition = false;
    std::optional<double> bpm;
    std::optional<int> timeSignatureNumerator;
    std::optional<int> timeSignatureDenominator;
    std::optional<double> ppqPosition;
    std::optional<double> ppqLastBarStart;
    std::optional<std::int64_t> timeInSamples;
    bool playing = true;
};

// The block's MIDI events in time order, read once each.
class MidiInput {
public:
    virtual ~MidiInput() = default;
    // Returns false when there are no more events.
    virtual bool next(int& sampleOffset, const std::uint8_t*& data, int& size) = 0;
};

struct AudioBlock {
    float* const* main = nullptr;  // in place: input and output
    int mainChannels = 0;
    const float* const* key = nullptr;
    int keyChannels = 0;
    int numSamples = 0;
};

struct LaneStatus {
    float phase = 0, inputPeakDb = -120, keyPeakDb = -120, follower = 0, lanePeakDb = -120, sampleRate = 0,
          modulation = 0, amount = 0, inputMeterDb = -120, changeMeterDb = -120;
    std::array<float, 3> bandPeakDb{-120, -120, -120};
    bool keyAvailable = false, waitingForTrigger = false, laneActive = false;
    std::int32_t triggerCount = 0, blockCount = 0;
};

// A fixed-length delay of N samples that starts from silence.
template <typename T>
class DelayRing {
public:
    void resize(std::size_t n, const T& fill) {
        data_.assign(n, fill);
        fill_ = fill;
        clear();
    }
    void clear() {
        index_ = 0;
        filled_ = 0;
    }
    std::size_t size() const { return data_.size(); }
    T push(const T& value) {
        if (data_.empty()) return value;
        T out = filled_ < data_.size() ? fill_ : data_[index_];
        data_[index_] = value;
        if (++index_ == data_.size()) index_ = 0;
        if (filled_ < data_.size()) ++filled_;
        return out;
    }

private:
    std::vector<T> data_;
    T fill_{};
    std::size_t index_ = 0, filled_ = 0;
};

struct ClockRecord {
    std::uint64_t stamp = 0;
    std::uint64_t step = 0;
    float fraction = 0.0f;
    float curveValue = 0.0f;
    double cycleMs = 2000.0;
    Stereo input{}, key{};
    double phase = 0.0;
    double cycleSeconds = 1.0;
    bool synced = false, keyPresent = false, trigger = false, restart = false, valid = false;
};

class OrblenEngine {
public:
    OrblenEngine();

    // Takes the raw value of every parameter the engine reads.
    void bindParameters(const ParameterLookup& lookup);

    // Host lifecycle (never while processing). prepare() returns false when
    // the order word stayed busy past the wait; the engine then stays
    // unprepared and passes its input through (prepareDeferred() tells the
    // editor).
    bool prepare(double sampleRate, bool latencyMode, int maxWaitMs = 1000);
    void reset();
    void release() { prepared_ = false; }
    bool prepared() const { return prepared_; }
    bool prepareDeferred() const { return prepareDeferred_.load(std::memory_order_relaxed); }
    bool latencyMode() const { return latencyMode_; }
    double sampleRate() const { return sampleRate_; }

    // One block, in place on block.main. Returns false when the block was
    // not processed (unprepared: the buffer keeps the dry input, non-finite
    // samples written as 0).
    bool process(const AudioBlock& block, const HostTransport& transport, MidiInput* midi);

    // Snapshot and its seqlock; state writers make the sequence odd.
    void buildSnapshot(ParameterSnapshot& out) const;
    void refreshSnapshot();
    std::atomic<std::int64_t>& snapshotSequence() { return snapshotSequence_; }
    std::atomic<std::uint64_t>& resetGeneration() { return resetGeneration_; }
    const ParameterSnapshot& liveSnapshot() const { return liveSnapshot_; }

    ModuleOrder& order() { return order_; }
    const ModuleOrder& order() const { return order_; }

    // Read-outs for the editor (any thread, lock-free).
    LaneStatus getLaneStatus(int module, int band) const;
    std::pair<float, float> getCrossovers(int module) const;
    double tailLengthSeconds() const;
    ScopeCapture& scope() { return scope_; }
    std::int32_t blockCount() const { return blockCount_.load(std::memory_order_relaxed); }

    // Smoother ramp length in samples (floor of 15 ms).
    int rampSamples() const { return rampSamples_; }

    static constexpr int kRowCount = kLaneRows;

private:
    struct LaneRuntime {
        LaneHandles handles;
        LinearSmoother enableFade, depth, envAmount, curveBlend, a, b, c, d;
        std::array<LinearSmoother, kCurveSteps> steps;
        int mode = 0, envSource = 0;
        bool hold = false;
        float attackCoef = 0.0f, releaseCoef = 0.0f;
        float follower = 0.0f, peak = 0.0f, modulation = 0.0f, amount = 0.0f;
        bool active = false;
        std::atomic<float> publishedFollower{0}, publishedPeak{0}, publishedModulation{0}, publishedAmount{0};
        Stereo delayedInput{};
    };
    struct ModuleRuntime {
        ModuleHandles handles;
        LinearSmoother onFade, bandFade;
        std::array<LaneRuntime, kLaneRows> lanes;
        Crossover crossover;
        float crossLowTarget = 180.0f, crossHighTarget = 3200.0f;
        bool moduleActive = false, bandsActive = false;
    };
    struct LaneBank {
        ReverbModule reverb;
        DelayModule delay;
        TimePitchModule time;
        EffectUnit unit;
    };
    struct CurvePoint {
        std::uint64_t step;
        float fraction;
        float curveValue;
        double cycleMs;
    };

    void resetDsp();
    void applyModuleTargets(int module, const ModuleSettings& settings);
    void applyAllModuleTargets();
    void snapSmoothers();
    void clockBlock(const HostTransport& transport, int numSamples);
    bool detectTrigger(int sample, float inputPeak, float keyPeak, MidiInput* midi);
    Stereo processModule(int module, Stereo x, float keyPeak, const CurvePoint& curve);
    Stereo processLane(int module, int row, Stereo x, float keyPeak, const CurvePoint& curve);
    void updateFollower(LaneRuntime& lane, Stereo x, float keyPeak);
    void resetLaneKernel(int row, int module);
    void deactivateLane(int module, int row, bool clearFollower);
    void publishLanes();

    // Parameters.
    std::array<ModuleRuntime, kModuleCount> modules_;
    GlobalHandles globals_;
    std::array<LinearSmoother, kCurveSteps> globalStepSmoothers_;
    LinearSmoother mixSmoother_, trimSmoother_;

    // Snapshot.
    ParameterSnapshot liveSnapshot_{};
    ParameterSnapshot scratch_{};
    std::vector<ParameterSnapshot> snapshotRing_;
    std::atomic<std::int64_t> snapshotSequence_{0};
    std::atomic<std::uint64_t> resetGeneration_{0};
    std::uint64_t handledResetGeneration_ = 0;
    std::uint64_t blockStamp_ = 1, globalStampApplied_ = 0;
    std::array<std::uint64_t, kModuleCount> moduleStampApplied_{};

    ModuleOrder order_;

    // Kernels and alignment.
    std::array<LaneBank, kLaneRows> laneBanks_;
    DelayRing<Stereo> dryRing_, keyRing_, timeInputRing_, timeFadeRing_;
    std::array<DelayRing<Stereo>, kLaneRows> laneInputRing_, laneFadeRing_;
    DelayRing<ClockRecord> clockRing_;
    bool latencyMode_ = false;

    // Lifecycle.
    bool prepared_ = false;
    std::atomic<bool> prepareDeferred_{false};
    double sampleRate_ = 44100.0;
    float sampleRateF_ = 44100.0f;
    int rampSamples_ = 0;

    // Clock.
    double syncPhase_ = 0, freePhase_ = 0, lastCycleSeconds_ = 0, predictedPpq_ = 0, lastReportedPpq_ = 0;
    std::optional<std::int64_t> expectedTimeInSamples_;
    float triggerEnvelope_ = 0, triggerDecay_ = 0;
    int lastClock_ = -1, holdCountdown_ = 0;
    bool waitingForTrigger_ = false, triggerArmed_ = true, prevSynced_ = false, wasPlayingSynced_ = false;
    std::atomic<std::int32_t> triggerCount_{0};
    std::atomic<float> cycleMs_{2000.0f};
    // This block's clock values.
    double blockCycleSeconds_ = 1.0, blockIncrement_ = 0.0;
    bool blockSynced_ = false, blockRestart_ = false;
    int blockClock_ = 0;
    bool pendingMidi_ = false;
    int pendingOffset_ = 0;
    const std::uint8_t* pendingData_ = nullptr;
    int pendingSize_ = 0;

    // Meters.
    std::atomic<float> blockInputPeak_{0}, blockKeyPeak_{0}, inputMeter_{0}, changeMeter_{0}, publishedPhase_{0};
    std::atomic<std::int32_t> blockCount_{0};
    std::atomic<bool> keyPresent_{false}, publishedWaiting_{false};
    std::atomic<float> publishedSampleRate_{44100.0f};

    ScopeCapture scope_;
};

}  // namespace vask::orblen
