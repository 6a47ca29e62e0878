#include "tavro/processor/block_check.h"

#include <algorithm>
#include <cstring>

namespace tavro::vst3 {
namespace {

using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::ProcessData;

constexpr std::int32_t kMaxBusChannels = 2;

bool hasChannels(const AudioBusBuffers* buses, std::int32_t count, std::int32_t index) {
    return buses && index < count && buses[index].numChannels > 0;
}

// Every channel below `channels` has a buffer of the block's sample size.
bool channelPointersPresent(const AudioBusBuffers& bus, std::int32_t channels, std::int32_t sampleSize) {
    if (sampleSize == Steinberg::Vst::kSample64) {
        if (!bus.channelBuffers64) return false;
        for (std::int32_t c = 0; c < channels; ++c)
            if (!bus.channelBuffers64[c]) return false;
        return true;
    }
    if (!bus.channelBuffers32) return false;
    for (std::int32_t c = 0; c < channels; ++c)
        if (!bus.channelBuffers32[c]) return false;
    return true;
}

// The main bus of one direction: present with the set-up's channel count, or
// with 0 channels while the bus is inactive; absent only while inactive.
bool mainBusFits(const AudioBusBuffers* buses, std::int32_t count, bool busActive, std::int32_t channelCount) {
    if (count == 0) return !busActive;
    if (!buses) return false;
    return buses[0].numChannels == channelCount || (buses[0].numChannels == 0 && !busActive);
}

template <typename Sample>
void writeBus(Sample** out, std::int32_t outChannels, Sample** in, std::int32_t inChannels, std::int32_t samples) {
    if (!out) return;
    for (std::int32_t c = 0; c < outChannels; ++c) {
        Sample* dst = out[c];
        if (!dst) continue;
        const Sample* src = (in && c < inChannels) ? in[c] : nullptr;
        if (src == dst) continue;
        if (src)
            std::memmove(dst, src, sizeof(Sample) * static_cast<std::size_t>(samples));
        else
            std::fill(dst, dst + samples, Sample(0));
    }
}

}  // namespace

BlockKind classifyBlock(const ProcessData& data, const BlockSetup& setup) {
    if (data.numSamples < 0 || data.numSamples > setup.maxSamples || data.numInputs < 0 || data.numInputs > 2 ||
        data.numOutputs < 0 || data.numOutputs > 1)
        return BlockKind::Refused;

    const bool carriesAudio =
        data.numSamples > 0 &&
        (hasChannels(data.inputs, data.numInputs, 1) ||
         (data.numInputs > 0 && (!data.inputs || data.inputs[0].numChannels > 0)) ||
         (data.numOutputs > 0 && (!data.outputs || data.outputs[0].numChannels > 0)));
    if (!carriesAudio) return BlockKind::ParametersOnly;

    if (!setup.active || data.symbolicSampleSize != setup.sampleSize) return BlockKind::Refused;
    if (!mainBusFits(data.inputs, data.numInputs, setup.inputBusActive, setup.channelCount)) return BlockKind::Refused;
    if (!mainBusFits(data.outputs, data.numOutputs, setup.outputBusActive, setup.channelCount)) return BlockKind::Refused;

    if (setup.inputBusActive && data.numInputs > 0 &&
        !channelPointersPresent(data.inputs[0], setup.channelCount, setup.sampleSize))
        return BlockKind::Refused;
    if (setup.outputBusActive && data.numOutputs > 0 &&
        !channelPointersPresent(data.outputs[0], setup.channelCount, setup.sampleSize))
        return BlockKind::Refused;
    return BlockKind::Audio;
}

void writeDryOutput(ProcessData& data, bool useInput) {
    if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs) return;
    AudioBusBuffers& out = data.outputs[0];
    const AudioBusBuffers* in = (useInput && data.numInputs > 0 && data.inputs) ? &data.inputs[0] : nullptr;
    // No bus of this processor has more than two channels; a count above
    // that is not trusted to describe the host's pointer array.
    const std::int32_t inChannels = in ? std::clamp(in->numChannels, 0, kMaxBusChannels) : 0;
    const std::int32_t outChannels = std::clamp(out.numChannels, 0, kMaxBusChannels);
    if (data.symbolicSampleSize == Steinberg::Vst::kSample64)
        writeBus(out.channelBuffers64, outChannels, in ? in->channelBuffers64 : nullptr, inChannels, data.numSamples);
    else if (data.symbolicSampleSize == Steinberg::Vst::kSample32)
        writeBus(out.channelBuffers32, outChannels, in ? in->channelBuffers32 : nullptr, inChannels, data.numSamples);
    else
        return;
    out.silenceFlags = 0;
}

}  // namespace tavro::vst3
