#include "lattis/processor/engine/ducking_engine.h"

#include <algorithm>
#include <cmath>

namespace vask {
namespace {

// ln(10) / 20: dB to the natural exponent of a linear gain.
constexpr float kDbToExponent = 0.115129255f;
// Linear factor of -6 dB: the release level sits this far under the threshold.
constexpr float kSixDbDown = 0.5011872f;
// Length of the rise to full duck at the start of a cycle.
constexpr double kAttack = 0.0014;

double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

// A cubic Hermite piece from (x0, a0, slope s0) to (x1, a1, slope s1).
double hermite(double x, double x0, double a0, double s0, double x1, double a1, double s1) {
    const double span = x1 - x0;
    const double t = std::clamp((x - x0) / span, 0.0, 1.0);
    const double m = 1.0 - t;
    return std::lerp(a0, a1, smoothStep(t)) + span * t * m * (m * s0 - t * s1);
}

}  // namespace

DuckingEngine::SyncTiming DuckingEngine::presetTiming(Shape shape) noexcept {
    SyncTiming timing;
    switch (shape) {
        case 0: timing.hold = 0.045; timing.returnAt = 0.44; break;
        case 2: timing.hold = 0.125; timing.returnAt = 0.96; break;
        default: timing.hold = 0.07; timing.returnAt = 0.72; break;
    }
    return timing;
}

DuckingEngine::SyncTiming DuckingEngine::customTiming(float holdPercent, float returnPercent, bool nodeEnabled,
                                                      float nodePositionPercent, float nodeDepthPercent,
                                                      bool invert) noexcept {
    const float holdP = std::isfinite(holdPercent) ? std::clamp(holdPercent, 0.2f, 98.5f) : 7.0f;
    const float returnP = std::isfinite(returnPercent) ? std::clamp(returnPercent, 1.2f, 99.5f) : 72.0f;
    SyncTiming timing;
    timing.hold = static_cast<double>(holdP) / 100.0;
    timing.returnAt = std::max(timing.hold + 0.01, static_cast<double>(returnP) / 100.0);
    timing.invert = invert;
    if (nodeEnabled) {
        const float positionP = std::isfinite(nodePositionPercent) ? std::clamp(nodePositionPercent, 5.0f, 95.0f) : 50.0f;
        const float depthP = std::isfinite(nodeDepthPercent) ? std::clamp(nodeDepthPercent, 0.0f, 100.0f) : 50.0f;
        const double o = static_cast<double>(positionP) / 100.0;
        timing.nodeEnabled = true;
        timing.nodePosition = std::lerp(timing.hold, timing.returnAt, o);
        timing.nodeDepth = depthP / 100.0f;
        const double depth = timing.nodeDepth;
        // Slope of the plain smooth return at the node, limited so that both
        // cubic pieces of the return stay monotonic.
        const double smoothSlope = 6.0 * o * (1.0 - o) / (timing.returnAt - timing.hold);
        const double limit = 3.0 * std::min(depth / (timing.returnAt - timing.nodePosition),
                                            (1.0 - depth) / (timing.nodePosition - timing.hold));
        timing.nodeSlope = -std::min(limit, smoothSlope);
    }
    return timing;
}

float DuckingEngine::syncCurve(const SyncTiming& timing, double x) noexcept {
    if (timing.pattern.enabled) return MultipointEnvelope::amount(timing.pattern, x);
    if (!std::isfinite(x)) return 0.0f;
    const bool inv = timing.invert;
    const double attack = inv ? std::clamp(timing.hold, kAttack, 0.006) : kAttack;
    double a;
    if (x < attack) {
        const double v = smoothStep(std::clamp(x / attack, 0.0, 1.0));
        a = inv ? 1.0 - v : v;
    } else if (timing.nodeEnabled) {
        const double sign = inv ? -1.0 : 1.0;
        const auto amountOf = [inv](double v) { return inv ? 1.0 - v : v; };
        const double nodeDepth = timing.nodeDepth;
        if (x < timing.nodePosition) {
            a = hermite(x, timing.hold, amountOf(1.0), 0.0, timing.nodePosition, amountOf(nodeDepth),
                        sign * timing.nodeSlope);
        } else {
            a = hermite(x, timing.nodePosition, amountOf(nodeDepth), sign * timing.nodeSlope, timing.returnAt,
                        amountOf(0.0), 0.0);
        }
    } else {
        const double v = smoothStep(std::clamp((x - timing.hold) / (timing.returnAt - timing.hold), 0.0, 1.0));
        a = inv ? v : 1.0 - v;
    }
    return static_cast<float>(std::clamp(a, 0.0, 1.0));
}

DuckingEngine::DuckingEngine() noexcept {
    prepare(48000.0);
    depth_ = -1.0f;
    threshold_ = 1.0f;
    recovery_ = -1.0f;
    setDepth(24.0f);
    setThreshold(-30.0f);
    setRecovery(100.0f);
}

void DuckingEngine::prepare(double rate) noexcept {
    const double r = (rate > 0.0 && rate <= 768000.0) ? rate : 48000.0;
    sampleRate_ = r;
    followerDecay_ = static_cast<float>(std::exp(-1.0 / std::max(1.0, r * 0.012)));
    fastCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / std::max(1.0, r * 0.00022)));
    slowCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / std::max(1.0, r * 0.0003)));
    holdLength_ = static_cast<std::int32_t>(std::max(1.0, std::round(r * 0.006)));
    recoveryIncrement_ = 1.0 / std::max(1.0, static_cast<double>(recovery_) * r * 0.001);
    resetState(1.0f);
}

void DuckingEngine::resetState(float gain) noexcept {
    follower_ = 0.0f;
    gain_ = gain;
    recoveryPhase_ = 1.0;
    holdCount_ = 0;
    active_ = false;
}

void DuckingEngine::setDepth(float depthDb) noexcept {
    const float k = std::isfinite(depthDb) ? std::min(std::fabs(depthDb), 96.0f) : 24.0f;
    if (k == depth_) return;
    depth_ = k;
    depthGain_ = std::exp(k * -kDbToExponent);
}

void DuckingEngine::setThreshold(float thresholdDb) noexcept {
    const float m = std::isfinite(thresholdDb) ? std::clamp(thresholdDb, -120.0f, 0.0f) : -30.0f;
    if (m == threshold_) return;
    threshold_ = m;
    thresholdGain_ = std::exp(m * kDbToExponent);
    releaseGain_ = thresholdGain_ * kSixDbDown;
}

void DuckingEngine::setRecovery(float recoveryMs) noexcept {
    const float r = std::isfinite(recoveryMs) ? std::clamp(recoveryMs, 0.0f, 5000.0f) : 100.0f;
    if (r == recovery_) return;
    recovery_ = r;
    recoveryIncrement_ = 1.0 / std::max(1.0, static_cast<double>(r) * sampleRate_ * 0.001);
}

float DuckingEngine::processSample(const Settings& settings, bool positionValid, double position,
                                   float keyLevel) noexcept {
    const float level = (std::isfinite(keyLevel) && keyLevel > 0.0f) ? keyLevel : 0.0f;
    follower_ = std::max(follower_ * followerDecay_, level);
    if (follower_ < 1e-8f) follower_ = 0.0f;

    if (!active_ && follower_ >= thresholdGain_) active_ = true;
    if (follower_ >= releaseGain_) {
        holdCount_ = 0;
    } else if (active_) {
        ++holdCount_;
        if (holdCount_ >= holdLength_) active_ = false;
    }

    double amount = 0.0;
    if (active_) {
        recoveryPhase_ = 0.0;
        amount = 1.0;
    } else {
        recoveryPhase_ = std::min(recoveryPhase_ + recoveryIncrement_, 1.0);
        const double s = std::clamp(recoveryPhase_, 0.0, 1.0);
        amount = 1.0 - smoothStep(s);
    }
    if (settings.mode == kModeSync) {
        amount = 0.0;
        if (positionValid && std::isfinite(position) && std::isfinite(settings.cycle) && settings.cycle > 0.0) {
            const double p = position / settings.cycle;
            amount = syncCurve(settings.timing, p - std::floor(p));
        }
    }

    float target = 1.0f;
    if (amount >= 1.0) {
        target = depthGain_;
    } else if (amount > 0.0) {
        target = std::exp(static_cast<float>(amount) * -depth_ * kDbToExponent);
    }
    const bool slow = settings.mode == kModeSync && settings.timing.invert && !settings.timing.pattern.enabled;
    const float coefficient = slow ? slowCoefficient_ : fastCoefficient_;
    gain_ += (target - gain_) * coefficient;
    if (std::fabs(target - gain_) < 1e-6f) gain_ = target;
    return gain_;
}

}  // namespace vask
