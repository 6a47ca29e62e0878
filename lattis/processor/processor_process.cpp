// The audio thread's block: validation of the host's ProcessData, parameter
// intake into a sorted event list, take-over of restored values, channel
// copies, rendering segment by segment between parameter events, and
// publication of the values the block ran with. Nothing here allocates,
// locks or throws; a refused block writes the dry input to the output.
#include "lattis/processor/processor.h"

#include "foundation/denormals.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

bool validNormalized(double v) noexcept { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

}  // namespace

tresult PLUGIN_API Processor::process(ProcessData& hostData) {
    // Everything below reads the host's position made steady across blocks
    // (steady_host_clock.h) and the host's lists through guards; the
    // buffers are the host's own.
    ProcessData data = hostData;
    ProcessContext steadyContext;
    if (hostData.processContext) {
        steadyContext = hostClock_.steady(*hostData.processContext, hostData.numSamples);
        data.processContext = &steadyContext;
    }
    // The host's lists behind guards: a list method that throws answers as
    // a failed call (foundation/guarded_host_lists.h).
    data.inputParameterChanges = hostLists_.input.wrap(hostData.inputParameterChanges);
    data.outputParameterChanges = hostLists_.output.wrap(hostData.outputParameterChanges);
    data.inputEvents = hostLists_.events.wrap(hostData.inputEvents);
    data.outputEvents = hostLists_.outputEvents.wrap(hostData.outputEvents);
    time_.resetEdges();
    if (terminated() || !active_.load(std::memory_order_acquire) || !processing_.load(std::memory_order_acquire)) {
        writeDryOutput(data);
        return kNotInitialized;
    }
    try {
        // Activated with private settings: the runtime adapter takes the
        // whole block (processor_private.cpp).
        if (runtimeMode_.load(std::memory_order_relaxed) != 0) return processPrivateBlock(data);

        const bool keyConnected = keyInputActive_.load(std::memory_order_relaxed) && keyChannels_ >= 1;
        if (checkBlock(data, keyConnected) != kResultOk) {
            writeDryOutput(data);
            return kInvalidArgument;
        }

        // Both lists live on this stack frame and share one budget.
        Events parameters;
        Events triggers;
        if (readParameterChanges(data, parameters, triggers) != kResultOk) {
            writeDryOutput(data);
            return kInvalidArgument;
        }
        parameters.sort();

        takeRestoredValues();
        copyInputs(data, keyConnected);
        // Time: the plan of the block, the trigger clock, posted triggers and
        // previews, and the audition following the host clock.
        time_.beginBlock(data, triggers, sampleRate_,
                         currentValues_[static_cast<std::size_t>(vask::lattislab::model::labBypass)] >= 0.5f);
        const float* mains[2] = {mainCopy_[0].data(), mainCopy_[1].data()};
        const float* keys[2] = {keyCopy_[0].data(), keyCopy_[1].data()};
        loop_.beginBlock(data,
                         {mainChannels_, mainOutputActive_.load(std::memory_order_relaxed), keyConnected,
                          notesInputActive_.load(std::memory_order_relaxed)},
                         mains, keys);

        vask::core::ScopedFlushDenormals flush;
        std::int32_t start = 0;
        for (std::uint64_t e = 0; e < parameters.count; ++e) {
            const vask::core::ParameterEvent& event = parameters.events[static_cast<std::size_t>(e)];
            renderSegment(data, start, event.sampleOffset);
            currentValues_[static_cast<std::size_t>(event.index)] = event.value;
            start = event.sampleOffset;
        }
        renderSegment(data, start, data.numSamples);
        time_.endBlock();
        loop_.endBlock();

        publishRunningValues();
        if (data.numSamples >= 1 && mainOutputActive_.load(std::memory_order_relaxed)) data.outputs[0].silenceFlags = 0;
        return kResultOk;
    } catch (...) {
        // Only a host object (a queue) can throw here, and only before any
        // value changed.
        writeDryOutput(data);
        return kInvalidArgument;
    }
}

tresult Processor::checkBlock(const ProcessData& data, bool keyConnected) const noexcept {
    if (data.symbolicSampleSize != kSample32) return kInvalidArgument;
    if (data.numSamples < 0 || data.numSamples > maxSamplesPerBlock_) return kInvalidArgument;
    if (data.numSamples == 0) return kResultOk;  // buses are not examined

    const bool mainIn = mainInputActive_.load(std::memory_order_relaxed);
    const bool mainOut = mainOutputActive_.load(std::memory_order_relaxed);
    if (mainIn && ((data.numInputs != 1 && data.numInputs != 2) || !data.inputs ||
                   data.inputs[0].numChannels != mainChannels_ || !data.inputs[0].channelBuffers32))
        return kInvalidArgument;
    if (keyConnected && (data.numInputs != 2 || !data.inputs || data.inputs[1].numChannels != keyChannels_ ||
                         !data.inputs[1].channelBuffers32))
        return kInvalidArgument;
    if (mainOut && (data.numOutputs != 1 || !data.outputs || data.outputs[0].numChannels != mainChannels_ ||
                    !data.outputs[0].channelBuffers32))
        return kInvalidArgument;
    for (std::int32_t c = 0; c < mainChannels_; ++c) {
        if (mainIn && !data.inputs[0].channelBuffers32[c]) return kInvalidArgument;
        if (mainOut && !data.outputs[0].channelBuffers32[c]) return kInvalidArgument;
    }
    if (keyConnected)
        for (std::int32_t c = 0; c < keyChannels_; ++c)
            if (!data.inputs[1].channelBuffers32[c]) return kInvalidArgument;
    return kResultOk;
}

// Reads every queue of the block. A point that is malformed anywhere
// refuses the whole block before anything changes; queues of unknown IDs
// are skipped unread.
tresult Processor::readParameterChanges(const ProcessData& data, Events& parameters, Events& triggers) const noexcept {
    IParameterChanges* changes = data.inputParameterChanges;
    if (!changes) return kResultOk;
    const int32 queues = changes->getParameterCount();
    if (queues < 0 || queues > kMaxParameterQueues) return kInvalidArgument;
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const ParamID id = queue->getParameterId();
        const bool trigger = id == kTimeTriggerId;
        const int modelIndex = trigger ? -1 : vask::lattislab::HostParameters::modelIndexOf(id);
        if (!trigger && modelIndex < 0) continue;

        const int32 points = queue->getPointCount();
        const std::uint64_t budget = static_cast<std::uint64_t>(kEventCapacity) - parameters.count - triggers.count;
        if (points < 0 || static_cast<std::uint64_t>(points) > budget) return kInvalidArgument;
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(p, offset, value) != kResultOk) return kInvalidArgument;
            if (!validNormalized(value)) return kInvalidArgument;
            if (trigger) {
                if (offset < 0 || offset > data.numSamples) return kInvalidArgument;
                if (!vask::core::appendEvent(triggers, offset, 0, value >= 0.5 ? 1.0f : 0.0f)) return kInvalidArgument;
            } else {
                const float cleaned = vask::lattislab::Parameters::clean(modelIndex, static_cast<float>(value));
                if (offset < 0 || offset > data.numSamples || !validNormalized(cleaned)) return kInvalidArgument;
                if (!vask::core::appendEvent(parameters, offset, modelIndex, cleaned)) return kInvalidArgument;
            }
        }
    }
    return kResultOk;
}

// Values restored by setState reach the audio thread here, once: events of
// this block then apply on top of them.
void Processor::takeRestoredValues() noexcept {
    vask::core::StateSnapshot<vask::lattislab::Parameters::count> restored;
    if (inputMailbox_.read(restored) && restored.revision > appliedInputRevision_) {
        currentValues_ = restored.values;
        appliedInputRevision_ = restored.revision;
        loop_.takeOverState();
    }
}

// Every block is processed from these copies, so the host's output buffers
// may alias its inputs. A mono key leaves key copy 1 silent.
void Processor::copyInputs(const ProcessData& data, bool keyConnected) noexcept {
    if (data.numSamples < 1) return;
    const auto n = static_cast<std::size_t>(data.numSamples);
    const bool mainIn = mainInputActive_.load(std::memory_order_relaxed);
    for (std::int32_t c = 0; c < mainChannels_; ++c) {
        float* copy = mainCopy_[c].data();
        if (mainIn)
            std::memcpy(copy, data.inputs[0].channelBuffers32[c], n * sizeof(float));
        else
            std::fill_n(copy, n, 0.0f);
    }
    for (std::int32_t j = 0; j < 2; ++j) {
        float* copy = keyCopy_[j].data();
        if (keyConnected && j < keyChannels_)
            std::memcpy(copy, data.inputs[1].channelBuffers32[j], n * sizeof(float));
        else
            std::fill_n(copy, n, 0.0f);
    }
}

// One span of samples with one set of parameter values: the gain engine
// computes one gain per sample and the loop writes the output (the block's
// buffers were handed to the loop by beginBlock).
void Processor::renderSegment(ProcessData& /*data*/, std::int32_t start, std::int32_t end) noexcept {
    loop_.renderSegment(start, end, currentValues_);
}

void Processor::publishRunningValues() noexcept {
    vask::core::StateSnapshot<vask::lattislab::Parameters::count> running;
    running.values = currentValues_;
    running.revision = 0;
    running.generation = appliedInputRevision_;
    outputMailbox_.publish(running);
}

void Processor::writeDryOutput(ProcessData& data) noexcept {
    if (data.numSamples <= 0 || data.numOutputs <= 0 || !data.outputs) return;
    const bool wide = data.symbolicSampleSize == kSample64;
    if (!wide && data.symbolicSampleSize != kSample32) return;  // unknown layout: nothing can be written safely
    const auto n = static_cast<std::size_t>(data.numSamples);
    const AudioBusBuffers* mainIn = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& out = data.outputs[b];
        if (out.numChannels <= 0 || !out.channelBuffers32) continue;
        for (int32 c = 0; c < out.numChannels; ++c) {
            const bool hasSource = b == 0 && mainIn && c < mainIn->numChannels && mainIn->channelBuffers32;
            if (wide) {
                double* dst = out.channelBuffers64[c];
                if (!dst) continue;
                const double* src = hasSource ? mainIn->channelBuffers64[c] : nullptr;
                if (src)
                    std::memmove(dst, src, n * sizeof(double));
                else
                    std::fill_n(dst, n, 0.0);
            } else {
                float* dst = out.channelBuffers32[c];
                if (!dst) continue;
                const float* src = hasSource ? mainIn->channelBuffers32[c] : nullptr;
                if (src)
                    std::memmove(dst, src, n * sizeof(float));
                else
                    std::fill_n(dst, n, 0.0f);
            }
        }
        out.silenceFlags = 0;
    }
}

}  // namespace lattismodule
