/*
 * Builds silent key buffers at activation and, for each block, puts them in place of a key bus the
 * host left empty, left out or mis-sized, keeping the host's main bus; prepare must run before
 * replaces, which only reads those buffers.
 */
#include "orblen/plugin/vst3_key_stand_in.h"

#include <algorithm>
#include <cstddef>

namespace orblen::vst3 {

using namespace Steinberg::Vst;

void KeyStandIn::prepare(std::int32_t channels, std::int32_t maxSamples) {
    // No stand-in until the buffers are there (an allocation that throws
    // leaves none).
    channels_ = 0;
    // A negative block size becomes 0, so replaces then refuses every block with samples.
    maxSamples_ = std::max(maxSamples, 0);
    const std::size_t samples = static_cast<std::size_t>(maxSamples_);
    silence32_.assign(kMaxChannels * samples, 0.0f);
    silence64_.assign(kMaxChannels * samples, 0.0);
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        // Disjoint slices: with 512 samples, channel 1 starts at offset 512.
        channels32_[c] = silence32_.data() + c * samples;
        channels64_[c] = silence64_.data() + c * samples;
    }
    channels_ = std::clamp(channels, 0, kMaxChannels);
}

bool KeyStandIn::replaces(const ProcessData& data, bool keyActive, AudioBusBuffers (&inputs)[2]) noexcept {
    if (!keyActive || channels_ == 0 || data.numSamples <= 0 || data.numSamples > maxSamples_) return false;
    if (data.numInputs < 1 || !data.inputs) return false;  // no main bus to keep
    // A key bus with the arrangement's channel count goes to the framework as the host gave it.
    if (data.numInputs >= 2 && data.inputs[1].numChannels == channels_) return false;  // the host's key maps
    inputs[0] = data.inputs[0];
    inputs[1] = AudioBusBuffers{};
    inputs[1].numChannels = channels_;
    // One bit per channel: 2 channels give 0b11, marking both silent.
    inputs[1].silenceFlags = (std::uint64_t{1} << channels_) - 1;
    if (data.symbolicSampleSize == kSample64)
        inputs[1].channelBuffers64 = channels64_;
    else
        inputs[1].channelBuffers32 = channels32_;
    return true;
}

}  // namespace orblen::vst3
