/*
 * Builds, at compile time, a two-way map between parameter ids and dense positions, and records
 * where each position's spec comes from. kFixed lists standalone parameters with explicit
 * positions, kSlots gives the spec and dense layout every band shares for a slot, and kBandIdRows
 * gives band ids. buildTables places both kinds into DenseTables and stops compilation on a gap, a
 * position or id out of range, or a duplicate; kBandIds and kStageKinds are derived from the
 * result. The public functions read only these constant tables to give specs, plain/normalized
 * conversion, band addresses, stage grouping, rack keys and latency flags, so they keep no state.
 */
#include "tavro/processor/params/parameter_model.h"

#include <cmath>
#include <cstdint>

namespace tavro::params {
namespace {

// Parameters that are no band parameters, in dense order.
struct FixedEntry {
    // Position in the dense order; with the band positions it must fill 0 to kParameterCount - 1
    // exactly once, or buildTables stops compilation.
    std::int32_t dense;
    ParameterId id;
    const char* name;
    // Format code handed to isSteppedFormat, isLogarithmicFormat and the display code; several
    // parameters share a code.
    std::int32_t format;
    double minimum;
    double maximum;
    double defaultValue;
};

// Dense positions here are not contiguous (0-12, 277-362, 483-486, 583-584); the band groups of
// kSlots fill the gaps between them.
constexpr FixedEntry kFixed[] = {
    {0, 16, "Chain Bypass", 0, 0.0, 1.0, 0.0},
    {1, 17, "EQ Trim", 4, -24.0, 24.0, 0.0},
    {2, 20, "EQ Stage", 0, 0.0, 1.0, 1.0},
    {3, 21, "Final Trim", 4, -24.0, 12.0, 0.0},
    {4, 768, "Glue Enable", 0, 0.0, 1.0, 0.0},
    {5, 769, "Glue Threshold", 6, -60.0, 0.0, -18.0},
    {6, 770, "Glue Ratio", 7, 1.0, 20.0, 4.0},
    {7, 771, "Glue Attack", 8, 0.0, 250.0, 10.0},
    {8, 772, "Glue Release", 8, 0.0, 2000.0, 100.0},
    {9, 773, "Glue Blend", 9, 0.0, 100.0, 100.0},
    {10, 784, "Smooth Enable", 0, 0.0, 1.0, 0.0},
    {11, 785, "Smooth Threshold", 6, -60.0, 0.0, -29.0},
    {12, 786, "Smooth Max Reduction", 10, 0.0, 6.0, 6.0},
    {277, 22, "EQ Phase", 11, 0.0, 1.0, 0.0},
    {278, 800, "Track Comp Enable", 0, 0.0, 1.0, 0.0},
    {279, 801, "Track Comp Threshold", 6, -60.0, 0.0, -18.0},
    {280, 802, "Track Comp Ratio", 7, 1.0, 20.0, 4.0},
    {281, 803, "Track Comp Knee", 10, 0.0, 24.0, 6.0},
    {282, 804, "Track Comp Attack", 8, 0.0, 250.0, 10.0},
    {283, 805, "Track Comp Release", 8, 0.0, 2000.0, 100.0},
    {284, 806, "Track Comp Makeup", 4, -12.0, 24.0, 0.0},
    {285, 807, "Track Comp Mix", 9, 0.0, 100.0, 100.0},
    {286, 808, "Track Comp Key", 12, 0.0, 1.0, 0.0},
    {287, 816, "Gate Enable", 0, 0.0, 1.0, 0.0},
    {288, 817, "Gate Mode", 13, 0.0, 1.0, 0.0},
    {289, 818, "Gate Threshold", 6, -80.0, 0.0, -45.0},
    {290, 819, "Gate Ratio", 7, 1.0, 20.0, 2.0},
    {291, 820, "Gate Range", 10, 0.0, 96.0, 60.0},
    {292, 821, "Gate Attack", 8, 0.0, 100.0, 2.0},
    {293, 822, "Gate Hold", 8, 0.0, 500.0, 30.0},
    {294, 823, "Gate Release", 8, 0.0, 1000.0, 100.0},
    {295, 824, "Gate Hysteresis", 10, 0.0, 24.0, 4.0},
    {296, 832, "De-esser Enable", 0, 0.0, 1.0, 0.0},
    {297, 833, "De-esser Mode", 14, 0.0, 1.0, 1.0},
    {298, 834, "De-esser Frequency", 3, 2000.0, 12000.0, 6000.0},
    {299, 835, "De-esser Threshold", 6, -60.0, 0.0, -24.0},
    {300, 836, "De-esser Ratio", 7, 1.0, 20.0, 4.0},
    {301, 837, "De-esser Range", 10, 0.0, 24.0, 8.0},
    {302, 838, "De-esser Attack", 8, 0.0, 100.0, 1.0},
    {303, 839, "De-esser Release", 8, 0.0, 500.0, 60.0},
    {304, 848, "Transient Enable", 0, 0.0, 1.0, 0.0},
    {305, 849, "Transient Attack", 4, -12.0, 12.0, 0.0},
    {306, 850, "Transient Sustain", 4, -12.0, 12.0, 0.0},
    {307, 851, "Transient Onset", 8, 6.0, 40.0, 12.0},
    {308, 852, "Transient Tail", 8, 20.0, 500.0, 120.0},
    {309, 864, "Multiband Enable", 0, 0.0, 1.0, 0.0},
    {310, 865, "Multiband Amount", 9, 0.0, 100.0, 100.0},
    {311, 866, "Multiband Attack", 8, 0.0, 100.0, 8.0},
    {312, 867, "Multiband Release", 8, 0.0, 1000.0, 100.0},
    {313, 868, "Multiband Max Lift", 10, 0.0, 24.0, 18.0},
    {314, 869, "Multiband Max Cut", 10, 0.0, 48.0, 36.0},
    {315, 880, "Multiband Low Below Mode", 15, 0.0, 2.0, 1.0},
    {316, 881, "Multiband Low Below Threshold", 6, -80.0, 0.0, -44.0},
    {317, 882, "Multiband Low Below Ratio", 7, 1.0, 20.0, 1.0},
    {318, 883, "Multiband Low Above Mode", 15, 0.0, 2.0, 1.0},
    {319, 884, "Multiband Low Above Threshold", 6, -80.0, 0.0, -18.0},
    {320, 885, "Multiband Low Above Ratio", 7, 1.0, 20.0, 1.0},
    {321, 888, "Multiband Mid Below Mode", 15, 0.0, 2.0, 1.0},
    {322, 889, "Multiband Mid Below Threshold", 6, -80.0, 0.0, -44.0},
    {323, 890, "Multiband Mid Below Ratio", 7, 1.0, 20.0, 1.0},
    {324, 891, "Multiband Mid Above Mode", 15, 0.0, 2.0, 1.0},
    {325, 892, "Multiband Mid Above Threshold", 6, -80.0, 0.0, -18.0},
    {326, 893, "Multiband Mid Above Ratio", 7, 1.0, 20.0, 1.0},
    {327, 896, "Multiband High Below Mode", 15, 0.0, 2.0, 1.0},
    {328, 897, "Multiband High Below Threshold", 6, -80.0, 0.0, -44.0},
    {329, 898, "Multiband High Below Ratio", 7, 1.0, 20.0, 1.0},
    {330, 899, "Multiband High Above Mode", 15, 0.0, 2.0, 1.0},
    {331, 900, "Multiband High Above Threshold", 6, -80.0, 0.0, -18.0},
    {332, 901, "Multiband High Above Ratio", 7, 1.0, 20.0, 1.0},
    {333, 912, "Clip Enable", 0, 0.0, 1.0, 0.0},
    {334, 913, "Clip Drive", 4, 0.0, 36.0, 0.0},
    {335, 914, "Clip Threshold", 6, -36.0, 0.0, -1.0},
    {336, 915, "Clip Shape", 16, 0.0, 1.0, 0.0},
    {337, 916, "Clip Mix", 9, 0.0, 100.0, 100.0},
    {338, 917, "Clip Quality", 17, 0.0, 1.0, 0.0},
    {339, 928, "Output Loudness Enable", 0, 0.0, 1.0, 0.0},
    {340, 929, "Output Limiter Enable", 0, 0.0, 1.0, 0.0},
    {341, 930, "Output Ceiling", 18, -12.0, 0.0, -1.0},
    {342, 931, "Output Limiter Release", 8, 10.0, 500.0, 100.0},
    {343, 932, "Export Dither", 19, 0.0, 2.0, 0.0},
    {344, 944, "Input Trim", 4, -24.0, 24.0, 0.0},
    {345, 945, "Stereo Balance", 20, -100.0, 100.0, 0.0},
    {346, 946, "Invert Left Polarity", 0, 0.0, 1.0, 0.0},
    {347, 947, "Invert Right Polarity", 0, 0.0, 1.0, 0.0},
    {348, 948, "Swap Channels", 0, 0.0, 1.0, 0.0},
    {349, 949, "Mono", 0, 0.0, 1.0, 0.0},
    {350, 950, "Stereo Width", 9, 0.0, 200.0, 100.0},
    {351, 951, "Bass Mono", 0, 0.0, 1.0, 0.0},
    {352, 952, "Bass Mono Frequency", 3, 20.0, 500.0, 120.0},
    {353, 953, "Stereo Audition", 21, 0.0, 4.0, 0.0},
    {354, 960, "De-Hum Enable", 0, 0.0, 1.0, 0.0},
    {355, 961, "De-Hum Line", 22, 0.0, 1.0, 1.0},
    {356, 962, "De-Hum Harmonics", 23, 1.0, 12.0, 6.0},
    {357, 963, "De-Hum Depth", 10, 0.0, 60.0, 30.0},
    {358, 976, "Noise Reduction Enable", 0, 0.0, 1.0, 0.0},
    {359, 977, "Noise Reduction Amount", 9, 0.0, 100.0, 100.0},
    {360, 978, "Noise Reduction Limit", 10, 0.0, 48.0, 18.0},
    {361, 918, "Clip Input Trim", 4, -24.0, 24.0, 0.0},
    {362, 919, "Clip Output Trim", 4, -24.0, 12.0, 0.0},
    {483, 24, "EQ Gain Scale", 9, 0.0, 200.0, 100.0},
    {484, 25, "EQ Auto Gain", 0, 0.0, 1.0, 0.0},
    {485, 23, "EQ Linear Resolution", 25, 0.0, 2.0, 1.0},
    {486, 26, "EQ Character", 26, 0.0, 2.0, 0.0},
    {583, 27, "EQ Natural Phase", 0, 0.0, 1.0, 0.0},
    {584, 28, "EQ Linear Dynamics", 0, 0.0, 1.0, 0.0},
};
// Every dense position not taken by a fixed entry must come from a band slot, so the two counts
// have to add up to the total.
static_assert(std::size(kFixed) == kParameterCount - kBandParameterCount);

// Every band shares the ParameterSpec of its slot. A slot's dense positions form a
// group of `groupSize` consecutive slots per band starting at `groupBase`.
struct SlotEntry {
    const char* name;
    std::int32_t format;
    double minimum;
    double maximum;
    double defaultValue;
    // Example: band 2's Gain (slot 4) sits at 13 + 2 * 6 + (4 - 0) = 29, and band 1's Dynamic
    // Attack (slot 9) at 157 + 1 * 5 + (9 - 6) = 165.
    std::int32_t groupBase;
    std::int32_t groupFirstSlot;
    std::int32_t groupSize;
};

// The array index is the slot number; slots of one group repeat the same groupBase, groupFirstSlot
// and groupSize.
constexpr SlotEntry kSlots[kBandSlotCount] = {
    {"Enable", 0, 0.0, 1.0, 0.0, 13, 0, 6},
    {"Shape", 1, 0.0, 8.0, 0.0, 13, 0, 6},
    {"Route", 2, 0.0, 4.0, 0.0, 13, 0, 6},
    {"Frequency", 3, 20.0, 20000.0, 1000.0, 13, 0, 6},
    {"Gain", 4, -24.0, 24.0, 0.0, 13, 0, 6},
    {"Q", 5, 0.5, 8.0, 0.70710678, 13, 0, 6},
    {"Dynamic Enable", 0, 0.0, 1.0, 0.0, 157, 6, 5},
    {"Dynamic Threshold", 6, -60.0, 0.0, -24.0, 157, 6, 5},
    {"Dynamic Range", 4, -12.0, 12.0, -6.0, 157, 6, 5},
    {"Dynamic Attack", 8, 0.1, 100.0, 10.0, 157, 6, 5},
    {"Dynamic Release", 8, 10.0, 1000.0, 100.0, 157, 6, 5},
    {"Slope", 24, 0.0, 96.0, 12.0, 363, 11, 3},
    {"Flat Tilt", 0, 0.0, 1.0, 0.0, 363, 11, 3},
    {"Brickwall", 0, 0.0, 1.0, 0.0, 363, 11, 3},
    {"Dynamic Key", 12, 0.0, 1.0, 0.0, 435, 14, 2},
    {"Dynamic Auto Threshold", 0, 0.0, 1.0, 0.0, 435, 14, 2},
    {"Dynamic Shelf Enable", 0, 0.0, 1.0, 0.0, 487, 16, 4},
    {"Dynamic Key Filter", 27, 0.0, 1.0, 0.0, 487, 16, 4},
    {"Dynamic Key Low Cut", 3, 20.0, 20000.0, 20.0, 487, 16, 4},
    {"Dynamic Key High Cut", 3, 20.0, 20000.0, 20000.0, 487, 16, 4},
    {"Spectral", 0, 0.0, 1.0, 0.0, 585, 20, 1},
    {"Skirt Steepness", 24, 0.0, 96.0, 12.0, 609, 21, 1},
    {"All Pass Sections", 23, 1.0, 8.0, 1.0, 633, 22, 1},
};

// Band id rows {base, first slot, stride}: slots [first, first + stride) of
// band b have ids base + b * stride + (slot - first).
struct BandIdRow {
    ParameterId base;
    BandSlot firstSlot;
    std::uint32_t stride;
};
// The rows cover slots 0-15, 16-19, 20, 21 and 22; example: band 1's Gain (slot 4) gets 256 + 1 *
// 16 + 4 = 276, and band 3's Spectral (slot 20) gets 736 + 3 = 739.
constexpr BandIdRow kBandIdRows[] = {{256, 0, 16}, {640, 16, 4}, {736, 20, 1}, {992, 21, 1}, {128, 22, 1}};

// A slot outside every row gives kNoParameterId; band is not range-checked here.
constexpr ParameterId bandIdOf(std::uint32_t band, BandSlot slot) {
    for (const BandIdRow& row : kBandIdRows)
        if (slot >= row.firstSlot && slot < row.firstSlot + row.stride)
            return row.base + band * row.stride + (slot - row.firstSlot);
    return kNoParameterId;
}

// Indexes kSlots without a bounds check, so slot must be below kBandSlotCount.
constexpr std::int32_t bandDenseOf(std::uint32_t band, BandSlot slot) {
    const SlotEntry& s = kSlots[slot];
    return s.groupBase + static_cast<std::int32_t>(band) * s.groupSize +
           (static_cast<std::int32_t>(slot) - s.groupFirstSlot);
}

// Ids are below 1024, so the inverse map is a direct table.
constexpr std::size_t kIdSpace = 1024;

struct DenseTables {
    std::array<ParameterId, kParameterCount> idAt{};
    // Inverse of idAt; -1 marks an id that is no parameter.
    std::array<std::int16_t, kIdSpace> indexOf{};
    // Where each dense position's spec comes from: a fixed entry (>= 0) or a
    // band slot (-1 - slot).
    std::array<std::int16_t, kParameterCount> source{};
};

constexpr DenseTables buildTables() {
    DenseTables t;
    std::array<bool, kParameterCount> filled{};
    // Writes only idAt and source; indexOf is filled afterwards, once every position is known.
    auto place = [&](std::int32_t dense, ParameterId id, std::int16_t source) {
        // A duplicate position or id stops the compilation (throw in a
        // constant expression).
        if (dense < 0 || dense >= static_cast<std::int32_t>(kParameterCount) || filled[dense]) throw "dense";
        // Ids must fit the direct table indexOf, whose size is kIdSpace.
        if (id >= kIdSpace) throw "id";
        filled[dense] = true;
        t.idAt[dense] = id;
        t.source[dense] = source;
    };
    for (std::size_t i = 0; i < std::size(kFixed); ++i)
        place(kFixed[i].dense, kFixed[i].id, static_cast<std::int16_t>(i));
    for (std::uint32_t band = 0; band < kBandCount; ++band)
        for (BandSlot slot = 0; slot < kBandSlotCount; ++slot)
            place(bandDenseOf(band, slot), bandIdOf(band, slot), static_cast<std::int16_t>(-1 - static_cast<int>(slot)));
    // Value-initialization left zeros, which would map every unused id to dense position 0.
    for (auto& v : t.indexOf) v = -1;
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        if (!filled[i]) throw "gap";
        // place only refuses repeated positions; this refuses two positions sharing one id.
        if (t.indexOf[t.idAt[i]] != -1) throw "duplicate id";
        t.indexOf[t.idAt[i]] = static_cast<std::int16_t>(i);
    }
    return t;
}

// Being constexpr, every throw in buildTables becomes a compile error instead of a runtime
// failure.
constexpr DenseTables kTables = buildTables();

constexpr std::int32_t multibandBandAt(ParameterId id) {
    // Accepts 880-885, 888-893 and 896-901; example: 889 has low bits 1, so it is band (889 - 880)
    // / 8 = 1, while 886 (low bits 6) gives -1.
    if (id < 880 || id > 903 || (id & 7u) >= 6) return -1;
    return static_cast<std::int32_t>((id - 880) / 8);
}

constexpr bool isBandId(ParameterId id) {
    for (const BandIdRow& row : kBandIdRows)
        if (id >= row.base && id - row.base < kBandCount * row.stride) return true;
    return false;
}

// The stage kind that owns a parameter, by its id's range.
constexpr std::int8_t stageKindByRange(ParameterId id) {
    if (id >= 960 && id <= 963) return 0;
    if (id >= 976 && id <= 978) return 1;
    // Final Trim (21) and Chain Bypass (16) fall outside these tests and so get -1, like every id
    // that matches no range.
    if (id == 17 || id == 20 || (id >= 22 && id <= 28) || isBandId(id)) return 2;
    if (id >= 816 && id <= 824) return 3;
    if (id >= 800 && id <= 808) return 4;
    if (id >= 832 && id <= 839) return 5;
    if ((id >= 864 && id <= 869) || multibandBandAt(id) >= 0) return 6;
    if (id >= 768 && id <= 773) return 7;
    if (id >= 784 && id <= 786) return 8;
    if (id >= 848 && id <= 852) return 9;
    if (id >= 912 && id <= 919) return 10;
    return -1;
}

// The id of every band's every slot, one load per look-up (the EQ page
// looks up thousands a tick).
constexpr auto kBandIds = [] {
    std::array<std::array<ParameterId, kBandSlotCount>, kBandCount> ids{};
    for (std::uint32_t band = 0; band < kBandCount; ++band)
        for (BandSlot slot = 0; slot < kBandSlotCount; ++slot) ids[band][slot] = bandIdOf(band, slot);
    return ids;
}();

// The owning stage kind of every id (-1: none or no parameter), so that a
// read is one load: the editor asks it for hundreds of values a tick.
constexpr std::array<std::int8_t, kIdSpace> kStageKinds = [] {
    std::array<std::int8_t, kIdSpace> kinds{};
    // Ids that are no parameters get -1 before any range test, so the ranges only need to be right
    // for real parameters.
    for (ParameterId id = 0; id < kIdSpace; ++id) kinds[id] = kTables.indexOf[id] < 0 ? -1 : stageKindByRange(id);
    return kinds;
}();

constexpr ParameterSpec specAtDense(std::int32_t dense) {
    const std::int16_t source = kTables.source[static_cast<std::size_t>(dense)];
    if (source >= 0) {
        const FixedEntry& e = kFixed[source];
        return {e.format, e.minimum, e.maximum, e.defaultValue};
    }
    // Example: source -5 gives slot 4, the Gain spec shared by all bands.
    const SlotEntry& s = kSlots[-1 - source];
    return {s.format, s.minimum, s.maximum, s.defaultValue};
}

// The double nearest to 2/3: Final Trim's 0 dB position.
constexpr double kFinalTrimZero = 2.0 / 3.0;

// Rounds to the nearest whole number, halves away from zero.
inline double roundHalfAway(double x) { return std::round(x); }

}  // namespace

bool isLatencySetting(ParameterId id) {
    for (ParameterId l : kLatencySettingIds)
        if (l == id) return true;
    return false;
}

ParameterId idAt(std::uint64_t denseIndex) {
    // Indexes past the end give kNoParameterId instead of reading out of bounds.
    return denseIndex < kParameterCount ? kTables.idAt[denseIndex] : kNoParameterId;
}

DenseIndex indexOf(ParameterId id) {
    // Ids below kIdSpace that are no parameters read -1 from the table.
    return id < kIdSpace ? kTables.indexOf[id] : kNoDenseIndex;
}

ParameterSpec spec(ParameterId id) {
    const DenseIndex dense = indexOf(id);
    // An id that is no parameter gets a value-initialized ParameterSpec.
    return dense < 0 ? ParameterSpec{} : specAtDense(dense);
}

std::int32_t stepCount(ParameterId id) {
    const ParameterSpec s = spec(id);
    if (!isSteppedFormat(s.format) || indexOf(id) < 0) return 0;
    // The step count is the width of the plain range; example: a stepped spec spanning 0..8 has 8
    // steps, one spanning 0..2 has 2.
    return static_cast<std::int32_t>(s.maximum - s.minimum);
}

double toNormalized(ParameterId id, double plain) {
    const ParameterSpec s = spec(id);
    // A non-finite plain value, or a spec whose range is empty, falls back to Final Trim's 0 dB
    // position or to 0.
    if (!std::isfinite(plain) || s.minimum == s.maximum)
        return id == ids::kFinalTrim ? kFinalTrimZero : 0.0;
    // Clamps first, so plain values past either end map to 0 or 1.
    double x = plain < s.minimum ? s.minimum : (plain > s.maximum ? s.maximum : plain);
    // Example: a logarithmic spec spanning 20..20000 maps 1000 to log(50) / log(1000), about
    // 0.566.
    if (isLogarithmicFormat(s.format)) return std::log(x / s.minimum) / std::log(s.maximum / s.minimum);
    // Rounding before scaling keeps stepped values on steps; example: 1.4 in 0..2 becomes 1 and so
    // 0.5.
    if (isSteppedFormat(s.format)) x = roundHalfAway(x);
    return (x - s.minimum) / (s.maximum - s.minimum);
}

double toPlain(ParameterId id, double normalized) {
    // The negated test also sends NaN to 0.
    if (!(normalized >= 0.0 && normalized <= 1.0)) return 0.0;
    const ParameterSpec s = spec(id);
    if (isLogarithmicFormat(s.format)) return s.minimum * std::pow(s.maximum / s.minimum, normalized);
    // 36 * n - 24 is the linear map for -24..12, done with one rounding by fma; only the exact 2/3
    // position is forced to 0 dB.
    if (id == ids::kFinalTrim) return normalized == kFinalTrimZero ? 0.0 : std::fma(36.0, normalized, -24.0);
    // Example: Gain (-24..24) at 0.75 gives 48 * 0.75 - 24 = 12.
    const double plain = (s.maximum - s.minimum) * normalized + s.minimum;
    // Example: a stepped spec spanning 0..8 at 0.3 gives 2.4, rounded to 2.
    return isSteppedFormat(s.format) ? roundHalfAway(plain) : plain;
}

double snapNormalized(ParameterId id, double normalized) {
    const ParameterSpec s = spec(id);
    // Continuous values are passed through unchanged and are not clamped.
    if (!isSteppedFormat(s.format)) return normalized;
    const double n = std::trunc(s.maximum - s.minimum);
    // An empty range has no steps; returning early also avoids dividing by zero.
    if (n == 0.0) return normalized;
    // Example: with 2 steps, 0.3 gives round(0.6) / 2 = 0.5.
    return roundHalfAway(n * normalized) / n;
}

double defaultNormalized(ParameterId id) {
    if (indexOf(id) < 0) return 0.0;
    // Goes through toNormalized so defaults are clamped, snapped or log-scaled like any other
    // plain value; Final Trim's 0 gives 2/3.
    return toNormalized(id, spec(id).defaultValue);
}

ParameterValues defaultValues() {
    ParameterValues values{};
    // The result is in dense order, matching idAt.
    for (std::size_t i = 0; i < kParameterCount; ++i) values[i] = defaultNormalized(kTables.idAt[i]);
    return values;
}

const char* fixedParameterName(ParameterId id) {
    const DenseIndex dense = indexOf(id);
    if (dense < 0) return nullptr;
    const std::int16_t source = kTables.source[static_cast<std::size_t>(dense)];
    // Band parameters have no name of their own here and give nullptr; their slot name comes from
    // bandSlotName.
    return source >= 0 ? kFixed[source].name : nullptr;
}

const char* bandSlotName(BandSlot slot) { return slot < kBandSlotCount ? kSlots[slot].name : nullptr; }

std::int32_t bandParameterId(std::uint32_t band, BandSlot slot) {
    if (band >= kBandCount || slot >= kBandSlotCount) return -1;
    // One table load; an out-of-range band or slot gives -1.
    return static_cast<std::int32_t>(kBandIds[band][slot]);
}

std::uint64_t bandAddressOf(ParameterId id) {
    for (const BandIdRow& row : kBandIdRows) {
        if (id >= row.base && id - row.base < kBandCount * row.stride) {
            const std::uint32_t offset = id - row.base;
            const std::uint64_t slot = row.firstSlot + offset % row.stride;
            const std::uint64_t band = offset / row.stride;
            // Packs the slot into the high 32 bits and the band into the low; example: id 276 has
            // offset 20 in row 256, so slot 4 and band 1.
            return (slot << 32) | band;
        }
    }
    // On a miss the low half is all ones, which bandOf turns into -1.
    return (static_cast<std::uint64_t>(kNoBandSlot) << 32) | 0xFFFFFFFFull;
}

BandSlot bandSlotOf(ParameterId id) { return static_cast<BandSlot>(bandAddressOf(id) >> 32); }

std::int32_t bandOf(ParameterId id) { return static_cast<std::int32_t>(bandAddressOf(id) & 0xFFFFFFFFull); }

std::int32_t spectralParameterId(std::uint32_t band) { return bandParameterId(band, 20); }

std::int32_t spectralBandOf(ParameterId id) {
    // Same range as the {736, 20, 1} row of kBandIdRows, so spectral ids are 736 + band.
    return id >= 736 && id < 736 + kBandCount ? static_cast<std::int32_t>(id - 736) : -1;
}

std::int32_t multibandBandOf(ParameterId id) { return multibandBandAt(id); }

std::int32_t stageKindOf(ParameterId id) { return id < kIdSpace ? kStageKinds[id] : -1; }

bool stageOwns(std::uint32_t kind, ParameterId id) {
    return kind < kStageKindCount && stageKindOf(id) == static_cast<std::int32_t>(kind);
}

std::uint16_t stageEnableBit(ParameterId id) {
    for (std::size_t kind = 0; kind < kStageKindCount; ++kind)
        if (stageEnableIds[kind] == id) return static_cast<std::uint16_t>(1u << kind);
    return 0;
}

RackParameterKey rackParameterKey(std::uint32_t nodeId, std::uint32_t kind, ParameterId id) {
    if (!stageOwns(kind, id) || nodeId < 1 || nodeId > 0xFFFFFu) return -1;
    // The first kStageKindCount node ids stand for the built-in stages; only node kind + 1 uses
    // the plain id as key, and every other node there gets -1.
    if (nodeId <= kStageKindCount) return nodeId == kind + 1 ? static_cast<RackParameterKey>(id) : -1;
    // The id fits the low 10 bits because stageOwns only accepts ids below kIdSpace; setting bit
    // 20 puts every such key at 0x40000000 or above, past any plain id, and node 0xFFFFF gives at
    // most 0x7FFFFC00 | id, below 2^31. Example: node 0x100 with id 785 gives 0x40040311.
    return static_cast<RackParameterKey>(((nodeId | 0x100000u) << 10) | id);
}

std::uint8_t latencySettingsFlags(const ParameterValues& values) {
    // Only ids of real parameters are passed, so indexOf is never negative here.
    auto set = [&](ParameterId id) { return values[static_cast<std::size_t>(indexOf(id))] != 0.0; };
    std::uint8_t flags = 0;
    if (set(ids::kEqPhase)) flags |= latency::kEqPhase;
    if (set(ids::kMultibandEnable)) flags |= latency::kMultiband;
    if (set(ids::kClipQuality)) flags |= latency::kClipQuality;
    if (set(ids::kOutputLimiterEnable)) flags |= latency::kFinishLimiter;
    if (set(ids::kNoiseReductionEnable)) flags |= latency::kNoiseReduction;
    // Twice the normalized resolution, truncated: 0 Short, 1 Standard, 2 Long.
    // NaN matches neither.
    const double resolution = std::trunc(2.0 * values[static_cast<std::size_t>(indexOf(ids::kEqLinearResolution))]);
    // A middle value (0.5 to just below 1) gives 1 and sets no flag, which means Standard.
    if (resolution == 0.0) flags |= latency::kResolutionShort;
    if (resolution == 2.0) flags |= latency::kResolutionLong;
    if (set(ids::kEqLinearDynamics)) flags |= latency::kLinearDynamics;
    return flags;
}

void writeLatencySettings(std::uint8_t flags, ParameterValues& values) {
    auto put = [&](ParameterId id, double v) { values[static_cast<std::size_t>(indexOf(id))] = v; };
    auto bit = [&](std::uint8_t mask) { return (flags & mask) != 0 ? 1.0 : 0.0; };
    put(ids::kEqPhase, bit(latency::kEqPhase));
    // Short wins when both resolution bits are set; neither bit writes 0.5, which
    // latencySettingsFlags reads back as Standard.
    put(ids::kEqLinearResolution, (flags & latency::kResolutionShort) != 0  ? 0.0
                                  : (flags & latency::kResolutionLong) != 0 ? 1.0
                                                                            : 0.5);
    put(ids::kEqLinearDynamics, bit(latency::kLinearDynamics));
    put(ids::kMultibandEnable, bit(latency::kMultiband));
    put(ids::kClipQuality, bit(latency::kClipQuality));
    put(ids::kOutputLimiterEnable, bit(latency::kFinishLimiter));
    put(ids::kNoiseReductionEnable, bit(latency::kNoiseReduction));
}

bool isMidiLearnable(ParameterId id) {
    if (indexOf(id) < 0 || isLatencySetting(id)) return false;
    // Stepped parameters are refused; so is any parameter that changes latency.
    return stepCount(id) == 0;
}

std::size_t copyName128(char16_t* destination, const char16_t* source) {
    if (!destination) return 0;
    std::size_t n = 0;
    if (source)
        while (n < 127 && source[n] != 0) {
            destination[n] = source[n];
            ++n;
        }
    destination[n] = 0;
    return n;
}

}  // namespace tavro::params
