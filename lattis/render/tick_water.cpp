/*
 * Drives a water well's State in fixed 1/120 s steps from two inputs: observe walks the scope
 * points newer than the last one taken, and observeBlock takes one peak per meter counter. Both
 * share the same bookkeeping fields and one restart rule. After a gap, a backwards move or a
 * resting state, the level jumps to the new reading and the state advances with zero time and no
 * animation. Frozen or stale input advances once at the current level and then rests.
 */
#include "lattis/render/tick_water.h"

#include <algorithm>
#include <cmath>

namespace vask::ocean {

namespace {

// One step is 1/120 s, and kTolerance lets rounded sums count as a full step. A clock gap larger
// than 0.25 s forces a restart.
constexpr double kStep = 1.0 / 120.0;
constexpr double kTolerance = 1e-12;
constexpr double kStall = 0.25;

// One-pole smoothing towards `target` over `dt` seconds.
float smooth(float current, float target, double dt) noexcept {
    // At dt = 1/120 s, falling moves 1 - exp(-0.00833/0.065) ≈ 12% of the way to the target, and
    // rising moves ≈ 75%.
    const double tau = target > current ? 0.006 : 0.065;
    return current + static_cast<float>((1.0 - std::exp(-dt / tau)) * (static_cast<double>(target) - current));
}

}  // namespace

float channelPeak(const foundation::ScopePoint& point, int channel) noexcept {
    // Any channel other than 5 reads the input range.
    const float a = channel == 5 ? point.outputMin : point.inputMin;
    const float b = channel == 5 ? point.outputMax : point.inputMax;
    return std::max(std::fabs(a), std::fabs(b));
}

void TickWater::observe(const foundation::ScopeSnapshot& scope, double sampleRate, double now, bool frozen, bool stale,
                        int channel) {
    if (!std::isfinite(now) || !std::isfinite(sampleRate) || !(sampleRate > 0)) return;
    bool restart = false;
    if (observed) {
        // The same timestamp means this poll was already handled.
        if (now == lastTime) return;
        if (now - lastTime > kStall || now < lastTime) restart = true;
    }
    lastTime = now;
    observed = true;
    // The count is capped at kMaxPoints so that points[count - 1] stays inside the array.
    const std::uint32_t count = std::min(scope.count, foundation::ScopeSnapshot::kMaxPoints);
    if (count == 0 || frozen || stale) {
        // Only the first idle call advances, with zero time and no animation, so the well settles
        // once.
        if (!resting) state.advance(state.level, 0, false);
        resting = true;
        return;
    }
    const foundation::ScopePoint& newest = scope.points[count - 1];
    const foundation::ScopePoint& oldest = scope.points[0];
    // Also restart when the oldest point is beyond lastIndex + 1, because points in between were
    // missed. For example, with lastIndex 40 and oldest point 45, points 41..44 are gone.
    restart = restart || resting || newest.point < lastIndex || newest.frames < lastFrame || oldest.point > lastIndex + 1;
    if (restart) {
        lastIndex = newest.point;
        lastFrame = newest.frames;
        smoothed = displayLevel(channelPeak(newest, channel));
        accumulator = 0;
        state.advance(smoothed, 0, false);
        resting = false;
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const foundation::ScopePoint& p = scope.points[i];
        if (p.point <= lastIndex) continue;
        const double dt = static_cast<double>(p.frames - lastFrame) / sampleRate;
        smoothed = smooth(smoothed, displayLevel(channelPeak(p, channel)), dt);
        accumulator += dt;
        // At most one step per point; the leftover time carries over in the accumulator.
        if (accumulator + kTolerance >= kStep) {
            state.advance(smoothed, static_cast<float>(kStep), true);
            accumulator -= kStep;
        }
        lastIndex = p.point;
        lastFrame = p.frames;
    }
}

void TickWater::observeBlock(float peak, std::uint64_t counter, double rate, double now, bool frozen, bool stale) {
    if (frozen || stale) {
        if (!resting) state.advance(state.level, 0, false);
        resting = true;
        return;
    }
    if (!std::isfinite(peak) || peak < 0 || !std::isfinite(rate) || !(rate > 0) || !std::isfinite(now)) return;
    if (observed && counter == lastIndex) return;
    const bool restart = !observed || resting || counter < lastIndex || now < lastTime || now - lastTime > kStall;
    // Elapsed time is capped at 1/30 s, which is exactly four steps, matching the four-step limit
    // of the loop below.
    const double elapsed = restart ? 0.0 : std::min(static_cast<double>(counter - lastIndex) / rate, 1.0 / 30.0);
    lastTime = now;
    lastIndex = counter;
    observed = true;
    const float target = displayLevel(peak);
    if (restart) {
        smoothed = target;
        accumulator = 0;
        state.advance(target, 0, false);
        resting = false;
        return;
    }
    smoothed = smooth(smoothed, target, elapsed);
    accumulator += elapsed;
    for (int i = 0; i < 4 && accumulator + kTolerance >= kStep; ++i) {
        state.advance(smoothed, static_cast<float>(kStep), true);
        accumulator -= kStep;
    }
}

}  // namespace vask::ocean
