// The 26 factory presets: each row applied to a parameter vector gives the
// plain values of its table row, keeps the bypass, and a malformed row
// changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "lattis/state/factory_preset_table.h"

namespace {

using vask::lattiscompat::factoryPresetValues;
using vask::lattislab::Parameters;

struct Expected {
    const char* id;
    float trigger, division, shape, depth, recovery, customShape, hold, ret, nodeOn, nodePosition, nodeDepth, kick;
    int pattern;  // -1 off, else the row whose points it uses
    float keyDetector, liveEngine, liveDepth;
};

// The table as published, column by column.
const Expected kTable[26] = {
    {"sync-gentle-quarter-v1", 0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, -1, 0, 0, 100},
    {"sync-tight-eighth-v1", 0, 0, 0, 12, 100, 1, 3, 36, 0, 50, 50, 0, -1, 0, 0, 100},
    {"sync-deep-quarter-v1", 0, 1, 1, 24, 100, 1, 8, 78, 0, 50, 50, 0, -1, 0, 0, 100},
    {"sync-long-half-v1", 0, 2, 2, 12, 100, 1, 12, 94, 0, 50, 50, 0, -1, 0, 0, 100},
    {"sync-early-return-v1", 0, 1, 1, 18, 100, 1, 5, 80, 1, 30, 20, 0, -1, 0, 0, 100},
    {"sync-late-return-v1", 0, 1, 1, 18, 100, 1, 8, 92, 1, 70, 85, 0, -1, 0, 0, 100},
    {"kick-follow-gentle-v1", 1, 1, 1, 6, 100, 0, 7, 72, 0, 50, 50, 0, -1, 0, 0, 100},
    {"kick-follow-fast-v1", 1, 1, 0, 12, 55, 0, 7, 72, 0, 50, 50, 0, -1, 0, 0, 100},
    {"kick-curve-tight-v1", 1, 1, 0, 18, 100, 1, 3, 40, 0, 50, 50, 1, -1, 0, 0, 100},
    {"kick-curve-long-v1", 1, 1, 2, 18, 100, 1, 12, 92, 0, 50, 50, 1, -1, 0, 0, 100},
    {"genre-house-starter-v1", 0, 1, 1, 12, 100, 1, 6, 70, 0, 50, 50, 0, -1, 0, 0, 100},
    {"genre-techno-starter-v1", 0, 1, 1, 18, 100, 1, 4, 50, 0, 50, 50, 0, -1, 0, 0, 100},
    {"genre-trance-starter-v1", 0, 1, 1, 24, 100, 1, 12, 88, 0, 50, 50, 0, -1, 0, 0, 100},
    {"genre-dnb-starter-v1", 0, 0, 1, 9, 100, 1, 2, 28, 0, 50, 50, 0, -1, 0, 0, 100},
    {"genre-ambient-starter-v1", 0, 3, 1, 9, 100, 1, 1, 98, 0, 50, 50, 0, -1, 0, 0, 100},
    {"genre-pop-starter-v1", 0, 1, 1, 4, 100, 1, 2, 40, 0, 50, 50, 0, -1, 0, 0, 100},
    {"effect-pump-v1", 0, 1, 1, 20, 100, 1, 8, 80, 0, 50, 50, 0, -1, 0, 0, 100},
    {"effect-swell-v1", 0, 3, 1, 24, 100, 1, 1, 99, 0, 50, 50, 0, -1, 0, 0, 100},
    {"effect-short-duck-v1", 0, 0, 1, 15, 100, 1, 2, 22, 0, 50, 50, 0, -1, 0, 0, 100},
    {"effect-double-pulse-v1", 0, 3, 1, 12, 100, 1, 3, 62, 0, 50, 50, 0, 19, 0, 0, 100},
    {"live-peak-quarter-depth-v1", 0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, -1, 0, 1, 25},
    {"live-peak-full-depth-v1", 0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, -1, 0, 1, 100},
    {"live-rms-half-depth-v1", 0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, -1, 2, 1, 50},
    {"chop-smooth-eighth-v1", 0, 1, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, 23, 0, 0, 100},
    {"chop-smooth-quarter-v1", 0, 2, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, 24, 0, 0, 100},
    {"chop-smooth-alternate-v1", 0, 2, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, 25, 0, 0, 100},
};

// The names and descriptions as shipped, row by row (the description of row
// 19 has no closing full stop).
const char* const kNames[26] = {
    "Gentle Quarter",
    "Tight Eighth",
    "Deep Quarter",
    "Long Half",
    "Early Return",
    "Late Return",
    "Kick Follow Gentle",
    "Kick Follow Fast",
    "Kick Curve Tight",
    "Kick Curve Long",
    "Genre - House Starter",
    "Genre - Techno Starter",
    "Genre - Trance Starter",
    "Genre - Drum and Bass Starter",
    "Genre - Ambient Starter",
    "Genre - Pop Starter",
    "Effect - Pump",
    "Effect - Swell",
    "Effect - Short Duck",
    "Effect - Double Pulse",
    "LIVE - Peak 25%",
    "LIVE - Peak 100%",
    "LIVE - RMS 50%",
    "Smooth Eighth Chops",
    "Smooth Quarter Chops",
    "Alternating Smooth Chops",
};
const char* const kDescriptions[26] = {
    "Light quarter-note breathing; no external key needed.",
    "Short eighth-note dips with space between hits.",
    "Deep quarter-note pump; reduce Depth for a subtler mix.",
    "Slow half-note recovery for sustained material.",
    "Quarter-note duck with a quick first lift and softer final return.",
    "Hold the cut longer, then lift near the end of each quarter.",
    "Follow an external kick with 6 dB maximum cut. Set Threshold for your key level.",
    "Short 55 ms recovery after the external key releases. Calibrate Threshold.",
    "Each external kick triggers a short quarter-note shape. Requires key routing.",
    "Each external kick triggers a long quarter-note shape. Edits apply to the next hit.",
    "Quarter-note groove starter; adjust Depth to your track. Not automatic genre matching.",
    "Tighter quarter-note clearance with more cut; adjust timing to the kick tail.",
    "Deep sustained quarter-note lift; use less Depth for transparent clearance.",
    "Short eighth-note dips; audition against your actual broken-beat pattern.",
    "Gentle one-bar swell for sustained textures; follows host meter and tempo.",
    "Subtle quarter-note breathing; a starting point, not a mix correction.",
    "Pronounced quarter-note duck and recovery; Depth controls intensity.",
    "One-bar fade-up from attenuation to unity; repeats while transport plays.",
    "Brief eighth-note clearance; returns early to leave the rest of the cycle open.",
    "Two eased dips per bar; a rhythmic effect, not tight kick clearance",
    "Light peak following. Requires external key routing; key level controls the response.",
    "Requires external key routing. A loud key can fully duck the signal; reduce Depth for less.",
    "Half-depth RMS following with a 10 ms energy window. Requires external key routing.",
    "Two eased volume dips per quarter. Depth sets attenuation, not silence.",
    "Two eased volume dips per half-note cycle. No time or pitch effects.",
    "Alternating deep and shallow quarter-note volume dips. Adjust Depth to taste.",
};

struct Pattern {
    int count;
    float points[12][3];
};
const Pattern kDefaultPattern{10, {{0, 0, 0}, {2, 100, 2}, {23, 0, 0}, {27, 100, 2}, {48, 0, 0}, {52, 100, 2},
                                   {73, 0, 0}, {77, 100, 2}, {98, 0, 1}, {100, 0, 1}, {100, 0, 1}, {100, 0, 1}}};
const Pattern kRow19{7, {{0, 0, 2}, {3, 100, 2}, {22, 0, 2}, {50, 0, 2}, {53, 100, 2}, {72, 0, 2}, {100, 0, 2},
                         {100, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}}};
const Pattern kChops{9, {{0, 0, 2}, {8, 100, 2}, {20, 100, 2}, {30, 0, 2}, {50, 0, 2}, {58, 100, 2}, {70, 100, 2},
                         {80, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}}};
const Pattern kRow25{9, {{0, 0, 2}, {8, 100, 2}, {20, 100, 2}, {30, 0, 2}, {50, 0, 2}, {58, 75, 2}, {70, 75, 2},
                         {80, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}, {100, 0, 2}}};

const Pattern& patternOf(int row) {
    switch (row) {
        case 19: return kRow19;
        case 23:
        case 24: return kChops;
        case 25: return kRow25;
        default: return kDefaultPattern;
    }
}

TEST(FactoryPresets, EveryRowGivesItsTable) {
    std::set<std::string> ids;
    for (int r = 0; r < vask::kLattisFactoryPresetCount; ++r) {
        SCOPED_TRACE(r);
        const vask::LattisFactoryPreset& preset = vask::lattisFactoryPresets[static_cast<std::size_t>(r)];
        const Expected& e = kTable[r];
        EXPECT_STREQ(preset.id, e.id);
        EXPECT_TRUE(ids.insert(preset.id).second);
        EXPECT_STREQ(preset.name, kNames[r]);
        EXPECT_STREQ(preset.description, kDescriptions[r]);

        Parameters::Values values{};
        values.fill(0.3f);
        values[57] = 1.0f;  // the bypass keeps the caller's value
        ASSERT_TRUE(factoryPresetValues(preset, values));
        const Parameters::Values plain = Parameters::physical(values);
        const float head[16] = {e.trigger, e.division, e.shape, e.depth, e.recovery, -30, e.customShape, e.hold,
                                e.ret, 0, e.nodeOn, e.nodePosition, e.nodeDepth, 0, e.kick, e.pattern >= 0 ? 1.0f : 0.0f};
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(plain[i], head[i], 1e-3) << Parameters::list[i].id;
        const Pattern& pattern = patternOf(e.pattern);
        EXPECT_FLOAT_EQ(plain[16], static_cast<float>(pattern.count));
        for (int k = 0; k < 12; ++k)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(plain[17 + 3 * k + j], pattern.points[k][j], 1e-3) << "point " << k;
        EXPECT_FLOAT_EQ(plain[53], e.keyDetector);
        EXPECT_FLOAT_EQ(plain[54], e.liveEngine);
        EXPECT_FLOAT_EQ(plain[55], 100.0f);  // LIVE Range default
        EXPECT_FLOAT_EQ(plain[56], 0.0f);    // LIVE Release default
        EXPECT_FLOAT_EQ(values[57], 1.0f);
        EXPECT_NEAR(plain[58], e.liveDepth, 1e-3);
    }
}

TEST(FactoryPresets, RmsHalfDepthRowAndMalformedRows) {
    Parameters::Values values = Parameters::defaults();
    ASSERT_TRUE(factoryPresetValues(vask::lattisFactoryPresets[22], values));
    EXPECT_FLOAT_EQ(values[53], 1.0f);  // RMS
    EXPECT_FLOAT_EQ(values[54], 1.0f);
    EXPECT_FLOAT_EQ(values[58], 0.5f);
    EXPECT_FLOAT_EQ(values[57], 0.0f);

    const Parameters::Values before = Parameters::defaults();
    const auto refused = [&](vask::LattisFactoryPreset row) {
        Parameters::Values v = before;
        const bool ok = factoryPresetValues(row, v);
        return !ok && v == before;
    };
    vask::LattisFactoryPreset row = vask::lattisFactoryPresets[0];
    row.keyDetector = 3;
    EXPECT_TRUE(refused(row));
    row = vask::lattisFactoryPresets[0];
    row.liveDepth = 100.5f;
    EXPECT_TRUE(refused(row));
    row = vask::lattisFactoryPresets[0];
    row.liveDepth = std::nanf("");
    EXPECT_TRUE(refused(row));
    row = vask::lattisFactoryPresets[0];
    row.values[3] = 37.0f;  // Depth above 36 dB
    EXPECT_TRUE(refused(row));
    row = vask::lattisFactoryPresets[0];
    row.values[4] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(refused(row));
}

}  // namespace
