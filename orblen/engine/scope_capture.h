#pragma once
// The audio-side writer of the scope: one modulation cycle of input, output
// and key ranges in up to 384 columns, handed to the editor through three
// frame slots exchanged by one atomic word (bits 0-1: the slot the reader
// may take next, bit 2: a new frame is in it).
#include <algorithm>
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
    void configure(double sampleRate, double cycleSeconds, bool synced, bool keyPresent) {
        // The configuration it already has (only configure sets these
        // fields): nothing changes, since a frame locked since then was
        // locked to this cycle length and one locked before was checked
        // against it.
        if (configured_ && sampleRate == sampleRate_ && synced == synced_ && keyPresent == keyPresent_ &&
            std::max(sampleRate * cycleSeconds, 1.0) == cycleSamples_)
            return;
        reconfigure(sampleRate, cycleSeconds, synced, keyPresent);
    }
    void track(Stereo input, Stereo output, Stereo key, double phase, bool trigger) {
        // Most samples: capturing, the phase a little further on, no
        // trigger, and the column of the sample before. track() would update
        // that column's ranges and count the sample, nothing else.
        if (configured_ && capturing_ && havePhase_ && !trigger && phase >= 0.0 && phase < 1.0) {
            const double d = phase - lastPhase_;
            if (d >= -0.0000001 && d <= 2.5 * phaseStep_) {
                const int columns = work_.columns;
                const int i = std::min(static_cast<int>(columns * phase + 0.00000001), columns - 1);
                if (i == work_.count - 1 && (fullFramePublished_ || samplesInFrame_ + 1 < nextPartialAt_)) {
                    lastPhase_ = phase;
                    ScopePoint& pt = work_.points[static_cast<std::size_t>(i)];
                    widen(input, pt.inMin, pt.inMax);
                    widen(output, pt.outMin, pt.outMax);
                    if (work_.keyAvailable) widen(key, pt.keyMin, pt.keyMax);
                    ++samplesInFrame_;
                    return;
                }
            }
        }
        trackFull(input, output, key, phase, trigger);
    }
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

    // Reader side (editor thread): copies the newest frame and returns true
    // when a new one was published since the last take. The slot the reader
    // owns is kept here, beside the exchange word, so every reader (an
    // editor opened again, a second editor) continues from the slot the
    // last take left it; a reader starting from slot 0 again would read the
    // slot the writer fills. Readers do not wait for each other: a take
    // while another one runs returns false.
    bool takeFrame(ScopeFrame& out);
    // For tests: the slots of the reader, the writer and the shared word.
    std::array<std::uint32_t, 3> slotOwners() const {
        return {readerSlot_, writerSlot_, shared_.load(std::memory_order_relaxed) & 3u};
    }

private:
    void reconfigure(double sampleRate, double cycleSeconds, bool synced, bool keyPresent);
    void trackFull(Stereo input, Stereo output, Stereo key, double phase, bool trigger);
    // A column's range takes in one more pair.
    static void widen(Stereo v, float& lo, float& hi) {
        const float a = finiteOrZero(v.left);
        const float b = finiteOrZero(v.right);
        lo = std::min(lo, std::min(a, b));
        hi = std::max(hi, std::max(a, b));
    }

    ScopeFrame work_{};
    std::array<ScopeFrame, 3> slots_{};
    std::atomic<std::uint32_t> shared_{1};
    std::uint32_t writerSlot_ = 2;
    // The slot the reader owns (written only inside a take) and the flag
    // that keeps two takes apart.
    std::uint32_t readerSlot_ = 0;
    std::atomic<bool> readerBusy_{false};
    double sampleRate_ = 44100.0, cycleSamples_ = 1.0, phaseStep_ = 1.0, lockedCycleSamples_ = 1.0, lastPhase_ = 0.0;
    std::int32_t samplesInFrame_ = 0, nextPartialAt_ = 1;
    bool configured_ = false, synced_ = false, keyPresent_ = false, capturing_ = false, havePhase_ = false,
         fullFramePublished_ = false;
};

}  // namespace vask::orblen
