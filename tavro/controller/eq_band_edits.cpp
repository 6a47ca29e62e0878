/*
 * Builds lists of EqValueChange entries for EQ band edits, each holding a dense index, the
 * parameter's default and the new snapped value. addedBandChanges covers a new band set to a
 * frequency and gain and switched on. placedBandChangesChecked first validates whole band records
 * and refuses the entire set on any bad record. Both list only values that differ from the default
 * after snapping, so a value equal to its default adds nothing.
 */
#include "tavro/controller/eq_band_edits.h"

namespace tavro::vst3 {

namespace {

params::ParameterId bandId(std::int32_t band, params::BandSlot slot) noexcept {
    return static_cast<params::ParameterId>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// NaN fails both comparisons and is refused.
bool bandEditNormalized(double v) noexcept { return v >= 0.0 && v <= 1.0; }

}  // namespace

std::uint64_t bandDense(std::int32_t band, params::BandSlot slot) noexcept {
    return static_cast<std::uint64_t>(params::indexOf(bandId(band, slot)));
}

std::vector<EqValueChange> addedBandChanges(std::int32_t band, double frequency, double gain) {
    std::vector<EqValueChange> changes;
    const std::pair<params::BandSlot, double> writes[] = {
        {kSlotFrequency, frequency}, {kSlotGain, gain}, {kSlotEnable, 1.0}};
    for (const auto& [slot, value] : writes) {
        const params::ParameterId id = bandId(band, slot);
        const double snapped = params::snapNormalized(id, value);
        const double fallback = params::defaultNormalized(id);
        // A value that snaps to its default adds no entry, so an empty list means every written
        // value already equals its default.
        if (!(snapped == fallback)) changes.push_back({bandDense(band, slot), fallback, snapped});
    }
    return changes;
}

std::optional<std::vector<EqValueChange>> placedBandChangesChecked(std::span<const EqBandRecord> records,
                                                                   std::span<const bool> usable) {
    // An empty set, or more records than there are bands, is refused whole.
    if (records.empty() || records.size() > params::kBandCount) return std::nullopt;
    bool listed[params::kBandCount] = {};
    std::vector<EqValueChange> changes;
    for (const EqBandRecord& r : records) {
        if (r.band < 0 || r.band >= static_cast<std::int32_t>(params::kBandCount)) return std::nullopt;
        const auto b = static_cast<std::size_t>(r.band);
        // usable is read at the band index without a size check, so it needs an entry for every
        // band; each band may appear once and must have its enable value exactly 1.0.
        if (!usable[b] || listed[b] || !(r.values[kSlotEnable] == 1.0)) return std::nullopt;
        listed[b] = true;
        // Slots from 1 upward are checked and listed here; the enable changes are added separately
        // below.
        for (params::BandSlot s = 1; s < params::kBandSlotCount; ++s) {
            if (!bandEditNormalized(r.values[s])) return std::nullopt;
            const params::ParameterId id = bandId(r.band, s);
            const double snapped = params::snapNormalized(id, r.values[s]);
            const double fallback = params::defaultNormalized(id);
            if (!(snapped == fallback)) changes.push_back({bandDense(r.band, s), fallback, snapped});
        }
    }
    // The enable changes come last, after every other slot change, each going from 0.0 to 1.0.
    for (const EqBandRecord& r : records) changes.push_back({bandDense(r.band, kSlotEnable), 0.0, 1.0});
    return changes;
}

}  // namespace tavro::vst3
