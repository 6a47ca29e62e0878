#include "bronek/plugin/processor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "bronek/messages/callback_lease.h"
#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/class_ids.h"
#include "bronek/state/state_document.h"
#include "bronek/state/state_stream.h"
#include "foundation/guarded_host_lists.h"
#include "foundation/host_calls.h"
#include "foundation/parameter_events.h"
#include "foundation/vst_strings.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace lab {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::bronek060::HostParameters;
using vask::bronek060::Parameters;
using vask::proposals::CallbackLease;
namespace bronek = vask::bronek060;

namespace {

bool sameIid(const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual(a, b.toTUID()); }

constexpr SpeakerArrangement kMono = SpeakerArr::kMono;      // the centre speaker only
constexpr SpeakerArrangement kStereo = SpeakerArr::kStereo;  // left and right

// The dry input copied to every output channel the host handed over (the
// input channel of the same number, or silence where there is none);
// `channels` gives a bus's channel array in the block's sample size.
template <class Channels>
void writeDry(ProcessData& data, Channels channels) {
    AudioBusBuffers& out = data.outputs[0];
    auto* const* outs = channels(out);
    if (!outs || out.numChannels <= 0) return;
    AudioBusBuffers* in = (data.numInputs >= 1 && data.inputs && channels(data.inputs[0])) ? data.inputs : nullptr;
    using Sample = std::remove_pointer_t<std::remove_reference_t<decltype(*outs)>>;
    const std::size_t bytes = static_cast<std::size_t>(data.numSamples) * sizeof(Sample);
    for (int32 ch = 0; ch < out.numChannels; ++ch) {
        Sample* o = outs[ch];
        if (!o) continue;
        const Sample* i = (in && ch < in->numChannels) ? channels(*in)[ch] : nullptr;
        if (i) {
            if (i != o) std::memmove(o, i, bytes);
        } else {
            std::memset(o, 0, bytes);
        }
    }
}

// The value a parameter holds just before `offset`, after the events the
// block's earlier queues left (in arrival order: at one offset the later
// arrival holds), else its value at the block's start.
template <std::size_t N>
float valueBefore(const vask::core::ParameterEvents<N>& events, int row, std::int32_t offset, float start) {
    float value = start;
    std::int32_t at = -1;
    for (std::uint64_t e = 0; e < events.count; ++e) {
        const auto& event = events.events[e];
        if (event.index == row && event.sampleOffset <= offset && event.sampleOffset >= at) {
            value = event.value;
            at = event.sampleOffset;
        }
    }
    return value;
}

// A later queue for a parameter wins from its first point on: the events an
// earlier queue placed after it are dropped. The arrival numbers are dealt
// again in the same order, so they stay unique and increasing.
template <std::size_t N>
void dropEventsAfter(vask::core::ParameterEvents<N>& events, int row, std::int32_t offset) {
    std::uint64_t kept = 0;
    for (std::uint64_t e = 0; e < events.count; ++e) {
        vask::core::ParameterEvent event = events.events[e];
        if (event.index == row && event.sampleOffset > offset) continue;
        event.arrival = kept;
        events.events[kept++] = event;
    }
    events.count = kept;
}

}  // namespace

Processor::Processor()
    : values_(Parameters::defaults()), parameterMailbox_(Parameters::defaults()), outputMailbox_(Parameters::defaults()) {}

Processor::~Processor() { meter_.link.close(); }

// ---------------------------------------------------------------- FUnknown

tresult PLUGIN_API Processor::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, IComponent::iid))
        *obj = static_cast<IComponent*>(this);
    else if (sameIid(iid, IAudioProcessor::iid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (sameIid(iid, IConnectionPoint::iid))
        *obj = static_cast<IConnectionPoint*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API Processor::addRef() { return static_cast<uint32>(refCount_.fetch_add(1) + 1); }

uint32 PLUGIN_API Processor::release() {
    const int32 count = refCount_.fetch_sub(1) - 1;
    // A peer released from inside the destructor may drop its reference on
    // this object again; only the first arrival at zero destroys it.
    if (count == 0 && !destroying_.exchange(true)) delete this;
    return static_cast<uint32>(count);
}

// ---------------------------------------------------------------- lifecycle

void Processor::resetMeterExchange() { meter_.resetExchange(); }

tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    if (destroying_ || terminating_ || initialized_ || !context || lifecycleGeneration_ == kMaxCounter)
        return kInvalidArgument;
    CallbackLease<> self(unknown());
    const std::uint64_t generation = ++lifecycleGeneration_;
    initialized_ = true;
    resetMeterExchange();
    meter_.link.initialize(unknown(), context);
    return lifecycleGeneration_ == generation ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::terminate() {
    if (destroying_ || terminating_ || active_ || processing_ || lifecycleGeneration_ == kMaxCounter)
        return kResultFalse;
    CallbackLease<> self(unknown());
    ++lifecycleGeneration_;
    terminating_ = true;
    initialized_ = false;
    resetMeterExchange();
    if (!meter_.link.closed()) {
        if (!meter_.link.advanceGeneration())
            meter_.link.close();
        else
            meter_.link.detach();
    }
    terminating_ = false;
    return kResultOk;
}

// ---------------------------------------------------------------- IComponent

tresult PLUGIN_API Processor::getControllerClassId(TUID classId) {
    if (!classId) return kInvalidArgument;
    std::memcpy(classId, controllerId, sizeof(TUID));
    return kResultOk;
}

tresult PLUGIN_API Processor::setIoMode(IoMode mode) {
    return (mode == kSimple || mode == kAdvanced || mode == kOfflineProcessing) ? kResultOk : kInvalidArgument;
}

int32 PLUGIN_API Processor::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio && (dir == kInput || dir == kOutput)) return 1;
    return 0;
}

tresult PLUGIN_API Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = channels_;
    vask::core::copyToField(bus.name, 128, dir == kInput ? "Input" : "Output");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PLUGIN_API Processor::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    (dir == kInput ? inputActive_ : outputActive_).store(state != 0);
    return kResultOk;
}

void Processor::takeOverParameters() {
    vask::core::StateSnapshot<bronek::kParameterCount> snapshot;
    if (parameterMailbox_.read(snapshot) && snapshot.revision > appliedGeneration_) {
        values_ = snapshot.values;
        appliedGeneration_ = snapshot.revision;
    }
}

void Processor::publishMeterReset() {
    std::fill(std::begin(meterHold_), std::end(meterHold_), 0.0f);
    meterMailbox_.publish(bronek::MeterValues{}, meterBlocks_, false);
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    if (!initialized_ || !setUp_) return kNotInitialized;
    if (processing_) return kResultFalse;
    if (state && !active_) {
        takeOverParameters();
        const std::int32_t max = maxSamplesPerBlock_;
        try {
            for (auto& buffer : scratch_) buffer.assign(static_cast<std::size_t>(max), 0.0f);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        if (!engine_.prepare(sampleRate_, channels_, values_)) return kOutOfMemory;
        if (std::isfinite(sampleRate_) && sampleRate_ > 0.0) inverseSampleRate_ = 1.0 / sampleRate_;
        publishMeterReset();
    }
    active_ = state != 0;
    return kResultOk;
}

// ---------------------------------------------------------------- state

tresult PLUGIN_API Processor::getState(IBStream* stream) {
    CallbackLease<> self(unknown());
    if (!stream) return kInvalidArgument;
    // Nothing the document building or the host's stream throws leaves here.
    return vask::foundation::noThrowEntry([&] { return writeState(stream); }, kResultFalse);
}

tresult Processor::writeState(IBStream* stream) {
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The parameter mailbox's one writer (setState) holds this mutex, so
        // its read cannot overlap a publish; the audio thread's values are
        // read whole whatever it does meanwhile.
        vask::core::StateSnapshot<bronek::kParameterCount> restored;
        if (!parameterMailbox_.read(restored)) return kResultFalse;
        const vask::core::StateSnapshot<bronek::kParameterCount> running = outputMailbox_.read();
        const bronek::Values& values = running.generation >= restored.revision ? running.values : restored.values;
        if (!bronek::legacy::encode(values, lastDocument_, bytes)) return kResultFalse;
    }
    if (bytes.size() > bronek::legacy::kMaxDocument) return kResultFalse;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const int32 wanted = static_cast<int32>(bytes.size() - written);
        int32 count = 0;
        if (vask::foundation::writeHostStream(stream, bytes.data() + written, wanted, &count) != kResultOk ||
            count <= 0 || count > wanted)
            return kResultFalse;
        written += static_cast<std::size_t>(count);
    }
    return kResultOk;
}

tresult PLUGIN_API Processor::setState(IBStream* stream) {
    CallbackLease<> self(unknown());
    return vask::foundation::noThrowEntry([&] { return readState(stream); }, kResultFalse);
}

tresult Processor::readState(IBStream* stream) {
    if (destroying_ || terminating_ || lifecycleGeneration_ == kMaxCounter) return kResultFalse;
    const std::uint64_t lifecycle = lifecycleGeneration_;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        generation = stateGeneration_;
    }
    bronek::legacy::Document document;
    document.values = Parameters::defaults();
    if (!bronek::legacy::readStream(stream, document)) return kResultFalse;

    std::lock_guard<std::mutex> lock(stateMutex_);
    if (destroying_ || terminating_ || lifecycleGeneration_ != lifecycle || stateGeneration_ != generation ||
        stateGeneration_ == kMaxCounter)
        return kResultFalse;
    lastDocument_.swap(document.bytes);
    ++stateGeneration_;
    parameterMailbox_.publish({document.values, stateGeneration_, 0});
    return kResultOk;
}

// ---------------------------------------------------------------- IConnectionPoint

tresult PLUGIN_API Processor::connect(IConnectionPoint* other) {
    if (destroying_ || terminating_ || !initialized_) return kNotInitialized;
    CallbackLease<> self(unknown());
    resetMeterExchange();
    const std::uint64_t session = meter_.meterSession;
    tresult result;
    if (meter_.link.closed()) {
        return meter_.poisoned ? kResultFalse : kNotInitialized;
    } else if (!other || meter_.link.peer()) {
        result = kInvalidArgument;
    } else if (meter_.link.generation() == vask::proposals::MessageLink::kMaxGeneration) {
        meter_.link.close();
        result = kResultFalse;
    } else {
        meter_.link.bindPeer(other);
        meter_.link.advanceGeneration();
        result = kResultOk;
    }
    if (meter_.poisoned || meter_.meterSession != session) return kResultFalse;
    return result;
}

tresult PLUGIN_API Processor::disconnect(IConnectionPoint* other) {
    if (destroying_ || terminating_ || !initialized_) return kNotInitialized;
    CallbackLease<> self(unknown());
    resetMeterExchange();
    if (meter_.link.closed()) return kNotInitialized;
    if (!other || other != meter_.link.peer()) return kInvalidArgument;
    if (meter_.link.generation() == vask::proposals::MessageLink::kMaxGeneration) {
        meter_.link.close();
        return kResultFalse;
    }
    meter_.link.releasePeer();
    meter_.link.advanceGeneration();
    return kResultOk;
}

tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (destroying_ || terminating_ || !initialized_) return kNotInitialized;
    CallbackLease<> self(unknown());
    CallbackLease<> selfAgain(unknown());
    const std::uint64_t session = meter_.meterSession;
    bronek::meter::Packet request;
    if (!meter_.receive(message, bronek::meter::kRequestId, request, session)) return kResultFalse;
    if (request.live || request.blockCounter != 0) return kResultFalse;
    for (float v : request.values)
        if (v != 0.0f) return kResultFalse;
    bronek::MeterRecord record;
    if (!meterMailbox_.read(record)) return kResultFalse;
    bronek::meter::Packet reply;
    reply.requestId = request.requestId;
    reply.session = request.session;
    reply.blockCounter = record.blockCounter;
    reply.values = record.values;
    reply.live = record.live;
    if (meter_.poisoned || meter_.meterSession != session) return kResultFalse;
    return meter_.send(unknown(), bronek::meter::kReplyId, reply, session) ? kResultOk : kResultFalse;
}

// ---------------------------------------------------------------- IAudioProcessor

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) {
    if (active_ || !inputs || !outputs || numIns != 1 || numOuts != 1) return kResultFalse;
    if (inputs[0] != outputs[0] || (inputs[0] != kMono && inputs[0] != kStereo)) return kResultFalse;
    channels_ = inputs[0] == kMono ? 1 : 2;
    return kResultOk;
}

tresult PLUGIN_API Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    arr = channels_ == 1 ? kMono : kStereo;
    return kResultOk;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 size) { return size == kSample32 ? kResultOk : kResultFalse; }

uint32 PLUGIN_API Processor::getLatencySamples() { return 0; }

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
    if (active_) return kInvalidArgument;
    if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock < 1 || setup.maxSamplesPerBlock > 32768 ||
        !std::isfinite(setup.sampleRate) || setup.sampleRate < 8000.0 || setup.sampleRate > 384000.0 ||
        static_cast<uint32>(setup.processMode) > 2u)
        return kInvalidArgument;
    maxSamplesPerBlock_ = setup.maxSamplesPerBlock;
    sampleRate_ = setup.sampleRate;
    setUp_ = true;
    return kResultOk;
}

tresult PLUGIN_API Processor::setProcessing(TBool state) {
    if (state && !active_) return kNotInitialized;
    const bool wanted = state != 0;
    if (wanted == processing_) return kResultOk;
    takeOverParameters();
    engine_.reset(values_);
    publishMeterReset();
    processing_ = wanted;
    return kResultOk;
}

uint32 PLUGIN_API Processor::getTailSamples() { return static_cast<uint32>(std::ceil(2.6 * sampleRate_)); }

void Processor::processSegment(float* const* buffers, std::int32_t start, std::int32_t end) {
    if (start == end) return;
    vask::core::AudioView view;
    const std::int32_t channels = channels_;
    view.channels = channels;
    view.frames = end - start;
    view.data[0] = buffers[0] + start;
    view.data[1] = channels == 2 ? buffers[1] + start : nullptr;
    const bronek::SegmentMeters m = engine_.process(view, values_);
    const float results[5] = {m.massReduction, m.liftCutoff, m.liftPeak, m.inputPeak, m.outputPeak};
    for (float r : results)
        if (!std::isfinite(r) || r < 0.0f) return;
    const double n = static_cast<double>(view.frames);
    const float fast = static_cast<float>(std::exp(-8.0 * n * inverseSampleRate_));
    const float slow = static_cast<float>(std::exp(-11.0 * n * inverseSampleRate_));
    meterHold_[0] = std::max(meterHold_[0] * fast, m.inputPeak);
    meterHold_[1] = std::max(meterHold_[1] * fast, m.outputPeak);
    meterHold_[2] = std::max(meterHold_[2] * slow, m.massReduction);
    meterHold_[3] = m.liftCutoff;
    meterHold_[4] = std::max(meterHold_[4] * slow, m.liftPeak);
    if (meterBlocks_ == kMaxCounter) return;
    for (float h : meterHold_)
        if (!std::isfinite(h) || h < 0.0f) return;
    ++meterBlocks_;
    meterMailbox_.publish({meterHold_[0], meterHold_[1], meterHold_[2], meterHold_[3], meterHold_[4]}, meterBlocks_,
                          true);
}

// A refused block still leaves defined audio: the dry input where there is
// one, silence otherwise, on every output channel the host handed over, in
// the sample size the host asked for (a 64-bit block after a 32-bit set-up
// is refused, and written all the same).
void Processor::passDry(ProcessData& data) const {
    if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs) return;
    if (data.symbolicSampleSize == kSample32)
        writeDry(data, [](AudioBusBuffers& bus) { return bus.channelBuffers32; });
    else if (data.symbolicSampleSize == kSample64)
        writeDry(data, [](AudioBusBuffers& bus) { return bus.channelBuffers64; });
}

tresult PLUGIN_API Processor::process(ProcessData& hostData) {
    // The host's lists behind guards: a list method that throws answers as
    // a failed call (foundation/guarded_host_lists.h); the buffers are the
    // host's own.
    ProcessData data = hostData;
    data.inputParameterChanges = hostLists_.input.wrap(hostData.inputParameterChanges);
    data.outputParameterChanges = hostLists_.output.wrap(hostData.outputParameterChanges);
    data.inputEvents = hostLists_.events.wrap(hostData.inputEvents);
    data.outputEvents = hostLists_.outputEvents.wrap(hostData.outputEvents);
    const std::int32_t n = data.numSamples;
    if (data.symbolicSampleSize != kSample32 || n < 0 || n > maxSamplesPerBlock_) {
        passDry(data);
        return kInvalidArgument;
    }
    const std::int32_t channels = channels_;
    const bool inputActive = inputActive_;
    const bool outputActive = outputActive_;
    if (n > 0) {
        if (!active_ || !processing_) {
            passDry(data);
            return kNotInitialized;
        }
        auto validBus = [&](int32 count, AudioBusBuffers* buses) {
            if (count != 1 || !buses || buses[0].numChannels != channels || !buses[0].channelBuffers32) return false;
            for (std::int32_t ch = 0; ch < channels; ++ch)
                if (!buses[0].channelBuffers32[ch]) return false;
            return true;
        };
        if ((inputActive && !validBus(data.numInputs, data.inputs)) ||
            (outputActive && !validBus(data.numOutputs, data.outputs))) {
            passDry(data);
            return kInvalidArgument;
        }
    }

    // The values in force at the block's start: those of a state loaded
    // since the last block (taken over once the block is accepted), else
    // the ones the audio thread runs with.
    vask::core::StateSnapshot<bronek::kParameterCount> restored;
    const bool takeOver = parameterMailbox_.read(restored) && restored.revision > appliedGeneration_;
    const bronek::Values& start = takeOver ? restored.values : values_;

    // Every point takes effect at its own sample (a step there, held to the
    // queue's next point), so the output does not depend on how the host
    // cuts its blocks; a point that repeats the value in force adds nothing.
    // Of two queues for one parameter the later wins from its first point.
    // A block whose changes do not fit the event list takes each queue's
    // last value from its first sample instead.
    vask::core::ParameterEvents<kMaxEvents> events;
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const std::int64_t budget = std::max<std::int64_t>(256, 11 * (static_cast<std::int64_t>(n) + 1));
        std::int64_t used = 0;
        const int32 queues = changes->getParameterCount();
        if (queues < 0 || queues > kMaxQueues) {
            passDry(data);
            return kInvalidArgument;
        }
        struct QueueLast {
            int row;
            float value;
        };
        std::array<QueueLast, kMaxQueues> lasts{};
        int32 known = 0;
        bool pointsFit = true;
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const int row = HostParameters::rowOf(queue->getParameterId());
            if (row < 0) continue;
            const int32 points = queue->getPointCount();
            if (points < 0 || points > budget - used) {
                passDry(data);
                return kInvalidArgument;
            }
            if (points == 0) continue;
            float inForce = start[static_cast<std::size_t>(row)];
            for (int32 p = 0; p < points; ++p) {
                int32 offset = -1;
                ParamValue value = -1.0;
                if (queue->getPoint(p, offset, value) != kResultOk || offset < 0 || offset > n ||
                    !std::isfinite(value) || value < 0.0 || value > 1.0) {
                    passDry(data);
                    return kInvalidArgument;
                }
                const float cleaned = HostParameters::clean(row, static_cast<float>(value));
                if (!std::isfinite(cleaned) || cleaned < 0.0f || cleaned > 1.0f) {
                    passDry(data);
                    return kInvalidArgument;
                }
                if (p == 0 && pointsFit) {
                    inForce = valueBefore(events, row, offset, inForce);
                    dropEventsAfter(events, row, offset);
                }
                if (cleaned != inForce && pointsFit) pointsFit = vask::core::appendEvent(events, offset, row, cleaned);
                inForce = cleaned;
            }
            lasts[static_cast<std::size_t>(known++)] = {row, inForce};
            used += points;
        }
        if (!pointsFit) {
            events.count = 0;
            for (int32 i = 0; i < known; ++i)
                vask::core::appendEvent(events, 0, lasts[static_cast<std::size_t>(i)].row, lasts[static_cast<std::size_t>(i)].value);
        }
    }
    events.sort();
    if (takeOver) {
        values_ = restored.values;
        appliedGeneration_ = restored.revision;
    }

    float* buffers[2] = {nullptr, nullptr};
    if (n > 0) {
        for (std::int32_t ch = 0; ch < channels; ++ch) {
            float* scratch = scratch_[ch].data();
            if (inputActive)
                std::memcpy(scratch, data.inputs[0].channelBuffers32[ch], static_cast<std::size_t>(n) * sizeof(float));
            else
                std::memset(scratch, 0, static_cast<std::size_t>(n) * sizeof(float));
            if (outputActive) {
                float* out = data.outputs[0].channelBuffers32[ch];
                std::memcpy(out, scratch, static_cast<std::size_t>(n) * sizeof(float));
                buffers[ch] = out;
            } else {
                buffers[ch] = scratch;
            }
        }
    }

    std::int32_t previous = 0;
    for (std::uint64_t e = 0; e < events.count; ++e) {
        const auto& event = events.events[e];
        if (n > 0) processSegment(buffers, previous, event.sampleOffset);
        values_[static_cast<std::size_t>(event.index)] = event.value;
        previous = event.sampleOffset;
    }
    if (n > 0) processSegment(buffers, previous, n);

    outputMailbox_.publish({values_, 0, appliedGeneration_});
    if (n > 0 && outputActive) data.outputs[0].silenceFlags = 0;
    return kResultOk;
}

}  // namespace lab
