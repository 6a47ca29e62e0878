/*
 * Reads CLOCK_MONOTONIC as nanoseconds; SystemClock's millisecond tick is that reading divided by
 * a million and truncated, so both readings come from one steady source.
 */
#include "platform/clock.h"

#include <ctime>

namespace vask::platform {

namespace {
std::int64_t monotonicNs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before multiplying, so the nanosecond product fits.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

std::uint64_t SystemClock::tickMs() const noexcept { return static_cast<std::uint64_t>(monotonicNs() / 1000000); }

std::int64_t SystemClock::steadyNs() const noexcept { return monotonicNs(); }

SystemClock& SystemClock::instance() noexcept {
    static SystemClock clock;
    return clock;
}

}  // namespace vask::platform
