#pragma once
// The controller's record of the latency options it asks the processor for
// ("EqPhase.Request") and of the restarts it asks the host for when the
// processor's answer ("EqPhase.Status") shows the options held but not yet
// running. Requests for one set of wanted options go out at most three
// times, 600 ms apart; a request that found no peer waits for one
// (deferred). Restarts: at most two for one set of wanted options, the next
// no sooner than 600 ms after the last one asked (160 ms after one the host
// took). Plain data under the controller mutex; times in milliseconds.
#include <cstdint>

#include "tavro/processor/latency_messages.h"

namespace tavro::vst3 {

class LatencyRequestRecord {
public:
    static constexpr std::int64_t kRetryMs = 600;
    static constexpr std::int64_t kAfterRestartMs = 160;
    static constexpr std::uint32_t kMaxRestarts = 2;
    static constexpr std::uint32_t kMaxSends = 3;
    static constexpr std::uint8_t kNothingAsked = 0xFF;

    // The options now wanted; a change starts the record over.
    void want(std::uint8_t flags) noexcept;
    std::uint8_t wanted() const noexcept { return wanted_; }
    std::uint64_t generation() const noexcept { return generation_; }
    // Starts over as if nothing had been asked (the next request always
    // goes out); the deferred flag is kept.
    void forget() noexcept;

    // Whether a request goes out now: `retry` is the telemetry tick's
    // resend (only while a request is outstanding), else a changed value
    // or a new processor state.
    bool mayRequest(bool retry, std::int64_t nowMs) const noexcept;
    // A request went out now.
    void sent(std::int64_t nowMs) noexcept;
    // A request found no peer or host application: it goes out once both
    // are there (`initialize`, `connect`).
    void defer(std::int64_t nowMs) noexcept;
    bool deferred() const noexcept { return deferred_; }
    void clearDeferred() noexcept { deferred_ = false; }

    // The processor's answer: true when a restart is to be asked now (the
    // attempt is counted and the next one spaced). While a rack graph is in
    // use only the finish limiter's option is the fixed chain's to ask.
    // `canRestart`: a component handler is there to ask.
    bool answer(const PhaseReport& report, std::int64_t nowMs, bool rackInUse = false, bool canRestart = true) noexcept;
    // The host took the restart asked for `generation`/`attempt`.
    void restarted(std::uint64_t generation, std::uint32_t attempt, std::int64_t nowMs) noexcept;

    bool outstanding() const noexcept { return outstanding_; }
    std::uint32_t restartAttempts() const noexcept { return restartAttempts_; }
    std::uint32_t sendCount() const noexcept { return sendCount_; }
    std::int64_t nextSendMs() const noexcept { return nextSendMs_; }
    std::int64_t nextRestartMs() const noexcept { return nextRestartMs_; }

private:
    void startOver() noexcept;

    std::uint8_t wanted_ = kNothingAsked;
    std::uint64_t generation_ = 0;
    std::uint32_t sendCount_ = 0;
    std::uint32_t restartAttempts_ = 0;
    std::int64_t nextSendMs_ = 0;
    std::int64_t nextRestartMs_ = 0;
    bool outstanding_ = false;
    bool deferred_ = false;
};

}  // namespace tavro::vst3
