#include "tavro/controller/latency_request.h"

namespace tavro::vst3 {

void LatencyRequestRecord::startOver() noexcept {
    ++generation_;
    sendCount_ = 0;
    restartAttempts_ = 0;
    nextSendMs_ = 0;
    nextRestartMs_ = 0;
    outstanding_ = false;
}

void LatencyRequestRecord::want(std::uint8_t flags) noexcept {
    if (flags == wanted_) return;
    wanted_ = flags;
    startOver();
}

void LatencyRequestRecord::forget() noexcept {
    wanted_ = kNothingAsked;
    startOver();
}

bool LatencyRequestRecord::mayRequest(bool retry, std::int64_t nowMs) const noexcept {
    if (sendCount_ >= kMaxSends) return false;
    if (retry && !outstanding_) return false;
    if (outstanding_ || retry) {
        // The restarts asked for this request are spent: nothing more helps.
        if (restartAttempts_ >= kMaxRestarts && nowMs >= nextRestartMs_) return false;
    }
    // A deferred request goes out as soon as a peer is there.
    if (!deferred_ && nowMs < nextSendMs_) return false;
    return true;
}

void LatencyRequestRecord::sent(std::int64_t nowMs) noexcept {
    deferred_ = false;
    outstanding_ = true;
    nextSendMs_ = nowMs + kRetryMs;
    ++sendCount_;
}

void LatencyRequestRecord::defer(std::int64_t nowMs) noexcept {
    deferred_ = true;
    if (!outstanding_) {
        nextSendMs_ = nowMs + kRetryMs;
        outstanding_ = true;
    }
}

bool LatencyRequestRecord::answer(const PhaseReport& report, std::int64_t nowMs, bool rackInUse,
                                  bool canRestart) noexcept {
    // Without a finish limiter at this rate its option counts for nothing;
    // while a rack graph is in use its nodes own every other option.
    const std::uint8_t limiterMask = report.limiterAvailable ? 0xFF : 0xF7;
    const std::uint8_t mask = rackInUse ? static_cast<std::uint8_t>(0x08 & limiterMask) : limiterMask;
    const auto differs = static_cast<std::uint8_t>((wanted_ ^ report.effective) & mask);
    const auto unheld = static_cast<std::uint8_t>((wanted_ ^ report.requested) & mask);
    if (unheld == 0 && differs == 0) {
        if (outstanding_) startOver();  // fulfilled
        return false;
    }
    if (unheld != 0 || (report.active && differs != 0)) outstanding_ = true;
    if (!report.active || unheld != 0 || differs == 0 || !canRestart) return false;
    // The processor holds the request but does not run it yet: a restart.
    if (restartAttempts_ >= kMaxRestarts || nowMs < nextRestartMs_) return false;
    ++restartAttempts_;
    nextRestartMs_ = nowMs + kRetryMs;
    if (sendCount_ >= kMaxSends) nextSendMs_ = nextRestartMs_;
    return true;
}

void LatencyRequestRecord::restarted(std::uint64_t generation, std::uint32_t attempt, std::int64_t nowMs) noexcept {
    if (generation == generation_ && attempt == restartAttempts_) nextRestartMs_ = nowMs + kAfterRestartMs;
}

}  // namespace tavro::vst3
