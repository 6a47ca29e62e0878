/*
 * Checks a host's process block against the limits recorded at set-up, and fills the outputs of a
 * refused block with the dry signal. blockFits first tests the block's length, bus counts and bus
 * arrays. Only for a block with samples does it then test the sample size and each bus through
 * busFits, which reads the channel array for that size via channelArray. writeDryOutput uses the
 * same lookup and copies or clears each output channel with writeChannel. Every loop there is
 * bounded by both the block's own counts and maxChannels.
 */
#include "orblen/plugin/vst3_block_check.h"

#include <algorithm>
#include <cstring>

namespace orblen::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The channel pointer array of a bus for the sample size, or null.
void** channelArray(const AudioBusBuffers& bus, std::int32_t sampleSize) {
    // kSample64 picks the double array and kSample32 the float one; any other size gives null,
    // which busFits counts as a misfit.
    if (sampleSize == kSample64) return reinterpret_cast<void**>(bus.channelBuffers64);
    if (sampleSize == kSample32) return reinterpret_cast<void**>(bus.channelBuffers32);
    return nullptr;
}

// `arranged`: the channels the bus must come with when active (0: any).
bool busFits(const AudioBusBuffers& bus, bool active, std::int32_t sampleSize, std::int32_t maxChannels,
             std::int32_t arranged = 0) {
    // The count is checked before the active flag, so even an inactive bus may not claim a
    // negative count or more than maxChannels.
    if (bus.numChannels < 0 || bus.numChannels > maxChannels) return false;
    // An empty or inactive bus passes without its channel array being read, so null channel
    // pointers are accepted there.
    if (bus.numChannels == 0 || !active) return true;
    // Only an active bus with channels is held to the arrangement: a main input arranged as 2
    // channels that arrives with 1 fails.
    if (arranged > 0 && bus.numChannels != arranged) return false;
    void** channels = channelArray(bus, sampleSize);
    if (!channels) return false;
    for (std::int32_t c = 0; c < bus.numChannels; ++c)
        if (!channels[c]) return false;
    return true;
}

template <class Sample>
void writeChannel(Sample* out, const Sample* in, std::int32_t samples) {
    // Processing in place leaves the samples as they are; memmove also copes with partly
    // overlapping buffers.
    if (in == out) return;
    if (in)
        std::memmove(out, in, sizeof(Sample) * static_cast<std::size_t>(samples));
    else
        std::fill(out, out + samples, Sample(0));
}

}  // namespace

bool blockFits(const ProcessData& data, const BlockLimits& limits) noexcept {
    if (data.numSamples < 0 || data.numSamples > limits.maxSamples) return false;
    if (data.numInputs < 0 || data.numInputs > limits.inputBuses) return false;
    if (data.numOutputs < 0 || data.numOutputs > limits.outputBuses) return false;
    // Bus arrays are checked before the zero-length return below, so even a parameters-only block
    // that counts buses but has a null array is refused.
    if ((data.numInputs > 0 && !data.inputs) || (data.numOutputs > 0 && !data.outputs)) return false;
    if (data.numSamples == 0) return true;  // parameters only; the buses carry nothing
    // The sample size matters only once samples flow, so a zero-length block in another size still
    // passes.
    if (data.symbolicSampleSize != limits.sampleSize) return false;
    // Bit i gives bus i's active flag; only bus 0 gets an arrangement count, and other buses pass
    // 0, so any count up to maxChannels fits.
    for (std::int32_t i = 0; i < data.numInputs; ++i)
        if (!busFits(data.inputs[i], (limits.activeInputs >> i) & 1u, data.symbolicSampleSize, limits.maxChannels,
                     i == 0 ? limits.mainInputChannels : 0))
            return false;
    for (std::int32_t i = 0; i < data.numOutputs; ++i)
        if (!busFits(data.outputs[i], (limits.activeOutputs >> i) & 1u, data.symbolicSampleSize, limits.maxChannels,
                     i == 0 ? limits.mainOutputChannels : 0))
            return false;
    return true;
}

void writeDryOutput(ProcessData& data, const BlockLimits& limits) noexcept {
    if (data.numSamples <= 0 || data.numOutputs <= 0 || !data.outputs) return;
    const std::int32_t size = data.symbolicSampleSize;
    if (size != kSample32 && size != kSample64) return;
    // Only input bus 0 feeds the outputs; inCount is clamped, so a host count of 8 reads at most 2
    // input pointers when maxChannels is 2.
    const AudioBusBuffers* mainIn = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
    void** inChannels = mainIn ? channelArray(*mainIn, size) : nullptr;
    const std::int32_t inCount = inChannels ? std::clamp(mainIn->numChannels, 0, limits.maxChannels) : 0;
    // Bounded by both the block's and the plug-in's bus counts, with at least one bus; for
    // example, numOutputs 3 and outputBuses 2 write buses 0 and 1.
    const std::int32_t buses = std::min(data.numOutputs, std::max(limits.outputBuses, 1));
    for (std::int32_t b = 0; b < buses; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        void** outChannels = channelArray(bus, size);
        if (!outChannels) continue;
        const std::int32_t outCount = std::clamp(bus.numChannels, 0, limits.maxChannels);
        for (std::int32_t c = 0; c < outCount; ++c) {
            void* out = outChannels[c];
            if (!out) continue;
            // Only main-output channels that have a matching input channel get one; a null input
            // makes writeChannel write zeros.
            const void* in = b == 0 && c < inCount ? inChannels[c] : nullptr;
            if (size == kSample64)
                writeChannel(static_cast<double*>(out), static_cast<const double*>(in), data.numSamples);
            else
                writeChannel(static_cast<float*>(out), static_cast<const float*>(in), data.numSamples);
        }
        // Every written bus now holds copied input or zeros, so no channel stays reported as
        // silent.
        bus.silenceFlags = 0;
    }
}

}  // namespace orblen::vst3
