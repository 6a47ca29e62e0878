#pragma once
// Whole-band writes of the EQ page: the change lists of turning one free
// band on (`addEqBand`) and of placing whole bands at once (`applyEqBands`:
// paste, spectrum matching, smart placement), checked before anything is
// written. A band is free when all 23 of its values sit at their defaults as
// a host delivers them (a float host holds the float of each default).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavro/controller/eq_edit_history.h"
#include "tavro/controller/host.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

// One band of a multi-band write (the editor's record).
using EqBandRecord = ui::EqBandRecord;

inline constexpr params::BandSlot kSlotEnable = 0;
inline constexpr params::BandSlot kSlotFrequency = 3;
inline constexpr params::BandSlot kSlotGain = 4;

// Dense index of band `band`, slot `slot` (both in range).
std::uint64_t bandDense(std::int32_t band, params::BandSlot slot) noexcept;

// True when every slot of the band reads its normalized default as a host
// delivers it (params::sameHostValue); `read(dense)` gives the value as the
// editor sees it (NaN: not free).
template <typename Read>
bool bandAtDefaults(std::int32_t band, Read&& read) {
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return false;
    for (params::BandSlot s = 0; s < params::kBandSlotCount; ++s) {
        const auto id = static_cast<params::ParameterId>(params::bandParameterId(static_cast<std::uint32_t>(band), s));
        if (!params::sameHostValue(read(bandDense(band, s)), params::defaultNormalized(id))) return false;
    }
    return true;
}

// The history changes of turning a free band on at `frequency` and `gain`:
// "Frequency", "Gain" and "Enable" (= 1), each only when its snapped value
// differs from the default (before = default, after = snapped).
std::vector<EqValueChange> addedBandChanges(std::int32_t band, double frequency, double gain);

// The changes of writing whole bands, or nothing when the list is refused:
// 1..24 records, each band in 0..23, usable (`usable(band)`: not busy, not
// unsettled and free), no band twice, slot 0 exactly 1, slots 1..22 in 0..1.
// Per record, in slot order, every snapped value away from its default
// {dense, default, snapped}; then each band's "Enable" {0 -> 1}, in record
// order: bands switch on last.
template <typename Usable>
std::optional<std::vector<EqValueChange>> placedBandChanges(std::span<const EqBandRecord> records, Usable&& usable);

// ---- template bodies --------------------------------------------------------

std::optional<std::vector<EqValueChange>> placedBandChangesChecked(std::span<const EqBandRecord> records,
                                                                   std::span<const bool> usable);

template <typename Usable>
std::optional<std::vector<EqValueChange>> placedBandChanges(std::span<const EqBandRecord> records, Usable&& usable) {
    bool flags[params::kBandCount] = {};
    for (std::size_t b = 0; b < params::kBandCount; ++b) flags[b] = usable(static_cast<std::int32_t>(b));
    return placedBandChangesChecked(records, flags);
}

}  // namespace tavro::vst3
