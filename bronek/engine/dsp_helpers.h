#pragma once
// Small signal-processing pieces shared by BRONEK's engines: linear value
// ramps, delay lines with a fill count, an interpolation that is exact at its
// ends, one-pole coefficients and the smoothstep curve.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// This form branches on the signs of its ends: the right one for table
// values, whose signs change rarely from one call to the next.
inline float lerpOfTableValues(float a, float b, float t) {
    if ((a <= 0.0f && b >= 0.0f) || (a >= 0.0f && b <= 0.0f)) return t * b + (1.0f - t) * a;
    if (t == 1.0f) return b;
    const float x = a + t * (b - a);
    return ((t > 1.0f) == (b > a)) ? std::max(x, b) : std::min(x, b);
}

#if defined(__SSE2__)
// The same function without branches, on four lanes at once: every form is
// computed and the result selected by masks, so each lane equals
// lerpOfTableValues of its own operands.
inline __m128 lerp4(__m128 a, __m128 b, __m128 t) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 across = _mm_add_ps(_mm_mul_ps(t, b), _mm_mul_ps(_mm_sub_ps(one, t), a));
    const __m128 x = _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a)));
    // std::max(x, b) is maxps(b, x) and std::min(x, b) is minps(b, x),
    // signed zeros and NaN included.
    const __m128 towardsMin = _mm_xor_ps(_mm_cmpgt_ps(t, one), _mm_cmpgt_ps(b, a));
    const __m128 bounded = _mm_or_ps(_mm_and_ps(towardsMin, _mm_min_ps(b, x)), _mm_andnot_ps(towardsMin, _mm_max_ps(b, x)));
    const __m128 atEnd = _mm_cmpeq_ps(t, one);
    const __m128 along = _mm_or_ps(_mm_and_ps(atEnd, b), _mm_andnot_ps(atEnd, bounded));
    const __m128 straddles = _mm_or_ps(_mm_and_ps(_mm_cmple_ps(a, zero), _mm_cmpge_ps(b, zero)),
                                       _mm_and_ps(_mm_cmpge_ps(a, zero), _mm_cmple_ps(b, zero)));
    return _mm_or_ps(_mm_and_ps(straddles, across), _mm_andnot_ps(straddles, along));
}

// The interpolation for audio: which form applies depends on the signs of
// audio samples, which a branch predictor cannot guess, and a mispredicted
// branch costs more than computing every form.
inline float lerp(float a, float b, float t) {
    return _mm_cvtss_f32(lerp4(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(t)));
}
#else
inline float lerp(float a, float b, float t) { return lerpOfTableValues(a, b, t); }
#endif

inline float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// Keeps a sample within +-32 (30 dB above full scale), where no stage
// of the engines can blow up.
inline float clamp32(float v) { return std::clamp(v, -32.0f, 32.0f); }

// floor() of a value known to be non-negative and below 2^31: truncation
// gives the same integer without a library call on plain x86-64.
inline int floorNonNegative(float v) { return static_cast<int>(v); }

// Coefficient of a one-pole low-pass y += (x - y) * k, from the angular
// frequency per sample (already limited to the engine's frequency cap).
inline float onePoleFromOmega(float w) { return w / (1.0f + w / 2.0f + w * w / 12.0f); }

}  // namespace vask::bronek060::dsp
