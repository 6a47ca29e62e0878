#include "tavro/controller/eq_presets/eq_preset_ids.h"

namespace tavro::vst3 {

namespace {
EqPresetIds makeEqPresetIds() {
    EqPresetIds out{};
    std::size_t i = 0;
    for (params::ParameterId id : {params::ids::kEqTrim, params::ids::kEqGainScale, params::ids::kEqAutoGain,
                                   params::ids::kEqCharacter})
        out[i++] = id;
    for (std::uint32_t band = 0; band < params::kBandCount; ++band)
        for (params::BandSlot slot = 0; slot < params::kBandSlotCount; ++slot)
            out[i++] = static_cast<params::ParameterId>(params::bandParameterId(band, slot));
    return out;
}
}  // namespace

const EqPresetIds& eqPresetIds() {
    static const EqPresetIds ids = makeEqPresetIds();
    return ids;
}

}  // namespace tavro::vst3
