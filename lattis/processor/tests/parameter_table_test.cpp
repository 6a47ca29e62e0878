// LATTIS's whole parameter table, written out here row by row from the
// product's definition, held against the model table and the host-facing
// tables: identifiers, names, ranges, defaults, grids, skews, step counts,
// ParamIDs, host order and units.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lattis/processor/parameters.h"

namespace vask::lattislab {
namespace {

// A row whose paramId equals this marker is checked against textHash of its id; any other paramId
// is compared as a literal, which is the case for the last six rows.
constexpr std::uint32_t kHash = 0;  // the ParamID is the identifier's text hash

// One expected parameter. The model column indexes Parameters::list and the HostParameters arrays,
// and the host column is the parameter's place in host order, which must map back to model.
struct Row {
    int model;
    const char* id;
    const char* name;
    // The first three are in plain units. Step is the grid spacing, and skew is 1 for a linear
    // range; recovery's 0.5 is the only other value.
    float min, max, defaultValue, step, skew;
    // The model's step count, which can differ from hostSteps: patternCount has 10 here but 0 for
    // the host.
    int steps;
    std::uint32_t paramId;
    int host;
    int hostSteps;
    const char* unit;
};

// Rows run in model order 0 to 58. Host order equals model order up to 52, then labBypass (model
// 57) takes host 53, models 53 to 56 move up one to hosts 54 to 57, and liveDepth stays at 58.
const Row kTable[] = {
        {0, "mode", "Trigger", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 0, 1, ""},
        {1, "division", "Division", 0.f, 3.f, 1.f, 1.f, 1.f, 3, kHash, 1, 3, ""},
        {2, "shape", "Shape", 0.f, 2.f, 1.f, 1.f, 1.f, 2, kHash, 2, 2, ""},
        {3, "depth", "Depth", 0.f, 36.f, 24.f, 0.1f, 1.f, 0, kHash, 3, 0, "dB"},
        {4, "recovery", "Recovery", 20.f, 500.f, 100.f, 1.f, 0.5f, 0, kHash, 4, 0, "ms"},
        {5, "threshold", "Threshold", -60.f, -6.f, -30.f, 0.1f, 1.f, 0, kHash, 5, 0, "dBFS"},
        {6, "customShape", "Custom Shape", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 6, 1, ""},
        {7, "syncHold", "Sync Hold", 0.2f, 98.5f, 7.f, 0.1f, 1.f, 0, kHash, 7, 0, "%"},
        {8, "syncReturn", "Sync Return", 1.2f, 99.5f, 72.f, 0.1f, 1.f, 0, kHash, 8, 0, "%"},
        {9, "syncOffset", "Sync Offset", -50.f, 50.f, 0.f, 0.1f, 1.f, 0, kHash, 9, 0, "%"},
        {10, "syncNodeEnabled", "Sync Recovery Node", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 10, 1, ""},
        {11, "syncNodePosition", "Sync Node Position", 5.f, 95.f, 50.f, 0.1f, 1.f, 0, kHash, 11, 0, "%"},
        {12, "syncNodeDepth", "Sync Node Depth", 0.f, 100.f, 50.f, 0.1f, 1.f, 0, kHash, 12, 0, "%"},
        {13, "syncInvert", "Sync Invert", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 13, 1, ""},
        {14, "kickBehavior", "Kick Behavior", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 14, 1, ""},
        {15, "patternEnabled", "Multi-point Enabled", 0.f, 1.f, 0.f, 1.f, 1.f, 1, kHash, 15, 1, ""},
        {16, "patternCount", "Multi-point Count", 2.f, 12.f, 10.f, 1.f, 1.f, 10, kHash, 16, 0, ""},
        {17, "patternP1Phase", "Point 1 Time", 0.f, 100.f, 0.f, 0.01f, 1.f, 0, kHash, 17, 0, "%"},
        {18, "patternP1Cut", "Point 1 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 18, 0, "%"},
        {19, "patternP1Curve", "Point 1 Segment", 0.f, 2.f, 0.f, 1.f, 1.f, 2, kHash, 19, 2, ""},
        {20, "patternP2Phase", "Point 2 Time", 0.f, 100.f, 2.f, 0.01f, 1.f, 0, kHash, 20, 0, "%"},
        {21, "patternP2Cut", "Point 2 Cut", 0.f, 100.f, 100.f, 0.1f, 1.f, 0, kHash, 21, 0, "%"},
        {22, "patternP2Curve", "Point 2 Segment", 0.f, 2.f, 2.f, 1.f, 1.f, 2, kHash, 22, 2, ""},
        {23, "patternP3Phase", "Point 3 Time", 0.f, 100.f, 23.f, 0.01f, 1.f, 0, kHash, 23, 0, "%"},
        {24, "patternP3Cut", "Point 3 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 24, 0, "%"},
        {25, "patternP3Curve", "Point 3 Segment", 0.f, 2.f, 0.f, 1.f, 1.f, 2, kHash, 25, 2, ""},
        {26, "patternP4Phase", "Point 4 Time", 0.f, 100.f, 27.f, 0.01f, 1.f, 0, kHash, 26, 0, "%"},
        {27, "patternP4Cut", "Point 4 Cut", 0.f, 100.f, 100.f, 0.1f, 1.f, 0, kHash, 27, 0, "%"},
        {28, "patternP4Curve", "Point 4 Segment", 0.f, 2.f, 2.f, 1.f, 1.f, 2, kHash, 28, 2, ""},
        {29, "patternP5Phase", "Point 5 Time", 0.f, 100.f, 48.f, 0.01f, 1.f, 0, kHash, 29, 0, "%"},
        {30, "patternP5Cut", "Point 5 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 30, 0, "%"},
        {31, "patternP5Curve", "Point 5 Segment", 0.f, 2.f, 0.f, 1.f, 1.f, 2, kHash, 31, 2, ""},
        {32, "patternP6Phase", "Point 6 Time", 0.f, 100.f, 52.f, 0.01f, 1.f, 0, kHash, 32, 0, "%"},
        {33, "patternP6Cut", "Point 6 Cut", 0.f, 100.f, 100.f, 0.1f, 1.f, 0, kHash, 33, 0, "%"},
        {34, "patternP6Curve", "Point 6 Segment", 0.f, 2.f, 2.f, 1.f, 1.f, 2, kHash, 34, 2, ""},
        {35, "patternP7Phase", "Point 7 Time", 0.f, 100.f, 73.f, 0.01f, 1.f, 0, kHash, 35, 0, "%"},
        {36, "patternP7Cut", "Point 7 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 36, 0, "%"},
        {37, "patternP7Curve", "Point 7 Segment", 0.f, 2.f, 0.f, 1.f, 1.f, 2, kHash, 37, 2, ""},
        {38, "patternP8Phase", "Point 8 Time", 0.f, 100.f, 77.f, 0.01f, 1.f, 0, kHash, 38, 0, "%"},
        {39, "patternP8Cut", "Point 8 Cut", 0.f, 100.f, 100.f, 0.1f, 1.f, 0, kHash, 39, 0, "%"},
        {40, "patternP8Curve", "Point 8 Segment", 0.f, 2.f, 2.f, 1.f, 1.f, 2, kHash, 40, 2, ""},
        {41, "patternP9Phase", "Point 9 Time", 0.f, 100.f, 98.f, 0.01f, 1.f, 0, kHash, 41, 0, "%"},
        {42, "patternP9Cut", "Point 9 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 42, 0, "%"},
        {43, "patternP9Curve", "Point 9 Segment", 0.f, 2.f, 1.f, 1.f, 1.f, 2, kHash, 43, 2, ""},
        {44, "patternP10Phase", "Point 10 Time", 0.f, 100.f, 100.f, 0.01f, 1.f, 0, kHash, 44, 0, "%"},
        {45, "patternP10Cut", "Point 10 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 45, 0, "%"},
        {46, "patternP10Curve", "Point 10 Segment", 0.f, 2.f, 1.f, 1.f, 1.f, 2, kHash, 46, 2, ""},
        {47, "patternP11Phase", "Point 11 Time", 0.f, 100.f, 100.f, 0.01f, 1.f, 0, kHash, 47, 0, "%"},
        {48, "patternP11Cut", "Point 11 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 48, 0, "%"},
        {49, "patternP11Curve", "Point 11 Segment", 0.f, 2.f, 1.f, 1.f, 1.f, 2, kHash, 49, 2, ""},
        {50, "patternP12Phase", "Point 12 Time", 0.f, 100.f, 100.f, 0.01f, 1.f, 0, kHash, 50, 0, "%"},
        {51, "patternP12Cut", "Point 12 Cut", 0.f, 100.f, 0.f, 0.1f, 1.f, 0, kHash, 51, 0, "%"},
        {52, "patternP12Curve", "Point 12 Segment", 0.f, 2.f, 1.f, 1.f, 1.f, 2, kHash, 52, 2, ""},
        {53, "keyDetector", "Key Detector (Peak / ISP / RMS)", 0.f, 2.f, 0.f, 1.f, 1.f, 2, 0x564C5301u, 54, 2, ""},
        {54, "liveDucking", "LIVE Engine (LAB)", 0.f, 1.f, 0.f, 1.f, 1.f, 1, 0x564C5302u, 55, 1, ""},
        {55, "liveRange", "LIVE Range", 0.f, 200.f, 100.f, 0.1f, 1.f, 0, 0x564C5303u, 56, 0, "%"},
        {56, "liveRelease", "LIVE Release", 0.f, 500.f, 0.f, 0.1f, 1.f, 0, 0x564C5304u, 57, 0, "ms"},
        {57, "labBypass", "LAB Bypass", 0.f, 1.f, 0.f, 1.f, 1.f, 1, 0x62797073u, 53, 1, ""},
        {58, "liveDepth", "LIVE Depth", 0.f, 100.f, 100.f, 0.1f, 1.f, 0, 0x564C4450u, 58, 0, "%"},
};

// The 31-bit text hash: h = h * 31 + byte, modulo 2^32, bit 31 cleared.
std::uint32_t textHash(const std::string& text) {
    // Each byte is taken as unsigned, so bytes above 127 add 128 to 255 and never a negative
    // value.
    std::uint32_t h = 0;
    for (unsigned char c : text) h = h * 31u + c;
    // The top bit is cleared even when the multiply-add overflowed into it, so every hashed ID
    // fits in 31 bits.
    return h & 0x7FFFFFFFu;
}

TEST(ParameterTable, EveryRowMatchesTheTable) {
    // A change in the model's parameter count without a matching change to this table fails to
    // compile, not at run time.
    static_assert(std::size(kTable) == Parameters::count);
    for (const Row& r : kTable) {
        // Every failure inside the loop reports the id of the row it came from.
        SCOPED_TRACE(r.id);
        // Each row looks up its own model entry, so the host arrays below are also indexed by
        // model index, not by host position.
        const auto i = static_cast<std::size_t>(r.model);
        const ParameterRow& p = Parameters::list[i];
        EXPECT_STREQ(p.id, r.id);
        EXPECT_STREQ(p.name, r.name);
        // EXPECT_FLOAT_EQ allows a few units in the last place, so values such as 0.1f or 98.5f
        // written here match the model's floats without being bit-identical.
        EXPECT_FLOAT_EQ(p.min, r.min);
        EXPECT_FLOAT_EQ(p.max, r.max);
        EXPECT_FLOAT_EQ(p.defaultValue, r.defaultValue);
        EXPECT_FLOAT_EQ(p.step, r.step);
        EXPECT_FLOAT_EQ(p.skew, r.skew);
        EXPECT_EQ(p.steps, r.steps);
        // Rows with the marker must hash to their host ID; for example "mode" gives 0x003339A3.
        EXPECT_EQ(HostParameters::ids[i], r.paramId == kHash ? textHash(r.id) : r.paramId);
        EXPECT_EQ(HostParameters::steps[i], r.hostSteps);
        EXPECT_STREQ(HostParameters::units[i], r.unit);
        // Two round trips: from the row's host position back to its model index, and from its
        // ParamID back to its model index.
        EXPECT_EQ(HostParameters::modelIndexOfHostIndex(r.host), r.model);
        EXPECT_EQ(HostParameters::modelIndexOf(HostParameters::ids[i]), r.model);
    }
    // Bypass is found by model index 57, even though host order shows it at 53, and the host title
    // differs from the row's name "LAB Bypass".
    EXPECT_EQ(HostParameters::bypassIndex, 57);
    EXPECT_STREQ(HostParameters::bypassTitle, "Bypass");
}

}  // namespace
}  // namespace vask::lattislab
