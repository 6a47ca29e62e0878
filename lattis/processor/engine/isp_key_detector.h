#pragma once
// Key level of one sample: the peak of the two key channels, or with `isp`
// the inter-sample peak estimated by 16x windowed-sinc interpolation over
// the last 256 samples of each channel.
#include <array>
#include <cstdint>

namespace vask::lattislab {

class IspKeyDetector {
public:
    static constexpr int kTaps = 256;
    static constexpr int kPhases = 17;

    IspKeyDetector() noexcept;

    // Clears both rings and the last estimate.
    void reset() noexcept;
    // Level of one sample (non-finite samples count as 0).
    float process(float keyL, float keyR, bool isp) noexcept;

    float lastIspEstimate() const noexcept { return lastIsp_; }
    // Coefficient of tap k in phase p (each phase sums to 1).
    double coefficient(int phase, int tap) const noexcept { return coefficients_[static_cast<std::size_t>(phase)][static_cast<std::size_t>(tap)]; }

private:
    struct Channel {
        // Each sample is written twice, at i and i + 256, so the newest 256
        // samples are always one contiguous run for the convolution.
        std::array<float, 2 * kTaps> ring{};
        std::int32_t nonZero = 0;
    };

    void write(Channel& channel, float value) noexcept;
    double largestInterpolated(const Channel& channel) const noexcept;

    // Phases 1..15 of the table, tap-major with one padding lane, so one tap
    // updates all interpolation phases with vector operations while each
    // phase still sums its taps in order.
    static constexpr int kLanes = 16;

    std::array<Channel, 2> channels_{};
    std::array<std::array<double, kTaps>, kPhases> coefficients_{};
    alignas(64) std::array<double, kTaps * kLanes> tapMajor_{};
    std::uint64_t index_ = 0;
    float lastIsp_ = 0.0f;
};

}  // namespace vask::lattislab
