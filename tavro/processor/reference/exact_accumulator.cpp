#include "tavro/processor/reference/exact_accumulator.h"

#include <bit>
#include <cmath>

namespace tavro::vst3 {

namespace {

constexpr std::int64_t kDigitMask = (std::int64_t{1} << ExactAccumulator::kDigitBits) - 1;
// The biased exponent at which a 48-bit mantissa's lowest bit is worth 2^-298.
constexpr int kExponentBase = 1075 - 5 + ExactAccumulator::kLowestExponent;  // 772

using Limbs = std::array<std::int64_t, ExactAccumulator::kLimbs>;

void normalize(Limbs& limbs) noexcept {
    for (int i = 0; i + 1 < ExactAccumulator::kLimbs; ++i) {
        const std::int64_t carry = limbs[i] >> ExactAccumulator::kDigitBits;  // arithmetic: floor division
        limbs[i] &= kDigitMask;
        limbs[i + 1] += carry;
    }
}

// Bit g of a normalized, non-negative number (the top limb may hold more than 48 bits).
bool bitAt(const Limbs& limbs, int g) noexcept {
    const int top = ExactAccumulator::kLimbs - 1;
    int limb = g / ExactAccumulator::kDigitBits;
    int offset = g % ExactAccumulator::kDigitBits;
    if (limb > top) {
        offset += (limb - top) * ExactAccumulator::kDigitBits;
        limb = top;
    }
    return offset < 63 && ((limbs[limb] >> offset) & 1) != 0;
}

// Any bit below g (exclusive) set.
bool anyBelow(const Limbs& limbs, int g) noexcept {
    if (g <= 0) return false;
    const int limb = g / ExactAccumulator::kDigitBits;
    const int offset = g % ExactAccumulator::kDigitBits;
    for (int i = 0; i < limb && i < ExactAccumulator::kLimbs; ++i)
        if (limbs[i] != 0) return true;
    if (limb < ExactAccumulator::kLimbs && offset > 0 && (limbs[limb] & ((std::int64_t{1} << offset) - 1)) != 0)
        return true;
    return false;
}

}  // namespace

void ExactAccumulator::add(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent != 0 && exponent != 0x7FF) {
        const std::int64_t mantissa = static_cast<std::int64_t>(((bits & ((1ull << 52) - 1)) | (1ull << 52)) >> 5);
        const bool negative = (bits >> 63) != 0;
        auto place = [&](int limb, std::int64_t digits) {
            if (limb >= kLimbs) return;
            auto& word = words_[static_cast<std::size_t>(limb)];
            const std::int64_t value = static_cast<std::int64_t>(word);
            word = static_cast<std::uint64_t>(negative ? value - digits : value + digits);
        };
        if (exponent >= kExponentBase) {
            const int position = exponent - kExponentBase;
            const int limb = position / kDigitBits;
            const int shift = position % kDigitBits;
            place(limb, (mantissa << shift) & kDigitMask);
            if (shift != 0) place(limb + 1, mantissa >> (kDigitBits - shift));
        } else if (kExponentBase - exponent < 64) {
            place(0, mantissa >> (kExponentBase - exponent));
        }
    }
    if (++words_[kLimbs] % kNormalizeEvery == 0) {
        Limbs limbs;
        for (int i = 0; i < kLimbs; ++i) limbs[i] = static_cast<std::int64_t>(words_[i]);
        normalize(limbs);
        for (int i = 0; i < kLimbs; ++i) words_[i] = static_cast<std::uint64_t>(limbs[i]);
    }
}

double ExactAccumulator::value() const noexcept {
    Limbs limbs;
    for (int i = 0; i < kLimbs; ++i) limbs[i] = static_cast<std::int64_t>(words_[i]);
    normalize(limbs);
    const bool negative = limbs[kLimbs - 1] < 0;
    if (negative) {
        for (auto& limb : limbs) limb = -limb;
        normalize(limbs);
    }
    int top = kLimbs - 1;
    while (top >= 0 && limbs[top] == 0) --top;
    if (top < 0) return 0.0;
    const int highest = top * kDigitBits + (63 - std::countl_zero(static_cast<std::uint64_t>(limbs[top])));
    std::uint64_t mantissa = 0;
    const int lowest = highest >= 52 ? highest - 52 : 0;
    for (int g = highest; g >= lowest; --g) mantissa = (mantissa << 1) | (bitAt(limbs, g) ? 1u : 0u);
    int scale = lowest;
    if (lowest > 0) {
        const bool half = bitAt(limbs, lowest - 1);
        const bool sticky = anyBelow(limbs, lowest - 1);
        if (half && (sticky || (mantissa & 1u))) {
            ++mantissa;
            if (mantissa == (1ull << 53)) {
                mantissa >>= 1;
                ++scale;
            }
        }
    }
    const double magnitude = std::ldexp(static_cast<double>(mantissa), scale + kLowestExponent);
    return negative ? -magnitude : magnitude;
}

}  // namespace tavro::vst3
