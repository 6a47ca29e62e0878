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
    double coefficient(int phase, int tap) const noexcept {
        return coefficients_[static_cast<std::size_t>(phase)][static_cast<std::size_t>(tap)];
    }

    // The interpolation runs in single precision with vector kernels, the
    // fastest the processor has: 16 lanes with AVX-512 (only on processors
    // that keep their clock under it, see the source), 8 lanes with AVX2
    // and FMA, 4 lanes with SSE (`portable`). They differ only in float
    // rounding; tests pin each one to compare it with a double-precision
    // reference. useKernel is false, changing nothing, when the processor
    // lacks the kernel.
    enum class Kernel { portable, avx2, avx512 };
    Kernel kernel() const noexcept { return kernel_; }
    bool useKernel(Kernel kernel) noexcept;

private:
    struct Channel {
        // Each sample is written twice, at i and i + 256, so the newest 256
        // samples are always one contiguous run, oldest first; `reversed`
        // holds the same run newest first.
        std::array<float, 2 * kTaps> ring{};
        std::array<float, 2 * kTaps> reversed{};
        std::int32_t nonZero = 0;
    };

    static constexpr int kHalf = kTaps / 2;
    static constexpr int kPairs = 7;  // phases p and 16 - p, p = 1..7

    void write(Channel& channel, float value) noexcept;
    float largestInterpolated(const Channel& channel) const noexcept;

    std::array<Channel, 2> channels_{};
    // Ring positions where the two channels differ: while there are none
    // (a mono key on a stereo bus) the right channel's estimate is the
    // left's and is not computed twice.
    std::int32_t differing_ = 0;
    std::array<std::array<double, kTaps>, kPhases> coefficients_{};
    // Phase 16 - p is phase p with the taps reversed, so each pair of
    // phases is two half-length sums over the run folded onto itself: the
    // sum of the folded halves with the even part of phase p's taps and
    // their difference with the odd part. Phase 8 is its own mirror.
    alignas(64) std::array<float, kPairs * kHalf> evenTaps_{};
    alignas(64) std::array<float, kPairs * kHalf> oddTaps_{};
    alignas(64) std::array<float, kHalf> middleTaps_{};
    std::uint64_t index_ = 0;
    float lastIsp_ = 0.0f;
    Kernel kernel_ = Kernel::portable;
};

}  // namespace vask::lattislab
