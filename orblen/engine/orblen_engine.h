#pragma once
// The ORBLEN audio engine: everything processBlock does, without the
// framework. It owns the module order word, the snapshot seqlock, the
// modulation clock, the twelve module runtimes with their lanes and band
// splits, the four lane banks of kernels, the latency-alignment delay lines,
// the meters and the scope. The plug-in's processor binds it to its
// parameter tree and forwards the host calls.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "orblen/dsp/crossover.h"
#include "orblen/dsp/delay_lines.h"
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

// The rate the engine works at when asked for `requested`: 44.1 kHz in
// place of a rate that is not a finite number of at least 1 kHz.
inline double usableSampleRate(double requested) {
    return std::isfinite(requested) && requested >= 1000.0 ? requested : 44100.0;
}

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
        run_ = 0;
    }
    std::size_t size() const { return data_.size(); }
    // n pushes: out[i] is what push(in[i]) returns. in and out may be the same.
    void pushBlock(const T* in, T* out, int n) {
        const std::size_t size = data_.size();
        if (size == 0 || n <= 0) {
            for (int i = 0; i < n; ++i) out[i] = in[i];
            return;
        }
        ringExchange(data_, index_, filled_, in, out, n, fill_);
        if constexpr (kTracksRuns) {
            const auto total = static_cast<std::size_t>(n);
            // The run of equal values at the end, as push() would count it.
            const T& last = data_[index_ == 0 ? size - 1 : index_ - 1];
            std::size_t same = 1;
            while (same < total && same < size && sameBits(data_[(index_ + 2 * size - 1 - same) % size], last)) ++same;
            if (same == total && run_ > 0 && sameBits(last, runValue_))
                run_ = std::min(size, run_ + total);
            else
                run_ = std::min(size, same);
            runValue_ = last;
        }
    }
    // n pushes of one value, when the ring is full of that value already:
    // every push would return it and store it again, so only the index
    // moves. Returns false (doing nothing) otherwise.
    bool pushSameIfHeld(const T& value, int n) {
        if constexpr (kTracksRuns) {
            if (!data_.empty() && filled_ == data_.size() && run_ >= data_.size() && sameBits(value, runValue_)) {
                index_ = (index_ + static_cast<std::size_t>(n)) % data_.size();
                return true;
            }
        }
        return false;
    }
    // n pushes of one value; out[i] is what the i-th returns.
    void pushSame(const T& value, T* out, int n) {
        if (pushSameIfHeld(value, n)) {
            for (int i = 0; i < n; ++i) out[i] = value;
            return;
        }
        for (int i = 0; i < n; ++i) out[i] = push(value);
    }
    T push(const T& value) {
        if (data_.empty()) return value;
        T out = filled_ < data_.size() ? fill_ : data_[index_];
        data_[index_] = value;
        if (++index_ == data_.size()) index_ = 0;
        if (filled_ < data_.size()) ++filled_;
        if constexpr (kTracksRuns) {
            if (run_ > 0 && sameBits(value, runValue_)) {
                if (run_ < data_.size()) ++run_;
            } else {
                runValue_ = value;
                run_ = 1;
            }
        }
        return out;
    }

private:
    // Small records keep count of how many of the newest pushes were the
    // same value (once that covers the ring, every stored value is it).
    static constexpr bool kTracksRuns = sizeof(T) <= 16;
    static bool sameBits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    std::vector<T> data_;
    T fill_{};
    std::size_t index_ = 0, filled_ = 0;
    T runValue_{};
    std::size_t run_ = 0;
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
    // A counter its owner increments after every parameter value change
    // (null: none). While it stands still (and no state write happened)
    // the block's snapshot is the last one: the engine does not read the
    // 1,460 values again.
    void bindChangeCount(const std::atomic<std::uint64_t>* changes) {
        changes_ = changes;
        builtValid_ = false;
    }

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
    // The current tempo cycle in ms (the sync modes' delay time; 2000 until
    // a block has set it).
    float cycleMs() const { return cycleMs_.load(std::memory_order_relaxed); }
    std::int32_t blockCount() const { return blockCount_.load(std::memory_order_relaxed); }

    // Smoother ramp length in samples (floor of 15 ms).
    int rampSamples() const { return rampSamples_; }

    // Runs every sample through the whole chain, as the engine was first
    // written, instead of the block loop that skips work whose result is
    // known. The two give the same output bit for bit; tests compare them.
    void setReferenceLoop(bool on) {
        referenceLoop_ = on;
        appliedValid_.fill(false);
    }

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

    // What the per-sample loops of one block share.
    struct BlockFrame {
        int numSamples = 0;
        bool holdCurve = false, latency = false, keyPresent = false;
        std::uint64_t stamp = 0;
        std::array<std::int32_t, kModuleCount> order{};
        float* left = nullptr;
        float* right = nullptr;  // null: mono main bus
        const float* keyLeft = nullptr;
        const float* keyRight = nullptr;
        MidiInput* midi = nullptr;
    };
    struct BlockMeters {
        float input = 0.0f, key = 0.0f, change = 0.0f;
    };
    // The samples the block loop works on at a time.
    static constexpr int kChunk = 128;

    void runReferenceLoop(const BlockFrame& f, bool& synced, BlockMeters& meters);
    void runBlockLoop(const BlockFrame& f, bool& synced, BlockMeters& meters);
    void clockChunk(const BlockFrame& f, int start, int n, bool& synced, BlockMeters& meters);
    void chainChunk(const BlockFrame& f, int n);
    void moduleChunk(const BlockFrame& f, int module, bool late, int n);
    bool moduleIdle(int module) const;
    void idleSegment(int module, bool late, int from, int to);
    void timeChunk(int n);
    void followBlock(LaneRuntime& l, const Stereo* in, const float* keyPeaks, int n);
    void timeLaneBlock(int row, const Stereo* in, int n, Stereo* out, Stereo* delayedIn);
    void outputChunk(const BlockFrame& f, int start, int n, BlockMeters& meters);
    void computeChunkPeaks();

    void resetDsp();
    void applyModuleTargets(int module, const ModuleSettings& settings);
    void applyModuleTargets(int module, const ParameterSnapshot& snapshot);
    void rebuildLiveSnapshot();
    void refreshOrderFields(ParameterSnapshot& s) const;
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
    double syncPhase_ = 0, freePhase_ = 0, lastCycleSeconds_ = 0, predictedPpq_ = 0, lastReportedPpq_ = 0,
           predictedBpm_ = 0;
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

    // Block loop: one chunk's clock, chain signal and scope steps.
    bool referenceLoop_ = false;
    std::array<Stereo, kChunk> chunkIn_{}, chunkX_{};
    std::array<float, kChunk> chunkKeyPeak_{}, chunkDelayedKeyPeak_{}, chunkPeak_{};
    std::array<CurvePoint, kChunk> chunkCurrent_{};
    std::array<ClockRecord, kChunk> chunkRecord_{};  // the delayed record in latency mode, else the current one
    std::array<ClockRecord, kChunk> clockRecords_{};  // latency mode: the records going into the clock ring
    std::array<bool, kChunk> chunkReconfigure_{};    // a trigger reconfigures the scope before this sample
    std::array<Stereo, kChunk> timeDry_{}, timeFull_{}, timeSum_{}, timeFades_{}, laneOut_{}, laneDelayed_{},
        laneKernel_{};
    std::array<std::array<Stereo, kChunk>, 3> timeBands_{};
    int chunkSize_ = 0;
    float chunkPeakMax_ = 0.0f;
    bool chunkPeaksValid_ = false;  // chunkPeak_ holds peakOf(chunkX_) of the whole chunk
    // The settings each module's smoothers last took (applying the same
    // settings again changes nothing).
    std::array<ModuleSettings, kModuleCount> appliedSettings_{};
    std::array<bool, kModuleCount> appliedValid_{};
    std::array<std::uint64_t, kModuleCount> appliedBuild_{};
    // Snapshot builds: their number, and what the last one was built under.
    const std::atomic<std::uint64_t>* changes_ = nullptr;
    std::uint64_t builds_ = 0, builtChanges_ = 0;
    std::int64_t builtSequence_ = 0;
    bool builtValid_ = false;
};

}  // namespace vask::orblen
