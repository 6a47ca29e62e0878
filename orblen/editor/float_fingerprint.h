#pragma once

// A 64-bit FNV-1a fingerprint over the bit patterns of floats: the views use
// it to tell whether the data they would draw changed since the last paint.

#include <cstdint>
#include <cstring>

namespace vask::orblen {

class FloatFingerprint {
public:
    void mix(float v) noexcept {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash_ ^= (bits >> (8 * b)) & 0xffu;
            hash_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t value() const noexcept { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace vask::orblen
