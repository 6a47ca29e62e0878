// TAVRO's whole parameter table, written out here from the product's
// definition and held against the parameter model: for all 657 parameters
// the id, dense position, name, format (unit, mapping, steps), minimum,
// maximum and default. Band parameters follow the slot table and the id and
// dense rules of the 24 bands; the other 105 are listed one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::params {
namespace {

struct Format {
    const char16_t* unit;
    bool logarithmic;
    bool stepped;
};

const Format kFormats[28] = {
    {u"", false, true},  // 0
    {u"", false, true},  // 1
    {u"", false, true},  // 2
    {u"Hz", true, false},  // 3
    {u"dB", false, false},  // 4
    {u"", true, false},  // 5
    {u"dBFS", false, false},  // 6
    {u"", false, false},  // 7
    {u"ms", false, false},  // 8
    {u"%", false, false},  // 9
    {u"dB", false, false},  // 10
    {u"", false, true},  // 11
    {u"", false, true},  // 12
    {u"", false, true},  // 13
    {u"", false, true},  // 14
    {u"", false, true},  // 15
    {u"", false, true},  // 16
    {u"", false, true},  // 17
    {u"dBTP", false, false},  // 18
    {u"", false, true},  // 19
    {u"%", false, false},  // 20
    {u"", false, true},  // 21
    {u"", false, true},  // 22
    {u"", false, true},  // 23
    {u"dB/oct", false, false},  // 24
    {u"", false, true},  // 25
    {u"", false, true},  // 26
    {u"", false, true},  // 27
};

struct Slot {
    const char* name;
    std::int32_t format;
    double minimum, maximum, defaultValue;
};

const Slot kSlots[23] = {
    {"Enable", 0, 0, 1, 0},  // slot 0: id 256 + 16b, dense 13 + 6b
    {"Shape", 1, 0, 8, 0},  // slot 1: id 257 + 16b, dense 14 + 6b
    {"Route", 2, 0, 4, 0},  // slot 2: id 258 + 16b, dense 15 + 6b
    {"Frequency", 3, 20, 20000, 1000},  // slot 3: id 259 + 16b, dense 16 + 6b
    {"Gain", 4, -24, 24, 0},  // slot 4: id 260 + 16b, dense 17 + 6b
    {"Q", 5, 0.5, 8, 0.70710678},  // slot 5: id 261 + 16b, dense 18 + 6b
    {"Dynamic Enable", 0, 0, 1, 0},  // slot 6: id 262 + 16b, dense 157 + 5b
    {"Dynamic Threshold", 6, -60, 0, -24},  // slot 7: id 263 + 16b, dense 158 + 5b
    {"Dynamic Range", 4, -12, 12, -6},  // slot 8: id 264 + 16b, dense 159 + 5b
    {"Dynamic Attack", 8, 0.1, 100, 10},  // slot 9: id 265 + 16b, dense 160 + 5b
    {"Dynamic Release", 8, 10, 1000, 100},  // slot 10: id 266 + 16b, dense 161 + 5b
    {"Slope", 24, 0, 96, 12},  // slot 11: id 267 + 16b, dense 363 + 3b
    {"Flat Tilt", 0, 0, 1, 0},  // slot 12: id 268 + 16b, dense 364 + 3b
    {"Brickwall", 0, 0, 1, 0},  // slot 13: id 269 + 16b, dense 365 + 3b
    {"Dynamic Key", 12, 0, 1, 0},  // slot 14: id 270 + 16b, dense 435 + 2b
    {"Dynamic Auto Threshold", 0, 0, 1, 0},  // slot 15: id 271 + 16b, dense 436 + 2b
    {"Dynamic Shelf Enable", 0, 0, 1, 0},  // slot 16: id 640 + 4b, dense 487 + 4b
    {"Dynamic Key Filter", 27, 0, 1, 0},  // slot 17: id 641 + 4b, dense 488 + 4b
    {"Dynamic Key Low Cut", 3, 20, 20000, 20},  // slot 18: id 642 + 4b, dense 489 + 4b
    {"Dynamic Key High Cut", 3, 20, 20000, 20000},  // slot 19: id 643 + 4b, dense 490 + 4b
    {"Spectral", 0, 0, 1, 0},  // slot 20: id 736 + b, dense 585 + b
    {"Skirt Steepness", 24, 0, 96, 12},  // slot 21: id 992 + b, dense 609 + b
    {"All Pass Sections", 23, 1, 8, 1},  // slot 22: id 128 + b, dense 633 + b
};

struct Fixed {
    DenseIndex dense;
    ParameterId id;
    const char* name;
    std::int32_t format;
    double minimum, maximum, defaultValue;
};

const Fixed kFixed[] = {
    {0, 16, "Chain Bypass", 0, 0, 1, 0},
    {1, 17, "EQ Trim", 4, -24, 24, 0},
    {2, 20, "EQ Stage", 0, 0, 1, 1},
    {3, 21, "Final Trim", 4, -24, 12, 0},
    {4, 768, "Glue Enable", 0, 0, 1, 0},
    {5, 769, "Glue Threshold", 6, -60, 0, -18},
    {6, 770, "Glue Ratio", 7, 1, 20, 4},
    {7, 771, "Glue Attack", 8, 0, 250, 10},
    {8, 772, "Glue Release", 8, 0, 2000, 100},
    {9, 773, "Glue Blend", 9, 0, 100, 100},
    {10, 784, "Smooth Enable", 0, 0, 1, 0},
    {11, 785, "Smooth Threshold", 6, -60, 0, -29},
    {12, 786, "Smooth Max Reduction", 10, 0, 6, 6},
    {277, 22, "EQ Phase", 11, 0, 1, 0},
    {278, 800, "Track Comp Enable", 0, 0, 1, 0},
    {279, 801, "Track Comp Threshold", 6, -60, 0, -18},
    {280, 802, "Track Comp Ratio", 7, 1, 20, 4},
    {281, 803, "Track Comp Knee", 10, 0, 24, 6},
    {282, 804, "Track Comp Attack", 8, 0, 250, 10},
    {283, 805, "Track Comp Release", 8, 0, 2000, 100},
    {284, 806, "Track Comp Makeup", 4, -12, 24, 0},
    {285, 807, "Track Comp Mix", 9, 0, 100, 100},
    {286, 808, "Track Comp Key", 12, 0, 1, 0},
    {287, 816, "Gate Enable", 0, 0, 1, 0},
    {288, 817, "Gate Mode", 13, 0, 1, 0},
    {289, 818, "Gate Threshold", 6, -80, 0, -45},
    {290, 819, "Gate Ratio", 7, 1, 20, 2},
    {291, 820, "Gate Range", 10, 0, 96, 60},
    {292, 821, "Gate Attack", 8, 0, 100, 2},
    {293, 822, "Gate Hold", 8, 0, 500, 30},
    {294, 823, "Gate Release", 8, 0, 1000, 100},
    {295, 824, "Gate Hysteresis", 10, 0, 24, 4},
    {296, 832, "De-esser Enable", 0, 0, 1, 0},
    {297, 833, "De-esser Mode", 14, 0, 1, 1},
    {298, 834, "De-esser Frequency", 3, 2000, 12000, 6000},
    {299, 835, "De-esser Threshold", 6, -60, 0, -24},
    {300, 836, "De-esser Ratio", 7, 1, 20, 4},
    {301, 837, "De-esser Range", 10, 0, 24, 8},
    {302, 838, "De-esser Attack", 8, 0, 100, 1},
    {303, 839, "De-esser Release", 8, 0, 500, 60},
    {304, 848, "Transient Enable", 0, 0, 1, 0},
    {305, 849, "Transient Attack", 4, -12, 12, 0},
    {306, 850, "Transient Sustain", 4, -12, 12, 0},
    {307, 851, "Transient Onset", 8, 6, 40, 12},
    {308, 852, "Transient Tail", 8, 20, 500, 120},
    {309, 864, "Multiband Enable", 0, 0, 1, 0},
    {310, 865, "Multiband Amount", 9, 0, 100, 100},
    {311, 866, "Multiband Attack", 8, 0, 100, 8},
    {312, 867, "Multiband Release", 8, 0, 1000, 100},
    {313, 868, "Multiband Max Lift", 10, 0, 24, 18},
    {314, 869, "Multiband Max Cut", 10, 0, 48, 36},
    {315, 880, "Multiband Low Below Mode", 15, 0, 2, 1},
    {316, 881, "Multiband Low Below Threshold", 6, -80, 0, -44},
    {317, 882, "Multiband Low Below Ratio", 7, 1, 20, 1},
    {318, 883, "Multiband Low Above Mode", 15, 0, 2, 1},
    {319, 884, "Multiband Low Above Threshold", 6, -80, 0, -18},
    {320, 885, "Multiband Low Above Ratio", 7, 1, 20, 1},
    {321, 888, "Multiband Mid Below Mode", 15, 0, 2, 1},
    {322, 889, "Multiband Mid Below Threshold", 6, -80, 0, -44},
    {323, 890, "Multiband Mid Below Ratio", 7, 1, 20, 1},
    {324, 891, "Multiband Mid Above Mode", 15, 0, 2, 1},
    {325, 892, "Multiband Mid Above Threshold", 6, -80, 0, -18},
    {326, 893, "Multiband Mid Above Ratio", 7, 1, 20, 1},
    {327, 896, "Multiband High Below Mode", 15, 0, 2, 1},
    {328, 897, "Multiband High Below Threshold", 6, -80, 0, -44},
    {329, 898, "Multiband High Below Ratio", 7, 1, 20, 1},
    {330, 899, "Multiband High Above Mode", 15, 0, 2, 1},
    {331, 900, "Multiband High Above Threshold", 6, -80, 0, -18},
    {332, 901, "Multiband High Above Ratio", 7, 1, 20, 1},
    {333, 912, "Clip Enable", 0, 0, 1, 0},
    {334, 913, "Clip Drive", 4, 0, 36, 0},
    {335, 914, "Clip Threshold", 6, -36, 0, -1},
    {336, 915, "Clip Shape", 16, 0, 1, 0},
    {337, 916, "Clip Mix", 9, 0, 100, 100},
    {338, 917, "Clip Quality", 17, 0, 1, 0},
    {339, 928, "Output Loudness Enable", 0, 0, 1, 0},
    {340, 929, "Output Limiter Enable", 0, 0, 1, 0},
    {341, 930, "Output Ceiling", 18, -12, 0, -1},
    {342, 931, "Output Limiter Release", 8, 10, 500, 100},
    {343, 932, "Export Dither", 19, 0, 2, 0},
    {344, 944, "Input Trim", 4, -24, 24, 0},
    {345, 945, "Stereo Balance", 20, -100, 100, 0},
    {346, 946, "Invert Left Polarity", 0, 0, 1, 0},
    {347, 947, "Invert Right Polarity", 0, 0, 1, 0},
    {348, 948, "Swap Channels", 0, 0, 1, 0},
    {349, 949, "Mono", 0, 0, 1, 0},
    {350, 950, "Stereo Width", 9, 0, 200, 100},
    {351, 951, "Bass Mono", 0, 0, 1, 0},
    {352, 952, "Bass Mono Frequency", 3, 20, 500, 120},
    {353, 953, "Stereo Audition", 21, 0, 4, 0},
    {354, 960, "De-Hum Enable", 0, 0, 1, 0},
    {355, 961, "De-Hum Line", 22, 0, 1, 1},
    {356, 962, "De-Hum Harmonics", 23, 1, 12, 6},
    {357, 963, "De-Hum Depth", 10, 0, 60, 30},
    {358, 976, "Noise Reduction Enable", 0, 0, 1, 0},
    {359, 977, "Noise Reduction Amount", 9, 0, 100, 100},
    {360, 978, "Noise Reduction Limit", 10, 0, 48, 18},
    {361, 918, "Clip Input Trim", 4, -24, 24, 0},
    {362, 919, "Clip Output Trim", 4, -24, 12, 0},
    {483, 24, "EQ Gain Scale", 9, 0, 200, 100},
    {484, 25, "EQ Auto Gain", 0, 0, 1, 0},
    {485, 23, "EQ Linear Resolution", 25, 0, 2, 1},
    {486, 26, "EQ Character", 26, 0, 2, 0},
    {583, 27, "EQ Natural Phase", 0, 0, 1, 0},
    {584, 28, "EQ Linear Dynamics", 0, 0, 1, 0},
};

// The band id table: {base id, first slot, stride}.
ParameterId bandId(std::uint32_t band, std::uint32_t slot) {
    struct Row {
        ParameterId base;
        std::uint32_t first, stride;
    };
    const Row rows[] = {{256, 0, 16}, {640, 16, 4}, {736, 20, 1}, {992, 21, 1}, {128, 22, 1}};
    for (const Row& r : rows)
        if (slot >= r.first && slot < r.first + r.stride) return r.base + band * r.stride + (slot - r.first);
    return kNoParameterId;
}

// Dense position of a band parameter: the slot groups lie band by band.
DenseIndex bandDense(std::uint32_t band, std::uint32_t slot) {
    struct Group {
        std::uint32_t first, last;
        DenseIndex start;
    };
    const Group groups[] = {{0, 5, 13}, {6, 10, 157}, {11, 13, 363}, {14, 15, 435},
                            {16, 19, 487}, {20, 20, 585}, {21, 21, 609}, {22, 22, 633}};
    for (const Group& g : groups)
        if (slot >= g.first && slot <= g.last)
            return g.start + static_cast<DenseIndex>(band * (g.last - g.first + 1) + (slot - g.first));
    return kNoDenseIndex;
}

void expectParameter(ParameterId id, DenseIndex dense, const std::string& name, std::int32_t format, double minimum,
                     double maximum, double defaultValue) {
    SCOPED_TRACE(name);
    EXPECT_EQ(indexOf(id), dense);
    EXPECT_EQ(idAt(static_cast<std::uint64_t>(dense)), id);
    const ParameterSpec s = spec(id);
    EXPECT_EQ(s.format, format);
    EXPECT_DOUBLE_EQ(s.minimum, minimum);
    EXPECT_DOUBLE_EQ(s.maximum, maximum);
    EXPECT_NEAR(s.defaultValue, defaultValue, 1e-8 * std::max(1.0, std::fabs(defaultValue)));
    const Format& f = kFormats[format];
    EXPECT_EQ(std::u16string(unitText(format)), std::u16string(f.unit));
    EXPECT_EQ(isLogarithmicFormat(format), f.logarithmic);
    EXPECT_EQ(isSteppedFormat(format), f.stepped);
    EXPECT_EQ(stepCount(id), f.stepped ? static_cast<std::int32_t>(maximum - minimum) : 0);
}

TEST(ParameterTable, EveryParameterMatchesTheTable) {
    std::set<DenseIndex> seen;
    for (std::uint32_t band = 0; band < 24; ++band)
        for (std::uint32_t slot = 0; slot < 23; ++slot) {
            const Slot& s = kSlots[slot];
            const ParameterId id = bandId(band, slot);
            expectParameter(id, bandDense(band, slot), "Band " + std::to_string(band + 1) + " " + s.name, s.format,
                            s.minimum, s.maximum, s.defaultValue);
            EXPECT_STREQ(bandSlotName(slot), s.name);
            EXPECT_EQ(bandOf(id), static_cast<std::int32_t>(band));
            EXPECT_EQ(bandSlotOf(id), slot);
            seen.insert(bandDense(band, slot));
        }
    static_assert(std::size(kFixed) == 105);
    for (const Fixed& f : kFixed) {
        expectParameter(f.id, f.dense, f.name, f.format, f.minimum, f.maximum, f.defaultValue);
        ASSERT_NE(fixedParameterName(f.id), nullptr) << f.name;
        EXPECT_STREQ(fixedParameterName(f.id), f.name);
        seen.insert(f.dense);
    }
    // Together they fill the 657 dense positions, and no other id is a parameter.
    EXPECT_EQ(seen.size(), kParameterCount);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 656);
    EXPECT_EQ(idAt(657), kNoParameterId);
}

}  // namespace
}  // namespace tavro::params
