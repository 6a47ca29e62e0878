#pragma once
// Export dither: quantization of offline renders to 16 or 24 bits with
// triangular (TPDF) dither of +-1 LSB, one PCG32 generator per channel.
#include <cstdint>

namespace tavro::vst3 {

// PCG32 (64-bit LCG state, XSH-RR output).
struct Pcg32 {
    static constexpr std::uint64_t kMultiplier = 6364136223846793005ull;
    std::uint64_t state = 0;
    std::uint64_t increment = 1;

    // The generator's standard seeding from an initial state and a sequence
    // number (increment = 2 sequence + 1).
    void seed(std::uint64_t initialState, std::uint64_t sequence) noexcept {
        increment = (sequence << 1u) | 1u;
        state = 0;
        next();
        state += initialState;
        next();
    }

    std::uint32_t next() noexcept {
        const std::uint64_t old = state;
        state = old * kMultiplier + increment;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(old >> 59u);
        return (xorshifted >> rotation) | (xorshifted << ((32u - rotation) & 31u));
    }
};

class ExportDither {
public:
    // Seeds both channels from the processor's instance number and turns
    // the dither off: left increment 4 id + 1, right increment 4 id + 3, so
    // instances and channels never share a sequence.
    void seed(std::uint64_t instanceId) noexcept;
    // 16, 24 or 0 (off); anything else turns it off.
    void setBitDepth(int bits) noexcept;
    int bitDepth() const noexcept { return bits_; }

    // x quantized to the bit depth in force with triangular dither: the
    // nearest step to x + (a - b) LSB (a, b uniform in [0, 1)), halves away
    // from zero, within -1 .. 1 - 1 LSB. NaN counts as 0, x is first clamped
    // to +-2. With the dither off x is returned unchanged.
    double quantize(double x, int channel) noexcept;

private:
    Pcg32 generators_[2];
    int bits_ = 0;
    double fullScale_ = 0.0;
    double step_ = 0.0;
};

}  // namespace tavro::vst3
