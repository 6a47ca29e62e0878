#pragma once
// Converts a decoded WAV to the processor's sample rate: a copy at equal
// rates, else a rational polyphase filter (integral rates, up/down factors
// up to 2048), else a table-driven windowed-sinc interpolation (any ratio).
// Both filters are linear phase with their delay removed, and unity gain at
// DC. Worker thread; the stop check is asked every few thousand frames.
#include <cstdint>
#include <memory>
#include <vector>

#include "tavro/processor/reference/load_errors.h"
#include "tavro/processor/reference/reference_track.h"
#include "tavro/processor/reference/wave_file.h"

namespace tavro::vst3 {

struct ConversionResult {
    std::int32_t error = kLoadOk;
    std::unique_ptr<ReferenceTrack> track;  // null on any error
};

ConversionResult convertReference(const WaveData& data, double targetRate, const StopCheck& stop = {});

// The pieces, exposed for their own tests. Each writes exactly outFrames
// (left, right) pairs into out (sized by the caller) and reads only
// input frames that exist (the rest count as silence).

// The rational conversion from sourceRate to targetRate (both integral):
// false when it refuses the ratio (max(L, M) above 2048, or 6145 taps or
// more per phase) or was stopped.
bool convertPolyphase(const double* in, std::uint64_t inFrames, std::uint32_t sourceRate, std::uint32_t targetRate,
                      double* out, std::uint64_t outFrames, const StopCheck& stop = {});
// The prototype filter of the rational conversion for up factor L and down
// factor M: 128·max(L, M) + 1 taps, scaled to a DC gain of L.
std::vector<double> polyphasePrototype(std::uint32_t up, std::uint32_t down);

// Windowed-sinc interpolation at any ratio; false only when stopped.
bool convertInterpolated(const double* in, std::uint64_t inFrames, double sourceRate, double targetRate, double* out,
                         std::uint64_t outFrames, const StopCheck& stop = {});

// 128 peaks of a source's frames (largest |left| or |right| per segment).
std::array<float, kWaveformPoints> waveformOf(const double* frames, std::uint64_t frameCount) noexcept;

}  // namespace tavro::vst3
