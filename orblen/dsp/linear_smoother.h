#pragma once
// A linear ramp toward a target over a fixed number of samples. Behaves like
// the framework's linear SmoothedValue with one difference the plug-in relies
// on: a new target that is approximately equal to the current target (within
// the smallest normal float, or within float epsilon of the larger magnitude)
// is not a change and does not restart the ramp.
#include <algorithm>
#include <cmath>
#include <limits>

namespace vask::orblen {

inline bool approximatelyEqual(float a, float b) {
    if (!(std::isfinite(a) && std::isfinite(b))) return a == b;
    const float diff = std::abs(a - b);
    return diff <= std::numeric_limits<float>::min() ||
           diff <= std::numeric_limits<float>::epsilon() * std::max(std::abs(a), std::abs(b));
}

class LinearSmoother {
public:
    // Sets the ramp length and jumps to the current target.
    void reset(int rampSamples) {
        rampLength_ = std::max(0, rampSamples);
        setCurrentAndTarget(target_);
    }
    void setCurrentAndTarget(float value) {
        current_ = target_ = value;
        countdown_ = 0;
    }
    void setTarget(float value) {
        if (approximatelyEqual(value, target_)) return;
        if (rampLength_ <= 0) {
            setCurrentAndTarget(value);
            return;
        }
        target_ = value;
        countdown_ = rampLength_;
        step_ = (target_ - current_) / static_cast<float>(countdown_);
    }
    float next() {
        if (countdown_ <= 0) return target_;
        --countdown_;
        if (countdown_ > 0)
            current_ += step_;
        else
            current_ = target_;
        return current_;
    }
    // The same as n calls of next() whose values are not needed.
    void skip(int n) {
        for (; n > 0 && countdown_ > 0; --n) next();
    }
    bool isSmoothing() const { return countdown_ > 0; }
    float current() const { return current_; }
    float target() const { return target_; }
    int rampLength() const { return rampLength_; }

private:
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    int countdown_ = 0;
    int rampLength_ = 0;
};

}  // namespace vask::orblen
