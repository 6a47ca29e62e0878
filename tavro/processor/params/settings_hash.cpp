#include "tavro/processor/params/settings_hash.h"

#include <bit>

namespace tavro::params {
namespace {

double valueOf(const ParameterValues& values, ParameterId id) {
    const DenseIndex dense = indexOf(id);
    return dense < 0 ? 0.0 : values[static_cast<std::size_t>(dense)];
}

}  // namespace

std::uint64_t hashValue(std::uint64_t hash, double value) {
    value = hostValue(value);
    if (value == 0.0) value = 0.0;  // -0.0 and +0.0 hash alike
    return (hash ^ std::bit_cast<std::uint64_t>(value)) * kFnvPrime;
}

std::uint64_t settingsHash(const ParameterValues& values, std::span<const ParameterId> ids) {
    std::uint64_t h = hashValue(kFnvOffsetBasis, valueOf(values, ids::kChainBypass));
    for (ParameterId id : ids) h = hashValue(h, valueOf(values, id));
    return h;
}

std::uint64_t eqBandSettingsHash(const ParameterValues& values, std::uint32_t band) {
    if (band >= kBandCount) return 0;
    static constexpr BandSlot kSlots[] = {0, 1, 2, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20};
    std::uint64_t h = kFnvOffsetBasis;
    h = hashValue(h, valueOf(values, ids::kChainBypass));
    h = hashValue(h, valueOf(values, ids::kEqStage));
    h = hashValue(h, valueOf(values, ids::kEqLinearDynamics));
    for (BandSlot slot : kSlots)
        h = hashValue(h, valueOf(values, static_cast<ParameterId>(bandParameterId(band, slot))));
    return h;
}

}  // namespace tavro::params
