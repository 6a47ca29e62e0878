#pragma once
// The per-sample values that flow through the rack: one stereo frame of
// audio and the side-chain key that travels next to it.
#include <cmath>
#include <cstdint>

namespace tavro::dsp {

struct StereoFrame {
    double left = 0.0;
    double right = 0.0;  // ignored by the kernels when the channel count is 1
};

struct KeyFrame {
    double level = 0.0;    // max(|key left|, |key right|)
    bool present = false;  // finite key samples were supplied for this frame
    double left = 0.0;
    double right = 0.0;
    std::int32_t channels = 0;  // 1 or 2; 0 in an all-zero key
};

// Builds the key frame of one sample from the side-chain bus. A missing bus
// or a non-finite sample gives the all-zero frame.
inline KeyFrame makeKeyFrame(double keyLeft, double keyRight, int channels) noexcept {
    KeyFrame key;
    if (channels < 1) return key;
    if (channels < 2) keyRight = 0.0;
    if (!std::isfinite(keyLeft) || !std::isfinite(keyRight)) return key;
    key.left = keyLeft;
    key.right = keyRight;
    key.channels = channels > 1 ? 2 : 1;
    key.present = true;
    key.level = std::fmax(std::fabs(keyLeft), std::fabs(keyRight));
    return key;
}

// A non-finite sample becomes 0 and a finite one is kept within +-1e200, so
// that a gain multiply can never overflow or carry a NaN further.
inline double sanitizeSample(double x) noexcept {
    if (!std::isfinite(x)) return 0.0;
    if (x > 1e200) return 1e200;
    if (x < -1e200) return -1e200;
    return x;
}

// The interpolation a + t(b - a) with exact end points: t = 0 gives a and
// t = 1 gives b bit for bit, and it is monotonic in t in between.
inline double lerpExact(double a, double b, double t) noexcept { return std::lerp(a, b, t); }

}  // namespace tavro::dsp
