#pragma once
// The host's IBStream as the state chunk's input and output: each call
// moves exactly n bytes, in as many stream calls as the stream needs; a
// stream error, a call that moves nothing or more than asked fails it, and
// so does a stream call that throws (the exception stays here: these are
// called from noexcept code and from host entry points).
#include "pluginterfaces/base/ibstream.h"
#include "tavro/processor/state/processor_state.h"

namespace tavro::vst3 {

bool readExactly(Steinberg::IBStream* stream, std::uint8_t* buffer, std::size_t n) noexcept;
bool writeExactly(Steinberg::IBStream* stream, const std::uint8_t* buffer, std::size_t n) noexcept;

class StreamInput final : public StateInput {
public:
    explicit StreamInput(Steinberg::IBStream* stream) : stream_(stream) {}
    bool readExactly(std::uint8_t* out, std::size_t n) override { return vst3::readExactly(stream_, out, n); }

private:
    Steinberg::IBStream* stream_;
};

class StreamOutput final : public StateOutput {
public:
    explicit StreamOutput(Steinberg::IBStream* stream) : stream_(stream) {}
    bool writeExactly(const std::uint8_t* bytes, std::size_t n) override { return vst3::writeExactly(stream_, bytes, n); }

private:
    Steinberg::IBStream* stream_;
};

}  // namespace tavro::vst3
