// The factory preset table and how a row becomes parameter values.
#include "lattis/state/factory_preset_table.h"

#include <cmath>
#include <cstring>

namespace vask {

namespace {

// The pattern points (time %, cut %, segment) of a row.
using Points = std::array<std::array<float, 3>, 12>;

constexpr Points kDefaultPoints{{
    {0, 0, 0},
    {2, 100, 2},
    {23, 0, 0},
    {27, 100, 2},
    {48, 0, 0},
    {52, 100, 2},
    {73, 0, 0},
    {77, 100, 2},
    {98, 0, 1},
    {100, 0, 1},
    {100, 0, 1},
    {100, 0, 1}}};

constexpr Points kPattern19{{
    {0, 0, 2},
    {3, 100, 2},
    {22, 0, 2},
    {50, 0, 2},
    {53, 100, 2},
    {72, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2}}};

constexpr Points kPattern23{{
    {0, 0, 2},
    {8, 100, 2},
    {20, 100, 2},
    {30, 0, 2},
    {50, 0, 2},
    {58, 100, 2},
    {70, 100, 2},
    {80, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2}}};

constexpr Points kPattern25{{
    {0, 0, 2},
    {8, 100, 2},
    {20, 100, 2},
    {30, 0, 2},
    {50, 0, 2},
    {58, 75, 2},
    {70, 75, 2},
    {80, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2},
    {100, 0, 2}}};

struct Row {
    const char* id;
    const char* name;
    const char* description;
    float trigger, division, shape, depth, recovery, customShape, syncHold, syncReturn;
    float nodeEnabled, nodePosition, nodeDepth, kickBehavior;
    bool pattern;
    float patternCount;
    const Points* points;
    std::int32_t keyDetector;
    bool liveEngine;
    float liveDepth;
};

// Threshold -30 dBFS, Sync Offset 0 and Sync Invert off in every row.
constexpr LattisFactoryPreset preset(const Row& r) {
    LattisFactoryPreset p{r.id, r.name, r.description, {}, r.keyDetector, r.liveEngine, r.liveDepth};
    const float head[16] = {r.trigger, r.division, r.shape, r.depth, r.recovery, -30.0f, r.customShape, r.syncHold,
                           r.syncReturn, 0.0f, r.nodeEnabled, r.nodePosition, r.nodeDepth, 0.0f, r.kickBehavior,
                           r.pattern ? 1.0f : 0.0f};
    for (std::size_t i = 0; i < 16; ++i) p.values[i] = head[i];
    p.values[16] = r.pattern ? r.patternCount : 10.0f;
    const Points& points = r.pattern ? *r.points : kDefaultPoints;
    for (std::size_t k = 0; k < 12; ++k)
        for (std::size_t j = 0; j < 3; ++j) p.values[17 + 3 * k + j] = points[k][j];
    return p;
}

// id, name, description; Trigger, Division, Shape, Depth (dB), Recovery (ms),
// Custom Shape, Sync Hold (%), Sync Return (%), Recovery Node on, position
// (%) and depth (%), Kick Behavior; Multi-point on, count and points; key
// detector, LIVE engine, LIVE depth (%).
constexpr Row kRows[kLattisFactoryPresetCount] = {
    {"sync-gentle-quarter-v1", "Gentle Quarter",
     "Light quarter-note breathing; no external key needed.",
     0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"sync-tight-eighth-v1", "Tight Eighth",
     "Short eighth-note dips with space between hits.",
     0, 0, 0, 12, 100, 1, 3, 36, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"sync-deep-quarter-v1", "Deep Quarter",
     "Deep quarter-note pump; reduce Depth for a subtler mix.",
     0, 1, 1, 24, 100, 1, 8, 78, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"sync-long-half-v1", "Long Half",
     "Slow half-note recovery for sustained material.",
     0, 2, 2, 12, 100, 1, 12, 94, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"sync-early-return-v1", "Early Return",
     "Quarter-note duck with a quick first lift and softer final return.",
     0, 1, 1, 18, 100, 1, 5, 80, 1, 30, 20, 0, false, 10, nullptr, 0, false, 100},
    {"sync-late-return-v1", "Late Return",
     "Hold the cut longer, then lift near the end of each quarter.",
     0, 1, 1, 18, 100, 1, 8, 92, 1, 70, 85, 0, false, 10, nullptr, 0, false, 100},
    {"kick-follow-gentle-v1", "Kick Follow Gentle",
     "Follow an external kick with 6 dB maximum cut. Set Threshold for your key level.",
     1, 1, 1, 6, 100, 0, 7, 72, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"kick-follow-fast-v1", "Kick Follow Fast",
     "Short 55 ms recovery after the external key releases. Calibrate Threshold.",
     1, 1, 0, 12, 55, 0, 7, 72, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"kick-curve-tight-v1", "Kick Curve Tight",
     "Each external kick triggers a short quarter-note shape. Requires key routing.",
     1, 1, 0, 18, 100, 1, 3, 40, 0, 50, 50, 1, false, 10, nullptr, 0, false, 100},
    {"kick-curve-long-v1", "Kick Curve Long",
     "Each external kick triggers a long quarter-note shape. Edits apply to the next hit.",
     1, 1, 2, 18, 100, 1, 12, 92, 0, 50, 50, 1, false, 10, nullptr, 0, false, 100},
    {"genre-house-starter-v1", "Genre - House Starter",
     "Quarter-note groove starter; adjust Depth to your track. Not automatic genre matching.",
     0, 1, 1, 12, 100, 1, 6, 70, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"genre-techno-starter-v1", "Genre - Techno Starter",
     "Tighter quarter-note clearance with more cut; adjust timing to the kick tail.",
     0, 1, 1, 18, 100, 1, 4, 50, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"genre-trance-starter-v1", "Genre - Trance Starter",
     "Deep sustained quarter-note lift; use less Depth for transparent clearance.",
     0, 1, 1, 24, 100, 1, 12, 88, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"genre-dnb-starter-v1", "Genre - Drum and Bass Starter",
     "Short eighth-note dips; audition against your actual broken-beat pattern.",
     0, 0, 1, 9, 100, 1, 2, 28, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"genre-ambient-starter-v1", "Genre - Ambient Starter",
     "Gentle one-bar swell for sustained textures; follows host meter and tempo.",
     0, 3, 1, 9, 100, 1, 1, 98, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"genre-pop-starter-v1", "Genre - Pop Starter",
     "Subtle quarter-note breathing; a starting point, not a mix correction.",
     0, 1, 1, 4, 100, 1, 2, 40, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"effect-pump-v1", "Effect - Pump",
     "Pronounced quarter-note duck and recovery; Depth controls intensity.",
     0, 1, 1, 20, 100, 1, 8, 80, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"effect-swell-v1", "Effect - Swell",
     "One-bar fade-up from attenuation to unity; repeats while transport plays.",
     0, 3, 1, 24, 100, 1, 1, 99, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"effect-short-duck-v1", "Effect - Short Duck",
     "Brief eighth-note clearance; returns early to leave the rest of the cycle open.",
     0, 0, 1, 15, 100, 1, 2, 22, 0, 50, 50, 0, false, 10, nullptr, 0, false, 100},
    {"effect-double-pulse-v1", "Effect - Double Pulse",
     "Two eased dips per bar; a rhythmic effect, not tight kick clearance",
     0, 3, 1, 12, 100, 1, 3, 62, 0, 50, 50, 0, true, 7, &kPattern19, 0, false, 100},
    {"live-peak-quarter-depth-v1", "LIVE - Peak 25%",
     "Light peak following. Requires external key routing; key level controls the response.",
     0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, false, 10, nullptr, 0, true, 25},
    {"live-peak-full-depth-v1", "LIVE - Peak 100%",
     "Requires external key routing. A loud key can fully duck the signal; reduce Depth for less.",
     0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, false, 10, nullptr, 0, true, 100},
    {"live-rms-half-depth-v1", "LIVE - RMS 50%",
     "Half-depth RMS following with a 10 ms energy window. Requires external key routing.",
     0, 1, 1, 6, 100, 1, 3, 62, 0, 50, 50, 0, false, 10, nullptr, 2, true, 50},
    {"chop-smooth-eighth-v1", "Smooth Eighth Chops",
     "Two eased volume dips per quarter. Depth sets attenuation, not silence.",
     0, 1, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, true, 9, &kPattern23, 0, false, 100},
    {"chop-smooth-quarter-v1", "Smooth Quarter Chops",
     "Two eased volume dips per half-note cycle. No time or pitch effects.",
     0, 2, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, true, 9, &kPattern23, 0, false, 100},
    {"chop-smooth-alternate-v1", "Alternating Smooth Chops",
     "Alternating deep and shallow quarter-note volume dips. Adjust Depth to taste.",
     0, 2, 1, 18, 100, 1, 3, 62, 0, 50, 50, 0, true, 9, &kPattern25, 0, false, 100},
};

constexpr std::array<LattisFactoryPreset, kLattisFactoryPresetCount> makeTable() {
    std::array<LattisFactoryPreset, kLattisFactoryPresetCount> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = preset(kRows[i]);
    return table;
}

}  // namespace

const std::array<const char*, kLattisFactoryValues> lattisFactoryIds = {
    "mode", "division", "shape", "depth", "recovery", "threshold", "customShape", "syncHold", "syncReturn",
    "syncOffset", "syncNodeEnabled", "syncNodePosition", "syncNodeDepth", "syncInvert", "kickBehavior",
    "patternEnabled", "patternCount",
    "patternP1Phase", "patternP1Cut", "patternP1Curve", "patternP2Phase", "patternP2Cut", "patternP2Curve",
    "patternP3Phase", "patternP3Cut", "patternP3Curve", "patternP4Phase", "patternP4Cut", "patternP4Curve",
    "patternP5Phase", "patternP5Cut", "patternP5Curve", "patternP6Phase", "patternP6Cut", "patternP6Curve",
    "patternP7Phase", "patternP7Cut", "patternP7Curve", "patternP8Phase", "patternP8Cut", "patternP8Curve",
    "patternP9Phase", "patternP9Cut", "patternP9Curve", "patternP10Phase", "patternP10Cut", "patternP10Curve",
    "patternP11Phase", "patternP11Cut", "patternP11Curve", "patternP12Phase", "patternP12Cut", "patternP12Curve",
};

const std::array<LattisFactoryPreset, kLattisFactoryPresetCount> lattisFactoryPresets = makeTable();

}  // namespace vask

namespace vask::lattiscompat {

bool factoryPresetValues(const LattisFactoryPreset& preset, vask::lattislab::Parameters::Values& values) noexcept {
    using vask::lattislab::Parameters;
    if (preset.keyDetector < 0 || preset.keyDetector > 2) return false;
    if (!std::isfinite(preset.liveDepth) || preset.liveDepth < 0.0f || preset.liveDepth > 100.0f) return false;
    Parameters::Values work = values;
    for (std::size_t i = 0; i < kLattisFactoryValues; ++i) {
        const vask::lattislab::ParameterRow& row = Parameters::list[i];
        const char* id = lattisFactoryIds[i];
        if (!id || std::strcmp(id, row.id) != 0) return false;
        const float v = preset.values[i];
        if (!std::isfinite(v) || v < row.min || v > row.max) return false;
        work[i] = Parameters::normalized(static_cast<int>(i), v);
    }
    for (int i = 53; i <= 56; ++i)
        work[static_cast<std::size_t>(i)] = Parameters::normalized(i, Parameters::list[static_cast<std::size_t>(i)].defaultValue);
    work[53] = Parameters::normalized(53, static_cast<float>(preset.keyDetector));
    work[54] = Parameters::normalized(54, preset.liveEngine ? 1.0f : 0.0f);
    work[58] = Parameters::normalized(58, preset.liveDepth);
    values = work;
    return true;
}

}  // namespace vask::lattiscompat
