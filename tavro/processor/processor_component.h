#pragma once
// The TAVRO processor component's class, private to tavro_processor:
// processor.cpp holds the interfaces and the lifecycle, processor_messages.cpp
// the private messages from the controller and their answers.
#include "foundation/com_class.h"
#include "foundation/denormals.h"
#include "foundation/entry_gate.h"
#include "foundation/guarded_host_lists.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "tavro/processor/audio_path.h"
#include "tavro/processor/block_check.h"
#include "tavro/processor/class_ids.h"
#include "tavro/processor/latency_messages.h"
#include "tavro/processor/parameter_points.h"
#include "tavro/processor/peer_message.h"
#include "tavro/processor/params/parameter_model.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/reference/reference_commands.h"
#include "tavro/processor/reference/reference_loader.h"
#include "tavro/processor/session/session_registry.h"
#include "tavro/processor/state_stream.h"
#include "tavro/processor/telemetry/frame_record.h"
#include "tavro/processor/telemetry_groups.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace tavro::vst3 {
namespace component {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 384000.0;
inline constexpr std::int32_t kAudioInputBuses = 2;
inline constexpr std::int32_t kAudioOutputBuses = 1;
inline constexpr std::int32_t kEventInputBuses = 1;
inline constexpr std::int32_t kMidiChannels = 16;

inline bool sampleRateSupported(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

inline bool iidIs(const TUID iid, const TUID other) { return std::memcmp(iid, other, sizeof(TUID)) == 0; }

inline SpeakerArrangement arrangementFor(std::int32_t channels) {
    return channels == 1 ? SpeakerArr::kMono : channels == 2 ? SpeakerArr::kStereo : SpeakerArr::kEmpty;
}

// Channel count of a main-bus arrangement: 1 or 2, else 0 (refused).
inline std::int32_t mainChannelsOf(SpeakerArrangement arrangement) {
    return arrangement == SpeakerArr::kMono ? 1 : arrangement == SpeakerArr::kStereo ? 2 : 0;
}

VASK_COM_CLASS_BEGIN
class alignas(64) Processor final : public IComponent,
                                    public IAudioProcessor,
                                    public IProcessContextRequirements,
                                    public IConnectionPoint {
public:
    Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // ---- FUnknown ------------------------------------------------------------
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (iidIs(iid, FUnknown::iid) || iidIs(iid, IPluginBase::iid) || iidIs(iid, IComponent::iid))
            *obj = static_cast<IComponent*>(this);
        else if (iidIs(iid, IAudioProcessor::iid))
            *obj = static_cast<IAudioProcessor*>(this);
        else if (iidIs(iid, IProcessContextRequirements::iid))
            *obj = static_cast<IProcessContextRequirements*>(this);
        else if (iidIs(iid, IConnectionPoint::iid))
            *obj = static_cast<IConnectionPoint*>(this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }
    // Only the first fall to 0 destroys: the destructor releases the peer
    // and the host, and a host or peer that adds and drops a reference on the
    // processor from there brings the count back to 0 on an object already
    // going.
    uint32 PLUGIN_API release() override {
        const std::int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0 && !destructionBegun_.exchange(true, std::memory_order_acq_rel)) delete this;
        return static_cast<uint32>(count);
    }

    // ---- IPluginBase / IComponent -----------------------------------------------
    tresult PLUGIN_API initialize(FUnknown* context) override {
        // Nothing taken once destruction has begun would be released again.
        if (destructionBegun_.load(std::memory_order_acquire)) return kResultFalse;
        IHostApplication* found = nullptr;
        if (context && context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&found)) != kResultOk)
            found = nullptr;
        IHostApplication* old = nullptr;
        try {
            std::lock_guard lock(connectionMutex_);
            old = hostApplication_;
            hostApplication_ = found;
        } catch (...) {
            if (found) found->release();
            found = nullptr;
        }
        if (old) old->release();
        // The instance appears in the process's session registry (a new key
        // after every terminate); out of memory leaves it unlisted.
        session_.join();
        return kResultOk;
    }

    tresult PLUGIN_API terminate() override {
        session_.leave();
        // Outside processing the band audition goes back to no band, as at
        // deactivation; while processing the audio thread keeps its word.
        if (!processing_.load(std::memory_order_acquire)) audio_.auditionWord().exchange(0);
        // The reference track goes: queued transport dropped, the player lets
        // the track go at its next block, the loader forgets it.
        audio_.referencePlayer().discardQueuedCommands();
        audio_.referencePlayer().requestRelease();
        referenceLoader_.clear();
        if (!processing_.load(std::memory_order_acquire)) audio_.referencePlayer().resetMonitor();
        IConnectionPoint* peer = nullptr;
        IHostApplication* host = nullptr;
        try {
            std::lock_guard lock(connectionMutex_);
            peer = peer_;
            host = hostApplication_;
            peer_ = nullptr;
            hostApplication_ = nullptr;
        } catch (...) {
            return kResultOk;
        }
        if (peer) peer->release();
        if (host) host->release();
        // The kept telemetry messages go with the host (unless a frame is
        // being sent right now: then the next frame finds the host gone).
        if (!frameWriterBusy_.exchange(true, std::memory_order_acquire)) {
            keptFrames_.drop();
            frameWriterBusy_.store(false, std::memory_order_release);
        }
        return kResultOk;
    }

    tresult PLUGIN_API getControllerClassId(TUID classId) override {
        if (!classId) return kInvalidArgument;
        std::memcpy(classId, kControllerClassId, sizeof(TUID));
        return kResultOk;
    }

    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }

    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
        if (type == kAudio) return dir == kInput ? kAudioInputBuses : dir == kOutput ? kAudioOutputBuses : 0;
        if (type == kEvent) return dir == kInput ? kEventInputBuses : 0;
        return 0;
    }

    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
        if (!busExists(type, dir, index)) return kInvalidArgument;
        bus.mediaType = type;
        bus.direction = dir;
        if (type == kEvent) {
            bus.channelCount = kMidiChannels;
            params::copyName128(bus.name, u"MIDI Control");
            bus.busType = kMain;
            bus.flags = BusInfo::kDefaultActive;
        } else if (dir == kInput && index == 1) {
            bus.channelCount = sidechainChannels_.load(std::memory_order_relaxed);
            params::copyName128(bus.name, u"Sidechain Key");
            bus.busType = kAux;
            bus.flags = 0;
        } else {
            bus.channelCount = mainChannels_.load(std::memory_order_relaxed);
            params::copyName128(bus.name, dir == kInput ? u"Input" : u"Output");
            bus.busType = kMain;
            bus.flags = BusInfo::kDefaultActive;
        }
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo(RoutingInfo& in, RoutingInfo& out) override {
        if (in.mediaType != kAudio || in.busIndex != 0) return kResultFalse;
        if (in.channel < -1 || in.channel >= mainChannels_.load(std::memory_order_relaxed)) return kResultFalse;
        out.mediaType = in.mediaType;
        out.busIndex = in.busIndex;
        out.channel = in.channel;
        return kResultOk;
    }

    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override {
        if (!busExists(type, dir, index)) return kInvalidArgument;
        const LifecycleCall call(*this);
        if (!call.admitted()) return kResultFalse;
        if (type == kEvent) return kResultOk;
        const bool on = state != 0;
        if (dir == kInput && index == 1)
            sidechainBusActive_.exchange(on);
        else if (dir == kInput)
            inputBusActive_.exchange(on);
        else
            outputBusActive_.exchange(on);
        return kResultOk;
    }

    tresult PLUGIN_API setActive(TBool state) override {
        const LifecycleCall call(*this);
        if (!call.admitted()) return kResultFalse;
        try {
            return state ? activate() : deactivate();
        } catch (...) {
            return kResultFalse;
        }
    }

    // The processor state chunk is not written or read yet: hosts keep no
    // state for this build and a restored project starts from the defaults.
    // The processor state chunk (values, the fixed chain's noise profile,
    // the rack graph with its noise profiles): state.cpp.
    tresult PLUGIN_API setState(IBStream* stream) override;
    tresult PLUGIN_API getState(IBStream* stream) override;

    // ---- IAudioProcessor ---------------------------------------------------------
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override {
        const LifecycleCall call(*this);
        if (!call.admitted()) return kResultFalse;
        if (active_.load(std::memory_order_acquire)) return kResultFalse;
        if (!inputs || !outputs || (numIns != 1 && numIns != 2) || numOuts != 1) return kResultFalse;
        if (inputs[0] != outputs[0]) return kResultFalse;
        const std::int32_t main = mainChannelsOf(inputs[0]);
        if (main == 0) return kResultFalse;
        std::int32_t side = sidechainChannels_.load(std::memory_order_relaxed);
        if (numIns == 2) {
            if (inputs[1] == SpeakerArr::kEmpty)
                side = 0;
            else if ((side = mainChannelsOf(inputs[1])) == 0)
                return kResultFalse;
        }
        mainChannels_.exchange(main);
        sidechainChannels_.exchange(side);
        return kResultOk;
    }

    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
        if (dir == kInput && (index == 0 || index == 1)) {
            arr = arrangementFor(index == 1 ? sidechainChannels_.load(std::memory_order_relaxed)
                                            : mainChannels_.load(std::memory_order_relaxed));
            return kResultOk;
        }
        if (dir == kOutput && index == 0) {
            arr = arrangementFor(mainChannels_.load(std::memory_order_relaxed));
            return kResultOk;
        }
        return kInvalidArgument;
    }

    tresult PLUGIN_API canProcessSampleSize(int32 size) override {
        return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
    }

    // The latency of the running configuration; while inactive, that of
    // the requested one at the set-up's rate.
    uint32 PLUGIN_API getLatencySamples() override {
        return audio_.latency(static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu),
                              sampleRate_.load(std::memory_order_acquire));
    }

    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override {
        const LifecycleCall call(*this);
        if (!call.admitted()) return kResultFalse;
        if (active_.load(std::memory_order_acquire)) return kInvalidArgument;
        if (!sampleRateSupported(setup.sampleRate) || setup.maxSamplesPerBlock <= 0 ||
            (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64))
            return kInvalidArgument;
        try {
            std::lock_guard lock(rackMutex_);
            sampleRate_.exchange(setup.sampleRate);
            audio_.rack().updateRate(setup.sampleRate);
            referenceLoader_.requeueForRate(setup.sampleRate);
            maxSamplesPerBlock_.exchange(setup.maxSamplesPerBlock);
            symbolicSampleSize_.exchange(setup.symbolicSampleSize);
            offline_.exchange(setup.processMode == kOffline);
            audio_.publishNoiseStatus(setup.sampleRate, mainChannels_.load(std::memory_order_relaxed));
        } catch (...) {
            return kInternalError;
        }
        return kResultOk;
    }

    tresult PLUGIN_API setProcessing(TBool state) override {
        const bool start = state != 0;
        const LifecycleCall call(*this);
        if (!call.admitted()) return kResultFalse;
        if (start && !active_.load(std::memory_order_acquire)) return kResultFalse;
        const AudioQuiet quiet(*this);
        const bool wasProcessing = processing_.load(std::memory_order_acquire);
        if (start && !wasProcessing) {
            audio_.startProcessing();
            latencyReportedLast_ = static_cast<std::int32_t>(getLatencySamples());
        }
        if (start != wasProcessing) {
            processingGeneration_.fetch_add(1, std::memory_order_acq_rel);
            session_.countProcessingChange();
        }
        if (!start && wasProcessing) {
            audio_.noiseLearning().closeCommands();
            audio_.stopProcessing();
        }
        if (start && !wasProcessing) audio_.noiseLearning().openCommands();
        processing_.exchange(start);
        return kResultOk;
    }

    tresult PLUGIN_API process(ProcessData& hostData) override {
        // The host's lists behind guards: a list method that throws answers
        // as a failed call (foundation/guarded_host_lists.h); the buffers
        // are the host's own.
        ProcessData data = hostData;
        data.inputParameterChanges = hostLists_.input.wrap(hostData.inputParameterChanges);
        data.outputParameterChanges = hostLists_.output.wrap(hostData.outputParameterChanges);
        data.inputEvents = hostLists_.events.wrap(hostData.inputEvents);
        data.outputEvents = hostLists_.outputEvents.wrap(hostData.outputEvents);
        const vask::core::ScopedFlushDenormals flushDenormals;
        // A block that arrives while a lifecycle call reconfigures the audio
        // path (a host overlapping the two) touches none of it.
        const AudioCall audioCall(*this);
        if (!audioCall.admitted()) {
            writeDryOutput(data, inputBusActive_.load(std::memory_order_relaxed));
            return kResultOk;
        }
        BlockSetup setup;
        setup.channelCount = mainChannels_.load(std::memory_order_relaxed);
        setup.maxSamples = maxSamplesPerBlock_.load(std::memory_order_relaxed);
        setup.sampleSize = symbolicSampleSize_.load(std::memory_order_relaxed);
        setup.active = active_.load(std::memory_order_acquire);
        setup.inputBusActive = inputBusActive_.load(std::memory_order_relaxed);
        setup.outputBusActive = outputBusActive_.load(std::memory_order_relaxed);

        switch (classifyBlock(data, setup)) {
            case BlockKind::Refused:
                writeDryOutput(data, true);
                return kInvalidArgument;
            case BlockKind::ParametersOnly: {
                audio_.takeHandOvers(latencyRequest_.load(std::memory_order_acquire));
                audio_.beginBlock();
                audio_.beginNoiseBlock(learningMayRun(data), false);
                const auto apply = [this](params::DenseIndex dense, double value) {
                    audio_.applyHostParameter(dense, value);
                };
                forEachLastPoint(data.inputParameterChanges, 0, apply);
                audio_.finishParameterBlock();
                audio_.endNoiseBlock();
                audio_.publishBlockEnd();
                return kResultOk;
            }
            case BlockKind::Audio:
                audio_.takeHandOvers(latencyRequest_.load(std::memory_order_acquire));
                audio_.beginBlock();
                audio_.beginNoiseBlock(learningMayRun(data), true);
                cursors_.collect(data.inputParameterChanges, audio_.values(), data.numSamples);
                if (data.symbolicSampleSize == kSample64)
                    processAudio<double>(data, setup);
                else
                    processAudio<float>(data, setup);
                audio_.endNoiseBlock();
                audio_.publishBlockEnd();
                return kResultOk;
        }
        return kResultOk;
    }

    uint32 PLUGIN_API getTailSamples() override { return kInfiniteTail; }

    // ---- IProcessContextRequirements ---------------------------------------------------
    uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

    // ---- IConnectionPoint ---------------------------------------------------------------
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        if (!other || other == static_cast<IConnectionPoint*>(this)) return kInvalidArgument;
        if (destructionBegun_.load(std::memory_order_acquire)) return kResultFalse;
        // The host is called with the mutex free: its addRef may call back.
        other->addRef();
        IConnectionPoint* drop = other;  // given back unless it is kept
        tresult result = kResultOk;
        try {
            std::lock_guard lock(connectionMutex_);
            if (peer_ && peer_ != other) {
                result = kResultFalse;
            } else {
                if (!peer_) {
                    highestTicket_.exchange(0);
                    telemetryRequest_.exchange(0);
                    connectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
                }
                drop = peer_;
                peer_ = other;
            }
        } catch (...) {
            result = kInternalError;
        }
        if (drop) drop->release();
        return result;
    }

    tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
        IConnectionPoint* old = nullptr;
        try {
            std::lock_guard lock(connectionMutex_);
            if (!other || other != peer_) return kResultFalse;
            old = peer_;
            peer_ = nullptr;
            audio_.auditionWord().exchange(0);
            highestTicket_.exchange(0);
            telemetryRequest_.exchange(0);
            connectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
        } catch (...) {
            return kInternalError;
        }
        old->release();
        return kResultOk;
    }

    tresult PLUGIN_API notify(IMessage* message) override;

private:
    // Runs from the first release to 0 only. The peer and the host are taken
    // out before either is released: a release may call back into the
    // processor (disconnect, terminate), which then finds nothing to release
    // a second time.
    ~Processor() {
        // The last release leaves the session registry as terminate does.
        session_.leave();
        // No other thread holds a reference any more: no lock is needed.
        IConnectionPoint* peer = std::exchange(peer_, nullptr);
        IHostApplication* host = std::exchange(hostApplication_, nullptr);
        if (peer) peer->release();
        if (host) host->release();
    }

    bool busExists(MediaType type, BusDirection dir, int32 index) {
        if (type != kAudio && type != kEvent) return false;
        return index >= 0 && index < getBusCount(type, dir);
    }

    // Admission of the lifecycle entry points: any thread may call them
    // (Ardour reconfigures from its process thread), one at a time.
    class LifecycleCall : public vask::foundation::EntryGate::Pass {
    public:
        explicit LifecycleCall(Processor& p) noexcept : Pass(p.lifecycleGate_, vask::foundation::EntryGate::Admission::Host) {}
    };

    // A process call in flight; not admitted while a lifecycle call has the
    // audio path quiet (the audio thread never waits).
    class AudioCall {
    public:
        explicit AudioCall(Processor& p) noexcept : p_(p) {
            p_.audioCalls_.fetch_add(1, std::memory_order_seq_cst);
            admitted_ = p_.audioQuiet_.load(std::memory_order_seq_cst) == 0;
        }
        ~AudioCall() { p_.audioCalls_.fetch_sub(1, std::memory_order_release); }
        bool admitted() const noexcept { return admitted_; }

    private:
        Processor& p_;
        bool admitted_ = false;
    };

    // Keeps process calls away from the audio path for a lifecycle change and
    // waits (on the caller's thread) until the one in flight has left.
    class AudioQuiet {
    public:
        explicit AudioQuiet(Processor& p) noexcept : p_(p) {
            p_.audioQuiet_.fetch_add(1, std::memory_order_seq_cst);
            while (p_.audioCalls_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        }
        ~AudioQuiet() { p_.audioQuiet_.fetch_sub(1, std::memory_order_release); }

    private:
        Processor& p_;
    };

    tresult activate() {
        if (active_.load(std::memory_order_acquire)) return kResultOk;
        std::lock_guard lock(rackMutex_);
        if (maxSamplesPerBlock_.load(std::memory_order_relaxed) < 1) return kResultFalse;
        const double rate = sampleRate_.load(std::memory_order_relaxed);
        if (!std::isfinite(rate) || !sampleRateSupported(rate)) return kResultFalse;
        const std::int32_t channels = mainChannels_.load(std::memory_order_relaxed);
        if (channels != 1 && channels != 2) return kResultFalse;

        const AudioQuiet quiet(*this);
        // A value set loaded while inactive is in force from the start.
        audio_.takeHandOvers(latencyRequest_.load(std::memory_order_acquire));
        AudioSetup setup;
        setup.sampleRate = rate;
        setup.channels = channels;
        setup.offline = offline_.load(std::memory_order_relaxed);
        const auto flags = static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu);
        if (!audio_.activate(setup, flags)) return kResultFalse;
        active_.exchange(true);
        latencyReportedLast_ = static_cast<std::int32_t>(getLatencySamples());
        return kResultOk;
    }

    tresult deactivate() {
        const AudioQuiet quiet(*this);
        if (processing_.exchange(false)) audio_.stopProcessing();
        active_.exchange(false);
        {
            std::lock_guard lock(rackMutex_);
            audio_.deactivate();
        }
        audio_.noiseLearning().closeCommands();
        return kResultOk;
    }

    // ---- messages (processor_messages.cpp) --------------------------------------------------
    tresult handleEqPhaseRequest(IMessage* message);
    tresult handleRackTopology(IAttributeList* list);
    tresult handleRackParameter(IAttributeList* list);
    tresult handleBandAudition(IAttributeList* list);
    tresult handleNoiseLearn(IAttributeList* list);
    tresult handleMonitorSettings(IAttributeList* list);
    tresult handleReferenceLoad(IAttributeList* list);
    tresult handleReferenceTransport(IAttributeList* list);
    tresult handleTelemetryRequest(IAttributeList* list);
    tresult sendTelemetryFrame(IHostApplication* host, IConnectionPoint* peer, std::uint64_t connection,
                               const TelemetryRequest& request);
    bool writeFrame(IAttributeList& list, const TelemetryRequest& request);
    PhaseStatus phaseStatus() const;
    RackStatus rackStatus() const;
    NoiseGroup composeNoiseGroup(double rate);
    NoiseNodeGroup composeNoiseNodeGroup(std::uint32_t stage, double rate);
    RackNoiseNode* rackNoiseNode(std::uint32_t nodeId);
    bool peerConnected();
    // Makes, fills and sends one answer while a peer and the host are known.
    template <typename Fill>
    void answerPeer(const char* id, Fill fill);

    // Noise learning may run in this block as far as the component can
    // tell (the audio path adds its own conditions): active, processing,
    // input bus on, real time and not set up offline.
    bool learningMayRun(const ProcessData& data) const noexcept {
        return active_.load(std::memory_order_acquire) && processing_.load(std::memory_order_acquire) &&
               inputBusActive_.load(std::memory_order_relaxed) && data.processMode != kOffline &&
               !offline_.load(std::memory_order_relaxed);
    }

    template <typename Sample>
    void processAudio(ProcessData& data, const BlockSetup& setup) {
        auto channelsOf = [](AudioBusBuffers& bus) -> Sample** {
            if constexpr (sizeof(Sample) == sizeof(double))
                return bus.channelBuffers64;
            else
                return bus.channelBuffers32;
        };
        AudioBlock<Sample> block;
        block.frames = data.numSamples;
        if (setup.inputBusActive && data.numInputs > 0 && data.inputs[0].numChannels == setup.channelCount)
            block.input = channelsOf(data.inputs[0]);
        if (setup.outputBusActive && data.numOutputs > 0 && data.outputs[0].numChannels == setup.channelCount)
            block.output = channelsOf(data.outputs[0]);
        // The side-chain counts when its bus is active and arranged as it arrives.
        const std::int32_t side = sidechainChannels_.load(std::memory_order_relaxed);
        if (sidechainBusActive_.load(std::memory_order_relaxed) && data.numInputs > 1 && side != 0 &&
            data.inputs[1].numChannels == side) {
            Sample** key = channelsOf(data.inputs[1]);
            if (key != nullptr && key[0] != nullptr && (side < 2 || key[1] != nullptr)) {
                block.key = key;
                block.keyChannels = side;
                block.keySilence = data.inputs[1].silenceFlags;
            }
        }
        block.offline = data.processMode == kOffline;
        block.telemetryEnabled =
            !block.offline && !offline_.load(std::memory_order_relaxed) && processing_.load(std::memory_order_acquire);
        block.telemetryRequest = telemetryRequest_.load(std::memory_order_acquire);
        block.telemetryTicket = highestTicket_.load(std::memory_order_acquire);
        block.liveSignal = session_.key() != 0 ? session_.signal() : nullptr;
        if (block.telemetryEnabled) block.referenceSlot = referenceLoader_.takeSlot();
        audio_.process(block, cursors_);
        if (data.numOutputs == 1 && data.outputs) data.outputs[0].silenceFlags = block.outputSilence;
    }

    std::atomic<std::int32_t> refCount_{1};
    std::atomic<bool> destructionBegun_{false};

    std::mutex connectionMutex_;
    IHostApplication* hostApplication_ = nullptr;
    IConnectionPoint* peer_ = nullptr;
    std::mutex rackMutex_;

    vask::foundation::EntryGate lifecycleGate_;
    std::atomic<int> audioCalls_{0};
    std::atomic<int> audioQuiet_{0};

    // The audio path (values, fixed chain, rack, output stage) and the
    // block's parameter cursors (audio thread).
    AudioPath audio_;
    ParameterCursors cursors_;

    // Set-up.
    std::atomic<double> sampleRate_{0.0};
    std::atomic<std::int32_t> mainChannels_{2};
    // The host's parameter and event lists of the block behind guards (audio thread).
    vask::foundation::GuardedHostLists hostLists_;
    std::atomic<std::int32_t> sidechainChannels_{2};
    std::atomic<std::int32_t> maxSamplesPerBlock_{0};
    std::atomic<std::int32_t> symbolicSampleSize_{kSample32};
    std::atomic<bool> offline_{false};

    // State flags the audio thread reads.
    std::atomic<bool> active_{false};
    std::atomic<bool> processing_{false};
    std::atomic<bool> inputBusActive_{true};
    std::atomic<bool> outputBusActive_{true};
    std::atomic<bool> sidechainBusActive_{false};

    // Latency configuration: requested flags in the low byte with the value
    // set's generation above them, and the flags the running set-up uses.
    std::atomic<std::uint64_t> latencyRequest_{params::latencySettingsFlags(params::defaultValues())};
    std::uint64_t stateGeneration_ = 0;  // the last value set handed over by setState (rack mutex)
    std::int32_t latencyReportedLast_ = 0;

    // Command and request words shared with the controller's messages.
    std::atomic<std::uint64_t> highestTicket_{0};
    std::atomic<std::uint64_t> telemetryRequest_{0};
    std::atomic<std::uint64_t> connectionGeneration_{0};
    std::atomic<std::uint64_t> processingGeneration_{0};

    // This instance in the process's session registry, with its live signal.
    tavro::native::SessionMembership session_;

    // The reference track loader (its worker thread) and the display curve
    // of the fixed chain's noise profile (under the rack mutex).
    ReferenceLoader referenceLoader_;
    dsp::NoiseProfileCurve fixedNoiseCurve_;

    // The telemetry frame as written and the host messages kept between
    // frames (UI thread; the busy word admits one sender, a second one
    // meanwhile sends a whole frame of its own).
    std::atomic<bool> frameWriterBusy_{false};
    FrameRecord frameRecord_;
    KeptFrameMessages keptFrames_{FrameRecord::kMaxKeys, FrameRecord::kMaxBytes};
};
VASK_COM_CLASS_END

}  // namespace component
}  // namespace tavro::vst3
