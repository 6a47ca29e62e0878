#pragma once
// The noise-profile block "VDNF": one learned noise spectrum as the state
// chunk stores it (44 + 8n bytes, CRC-32 guarded):
//   0 "VDNF", 4 uint16 version 1, 6 uint16 header size 40, 8 uint32 1,
//   12 uint32 0, 16 double rate, 24 uint32 FFT size, 28 uint32 hop,
//   32 uint32 bin count n, 36 uint16 channels, 38 uint16 0,
//   40 n doubles (levels), 40 + 8n uint32 CRC-32 of everything before it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavro/dsp/noise_reduction.h"

namespace tavro::vst3 {

inline constexpr std::size_t kNoiseBlockHeaderSize = 40;
inline constexpr std::size_t kMinNoiseBlockSize = 44;
inline constexpr std::size_t kMaxNoiseBlockSize = kMinNoiseBlockSize + 8 * dsp::kMaxNoiseBins;  // 16,436

// Empty when the profile is not consistent or its levels are not valid.
std::vector<std::uint8_t> encodeNoiseProfile(const dsp::NoiseProfile& profile);
// Every field, the exact size, the CRC and the levels checked; nothing
// otherwise.
std::optional<dsp::NoiseProfile> decodeNoiseProfile(std::span<const std::uint8_t> block);

}  // namespace tavro::vst3
