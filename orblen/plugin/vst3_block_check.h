#pragma once
// The layer's check of the host's set-up and of one process block against
// it (vst3_layer.h), before the framework sees either, and the dry output a
// refused block leaves.
//
// JUCE 7.0.5's wrapper takes any sample rate: at 10 MHz activation sized
// ORBLEN's latency-mode buffers at 5.5 GB. The layer refuses a rate outside
// the range LATTIS, BRONEK and TAVRO accept (kInvalidArgument, the previous
// set-up kept).
//
// JUCE 7.0.5's wrapper trusts a block: it copies numSamples samples into
// buffers sized for the set-up's maximum block and reads the host's bus
// arrays without looking at them, so a block longer than the maximum writes
// past its heap buffers and a block without bus arrays or with a negative
// length crashes. The layer refuses such blocks (kInvalidArgument) and
// writes the dry input to the outputs instead, so the host's buffers never
// hold what was in them before.
#include <cstdint>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace orblen::vst3 {

// Sample rates a set-up may ask for, in Hz (NaN and infinities refused).
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 384000.0;
constexpr bool sampleRateSupported(double rate) noexcept { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

// What the host set up (setupProcessing) and what the plug-in has.
struct BlockLimits {
    std::int32_t maxSamples = 0;  // 0 until a set-up was accepted
    std::int32_t sampleSize = Steinberg::Vst::kSample32;
    std::int32_t inputBuses = 0;   // audio input buses of the plug-in
    std::int32_t outputBuses = 0;  // audio output buses of the plug-in
    std::int32_t maxChannels = 2;  // channels of the widest bus
    // Bit i: audio input (output) bus i is active (the host's activateBus,
    // else the bus's default). An inactive bus may come without channel
    // pointers (JUCE's host sends null ones); the framework reads none.
    std::uint32_t activeInputs = 0;
    std::uint32_t activeOutputs = 0;
    // Channels of the main buses' arrangements (0: not known, not checked).
    // The framework cannot map an active main bus that comes with another
    // count: it processed silence in place of the main input, or dropped
    // the output. (The side chain's own stand-in is vst3_key_stand_in.h.)
    std::int32_t mainInputChannels = 0;
    std::int32_t mainOutputChannels = 0;
};

// True when the framework may take the block: a length within 0..the
// maximum, no more buses than the plug-in has, bus arrays present where the
// host counts buses, and for a block with samples, the set-up's sample size,
// at most maxChannels channels per bus, the arrangement's channel count on
// an active main bus that has channels, and for each active bus with
// channels a channel array with every channel pointer.
bool blockFits(const Steinberg::Vst::ProcessData& data, const BlockLimits& limits) noexcept;

// Writes the main input's channels to the main output's (silence for an
// output channel without an input channel, and on every other output bus),
// within what the block's own arrays hold (at most maxChannels per bus,
// channel pointers that are not null); nothing for a block without samples
// or output buses.
void writeDryOutput(Steinberg::Vst::ProcessData& data, const BlockLimits& limits) noexcept;

}  // namespace orblen::vst3
