#pragma once
// TAVRO's audio path: everything the processor component runs on the audio
// thread and prepares when it is activated. The fixed chain (input trim,
// de-hum, noise reduction, the Engine's EQ and dynamics with the optional
// linear-phase EQ, multiband and clip) or, when a rack graph is held, the
// rack built from it; then the stereo utility stage, the finish limiter,
// export dither, the band audition and the loudness, true-peak and
// correlation meters.
//
// Threads: activate/deactivate run on the UI side (under the component's
// rack mutex, while no process call runs); start/stopProcessing and every
// per-block entry run where the host calls process (never two at a time).
// Nothing on the audio side allocates, locks, waits or throws; every delay
// line has its fixed capacity in this object, so activation allocates only
// the optional kernels and the rack runtime.
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/published_value_set.h"
#include "tavro/dsp/band_audition.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/de_hum.h"
#include "tavro/dsp/delay_lines.h"
#include "tavro/dsp/engine.h"
#include "tavro/dsp/linear_eq.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"
#include "tavro/processor/audio/correlation_meter.h"
#include "tavro/processor/audio/export_dither.h"
#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/audio/stereo_utility.h"
#include "tavro/processor/audio/true_peak_meter.h"
#include "tavro/processor/latency_rules.h"
#include "tavro/processor/noise_learning.h"
#include "tavro/processor/reference/reference_player.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"
#include "tavro/processor/telemetry_capture.h"
#include "tavro/processor/parameter_cursors.h"
#include "tavro/processor/rack_runtime.h"
#include "tavro/processor/value_set_snapshot.h"

namespace tavro::native {
class SessionSignal;
}

namespace tavro::vst3 {

using dsp::KeyFrame;
using dsp::StereoFrame;

// A rack topology from the controller: what became of it.
enum class RackTopologyResult { Applied, Invalid, Refused };

// What the processor knows that a topology change needs.
struct RackContext {
    double sampleRate = 0.0;
    int channels = 2;
    bool offline = false;
    bool active = false;
};

struct AudioSetup {
    double sampleRate = 0.0;
    int channels = 2;      // main bus, 1 or 2
    bool offline = false;  // set up for offline processing
};

// One block of host audio in one sample format. Null channel arrays mean
// "no such bus" (or an inactive one).
template <typename Sample>
struct AudioBlock {
    const Sample* const* input = nullptr;  // channelCount channels
    Sample* const* output = nullptr;       // channelCount channels
    const Sample* const* key = nullptr;    // keyChannels channels, null when the side-chain is not used
    int keyChannels = 0;
    std::uint64_t keySilence = 0;  // bit 0: key left silent for the block, bit 1: key right
    std::int32_t frames = 0;
    bool offline = false;           // this block's process mode is offline
    bool telemetryEnabled = false;  // real time, not set up offline, processing
    std::uint64_t telemetryTicket = 0;   // the highest telemetry request ticket accepted
    std::uint64_t telemetryRequest = 0;  // its request word: sources << 32 | rack meter node
    tavro::native::SessionSignal* liveSignal = nullptr;  // this instance's live signal, when registered
    SlotTake referenceSlot;  // the reference track hand-over of this block (taken while telemetry runs)
    std::uint64_t outputSilence = 0;  // out: bit 0 left all zero, bit 1 right all zero
};

class AudioPath {
public:
    // Frames per internal step of the block core (scratch held here).
    static constexpr std::int32_t kStep = 128;

    AudioPath();
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    // ---- UI side, processing stopped ------------------------------------------------
    // Prepares everything for the set-up and the requested latency flags:
    // the Engine, the meters, the rack runtime of a held graph, the optional
    // kernels the flags ask for, the trim, utility, de-hum and clip stages,
    // the delay lines. All or nothing: false leaves the path inactive and no
    // optional kernel made in the call survives.
    bool activate(const AudioSetup& setup, std::uint8_t requestedFlags);
    // Takes the rack runtime and the optional kernels down.
    void deactivate() noexcept;
    bool active() const noexcept { return active_.load(std::memory_order_acquire); }
    // The latency the processor reports: active, that of the running
    // configuration; inactive, that the requested flags (or the held graph)
    // would give at `sampleRate`.
    std::uint32_t latency(std::uint8_t requestedFlags, double sampleRate) const noexcept;
    std::uint8_t effectiveFlags() const noexcept { return effectiveFlags_.load(std::memory_order_acquire); }
    RackMailbox& rack() noexcept { return rack_; }
    const RackMailbox& rack() const noexcept { return rack_; }

    // ---- where process runs ----------------------------------------------------------
    // Processing starts: everything that carries signal between blocks is reset.
    void startProcessing() noexcept;
    // Processing stops: the true-peak meter finishes its measurement, the
    // band audition ends, the published dither goes back to none.
    void stopProcessing() noexcept;

    // First thing in every block: a value set published by the UI side (a
    // state load) is adopted when its latency options are in force; one
    // that needs a restart waits as the pending set. `latencyRequest` is the
    // component's word: requested flags in the low byte, the newest value
    // set's generation above them.
    void takeHandOvers(std::uint64_t latencyRequest) noexcept;
    // Once per block before its parameters: the loudness meter follows its
    // enable and reset requests.
    void beginBlock() noexcept;
    // Last thing in every block: the values in force (when a set was
    // adopted or any value changed) and the pending set are published.
    void publishBlockEnd() noexcept;
    // One host value (already validated and snapped) into the values and
    // the stage it belongs to.
    void applyHostParameter(params::DenseIndex dense, double value) noexcept;
    // Applies the settings groups whose values changed.
    void applyDirtySettings() noexcept;
    // After a call without audio: the loudness values are published.
    void finishParameterBlock() noexcept;
    // Noise learning at a block's start: `mayRun` is the component's part
    // of the permission (active, processing, input on, real time); the
    // fixed reducer must exist, no rack run and the value set in force be
    // the newest. The pending command runs or is found stale. In a call
    // with audio the commands of the rack's noise nodes run too.
    void beginNoiseBlock(bool mayRun, bool audioCall) noexcept;
    // At the block's end: profile and status published, the command cleared.
    void endNoiseBlock() noexcept;
    // Set-up (no block runs): the fixed chain's status without permission.
    void publishNoiseStatus(double sampleRate, int channels) noexcept;
    // The block core: parameters applied sample by sample from the cursors,
    // the chain, the output stage, the meters. Writes every output sample.
    void process(AudioBlock<float>& block, ParameterCursors& cursors) noexcept;
    void process(AudioBlock<double>& block, ParameterCursors& cursors) noexcept;

    const params::ParameterValues& values() const noexcept { return values_; }
    FixedNoiseLearning& noiseLearning() noexcept { return noiseLearning_; }
    // The A/B monitor with the reference track; the telemetry hand-over.
    ReferencePlayer& referencePlayer() noexcept { return player_; }
    const ReferencePlayer& referencePlayer() const noexcept { return player_; }
    TelemetryBuffer& telemetry() noexcept { return telemetry_; }
    const FixedNoiseLearning& noiseLearning() const noexcept { return noiseLearning_; }
    // ---- rack hand-over, UI side, under the component's rack mutex ---------------------------
    // "Rack.Topology": the blob checked whole (Invalid), the applied values
    // read and the graph submitted (Refused when a runtime cannot be built);
    // Applied: held, and handed to the audio thread when the latency stays.
    RackTopologyResult applyRackTopology(std::span<const std::uint8_t> blob, const RackContext& context);
    // The latency a new rack must have to run without a restart: the running
    // rack's, else the fixed chain's without the finish limiter.
    std::uint64_t rackLatencyInForce() const noexcept;
    // "Rack.Parameter": false for everything the ring writer refuses.
    bool applyRackParameter(std::int32_t nodeId, params::ParameterId id, double value) {
        return rack_.appendParameter(nodeId, id, value);
    }

    // ---- value sets, UI side ----------------------------------------------------------------
    // Hands a complete value set (a state load) with its fixed-chain noise
    // profile to the audio thread; adopted at the next block, or at activation.
    void publishIncoming(const params::ParameterValues& values, const dsp::NoiseProfile& profile,
                         std::uint64_t generation) noexcept;
    // The newest complete value set: the one in force, or the one handed
    // over and not yet adopted (with automation received while it waits for
    // a restart). False when no consistent copy could be read. The sets the
    // audio thread publishes are read whole whatever it does meanwhile
    // (vask::core::PublishedValueSet): a host's save (getState) or a rack edit never
    // fails because audio is playing.
    bool readNewestValues(params::ParameterValues& values, dsp::NoiseProfile& profile) const;
    // The set in force as the audio thread last published it (always read).
    bool readAppliedValues(params::ParameterValues& values, std::uint64_t& generation) const;

    // Value-set generations: the newest set submitted by the UI side (a
    // state load) and the one the audio thread has in force.
    std::uint64_t incomingGeneration() const noexcept { return incomingGeneration_.load(std::memory_order_acquire); }
    std::uint64_t appliedGeneration() const noexcept { return appliedGeneration_.load(std::memory_order_acquire); }
    // The band audition word (UI side writes, the audio side clears): 0 none,
    // else stage x 25 + band + 1 (stage 0 the fixed chain, else a rack node).
    std::atomic<std::uint32_t>& auditionWord() noexcept { return auditionWord_; }
    // The export dither in effect (0 none, 1 16-bit, 2 24-bit), published per block.
    int publishedDither() const noexcept { return publishedDither_.load(std::memory_order_acquire); }
    std::uint32_t fixedChainLatencyInForce() const noexcept { return fixedLatency_; }

    // Read-only views for tests and meters.
    const TruePeakMeter& loudnessMeter() const noexcept { return meter_; }
    TruePeakMeter& loudnessMeter() noexcept { return meter_; }
    const CorrelationMeter& correlationMeter() const noexcept { return correlation_; }
    const dsp::Engine& engine() const noexcept { return *engine_; }
    const FinishLimiter* finishLimiter() const noexcept { return limiter_.get(); }
    const dsp::LinearEq* linearEq() const noexcept { return linearEq_.get(); }
    const dsp::detail::Multiband* multiband() const noexcept { return multiband_.get(); }
    const dsp::detail::NoiseReduction* noiseReduction() const noexcept { return noise_.get(); }
    const dsp::clip::ClipStage& clipStage() const noexcept { return *clip_; }
    double lastLimiterGain() const noexcept { return lastLimiterGain_; }

private:
    enum Dirty : std::uint32_t {
        kDirtyMultiband = 1u << 0,
        kDirtyClip = 1u << 1,
        kDirtyFinish = 1u << 2,
        kDirtyUtility = 1u << 3,
        kDirtyDeHum = 1u << 4,
        kDirtyNoise = 1u << 5,
    };
    struct FinishMeterRecord {
        int ditherChoice = 0;
        std::uint64_t hash = 0;
    };
    struct BlockState;

    bool activateChain(const AudioSetup& setup, std::uint8_t requestedFlags);
    template <typename Sample>
    void processBlock(AudioBlock<Sample>& block, ParameterCursors& cursors) noexcept;
    template <typename Sample>
    void processStep(AudioBlock<Sample>& block, BlockState& state, std::int32_t start, std::int32_t count) noexcept;
    void runFixedChain(std::int32_t count, BlockState& state) noexcept;
    void runRack(RackRuntime& runtime, std::int32_t count, int auditionNode, BlockState& state) noexcept;
    // delayedDry: the dry frame aligned with the output (the telemetry's input).
    StereoFrame finishFrame(StereoFrame frame, StereoFrame dry, const StereoFrame& auditionSource, bool chainActive,
                            BlockState& state, StereoFrame& delayedDry) noexcept;
    template <typename Sample>
    void beginTelemetryBlock(const AudioBlock<Sample>& block, BlockState& state, RackRuntime* runtime) noexcept;
    void readStageMeters(BlockState& state, bool rack) noexcept;
    void captureSample(const BlockState& state, std::int32_t index, const StereoFrame& pre,
                       const StereoFrame& written) noexcept;
    void clearDelayLines() noexcept;
    bool chainActive() const noexcept;

    // Values and settings in force.
    params::ParameterValues values_;
    std::uint32_t dirty_ = 0;
    FinishSettings finish_;
    std::uint64_t clipHash_ = 0;

    // Set-up of the running configuration.
    double sampleRate_ = 0.0;
    int channels_ = 2;
    bool offline_ = false;
    std::atomic<bool> active_{false};
    int rampLength_ = 0;
    std::uint32_t fixedLatency_ = 0;
    std::uint32_t reportedLatency_ = 0;
    std::atomic<std::uint8_t> effectiveFlags_{0};
    std::uint64_t instanceId_ = 0;

    // The fixed chain.
    std::unique_ptr<dsp::Engine> engine_;
    std::unique_ptr<dsp::detail::DeHum> deHum_;
    std::unique_ptr<dsp::clip::ClipStage> clip_;
    std::unique_ptr<dsp::LinearEq> linearEq_;
    std::unique_ptr<dsp::detail::Multiband> multiband_;
    std::unique_ptr<dsp::detail::NoiseReduction> noise_;
    InputTrim trim_;
    StereoUtilityStage utility_;

    // The output stage.
    std::unique_ptr<FinishLimiter> limiter_;
    ExportDither dither_;
    int ditherInForce_ = 0;
    std::uint32_t startupCountdown_ = 0;
    double lastLimiterGain_ = 1.0;
    std::atomic<int> publishedDither_{0};
    TruePeakMeter meter_;
    CorrelationMeter correlation_;
    dsp::BandAudition audition_;
    std::atomic<std::uint32_t> auditionWord_{0};
    std::int32_t auditionServed_ = -1;  // the stage the band audition last served

    // The rack.
    RackMailbox rack_;

    // Noise learning of the fixed chain and the value-set generations it checks.
    FixedNoiseLearning noiseLearning_;
    bool noiseLearningAllowed_ = false;
    bool rackLearningAllowed_ = false;
    bool rackNoiseBlock_ = false;  // the block's rack noise commands ran (audio blocks only)
    std::atomic<std::uint64_t> incomingGeneration_{0};
    std::atomic<std::uint64_t> appliedGeneration_{0};

    // Value sets: handed over by the UI side, in force, held back for a restart.
    bool adoptPublishedValues(std::uint64_t latencyRequest) noexcept;
    ValueSetSnapshot incoming_;
    vask::core::PublishedValueSet<double, params::kParameterCount> applied_{params::defaultValues()};
    vask::core::PublishedValueSet<double, params::kParameterCount> pending_{params::defaultValues()};
    params::ParameterValues pendingValues_{};
    std::uint64_t pendingGeneration_ = 0;
    bool pendingChanged_ = false;
    bool valuesChanged_ = false;
    params::ParameterValues scratchValues_{};
    dsp::NoiseProfile scratchProfile_{};

    // Reference playback and the telemetry blocks for the UI side.
    ReferencePlayer player_;
    TelemetryBuffer telemetry_;
    TelemetryCapture capture_{telemetry_};
    bool lastLimiterValid_ = false;
    std::uint64_t lastFinishHash_ = 0;

    // Latency alignment of the fixed chain's dry signal and key.
    struct Lines;
    std::unique_ptr<Lines> lines_;

    // Scratch of one step.
    double left_[kStep] = {};
    double right_[kStep] = {};
    double dryLeft_[kStep] = {};
    double dryRight_[kStep] = {};
    KeyFrame keys_[kStep] = {};
    bool keysZero_ = true;  // keys_ holds only zero frames
    KeyFrame delayedKeys_[kStep] = {};
    StereoFrame auditionInput_[kStep] = {};
    StereoFrame eqInput_[kStep] = {};
    StereoFrame eqOutput_[kStep] = {};
    double keyLeft_[kStep] = {};
    double keyRight_[kStep] = {};
    double noiseIn_[kStep] = {};
    double noiseOut_[kStep] = {};
};

}  // namespace tavro::vst3
