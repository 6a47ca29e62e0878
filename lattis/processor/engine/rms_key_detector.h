#pragma once
// Running RMS of the two key channels over a window of up to 3840 samples
// (10 ms at the set-up rate), updated in constant time per sample with an
// exact re-sum whenever the running sum could have drifted.
#include <array>
#include <cstdint>

namespace vask::lattislab {

class RmsKeyDetector {
public:
    static constexpr int kMaxWindow = 3840;

    // Window of floor(rate x 0.01 + 0.5) samples, clamped to 1..3840;
    // clears the rings.
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;
    // Adds one sample of each channel; returns the larger channel RMS.
    float process(float keyL, float keyR) noexcept;
    // Adds one sample of each channel without taking the level: the window
    // moves on exactly as with process.
    void push(float keyL, float keyR) noexcept;

    std::int32_t window() const noexcept { return window_; }

private:
    struct Channel {
        std::array<double, kMaxWindow> ring{};
        double sum = 0.0;
    };
    void update(Channel& channel, float sample) noexcept;
    double level(const Channel& channel) const noexcept;

    std::array<Channel, 2> channels_{};
    std::int32_t window_ = 480;
    std::int32_t index_ = 0;
};

}  // namespace vask::lattislab
