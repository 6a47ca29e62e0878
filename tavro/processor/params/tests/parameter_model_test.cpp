#include "tavro/processor/params/parameter_model.h"
#include "tavro/processor/params/settings_hash.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace tavro::params;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t denseOf(ParameterId id) { return static_cast<std::size_t>(indexOf(id)); }

}  // namespace

// ---- Dense order -------------------------------------------------------------

TEST(ParameterModelDense, EveryDenseIndexMapsToADistinctIdAndBack) {
    std::set<ParameterId> seen;
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        ASSERT_NE(id, kNoParameterId) << i;
        ASSERT_TRUE(seen.insert(id).second) << "duplicate id " << id;
        ASSERT_EQ(indexOf(id), static_cast<DenseIndex>(i)) << id;
    }
    EXPECT_EQ(idAt(657), kNoParameterId);
    EXPECT_EQ(idAt(std::numeric_limits<std::uint64_t>::max()), kNoParameterId);

    // Exactly those 657 ids are parameters, over the whole 16-bit range and a
    // few far-off values.
    std::size_t parameters = 0;
    for (ParameterId id = 0; id <= 0xFFFF; ++id) parameters += indexOf(id) >= 0 ? 1 : 0;
    EXPECT_EQ(parameters, kParameterCount);
    for (ParameterId id : {0u, 18u, 29u, 152u, 760u, 870u, 886u, 920u, 933u, 979u, 1016u, 1024u, 0x10000u, 0xFFFFFFFFu})
        EXPECT_EQ(indexOf(id), -1) << id;
}

TEST(ParameterModelDense, DenseRangesFollowTheBandLayout) {
    struct Group { std::uint64_t first; std::uint64_t size; BandSlot firstSlot; };
    const Group groups[] = {{13, 6, 0}, {157, 5, 6}, {363, 3, 11}, {435, 2, 14}, {487, 4, 16}, {585, 1, 20}, {609, 1, 21}, {633, 1, 22}};
    for (const Group& g : groups)
        for (std::uint32_t band = 0; band < kBandCount; ++band)
            for (std::uint64_t k = 0; k < g.size; ++k) {
                const std::uint64_t dense = g.first + band * g.size + k;
                EXPECT_EQ(static_cast<std::int64_t>(idAt(dense)),
                          bandParameterId(band, g.firstSlot + static_cast<BandSlot>(k)))
                    << dense;
            }
    const std::pair<std::uint64_t, ParameterId> fixed[] = {
        {0, 16}, {3, 21}, {4, 768}, {12, 786}, {277, 22}, {278, 800}, {339, 928}, {343, 932},
        {353, 953}, {360, 978}, {361, 918}, {362, 919}, {483, 24}, {484, 25}, {485, 23},
        {486, 26}, {583, 27}, {584, 28}, {585, 736}, {609, 992}, {633, 128}};
    for (auto [dense, id] : fixed) EXPECT_EQ(idAt(dense), id) << dense;
}

// ---- Specs, names and step counts ------------------------------------------------

TEST(ParameterModelSpec, SpotChecksAndStructuralRules) {
    struct Row { ParameterId id; std::int32_t format; double min, max, def; const char* name; };
    const Row rows[] = {
        {16, 0, 0, 1, 0, "Chain Bypass"},       {21, 4, -24, 12, 0, "Final Trim"},
        {22, 11, 0, 1, 0, "EQ Phase"},          {23, 25, 0, 2, 1, "EQ Linear Resolution"},
        {834, 3, 2000, 12000, 6000, "De-esser Frequency"},
        {945, 20, -100, 100, 0, "Stereo Balance"}, {962, 23, 1, 12, 6, "De-Hum Harmonics"},
        {930, 18, -12, 0, -1, "Output Ceiling"}, {901, 7, 1, 20, 1, "Multiband High Above Ratio"},
        {919, 4, -24, 12, 0, "Clip Output Trim"}};
    for (const Row& r : rows) {
        const ParameterSpec s = spec(r.id);
        EXPECT_EQ(s.format, r.format) << r.id;
        EXPECT_EQ(s.minimum, r.min) << r.id;
        EXPECT_EQ(s.maximum, r.max) << r.id;
        EXPECT_EQ(s.defaultValue, r.def) << r.id;
        ASSERT_NE(fixedParameterName(r.id), nullptr);
        EXPECT_STREQ(fixedParameterName(r.id), r.name);
    }
    // Band slots share their spec: band 5 Q and band 17 Dynamic Attack.
    EXPECT_EQ(spec(261 + 16 * 5).format, 5);
    EXPECT_EQ(spec(261 + 16 * 5).defaultValue, 0.70710678);
    EXPECT_EQ(spec(265 + 16 * 17).minimum, 0.1);
    EXPECT_EQ(fixedParameterName(259), nullptr);
    EXPECT_STREQ(bandSlotName(19), "Dynamic Key High Cut");
    EXPECT_EQ(bandSlotName(23), nullptr);

    const ParameterSpec none = spec(18);
    EXPECT_EQ(none.format, 0);
    EXPECT_EQ(none.minimum, 0.0);
    EXPECT_EQ(none.maximum, 0.0);
    EXPECT_EQ(none.defaultValue, 0.0);

    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        const ParameterSpec s = spec(id);
        ASSERT_LT(s.minimum, s.maximum) << id;
        EXPECT_GE(s.defaultValue, s.minimum) << id;
        EXPECT_LE(s.defaultValue, s.maximum) << id;
        EXPECT_EQ(stepCount(id), isSteppedFormat(s.format) ? static_cast<std::int32_t>(s.maximum - s.minimum) : 0);
        if (isLogarithmicFormat(s.format)) {
            EXPECT_GT(s.minimum, 0.0) << id;
        }
    }
    EXPECT_EQ(stepCount(257), 8);
    EXPECT_EQ(stepCount(128), 7);
    EXPECT_EQ(stepCount(259), 0);
    EXPECT_EQ(stepCount(18), 0);
}

// ---- Conversions ---------------------------------------------------------------------

TEST(ParameterModelConversion, ContinuousValuesRoundTripForEveryParameter) {
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        const ParameterSpec s = spec(id);
        if (isSteppedFormat(s.format)) continue;
        EXPECT_NEAR(toPlain(id, 0.0), s.minimum, 1e-9 * std::fabs(s.maximum)) << id;
        EXPECT_NEAR(toPlain(id, 1.0), s.maximum, 1e-9 * std::fabs(s.maximum)) << id;
        for (int k = 0; k <= 64; ++k) {
            const double v = k / 64.0;
            const double plain = toPlain(id, v);
            EXPECT_GE(plain, s.minimum - 1e-9 * std::fabs(s.maximum)) << id;
            EXPECT_NEAR(toNormalized(id, plain), v, 1e-12) << id << " at " << v;
            EXPECT_EQ(snapNormalized(id, v), v);
        }
    }
}

TEST(ParameterModelConversion, SteppedValuesRoundTripForEveryParameter) {
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        const ParameterSpec s = spec(id);
        if (!isSteppedFormat(s.format)) continue;
        const int steps = stepCount(id);
        for (int k = 0; k <= steps; ++k) {
            const double plain = s.minimum + k;
            const double v = toNormalized(id, plain);
            EXPECT_DOUBLE_EQ(v, static_cast<double>(k) / steps) << id;
            EXPECT_EQ(toPlain(id, v), plain) << id;
            EXPECT_EQ(snapNormalized(id, v), v) << id;
        }
        // Off-grid values snap onto the grid, and snapping is idempotent.
        for (int k = 0; k <= 50; ++k) {
            const double snapped = snapNormalized(id, k / 50.0);
            EXPECT_EQ(snapNormalized(id, snapped), snapped);
            EXPECT_DOUBLE_EQ(snapped * steps, std::round(snapped * steps));
        }
    }
}

TEST(ParameterModelConversion, EdgeCases) {
    // Logarithmic band frequency.
    EXPECT_DOUBLE_EQ(toNormalized(259, 1000.0), std::log(50.0) / std::log(1000.0));
    EXPECT_DOUBLE_EQ(toPlain(259, 0.0), 20.0);
    EXPECT_DOUBLE_EQ(toPlain(259, 1.0), 20000.0);
    EXPECT_EQ(toNormalized(259, 5.0), 0.0);     // clamped to the minimum
    EXPECT_EQ(toNormalized(259, 1e9), 1.0);     // clamped to the maximum

    // Final Trim sits at 2/3 for 0 dB and converts exactly both ways.
    EXPECT_EQ(toNormalized(21, 0.0), 2.0 / 3.0);
    EXPECT_EQ(toPlain(21, 2.0 / 3.0), 0.0);
    EXPECT_EQ(toNormalized(21, kNaN), 2.0 / 3.0);
    EXPECT_EQ(toNormalized(21, std::numeric_limits<double>::infinity()), 2.0 / 3.0);
    EXPECT_EQ(toPlain(21, 1.0), 12.0);
    EXPECT_EQ(toPlain(21, 0.0), -24.0);
    EXPECT_EQ(toPlain(21, 1.5), 0.0);

    // Stepped rounding: band Shape.
    EXPECT_EQ(toNormalized(257, 2.5), 3.0 / 8.0);
    EXPECT_EQ(toPlain(257, 0.3), 2.0);
    EXPECT_EQ(snapNormalized(257, 0.3), 0.25);
    EXPECT_EQ(snapNormalized(259, 0.3), 0.3);
    EXPECT_EQ(snapNormalized(256, 0.49), 0.0);
    EXPECT_EQ(snapNormalized(256, 0.5), 1.0);

    // Refused inputs.
    for (double bad : {kNaN, -0.1, 1.0000001, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(toPlain(259, bad), 0.0);
        EXPECT_EQ(toPlain(17, bad), 0.0);
    }
    EXPECT_EQ(toNormalized(17, kNaN), 0.0);
    EXPECT_EQ(toNormalized(18, 0.5), 0.0);  // no parameter
    EXPECT_EQ(toPlain(18, 0.5), 0.0);
    EXPECT_EQ(defaultNormalized(18), 0.0);
}

TEST(ParameterModelDefaults, DefaultValuesAreTheNormalizedSpecDefaults) {
    const ParameterValues values = defaultValues();
    EXPECT_EQ(values[3], 2.0 / 3.0);
    EXPECT_EQ(values[2], 1.0);
    EXPECT_EQ(values[485], 0.5);
    for (std::uint32_t band = 0; band < kBandCount; ++band)
        EXPECT_DOUBLE_EQ(values[denseOf(static_cast<ParameterId>(bandParameterId(band, 3)))],
                         std::log(50.0) / std::log(1000.0));
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        EXPECT_EQ(values[i], defaultNormalized(idAt(i)));
        EXPECT_GE(values[i], 0.0);
        EXPECT_LE(values[i], 1.0);
        EXPECT_EQ(snapNormalized(idAt(i), values[i]), values[i]);
    }
}

// ---- Bands, multiband, spectral ---------------------------------------------------------

TEST(ParameterModelBands, BandAddressingInvertsEverywhere) {
    for (std::uint32_t band = 0; band < kBandCount; ++band)
        for (BandSlot slot = 0; slot < kBandSlotCount; ++slot) {
            const std::int32_t id = bandParameterId(band, slot);
            ASSERT_GE(id, 0);
            const auto pid = static_cast<ParameterId>(id);
            EXPECT_GE(indexOf(pid), 0);
            EXPECT_EQ(bandOf(pid), static_cast<std::int32_t>(band));
            EXPECT_EQ(bandSlotOf(pid), slot);
            EXPECT_EQ(bandAddressOf(pid), (static_cast<std::uint64_t>(slot) << 32) | band);
        }
    std::size_t bandIds = 0;
    for (std::uint64_t i = 0; i < kParameterCount; ++i) bandIds += bandSlotOf(idAt(i)) != kNoBandSlot ? 1 : 0;
    EXPECT_EQ(bandIds, kBandParameterCount);

    EXPECT_EQ(bandParameterId(23, 22), 151);
    EXPECT_EQ(bandParameterId(24, 0), -1);
    EXPECT_EQ(bandParameterId(0, 23), -1);
    EXPECT_EQ(bandOf(639), 23);
    EXPECT_EQ(bandSlotOf(639), 15u);
    EXPECT_EQ(bandSlotOf(17), kNoBandSlot);
    EXPECT_EQ(bandOf(17), -1);
    EXPECT_EQ(bandAddressOf(17), 0x17FFFFFFFFull);
    EXPECT_EQ(bandAddressOf(1016), 0x17FFFFFFFFull);

    EXPECT_EQ(spectralParameterId(0), 736);
    EXPECT_EQ(spectralParameterId(23), 759);
    EXPECT_EQ(spectralParameterId(24), -1);
    EXPECT_EQ(spectralBandOf(740), 4);
    EXPECT_EQ(spectralBandOf(760), -1);
    EXPECT_EQ(spectralBandOf(735), -1);

    EXPECT_EQ(multibandBandOf(880), 0);
    EXPECT_EQ(multibandBandOf(893), 1);
    EXPECT_EQ(multibandBandOf(901), 2);
    for (ParameterId gap : {886u, 887u, 894u, 895u, 902u, 903u, 879u, 904u, 865u}) EXPECT_EQ(multibandBandOf(gap), -1) << gap;
}

// ---- Stages --------------------------------------------------------------------------

TEST(ParameterModelStages, OwnershipCoversEveryParameterOnce) {
    const std::size_t expectedCounts[kStageKindCount] = {4, 3, 561, 9, 9, 8, 24, 6, 3, 5, 8};
    std::size_t counts[kStageKindCount] = {};
    std::size_t unowned = 0;
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        std::size_t owners = 0;
        for (std::uint32_t kind = 0; kind < kStageKindCount; ++kind)
            if (stageOwns(kind, id)) {
                ++owners;
                ++counts[kind];
                EXPECT_EQ(stageKindOf(id), static_cast<std::int32_t>(kind));
            }
        EXPECT_LE(owners, 1u) << id;
        if (owners == 0) {
            ++unowned;
            EXPECT_TRUE(id == 16 || id == 21 || (id >= 928 && id <= 932) || (id >= 944 && id <= 953)) << id;
        }
    }
    for (std::uint32_t kind = 0; kind < kStageKindCount; ++kind) {
        EXPECT_EQ(counts[kind], expectedCounts[kind]) << kind;
        EXPECT_TRUE(stageOwns(kind, stageEnableIds[kind]));
        EXPECT_EQ(stageEnableBit(stageEnableIds[kind]), 1u << kind);
    }
    EXPECT_EQ(unowned, 17u);
    EXPECT_FALSE(stageOwns(11, 960));
    EXPECT_FALSE(stageOwns(6, 886));
    EXPECT_EQ(stageKindOf(886), -1);
    EXPECT_EQ(stageEnableBit(17), 0);
    EXPECT_EQ(stageEnableBit(16), 0);
}

TEST(ParameterModelStages, RackParameterKeys) {
    EXPECT_EQ(rackParameterKey(3, 2, 259), 259);              // home EQ node
    EXPECT_EQ(rackParameterKey(4, 2, 259), -1);               // node 4 is the Gate's home
    EXPECT_EQ(rackParameterKey(3, 3, 259), -1);               // the Gate does not own it
    EXPECT_EQ(rackParameterKey(0, 2, 259), -1);
    EXPECT_EQ(rackParameterKey(0x100000, 2, 259), -1);
    EXPECT_EQ(rackParameterKey(12, 2, 259), ((12 | 0x100000) << 10) | 259);
    const RackParameterKey top = rackParameterKey(0xFFFFF, 10, 919);
    EXPECT_GT(top, 0);
    EXPECT_EQ(top & 0x3FF, 919);
    EXPECT_EQ((top >> 10) & 0xFFFFF, 0xFFFFF);
    EXPECT_NE(top & (1 << 30), 0);
    EXPECT_EQ(rackParameterKey(12, 2, 16), -1);               // Chain Bypass has no stage
}

// ---- Latency flags ----------------------------------------------------------------------

TEST(ParameterModelLatency, FlagsAndTheirInverse) {
    ParameterValues values = defaultValues();
    EXPECT_EQ(latencySettingsFlags(values), 0);
    values[485] = 0.0;
    EXPECT_EQ(latencySettingsFlags(values), 32);
    values[485] = 1.0;
    EXPECT_EQ(latencySettingsFlags(values), 64);
    values[485] = kNaN;
    EXPECT_EQ(latencySettingsFlags(values), 0);

    values = defaultValues();
    const std::pair<ParameterId, std::uint8_t> bits[] = {{22, 1}, {864, 2}, {917, 4}, {929, 8}, {976, 16}, {28, 128}};
    for (auto [id, bit] : bits) {
        ParameterValues v = values;
        v[denseOf(id)] = 1.0;
        EXPECT_EQ(latencySettingsFlags(v), bit) << id;
        v[denseOf(id)] = kNaN;  // NaN counts as set
        EXPECT_EQ(latencySettingsFlags(v), bit) << id;
    }

    for (unsigned flags = 0; flags < 256; ++flags) {
        if ((flags & 96u) == 96u) continue;  // Short and Long at once cannot be shown
        ParameterValues v = defaultValues();
        writeLatencySettings(static_cast<std::uint8_t>(flags), v);
        EXPECT_EQ(latencySettingsFlags(v), flags);
    }
    for (ParameterId id : kLatencySettingIds) EXPECT_TRUE(isLatencySetting(id));
    EXPECT_FALSE(isLatencySetting(21));
}

// ---- Settings hashes ------------------------------------------------------------------------

TEST(ParameterModelHash, SettingsHashFollowsEveryListedValue) {
    const ParameterValues base = defaultValues();
    // Known value: FNV-1a of the two words 0.0 (Chain Bypass) and 0.5.
    ParameterValues probe{};
    probe[denseOf(23)] = 0.5;
    std::uint64_t expected = (kFnvOffsetBasis ^ 0ull) * kFnvPrime;
    expected = (expected ^ std::bit_cast<std::uint64_t>(0.5)) * kFnvPrime;
    const ParameterId one[] = {23};
    EXPECT_EQ(settingsHash(probe, std::span<const ParameterId>(one)), expected);

    const std::uint64_t h = settingsHash(base, hash_ids::kGate);
    for (ParameterId id : hash_ids::kGate) {
        ParameterValues v = base;
        v[denseOf(id)] = 0.123;
        EXPECT_NE(settingsHash(v, hash_ids::kGate), h) << id;
    }
    ParameterValues bypassed = base;
    bypassed[0] = 1.0;
    EXPECT_NE(settingsHash(bypassed, hash_ids::kGate), h);
    ParameterValues unrelated = base;
    unrelated[denseOf(800)] = 1.0;
    EXPECT_EQ(settingsHash(unrelated, hash_ids::kGate), h);

    ParameterValues negativeZero = base;
    negativeZero[denseOf(816)] = -0.0;
    EXPECT_EQ(settingsHash(negativeZero, hash_ids::kGate), h);
}

TEST(ParameterModelHash, EqBandHashLeavesOutTheStaticCurveSlots) {
    const ParameterValues base = defaultValues();
    const std::uint64_t h = eqBandSettingsHash(base, 7);
    EXPECT_EQ(h, eqBandSettingsHash(base, 8));  // equal settings, equal hashes
    for (BandSlot slot = 0; slot < kBandSlotCount; ++slot) {
        ParameterValues v = base;
        v[denseOf(static_cast<ParameterId>(bandParameterId(7, slot)))] = 0.77;
        const bool counted = !(slot == 3 || slot == 4 || slot == 5 || slot == 11 || slot == 12 || slot == 13 || slot == 21 || slot == 22);
        EXPECT_EQ(eqBandSettingsHash(v, 7) != h, counted) << slot;
        EXPECT_EQ(eqBandSettingsHash(v, 6), eqBandSettingsHash(base, 6));
    }
    for (ParameterId id : {16u, 20u, 28u}) {
        ParameterValues v = base;
        v[denseOf(id)] = 0.5;
        EXPECT_NE(eqBandSettingsHash(v, 7), h) << id;
    }
    EXPECT_EQ(eqBandSettingsHash(base, 24), 0u);
}

// ---- MIDI learn and names -------------------------------------------------------------------------

TEST(ParameterModelMisc, MidiLearnableAndNameCopy) {
    EXPECT_TRUE(isMidiLearnable(259));
    EXPECT_TRUE(isMidiLearnable(930));
    EXPECT_FALSE(isMidiLearnable(256));   // switch
    EXPECT_FALSE(isMidiLearnable(257));   // choice list
    EXPECT_FALSE(isMidiLearnable(22));
    EXPECT_FALSE(isMidiLearnable(18));

    char16_t dest[128];
    std::u16string longText(200, u'x');
    EXPECT_EQ(copyName128(dest, longText.c_str()), 127u);
    EXPECT_EQ(dest[127], 0);
    EXPECT_EQ(copyName128(dest, u""), 0u);
    EXPECT_EQ(dest[0], 0);
    dest[0] = u'z';
    EXPECT_EQ(copyName128(dest, nullptr), 0u);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(copyName128(nullptr, u"abc"), 0u);
    EXPECT_EQ(copyName128(dest, u"Input"), 5u);
    EXPECT_EQ(std::u16string(dest), u"Input");
}

TEST(ParameterModelRealtime, LookupsDoNotAllocate) {
    ParameterValues values = defaultValues();
    vask::testing::ScopedAllocationCounter counter;
    double sink = 0.0;
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        sink += toPlain(id, values[i]) + toNormalized(id, 1.0) + snapNormalized(id, 0.3) + spec(id).maximum;
        sink += static_cast<double>(bandAddressOf(id) + static_cast<std::uint64_t>(stageKindOf(id) + 1));
    }
    sink += static_cast<double>(latencySettingsFlags(values) + settingsHash(values, hash_ids::kMultiband) +
                                eqBandSettingsHash(values, 3));
    values = defaultValues();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}
