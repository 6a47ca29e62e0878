#pragma once
// The editor's copy of the processor's block meter (the In and Out peaks the
// multiband runtime reports instead of scope data): the last accepted
// reading with the route it came with, its block counter and the tick at
// which it was taken. UI thread only.
#include <cstdint>

#include "lattis/controller/delegate.h"

namespace vask::lattiseditor {

class BlockMeterDisplay {
public:
    // Takes a new reading. A reading is usable when it is valid; its route is
    // valid, answered by a running processor and carries no scope data; the
    // route's processor session, generation and runtime equal the reading's;
    // the runtime is 1..3; the block size is at least 1 and the block counter
    // at least the block size; one or two channels; a finite positive rate.
    // An unusable reading drops the meter copy (the route, counter and
    // has-value flag stay) and gives false. From the same route, a smaller
    // counter drops the copy and gives false, an equal one gives false.
    bool accept(const PrivateBlockMeter& meter, const PrivateTelemetryRoute& route, std::uint64_t nowMs);
    // Side 0 input, 1 output: the larger of its two peaks, 0 when the side
    // has no usable values (no copy, not measured, marked unusable, a peak
    // that is not finite or negative).
    float peak(int side) const noexcept;
    bool available(int side) const noexcept;
    bool hasValue() const noexcept { return hasValue_; }
    std::uint64_t tick() const noexcept { return tickMs_; }
    std::uint64_t blockCounter() const noexcept { return counter_; }
    double sampleRate() const noexcept { return meter_.sampleRate; }
    void reset() noexcept { *this = BlockMeterDisplay{}; }

private:
    PrivateBlockMeter meter_{};
    PrivateTelemetryRoute route_{};
    std::uint64_t counter_ = 0;
    std::uint64_t tickMs_ = 0;
    bool hasValue_ = false;
};

}  // namespace vask::lattiseditor
