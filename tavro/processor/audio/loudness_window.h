#pragma once
// A sliding sum of non-negative values over a fixed number of samples, O(1)
// per sample: compensated (Neumaier) addition of the entering value and
// subtraction of the leaving one, with a fresh sum of the entering values
// that replaces the running one every `length` samples so rounding errors
// never build up, and an exact 0 whenever the window holds only zeros.
#include <cmath>
#include <cstdint>

namespace tavro::vst3 {

inline void neumaierAdd(double& sum, double& compensation, double value) noexcept {
    const double t = sum + value;
    if (std::fabs(sum) >= std::fabs(value)) compensation += (sum - t) + value;
    else compensation += (value - t) + sum;
    sum = t;
}

struct LoudnessWindow {
    std::uint32_t length = 1;
    std::uint32_t sinceResum = 0;
    std::uint32_t nonZero = 0;
    double sum = 0.0;
    double compensation = 0.0;
    double freshSum = 0.0;
    double freshCompensation = 0.0;

    void clear() noexcept {
        sinceResum = 0;
        nonZero = 0;
        sum = compensation = freshSum = freshCompensation = 0.0;
    }

    void update(double entering, double leaving) noexcept {
        nonZero += entering != 0.0 ? 1u : 0u;
        nonZero -= leaving != 0.0 ? 1u : 0u;
        neumaierAdd(sum, compensation, entering);
        neumaierAdd(sum, compensation, -leaving);
        neumaierAdd(freshSum, freshCompensation, entering);
        if (++sinceResum == length) {
            sum = freshSum;
            compensation = freshCompensation;
            freshSum = freshCompensation = 0.0;
            sinceResum = 0;
        }
        if (nonZero == 0) sum = compensation = 0.0;
    }

    // The mean of the window, never negative.
    double mean() const noexcept { return std::fmax(sum + compensation, 0.0) / static_cast<double>(length); }
};

}  // namespace tavro::vst3
