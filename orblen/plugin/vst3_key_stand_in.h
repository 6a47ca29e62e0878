#pragma once
// A silent stand-in for the side-chain bus of a block that leaves it empty.
//
// A host that activated the "Sidechain" bus may still hand a block that
// gives it no channels (0 channels, no pointers), another channel count
// than its arrangement, or leaves it out (numInputs 1). JUCE 7.0.5's
// wrapper cannot map such a block and hands the processor a zeroed buffer
// in place of all its inputs: that block's main input entered the chain as
// silence. The component layer (vst3_guard.h) hands the framework the
// host's main bus with this stand-in in the key's place (silence, the
// arrangement's channels) and tells the processor, through its
// InstanceLink, that the block's key is withheld: the block is processed
// with the key absent, as with the bus inactive.
//
// prepare on the host's thread at activation (it allocates); the rest on
// the audio thread, allocation-free.
#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace orblen::vst3 {

class KeyStandIn {
public:
    static constexpr std::int32_t kMaxChannels = 2;

    // The key's arrangement (channels; 0: none, nothing to stand in for)
    // and the set-up's largest block.
    void prepare(std::int32_t channels, std::int32_t maxSamples);

    // True when `data` (a block that fits its set-up) leaves the active key
    // bus (input bus 1) empty or unmappable and the stand-in can take its
    // place; `inputs` then holds the host's main bus and the stand-in.
    bool replaces(const Steinberg::Vst::ProcessData& data, bool keyActive,
                  Steinberg::Vst::AudioBusBuffers (&inputs)[2]) noexcept;

private:
    // kMaxChannels x maxSamples of each sample size, never written after
    // prepare (the framework only reads its input buses).
    std::vector<float> silence32_;
    std::vector<double> silence64_;
    float* channels32_[kMaxChannels] = {};
    double* channels64_[kMaxChannels] = {};
    std::int32_t channels_ = 0;
    std::int32_t maxSamples_ = 0;
};

}  // namespace orblen::vst3
