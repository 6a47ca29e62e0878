#pragma once
// A reference track ready for playback: decoded, converted to the
// processor's sample rate, with a 128-point overview of the source.
#include <array>
#include <cstdint>
#include <vector>

#include "tavro/processor/reference/sample_vector.h"

namespace tavro::vst3 {

inline constexpr int kWaveformPoints = 128;

enum class Conversion : std::uint32_t { Copy = 0, Polyphase = 1, Interpolation = 2 };

struct ReferenceTrack {
    SampleVector frames;  // (left, right) pairs at sampleRate; right 0.0 for a mono source
    double sampleRate = 0.0;
    std::uint32_t sourceChannels = 0;
    Conversion conversion = Conversion::Copy;
    std::array<float, kWaveformPoints> waveform{};  // largest |left| or |right| per 128th of the source
    std::uint64_t frameCount() const noexcept { return frames.size() / 2; }
};

}  // namespace tavro::vst3
