#pragma once
// A complete value set (the 657 normalized values, optionally a noise
// profile) handed between the UI side and the audio thread under a
// single-writer sequence counter: the writer makes the counter odd, stores
// every field with atomic exchanges, then makes it even; a reader copies
// and fails when the counter was odd or moved, and tries again later.
// Neither side ever waits or allocates.
#include <array>
#include <atomic>
#include <cstdint>

#include "tavro/dsp/noise_reduction.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

class ValueSetSnapshot {
public:
    // The defaults, no profile, generation 0.
    ValueSetSnapshot() noexcept;
    ValueSetSnapshot(const ValueSetSnapshot&) = delete;
    ValueSetSnapshot& operator=(const ValueSetSnapshot&) = delete;

    // Writer side (one thread at a time). A null profile keeps the one held.
    void publish(const params::ParameterValues& values, const dsp::NoiseProfile* profile,
                 std::uint64_t generation) noexcept;

    // One read attempt. The profile, when asked for, is rebuilt from the
    // stored rate and channel count (none when they give no FFT size).
    bool tryRead(params::ParameterValues& values, dsp::NoiseProfile* profile, std::uint64_t& generation) const noexcept;
    // Up to `attempts` reads, yielding the thread between them (UI side only).
    bool read(params::ParameterValues& values, dsp::NoiseProfile* profile, std::uint64_t& generation,
              int attempts) const noexcept;

    std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

private:
    std::array<std::atomic<double>, params::kParameterCount> values_;
    std::array<std::atomic<double>, dsp::kMaxNoiseBins> levels_;
    std::atomic<double> profileRate_{0.0};
    std::atomic<std::uint32_t> profileChannels_{0};
    std::atomic<std::uint64_t> profileRevision_{0};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace tavro::vst3
