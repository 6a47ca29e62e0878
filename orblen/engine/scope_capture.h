#pragma once
// The audio-side writer of the scope: one modulation cycle of input, output
// and key ranges in up to 384 columns, handed to the editor through three
// frame slots exchanged by one atomic word (bits 0-1: the slot the reader
// may take next, bit 2: a new frame is in it).
#include <array>
#include <atomic>
#include <cstdint>

#include "orblen/dsp/stereo.h"

namespace vask::orblen {

struct ScopePoint {
    float inMin = 0, inMax = 0, outMin = 0, outMax = 0, keyMin = 0, keyMax = 0;
};

struct ScopeFrame {
    static constexpr int kMaxColumns = 384;
    std::array<ScopePoint, kMaxColumns> points{};
    std::int32_t count = 0;
    std::int32_t columns = 1;
    float cycleSeconds = 0.0f;
    bool keyAvailable = false;
    bool cycleAligned = false;
};

class ScopeCapture {
public:
    void configure(double sampleRate, double cycleSeconds, bool synced, bool keyPresent);
    void track(Stereo input, Stereo output, Stereo key, double phase, bool trigger);
    void publish();

    // Clears everything a DSP reset clears and publishes the empty frame.
    void resetCapture();
    // A clock restart: the frame in progress and the phase history go.
    void restartClock() {
        capturing_ = false;
        havePhase_ = false;
    }

    // Drops the frame in progress (a delayed clock record with restart set).
    void abandonFrame() { capturing_ = false; }

    bool capturing() const { return capturing_; }
    bool configured() const { return configured_; }

    // Reader side (editor thread): the reader keeps its own slot number
    // (0 at first). Returns true and copies the newest frame when a new one
    // was published since the last take.
    bool takeFrame(int& readerSlot, ScopeFrame& out);

private:
    ScopeFrame work_{};
    std::array<ScopeFrame, 3> slots_{};
    std::atomic<std::uint32_t> shared_{1};
    std::uint32_t writerSlot_ = 2;
    double sampleRate_ = 44100.0, cycleSamples_ = 1.0, phaseStep_ = 1.0, lockedCycleSamples_ = 1.0, lastPhase_ = 0.0;
    std::int32_t samplesInFrame_ = 0, nextPartialAt_ = 1;
    bool configured_ = false, synced_ = false, keyPresent_ = false, capturing_ = false, havePhase_ = false,
         fullFramePublished_ = false;
};

}  // namespace vask::orblen
