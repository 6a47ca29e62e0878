/*
 * Computes a sliding-window RMS level of a stereo key, about 10 ms long. Each channel keeps a ring
 * of squared samples and their running sum; both rings share one write index. push advances both,
 * and process then returns the louder channel's RMS. prepare sets the window and clears the rings.
 */
#include "lattis/processor/engine/rms_key_detector.h"

#include <algorithm>
#include <cmath>

namespace vask::lattislab {

void RmsKeyDetector::prepare(double sampleRate) noexcept {
    // E.g. 480 samples at 48000 Hz, capped at kMaxWindow.
    const double w = std::floor(sampleRate * 0.01 + 0.5);
    // NaN compares false everywhere, so it lands on the lower bound.
    window_ = (w >= 1.0) ? static_cast<std::int32_t>(std::min(w, static_cast<double>(kMaxWindow))) : 1;
    reset();
}

void RmsKeyDetector::reset() noexcept {
    for (Channel& ch : channels_) {
        ch.ring.fill(0.0);
        ch.sum = 0.0;
    }
    index_ = 0;
}

void RmsKeyDetector::update(Channel& ch, float sample) noexcept {
    // A non-finite sample counts as silence.
    const double s = std::isfinite(sample) ? static_cast<double>(sample) * static_cast<double>(sample) : 0.0;
    double& slot = ch.ring[static_cast<std::size_t>(index_)];
    const double old = slot;
    const double previous = ch.sum;
    ch.sum = ch.sum - old + s;
    slot = s;
    // A large value leaving the window (or a negative sum) would leave
    // rounding residue behind: re-add the window exactly.
    if ((old > 0.0 && old >= 0.25 * previous) || ch.sum < 0.0) {
        double exact = 0.0;
        for (int i = 0; i < window_; ++i) exact += ch.ring[static_cast<std::size_t>(i)];
        ch.sum = exact;
    }
    // Keeps the square root away from a negative sum.
    ch.sum = std::max(ch.sum, 0.0);
}

double RmsKeyDetector::level(const Channel& ch) const noexcept {
    return std::sqrt(ch.sum / static_cast<double>(window_));
}

void RmsKeyDetector::push(float keyL, float keyR) noexcept {
    update(channels_[0], keyL);
    update(channels_[1], keyR);
    // The index wraps at the window length, not at the ring size.
    if (++index_ >= window_) index_ = 0;
}

float RmsKeyDetector::process(float keyL, float keyR) noexcept {
    push(keyL, keyR);
    const double l = level(channels_[0]);
    const double r = level(channels_[1]);
    // Capped at the largest float, so the cast never gives infinity.
    return static_cast<float>(std::min(std::max(l, r), 3.4028235e38));
}

}  // namespace vask::lattislab
