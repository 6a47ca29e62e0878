#include "tavro/controller/latency_request.h"

namespace tavro::vst3 {

void LatencyRequestRecord::startOver() noexcept {
    ++generation_;
    restartAttempts_ = 0;
    nextRestartMs_ = 0;
    outstanding_ = false;
}

void LatencyRequestRecord::want(std::uint8_t flags) noexcept {
    if (flags == wanted_) return;
    wanted_ = flags;
    startOver();
}

bool LatencyRequestRecord::answer(const PhaseReport& report, std::int64_t nowMs) noexcept {
    // Without a finish limiter at this rate its option counts for nothing.
    const std::uint8_t mask = report.limiterAvailable ? 0xFF : 0xF7;
    const auto differs = static_cast<std::uint8_t>((wanted_ ^ report.effective) & mask);
    const auto unheld = static_cast<std::uint8_t>((wanted_ ^ report.requested) & mask);
    if (unheld == 0 && differs == 0) {
        if (outstanding_) startOver();  // fulfilled
        return false;
    }
    if (unheld != 0 || (report.active && differs != 0)) outstanding_ = true;
    if (!report.active || unheld != 0 || differs == 0) return false;
    // The processor holds the request but does not run it yet: a restart.
    if (restartAttempts_ >= kMaxRestarts || nowMs < nextRestartMs_) return false;
    ++restartAttempts_;
    nextRestartMs_ = nowMs + kRetryMs;
    return true;
}

void LatencyRequestRecord::restarted(std::uint64_t generation, std::uint32_t attempt, std::int64_t nowMs) noexcept {
    if (generation == generation_ && attempt == restartAttempts_) nextRestartMs_ = nowMs + kAfterRestartMs;
}

}  // namespace tavro::vst3
