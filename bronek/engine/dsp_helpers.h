#pragma once
// Small signal-processing pieces shared by BRONEK's engines: linear value
// ramps, delay lines with a fill count, an interpolation that is exact at its
// ends, one-pole coefficients and the smoothstep curve.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vask::bronek060::dsp {

// A value that moves linearly to its target over a number of samples.
struct RampedValue {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int32_t remaining = 0;

    // Ramp to `v` over `n` samples (n >= 1).
    void set(float v, std::int32_t n) {
        if (v == target) return;
        if (v == current) {
            jump(v);
            return;
        }
        target = v;
        remaining = n;
        step = (v - current) / static_cast<float>(n);
    }
    void jump(float v) {
        current = target = v;
        remaining = 0;
    }
    // Stops where it is.
    void freeze() {
        target = current;
        remaining = 0;
    }
    float advance() {
        if (remaining > 0) {
            --remaining;
            if (remaining == 0)
                current = target;
            else
                current += step;
        }
        return current;
    }
    bool running() const { return remaining > 0; }
};

// Fixed delay whose length is set when the engine is prepared. A cleared
// line reads silence until it has been filled once.
class DelayLine {
public:
    // Growing appends zero samples; shrinking keeps the first samples.
    void resize(std::size_t length) {
        buffer_.resize(std::max<std::size_t>(1, length), 0.0f);
        if (position_ >= buffer_.size()) position_ = 0;
        fill_ = std::min<std::uint64_t>(fill_, buffer_.size());
    }
    std::size_t length() const { return buffer_.size(); }
    void clear() {
        position_ = 0;
        fill_ = 0;
    }
    float read() const { return fill_ == buffer_.size() ? buffer_[position_] : 0.0f; }
    void write(float v) {
        buffer_[position_] = v;
        if (++position_ == buffer_.size()) position_ = 0;
        if (fill_ < buffer_.size()) ++fill_;
    }
    float allpass(float x, float g) {
        const float y = read() - g * x;
        write(x + g * y);
        return y;
    }

private:
    std::vector<float> buffer_ = std::vector<float>(1, 0.0f);
    std::size_t position_ = 0;
    std::uint64_t fill_ = 0;
};

// Interpolation that gives exactly `b` at t = 1 and is monotonic in t.
inline float lerp(float a, float b, float t) {
    if ((a <= 0.0f && b >= 0.0f) || (a >= 0.0f && b <= 0.0f)) return t * b + (1.0f - t) * a;
    if (t == 1.0f) return b;
    const float x = a + t * (b - a);
    return ((t > 1.0f) == (b > a)) ? std::max(x, b) : std::min(x, b);
}

inline float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// floor() of a value known to be non-negative and below 2^31: truncation
// gives the same integer without a library call on plain x86-64.
inline int floorNonNegative(float v) { return static_cast<int>(v); }

// Coefficient of a one-pole low-pass y += (x - y) * k, from the angular
// frequency per sample (already limited to the engine's frequency cap).
inline float onePoleFromOmega(float w) { return w / (1.0f + w / 2.0f + w * w / 12.0f); }

}  // namespace vask::bronek060::dsp
