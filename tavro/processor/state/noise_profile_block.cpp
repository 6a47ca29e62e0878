#include "tavro/processor/state/noise_profile_block.h"

#include <bit>
#include <cstring>

#include "foundation/byte_io.h"
#include "foundation/crc32.h"

namespace tavro::vst3 {
namespace {
constexpr char kNoiseBlockMagic[4] = {'V', 'D', 'N', 'F'};
}

std::vector<std::uint8_t> encodeNoiseProfile(const dsp::NoiseProfile& profile) {
    if (!profile.isConsistent() || !profile.levelsValid()) return {};
    const std::size_t n = profile.binCount;
    std::vector<std::uint8_t> out(kMinNoiseBlockSize + 8 * n);
    std::uint8_t* p = out.data();
    std::memcpy(p, kNoiseBlockMagic, 4);
    vask::core::storeU16(p + 4, 1);
    vask::core::storeU16(p + 6, static_cast<std::uint16_t>(kNoiseBlockHeaderSize));
    vask::core::storeU32(p + 8, 1);
    vask::core::storeU32(p + 12, 0);
    vask::core::storeF64(p + 16, profile.sampleRate);
    vask::core::storeU32(p + 24, profile.fftSize);
    vask::core::storeU32(p + 28, profile.hop);
    vask::core::storeU32(p + 32, profile.binCount);
    vask::core::storeU16(p + 36, profile.channels);
    vask::core::storeU16(p + 38, 0);
    for (std::size_t k = 0; k < n; ++k) vask::core::storeF64(p + 40 + 8 * k, profile.levels[k]);
    vask::core::storeU32(p + 40 + 8 * n, vask::core::crc32(p, 40 + 8 * n));
    return out;
}

std::optional<dsp::NoiseProfile> decodeNoiseProfile(std::span<const std::uint8_t> block) {
    if (block.size() < kMinNoiseBlockSize || block.size() > kMaxNoiseBlockSize) return std::nullopt;
    const std::uint8_t* p = block.data();
    if (std::memcmp(p, kNoiseBlockMagic, 4) != 0 || vask::core::loadU16(p + 4) != 1 ||
        vask::core::loadU16(p + 6) != kNoiseBlockHeaderSize || vask::core::loadU32(p + 8) != 1 ||
        vask::core::loadU32(p + 12) != 0 || vask::core::loadU16(p + 38) != 0)
        return std::nullopt;
    dsp::NoiseProfile profile;
    profile.sampleRate = vask::core::loadF64(p + 16);
    profile.fftSize = vask::core::loadU32(p + 24);
    profile.hop = vask::core::loadU32(p + 28);
    profile.binCount = vask::core::loadU32(p + 32);
    profile.channels = vask::core::loadU16(p + 36);
    if (!profile.isConsistent()) return std::nullopt;
    const std::size_t n = profile.binCount;
    if (block.size() != kMinNoiseBlockSize + 8 * n) return std::nullopt;
    if (vask::core::loadU32(p + 40 + 8 * n) != vask::core::crc32(p, 40 + 8 * n)) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) profile.levels[k] = vask::core::loadF64(p + 40 + 8 * k);
    if (!profile.levelsValid()) return std::nullopt;
    return profile;
}

}  // namespace tavro::vst3
