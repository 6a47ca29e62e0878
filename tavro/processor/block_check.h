#pragma once
// Checks one ProcessData block against the processor's set-up before
// anything is read or written, and writes the dry signal where a block is
// refused or no processing runs, so that the host's output buffers are
// never left holding whatever was in them.
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstdint>

namespace tavro::vst3 {

struct BlockSetup {
    std::int32_t channelCount = 2;     // main input/output channels, 1 or 2
    std::int32_t maxSamples = 0;       // from setupProcessing
    std::int32_t sampleSize = Steinberg::Vst::kSample32;
    bool active = false;
    bool inputBusActive = true;
    bool outputBusActive = true;
};

enum class BlockKind {
    Refused,         // malformed: answer kInvalidArgument
    ParametersOnly,  // no audio to process: apply the parameter changes only
    Audio,
};

BlockKind classifyBlock(const Steinberg::Vst::ProcessData& data, const BlockSetup& setup);

// Writes the main input into the main output, channel by channel, or silence
// for an output channel without a usable input channel. Uses the block's own
// sample size, at most two channels per bus and only channel pointers that
// are not null; writes nothing when the block has no samples or no output
// buffers. `useInput` false writes silence throughout.
void writeDryOutput(Steinberg::Vst::ProcessData& data, bool useInput);

}  // namespace tavro::vst3
