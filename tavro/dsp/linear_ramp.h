#pragma once
// A float value that moves in a straight line to a target over a number of
// samples. Every gain, mix and weight of the rack moves through one of these
// so that no parameter change is ever heard as a step.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavro::dsp {

struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    double start = 0.0;
    double step = 0.0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;

    // length 0 snaps to a finite target. A ramp is started only when the
    // target really changes (bit pattern, with both zeros counting as equal).
    void setTarget(float newTarget, std::uint32_t newLength) noexcept {
        if (!std::isfinite(newTarget)) return;
        if (newLength == 0) {
            current = newTarget;
            target = newTarget;
            length = 0;
            count = 0;
            return;
        }
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, &newTarget, sizeof a);
        std::memcpy(&b, &target, sizeof b);
        if (a == b) return;
        if (newTarget == 0.0f && target == 0.0f) return;
        start = static_cast<double>(current);
        target = newTarget;
        length = newLength;
        count = 0;
        step = (static_cast<double>(newTarget) - start) / static_cast<double>(newLength);
    }

    void snap(float value) noexcept { setTarget(value, 0); }

    // One sample further; the ramp lands exactly on its target.
    float advance() noexcept {
        if (count < length) {
            ++count;
            current = count == length
                          ? target
                          : static_cast<float>(static_cast<double>(count) * step + start);
        }
        return current;
    }

    bool moving() const noexcept { return count < length; }
};

// A ramp length in samples from a signed count (a negative count is 0).
inline std::uint32_t rampSamples(int length) noexcept { return length > 0 ? static_cast<std::uint32_t>(length) : 0u; }

// Restarts a crossfade ramp: at 0, moving to 1 over length samples (a snap
// to 1 when the length is 0).
inline void restartCrossfade(LinearRamp& ramp, int length) noexcept {
    ramp.snap(0.0f);
    ramp.setTarget(1.0f, rampSamples(length));
}

}  // namespace tavro::dsp
