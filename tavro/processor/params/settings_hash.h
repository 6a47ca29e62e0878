#pragma once
// Settings hashes that tag per-stage telemetry. Processor and controller
// compute them alike over their own values; a controller whose hash differs
// from the one in a telemetry frame shows that group as unavailable.
//
// FNV-1a over 64-bit words: h = 0xcbf29ce484222325; for each value v taken
// as a host delivers it (hostValue: rounded through float, +0.0 in place of
// -0.0) h = (h ^ bits(v)) * 0x100000001b3. The processor may hold the float
// a host sent while the controller holds the double it wrote; both hash the
// same settings alike.
#include "tavro/processor/params/parameter_model.h"

#include <array>
#include <cstdint>
#include <span>

namespace tavro::params {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// One FNV-1a step over the bit pattern of hostValue(value) (zero as +0.0).
std::uint64_t hashValue(std::uint64_t hash, double value);

// Chain Bypass followed by the values of `ids` in list order. An id that is
// no parameter contributes 0.
std::uint64_t settingsHash(const ParameterValues& values, std::span<const ParameterId> ids);

template <std::size_t N>
std::uint64_t settingsHash(const ParameterValues& values, const std::array<ParameterId, N>& ids) {
    return settingsHash(values, std::span<const ParameterId>(ids.data(), N));
}

// Chain Bypass, EQ Stage, EQ Linear Dynamics, then the band's slots 0, 1, 2,
// 6..10 and 14..20. A band above 23 gives 0.
std::uint64_t eqBandSettingsHash(const ParameterValues& values, std::uint32_t band);

// The id lists in use, each in ascending id order.
namespace hash_ids {
inline constexpr std::array<ParameterId, 9> kTrackComp = {800, 801, 802, 803, 804, 805, 806, 807, 808};
inline constexpr std::array<ParameterId, 9> kGate = {816, 817, 818, 819, 820, 821, 822, 823, 824};
inline constexpr std::array<ParameterId, 8> kDeEsser = {832, 833, 834, 835, 836, 837, 838, 839};
inline constexpr std::array<ParameterId, 8> kClip = {912, 913, 914, 915, 916, 917, 918, 919};
inline constexpr std::array<ParameterId, 5> kTransient = {848, 849, 850, 851, 852};
inline constexpr std::array<ParameterId, 24> kMultiband = {
    864, 865, 866, 867, 868, 869, 880, 881, 882, 883, 884, 885,
    888, 889, 890, 891, 892, 893, 896, 897, 898, 899, 900, 901};
inline constexpr std::array<ParameterId, 4> kOutputLimiter = {929, 930, 931, 932};
inline constexpr std::array<ParameterId, 3> kNoiseReduction = {976, 977, 978};
}  // namespace hash_ids

}  // namespace tavro::params
