// Whole-band writes checked before anything is written: which lists are
// refused and which changes an accepted list makes.
#include <gtest/gtest.h>

#include "tavro/controller/eq_band_edits.h"

using namespace tavro;
using tavro::vst3::EqBandRecord;

namespace {

params::ParameterId slotId(int band, params::BandSlot slot) {
    return static_cast<params::ParameterId>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// A record holding every slot's default, switched on.
EqBandRecord defaultBand(int band) {
    EqBandRecord r;
    r.band = band;
    for (params::BandSlot s = 0; s < params::kBandSlotCount; ++s) r.values[s] = params::defaultNormalized(slotId(band, s));
    r.values[vst3::kSlotEnable] = 1.0;
    return r;
}

}  // namespace

TEST(EqBandEdits, PlacingOneBandWithOnlyItsFrequencyMovedChangesFrequencyThenEnable) {
    EqBandRecord r = defaultBand(4);
    r.values[vst3::kSlotFrequency] = 0.25;
    const auto changes = vst3::placedBandChanges(std::span(&r, 1), [](std::int32_t) { return true; });
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ((*changes)[0].dense, vst3::bandDense(4, vst3::kSlotFrequency));
    EXPECT_EQ((*changes)[0].before, params::defaultNormalized(slotId(4, vst3::kSlotFrequency)));
    EXPECT_EQ((*changes)[0].after, 0.25);
    EXPECT_EQ((*changes)[1].dense, vst3::bandDense(4, vst3::kSlotEnable));
    EXPECT_EQ((*changes)[1].before, 0.0);
    EXPECT_EQ((*changes)[1].after, 1.0);
}

TEST(EqBandEdits, RefusedListsAreRefusedWhole) {
    struct Case {
        const char* what;
        std::vector<EqBandRecord> records;
        int unusableBand = -1;
    };
    EqBandRecord off = defaultBand(1);
    off.values[vst3::kSlotEnable] = 0.999;
    EqBandRecord outOfRange = defaultBand(2);
    outOfRange.values[vst3::kSlotGain] = 1.5;
    EqBandRecord nan = defaultBand(2);
    nan.values[vst3::kSlotGain] = std::nan("");
    EqBandRecord badBand = defaultBand(0);
    badBand.band = 24;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"the same band twice", {defaultBand(3), defaultBand(5), defaultBand(3)}},
        {"a band not free", {defaultBand(3), defaultBand(6)}, 6},
        {"slot 0 not exactly 1", {defaultBand(3), off}},
        {"a value above 1", {outOfRange}},
        {"a NaN value", {nan}},
        {"band 24", {badBand}},
        {"25 records", std::vector<EqBandRecord>(25, defaultBand(0))},
    };
    for (const Case& c : cases) {
        const auto changes = vst3::placedBandChanges(std::span<const EqBandRecord>(c.records),
                                                     [&](std::int32_t b) { return b != c.unusableBand; });
        EXPECT_FALSE(changes) << c.what;
    }
}

TEST(EqBandEdits, StepsAreSnappedAndOnlyValuesAwayFromTheirDefaultsCount) {
    // A band's "Shape" is stepped: a value between steps lands on the grid.
    EqBandRecord r = defaultBand(0);
    const params::ParameterId shape = slotId(0, 1);
    r.values[1] = params::snapNormalized(shape, 0.3) + 0.01;
    const auto changes = vst3::placedBandChanges(std::span(&r, 1), [](std::int32_t) { return true; });
    ASSERT_TRUE(changes);
    if (params::snapNormalized(shape, r.values[1]) != params::defaultNormalized(shape)) {
        ASSERT_EQ(changes->size(), 2u);
        EXPECT_EQ((*changes)[0].after, params::snapNormalized(shape, r.values[1]));
    }

    // A band added at its default frequency records only the gain and the switch.
    const double freqDefault = params::defaultNormalized(slotId(7, vst3::kSlotFrequency));
    const auto added = vst3::addedBandChanges(7, freqDefault, 0.75);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].dense, vst3::bandDense(7, vst3::kSlotGain));
    EXPECT_EQ(added[1].dense, vst3::bandDense(7, vst3::kSlotEnable));
    EXPECT_EQ(added[1].after, 1.0);
}

// Free means every slot at its default as a host delivers it: a float
// host's copy of a default (rounded through float) is the default, a value
// float can tell from it is not.
TEST(EqBandEdits, ABandIsFreeOnlyWithEverySlotAtItsDefaultAsAHostDeliversIt) {
    params::ParameterValues values = params::defaultValues();
    auto read = [&](std::uint64_t d) { return values[d]; };
    EXPECT_TRUE(vst3::bandAtDefaults(9, read));
    values[vst3::bandDense(9, 22)] = std::nan("");
    EXPECT_FALSE(vst3::bandAtDefaults(9, read));
    values = params::defaultValues();
    for (params::BandSlot s = 0; s < params::kBandSlotCount; ++s)
        values[vst3::bandDense(9, s)] = static_cast<float>(values[vst3::bandDense(9, s)]);
    EXPECT_TRUE(vst3::bandAtDefaults(9, read));
    const std::uint64_t frequency = vst3::bandDense(9, vst3::kSlotFrequency);
    ASSERT_NE(values[frequency], params::defaultValues()[frequency]);  // not exact in float
    values[vst3::bandDense(9, vst3::kSlotGain)] += 1e-6;
    EXPECT_FALSE(vst3::bandAtDefaults(9, read));
    EXPECT_TRUE(vst3::bandAtDefaults(8, read));
    EXPECT_FALSE(vst3::bandAtDefaults(24, read));
    EXPECT_FALSE(vst3::bandAtDefaults(-1, read));
}
