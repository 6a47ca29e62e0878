#pragma once
// One stereo sample and the small helpers every ORBLEN kernel shares.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vask::orblen {

struct Stereo {
    float left = 0.0f;
    float right = 0.0f;
};

}  // namespace vask::orblen

// Every program links the one instantiation of std::vector<Stereo> in
// stereo.cpp, built with the library's optimisation. Without this, a test
// program (compiled at -O0) makes its own copies of the same members, and
// the linker keeps those for the library's code too: the delay lines'
// seconds of storage would then be filled pair by pair at every prepare.
extern template class std::vector<vask::orblen::Stereo>;

namespace vask::orblen {

inline Stereo operator+(Stereo a, Stereo b) { return {a.left + b.left, a.right + b.right}; }
inline Stereo operator-(Stereo a, Stereo b) { return {a.left - b.left, a.right - b.right}; }
inline Stereo operator*(Stereo a, float g) { return {a.left * g, a.right * g}; }

// a + (b - a) * t, exact at t = 0 and t = 1.
inline float lerp(float a, float b, float t) {
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    return a + (b - a) * t;
}
inline Stereo lerp(Stereo a, Stereo b, float t) { return {lerp(a.left, b.left, t), lerp(a.right, b.right, t)}; }

// a when x <= 0, b when x >= 1, else the per-channel blend.
inline Stereo mixPair(Stereo a, Stereo b, float x) {
    if (!(x > 0.0f)) return a;
    if (x >= 1.0f) return b;
    return {a.left + (b.left - a.left) * x, a.right + (b.right - a.right) * x};
}

// Smoothstep x^2 (3 - 2x) on 0..1.
inline float smoothStep(float x) { return x * x * (3.0f - 2.0f * x); }
inline double smoothStep(double x) { return x * x * (3.0 - 2.0 * x); }

inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// The larger magnitude of the two channels.
inline float peakOf(Stereo x) { return std::max(std::abs(x.left), std::abs(x.right)); }

// Clamp that maps NaN to the lower bound, so a bad argument can never
// reach a kernel's state.
inline float clampf(float x, float lo, float hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

// Moves value toward target by k; with snap set it takes the target exactly.
inline void follow(float& value, float target, float k, bool snap) {
    if (snap)
        value = target;
    else
        value += (target - value) * k;
}

// For i < n: out[i] = slot[i], then slot[i] = in[i] (a delay line's read
// and write of one position); in and out may be the same array. Moves only.
inline void exchangePairs(const Stereo* in, Stereo* out, Stereo* slot, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128 x = _mm_loadu_ps(&in[i].left);
        const __m128 y = _mm_loadu_ps(&slot[i].left);
        _mm_storeu_ps(&out[i].left, y);
        _mm_storeu_ps(&slot[i].left, x);
    }
    for (; i < n; ++i) {
        const Stereo x = in[i];
        out[i] = slot[i];
        slot[i] = x;
    }
}

// One-pole coefficient of a corner frequency (Hz) at a sample rate.
inline float onePoleForFrequency(double hz, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-2.0 * 3.14159265358979323846 * hz / sampleRate));
}

}  // namespace vask::orblen
