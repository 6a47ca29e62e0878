#pragma once
// Time sources of the editors: a millisecond tick (the stand-in for
// GetTickCount64) and a steady nanosecond clock. The system clock reads
// CLOCK_MONOTONIC; the manual clock is moved by tests.
#include <atomic>
#include <cstdint>

namespace vask::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual std::uint64_t tickMs() const noexcept = 0;
    // Nanoseconds of a steady clock; never goes backwards.
    virtual std::int64_t steadyNs() const noexcept = 0;
};

// CLOCK_MONOTONIC.
class SystemClock final : public Clock {
public:
    std::uint64_t tickMs() const noexcept override;
    std::int64_t steadyNs() const noexcept override;
    // One process-wide instance.
    static SystemClock& instance() noexcept;
};

// A clock that stands still until advanced. Starts at 1000 ms so that a
// tick of 0 can keep meaning "never" in callers.
class ManualClock final : public Clock {
public:
    std::uint64_t tickMs() const noexcept override { return static_cast<std::uint64_t>(ns_.load() / 1000000); }
    std::int64_t steadyNs() const noexcept override { return ns_.load(); }
    void advanceMs(std::uint64_t ms) noexcept { ns_.fetch_add(static_cast<std::int64_t>(ms) * 1000000); }
    void advanceNs(std::int64_t ns) noexcept {
        if (ns > 0) ns_.fetch_add(ns);
    }

private:
    std::atomic<std::int64_t> ns_{1000LL * 1000000};
};

}  // namespace vask::platform
