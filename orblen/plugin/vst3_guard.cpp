#include "orblen/plugin/vst3_guard.h"
#include "orblen/plugin/instance_link.h"
#include "orblen/plugin/vst3_block_check.h"
#include "orblen/plugin/vst3_block_segments.h"
#include "orblen/plugin/vst3_connection_point.h"
#include "orblen/plugin/vst3_key_stand_in.h"
#include "orblen/plugin/vst3_state_trailer.h"
#include "orblen/plugin/vst3_unit_info.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "foundation/com_class.h"
#include "foundation/guarded_host_lists.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace orblen::vst3 {

using namespace Steinberg;

bool readWholeStream(IBStream* stream, std::vector<std::uint8_t>& out, std::size_t limit) noexcept {
    if (!stream) return false;
    try {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        while (true) {
            int32 got = 0;
            const tresult result = stream->read(chunk, static_cast<int32>(sizeof chunk), &got);
            // The end reads as kResultOk (or kResultFalse) with nothing moved.
            if (result != kResultOk && result != kResultFalse) return false;
            if (got < 0 || got > static_cast<int32>(sizeof chunk)) return false;
            if (got == 0) break;
            if (bytes.size() + static_cast<std::size_t>(got) > limit) return false;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        out = std::move(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

bool writeWholeStream(IBStream* stream, const std::vector<std::uint8_t>& bytes) noexcept {
    if (!stream) return false;
    try {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto ask = static_cast<int32>(std::min<std::size_t>(bytes.size() - done, std::numeric_limits<int32>::max()));
            int32 put = 0;
            if (stream->write(const_cast<std::uint8_t*>(bytes.data() + done), ask, &put) != kResultOk || put < 1 ||
                put > ask)
                return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

bool sameIid(const TUID a, const TUID b) { return FUnknownPrivate::iidEqual(a, b); }

VASK_COM_CLASS_BEGIN

// ---- A stream of ours -----------------------------------------------------------------
class ByteStream final : public IBStream, public ISizeableStream {
public:
    explicit ByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::vector<std::uint8_t> contents() const { return bytes_; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        if (numBytesRead) *numBytesRead = 0;
        if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
        const auto size = static_cast<int64>(bytes_.size());
        const int64 n = std::max<int64>(0, std::min<int64>(numBytes, size - cursor_));
        if (n > 0) std::memcpy(buffer, bytes_.data() + cursor_, static_cast<std::size_t>(n));
        cursor_ += n;
        if (numBytesRead) *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        if (numBytesWritten) *numBytesWritten = 0;
        if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
        if (cursor_ + numBytes > static_cast<int64>(kMaxStateBytes)) return kResultFalse;
        try {
            if (cursor_ + numBytes > static_cast<int64>(bytes_.size())) bytes_.resize(static_cast<std::size_t>(cursor_ + numBytes));
        } catch (...) {
            return kOutOfMemory;
        }
        if (numBytes > 0) std::memcpy(bytes_.data() + cursor_, buffer, static_cast<std::size_t>(numBytes));
        cursor_ += numBytes;
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
        int64 base = 0;
        if (mode == kIBSeekCur) base = cursor_;
        else if (mode == kIBSeekEnd) base = static_cast<int64>(bytes_.size());
        else if (mode != kIBSeekSet) return kInvalidArgument;
        const int64 target = base + pos;
        if (target < 0 || target > static_cast<int64>(kMaxStateBytes)) return kInvalidArgument;
        cursor_ = target;
        if (result) *result = cursor_;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override {
        if (!pos) return kInvalidArgument;
        *pos = cursor_;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize(int64& size) override {
        size = static_cast<int64>(bytes_.size());
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64 size) override {
        if (size < 0 || size > static_cast<int64>(kMaxStateBytes)) return kInvalidArgument;
        try {
            bytes_.resize(static_cast<std::size_t>(size));
        } catch (...) {
            return kOutOfMemory;
        }
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IBStream::iid)) {
            addRef();
            *obj = static_cast<IBStream*>(this);
            return kResultOk;
        }
        if (sameIid(iid, ISizeableStream::iid)) {
            addRef();
            *obj = static_cast<ISizeableStream*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ~ByteStream() = default;
    std::atomic<uint32> refs_{1};
    std::vector<std::uint8_t> bytes_;
    int64 cursor_ = 0;
};

// ---- The component the host sees ------------------------------------------------------
// Every interface of the framework's component a host uses, guarded; any
// other interface ID (the framework's own, between its component and its
// controller) is the framework's object. It is the keeper of its
// processor's InstanceLink: a view that may outlive the host's references
// retains it, and with it the framework's component and the processor.
class ComponentLayer final : public Vst::IComponent,
                             public Vst::IAudioProcessor,
                             public GuardedConnectionPoint,
                             public GuardedUnitInfo,
                             public Vst::IProcessContextRequirements,
                             public vask::orblen::InstanceLink::Keeper {
public:
    explicit ComponentLayer(Vst::IComponent* framework) : component_(owned(framework)) {
        processor_ = query<Vst::IAudioProcessor>();
        connection_ = query<Vst::IConnectionPoint>();
        units_ = query<Vst::IUnitInfo>();
        requirements_ = query<Vst::IProcessContextRequirements>();
        inputBuses_ = guarded(int32{0}, [&] { return component_->getBusCount(Vst::kAudio, Vst::kInput); });
        outputBuses_ = guarded(int32{0}, [&] { return component_->getBusCount(Vst::kAudio, Vst::kOutput); });
        link_ = query<vask::orblen::InstanceLink>();
        if (link_) link_->setKeeper(this);
    }

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) override {
        const tresult result = guarded(kInternalError, [&] { return component_->initialize(context); });
        if (result == kResultOk) {
            if (link_) link_->setHostReleased(false);
            startBusesAsTheirDefaults();
        }
        return result;
    }
    tresult PLUGIN_API terminate() override {
        // An editor the host keeps open stops reading the processor.
        if (link_) link_->setHostReleased(true);
        return guarded(kInternalError, [&] { return component_->terminate(); });
    }

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID classId) override {
        if (!classId) return kInvalidArgument;
        return guarded(kInternalError, [&] { return component_->getControllerClassId(classId); });
    }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override {
        return guarded(kInternalError, [&] { return component_->setIoMode(mode); });
    }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override {
        return guarded(int32{0}, [&] { return component_->getBusCount(type, dir); });
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override {
        return guarded(kInternalError, [&] { return component_->getBusInfo(type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override {
        return guarded(kInternalError, [&] { return component_->getRoutingInfo(inInfo, outInfo); });
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override {
        const tresult result = guarded(kInternalError, [&] { return component_->activateBus(type, dir, index, state); });
        if (result == kResultOk && type == Vst::kAudio) noteBusActive(dir, index, state != 0);
        return result;
    }
    tresult PLUGIN_API setActive(TBool state) override {
        if (state) {
            // The arrangements the blocks must come with, and the stand-in
            // for a block that leaves the side chain empty, sized for the
            // key's arrangement and the set-up.
            mainInputChannels_.store(arrangedChannels(Vst::kInput, 0, inputBuses_), std::memory_order_relaxed);
            mainOutputChannels_.store(arrangedChannels(Vst::kOutput, 0, outputBuses_), std::memory_order_relaxed);
            const int32 key = arrangedChannels(Vst::kInput, 1, inputBuses_);
            const bool prepared = guarded(false, [&] {
                keyStandIn_.prepare(key, maxSamples_.load(std::memory_order_relaxed));
                return true;
            });
            if (!prepared) return kOutOfMemory;
        }
        return guarded(kInternalError, [&] { return component_->setActive(state); });
    }
    tresult PLUGIN_API setState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        // The framework answers success whatever the processor made of the
        // bytes: a load the processor did not take is refused here. A
        // private-data trailer whose size does not fit never reaches the
        // framework (vst3_state_trailer.h).
        const std::uint64_t taken = link_ ? link_->acceptedStates() : 0;
        const tresult result = guarded(kInternalError, [&] {
            return loadCheckedThroughOwnStream(
                state,
                [](const std::vector<std::uint8_t>& bytes) { return frameworkTrailerFits(bytes.data(), bytes.size()); },
                [&](IBStream* ours) { return component_->setState(ours); });
        });
        if (result == kResultOk && link_ && link_->acceptedStates() == taken) return kResultFalse;
        return result;
    }
    tresult PLUGIN_API getState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        return guarded(kInternalError, [&] {
            return saveThroughOwnStream(state, [&](IBStream* ours) { return component_->getState(ours); });
        });
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override {
        if (numIns < 0 || numOuts < 0 || (!inputs && numIns > 0) || (!outputs && numOuts > 0)) return kInvalidArgument;
        return guarded(kInternalError, [&] { return processor_->setBusArrangements(inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override {
        return guarded(kInternalError, [&] { return processor_->getBusArrangement(dir, index, arr); });
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override {
        return guarded(kInternalError, [&] { return processor_->canProcessSampleSize(symbolicSampleSize); });
    }
    uint32 PLUGIN_API getLatencySamples() override {
        return guarded(uint32{0}, [&] { return processor_->getLatencySamples(); });
    }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override {
        // A rate outside the supported range never reaches the framework,
        // which would size the processor's buffers for it at activation.
        if (!sampleRateSupported(setup.sampleRate)) return kInvalidArgument;
        const tresult result = guarded(kInternalError, [&] { return processor_->setupProcessing(setup); });
        if (result == kResultOk) {
            // The blocks the framework's buffers are now sized for.
            maxSamples_.store(std::max<int32>(setup.maxSamplesPerBlock, 0), std::memory_order_relaxed);
            sampleSize_.store(setup.symbolicSampleSize, std::memory_order_relaxed);
            // The latency at the new rate, before the host reads it.
            if (link_) link_->setUpLatency(setup.sampleRate);
        }
        return result;
    }
    tresult PLUGIN_API setProcessing(TBool state) override {
        return guarded(kInternalError, [&] { return processor_->setProcessing(state); });
    }
    tresult PLUGIN_API process(Vst::ProcessData& data) override {
        // A block outside the set-up never reaches the framework: it is
        // refused with the dry input in the outputs (vst3_block_check.h).
        BlockLimits limits;
        limits.maxSamples = maxSamples_.load(std::memory_order_relaxed);
        limits.sampleSize = sampleSize_.load(std::memory_order_relaxed);
        limits.inputBuses = inputBuses_;
        limits.outputBuses = outputBuses_;
        limits.activeInputs = activeInputs_.load(std::memory_order_relaxed);
        limits.activeOutputs = activeOutputs_.load(std::memory_order_relaxed);
        limits.mainInputChannels = mainInputChannels_.load(std::memory_order_relaxed);
        limits.mainOutputChannels = mainOutputChannels_.load(std::memory_order_relaxed);
        if (!blockFits(data, limits)) {
            writeDryOutput(data, limits);
            return kInvalidArgument;
        }
        // The framework reads the host's lists behind guards: a list method
        // that throws answers as a failed call, and the framework's block
        // runs to its end.
        Vst::ProcessData guardedData = data;
        guardedData.inputParameterChanges = hostLists_.input.wrap(data.inputParameterChanges);
        guardedData.outputParameterChanges = hostLists_.output.wrap(data.outputParameterChanges);
        guardedData.inputEvents = hostLists_.events.wrap(data.inputEvents);
        guardedData.outputEvents = hostLists_.outputEvents.wrap(data.outputEvents);
        // An active side chain the block leaves empty: the framework gets a
        // silent stand-in and the processor no key (vst3_key_stand_in.h).
        Vst::AudioBusBuffers inputs[2];
        const bool keyWithheld = keyStandIn_.replaces(data, (limits.activeInputs >> 1) & 1u, inputs);
        if (keyWithheld) {
            guardedData.inputs = inputs;
            guardedData.numInputs = 2;
        }
        if (link_) link_->setKeyWithheld(keyWithheld);
        // Cut at the parameter points, so that each takes effect at its
        // sample (vst3_block_segments.h).
        const tresult result = guarded(kInternalError, [&] { return segments_.process(guardedData, *processor_); });
        if (link_ && keyWithheld) link_->setKeyWithheld(false);
        return result;
    }
    uint32 PLUGIN_API getTailSamples() override {
        return guarded(uint32{0}, [&] { return processor_->getTailSamples(); });
    }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override {
        return guarded(uint32{0}, [&] { return requirements_ ? requirements_->getProcessContextRequirements() : 0u; });
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        void* face = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IComponent::iid))
            face = static_cast<Vst::IComponent*>(this);
        else if (sameIid(iid, Vst::IAudioProcessor::iid) && processor_)
            face = static_cast<Vst::IAudioProcessor*>(this);
        else if (sameIid(iid, Vst::IConnectionPoint::iid) && connection_)
            face = static_cast<Vst::IConnectionPoint*>(this);
        else if (sameIid(iid, Vst::IUnitInfo::iid) && units_)
            face = static_cast<Vst::IUnitInfo*>(this);
        else if (sameIid(iid, Vst::IProcessContextRequirements::iid) && requirements_)
            face = static_cast<Vst::IProcessContextRequirements*>(this);
        if (face) {
            addRef();
            *obj = face;
            return kResultOk;
        }
        // The processor's link is the layer's, not the host's.
        if (sameIid(iid, vask::orblen::InstanceLink::iid)) return kNoInterface;
        return frameworkInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // InstanceLink::Keeper: a reference only while the host's or a view's
    // references keep the layer alive (the link asks under its lock, which
    // the destructor takes before the layer goes).
    bool tryRetain() noexcept override {
        uint32 count = refs_.load();
        while (count != 0)
            if (refs_.compare_exchange_weak(count, count + 1)) return true;
        return false;
    }
    void dropRetained() noexcept override { release(); }

private:
    ~ComponentLayer() {
        if (link_) link_->clearKeeper(this);
    }

    template <class I>
    IPtr<I> query() {
        I* face = nullptr;
        if (component_->queryInterface(I::iid, reinterpret_cast<void**>(&face)) == kResultOk && face) return owned(face);
        return nullptr;
    }

    // Each audio bus starts as its default says, until the host activates
    // or deactivates it. The framework starts every bus host-inactive and
    // leaves the outputs of a block untouched while its main output is, so
    // a host that relies on the buses' kDefaultActive flags (and never
    // calls activateBus) got its buffers back as it filled them: the
    // framework is told the default-active buses are active, as a host
    // that activates them would.
    void startBusesAsTheirDefaults() noexcept {
        for (const Vst::BusDirection dir : {Vst::kInput, Vst::kOutput})
            for (int32 i = 0, n = dir == Vst::kInput ? inputBuses_ : outputBuses_; i < n && i < 32; ++i) {
                Vst::BusInfo info{};
                if (guarded(kInternalError, [&] { return component_->getBusInfo(Vst::kAudio, dir, i, info); }) != kResultOk)
                    continue;
                if (!(info.flags & Vst::BusInfo::kDefaultActive)) {
                    noteBusActive(dir, i, false);
                    continue;
                }
                const tresult told = guarded(kInternalError, [&] { return component_->activateBus(Vst::kAudio, dir, i, 1); });
                noteBusActive(dir, i, told == kResultOk);
            }
    }

    // The channels of an audio bus's arrangement; 0 when there is no such
    // bus or the framework does not say.
    int32 arrangedChannels(Vst::BusDirection dir, int32 index, int32 buses) noexcept {
        if (!processor_ || index >= buses) return 0;
        Vst::SpeakerArrangement arrangement = 0;
        const tresult result =
            guarded(kInternalError, [&] { return processor_->getBusArrangement(dir, index, arrangement); });
        return result == kResultOk ? Vst::SpeakerArr::getChannelCount(arrangement) : 0;
    }

    void noteBusActive(Vst::BusDirection dir, int32 index, bool active) noexcept {
        if (index < 0 || index >= 32 || (dir != Vst::kInput && dir != Vst::kOutput)) return;
        std::atomic<std::uint32_t>& mask = dir == Vst::kInput ? activeInputs_ : activeOutputs_;
        const std::uint32_t bit = 1u << index;
        if (active)
            mask.fetch_or(bit, std::memory_order_relaxed);
        else
            mask.fetch_and(~bit, std::memory_order_relaxed);
    }

    // Any other interface: the framework's object answers (its private
    // interfaces among them); one it does not have is kNoInterface, as the
    // SDK's objects answer, whatever the framework said.
    tresult frameworkInterface(const TUID iid, void** obj) {
        const tresult result = guarded(kNoInterface, [&] { return component_->queryInterface(iid, obj); });
        if (result == kResultOk && *obj) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }

    std::atomic<uint32> refs_{1};
    IPtr<Vst::IComponent> component_;
    IPtr<vask::orblen::InstanceLink> link_;  // null for a framework object without one
    IPtr<Vst::IAudioProcessor> processor_;
    IPtr<Vst::IProcessContextRequirements> requirements_;
    vask::foundation::GuardedHostLists hostLists_;
    BlockSegments segments_;
    KeyStandIn keyStandIn_;
    int32 inputBuses_ = 0;
    int32 outputBuses_ = 0;
    std::atomic<std::uint32_t> activeInputs_{0};
    std::atomic<std::uint32_t> activeOutputs_{0};
    std::atomic<int32> maxSamples_{0};
    std::atomic<int32> mainInputChannels_{0};
    std::atomic<int32> mainOutputChannels_{0};
    std::atomic<int32> sampleSize_{Vst::kSample32};
};

VASK_COM_CLASS_END

}  // namespace

IBStream* newByteStream(std::vector<std::uint8_t> bytes) { return new ByteStream(std::move(bytes)); }

std::vector<std::uint8_t> byteStreamContents(IBStream* ours) { return static_cast<ByteStream*>(ours)->contents(); }

Vst::IComponent* layeredComponent(Vst::IComponent* framework) {
    if (!framework) return nullptr;
    return new ComponentLayer(framework);
}

}  // namespace orblen::vst3
