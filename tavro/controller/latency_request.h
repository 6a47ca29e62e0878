#pragma once
// The controller's record of the latency options it asks the processor for
// ("EqPhase.Request") and of the restarts it asks the host for when the
// processor's answer ("EqPhase.Status") shows the options held but not yet
// running: at most two restarts for one set of wanted options, the next no
// sooner than 600 ms after the last one asked (160 ms after one the host
// took). Plain data under the controller mutex; times in milliseconds.
#include <cstdint>

#include "tavro/processor/latency_messages.h"

namespace tavro::vst3 {

class LatencyRequestRecord {
public:
    static constexpr std::int64_t kRetryMs = 600;
    static constexpr std::int64_t kAfterRestartMs = 160;
    static constexpr std::uint32_t kMaxRestarts = 2;

    // The options now wanted; a change starts the record over.
    void want(std::uint8_t flags) noexcept;
    std::uint8_t wanted() const noexcept { return wanted_; }
    std::uint64_t generation() const noexcept { return generation_; }

    // A request could not be sent (no peer or host yet): sent on connection.
    void defer() noexcept { deferred_ = true; }
    bool takeDeferred() noexcept {
        const bool was = deferred_;
        deferred_ = false;
        return was;
    }

    // The processor's answer: true when a restart is to be asked now (the
    // attempt is counted and the next one spaced).
    bool answer(const PhaseReport& report, std::int64_t nowMs) noexcept;
    // The host took the restart asked for `generation`/`attempt`.
    void restarted(std::uint64_t generation, std::uint32_t attempt, std::int64_t nowMs) noexcept;

    bool outstanding() const noexcept { return outstanding_; }
    std::uint32_t restartAttempts() const noexcept { return restartAttempts_; }

private:
    void startOver() noexcept;

    std::uint8_t wanted_ = 0xFF;  // nothing asked yet
    std::uint64_t generation_ = 0;
    std::uint32_t restartAttempts_ = 0;
    std::int64_t nextRestartMs_ = 0;
    bool outstanding_ = false;
    bool deferred_ = false;
};

}  // namespace tavro::vst3
