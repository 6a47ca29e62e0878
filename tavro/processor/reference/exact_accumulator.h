#pragma once
// An exact sum of products of two floats. Such a product has at most 48
// significant bits and lies between 2^-298 and 2^256, so it fits a
// fixed-point number of thirteen 48-bit digits whose lowest bit is worth
// 2^-298; adding it there loses nothing, whatever the order. The digits
// live in signed 64-bit limbs with 16 bits of headroom and are normalized
// (carries moved up) every 8,192 additions. Reading rounds the exact sum to
// the nearest double, ties to even.
//
// The accumulator works in place on fourteen 64-bit words (thirteen limbs
// and the count of additions), the block analysis words of a
// tavro::dsp::MonitorLevelMatch.
#include <array>
#include <cstdint>

namespace tavro::vst3 {

class ExactAccumulator {
public:
    static constexpr int kLimbs = 13;
    static constexpr int kDigitBits = 48;
    static constexpr int kLowestExponent = -298;
    static constexpr std::uint64_t kNormalizeEvery = 8192;
    using Words = std::array<std::uint64_t, kLimbs + 1>;

    explicit ExactAccumulator(Words& words) noexcept : words_(words) {}

    void clear() noexcept { words_.fill(0); }
    // Adds x; zero and subnormal values add nothing (but count).
    void add(double x) noexcept;
    std::uint64_t additions() const noexcept { return words_[kLimbs]; }
    // The sum rounded to the nearest double.
    double value() const noexcept;

private:
    Words& words_;
};

}  // namespace tavro::vst3
