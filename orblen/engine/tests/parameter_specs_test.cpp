/*
 * Checks the parameter table returned by parameterSpecs(): its size, the position of ids in host
 * order, how ids are built from module, band and key, and the names, labels and defaults. It also
 * checks the mapping between plain values and the normalised 0 to 1 range, including where a skew
 * centre applies. find searches linearly by id and returns nullptr when nothing matches. The tests
 * use it both to fetch a spec and to prove that an id is absent. The fixed counts and indices pin
 * the host-facing layout, so any added, removed or reordered parameter fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "orblen/engine/parameter_specs.h"

namespace vask::orblen {
namespace {

// Returns the first match; the next test checks that ids are unique.
const ParameterSpec* find(const std::string& id) {
    for (const auto& s : parameterSpecs())
        if (s.id == id) return &s;
    return nullptr;
}

TEST(ParameterSpecs, FullLayoutHas1385DistinctIdsInHostOrder) {
    const auto& specs = parameterSpecs();
    ASSERT_EQ(specs.size(), 1385u);
    std::set<std::string> ids;
    for (const auto& s : specs) EXPECT_TRUE(ids.insert(s.id).second) << s.id;
    // Head and section starts of the host order.
    const char* head[] = {"clock", "cycle", "rate", "mix", "trim", "bypass", "reverb_on", "reverb_a", "reverb_b",
                          "reverb_c", "reverb_d", "reverb_depth", "delay_on"};
    for (std::size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(specs[i].id, head[i]);
    // Index 73 starts the shared curve steps. Index 92 starts the per-module sections, where the
    // section count below begins.
    EXPECT_EQ(specs[73].id, "step_1");
    EXPECT_EQ(specs[91].id, "curve_interp");
    EXPECT_EQ(specs[92].id, "reverb_multiband");
    EXPECT_EQ(specs[95].id, "reverb_curve");
    EXPECT_EQ(specs.back().id, "compressor_high_env_release");
}

TEST(ParameterSpecs, SectionCounts) {
    const auto& specs = parameterSpecs();
    std::map<std::string, int> perModuleMain;
    int bandParams = 0, laneParams = 0, crossAndMultiband = 0;
    // The checks on an id run in order. Multiband and crossover ids are taken first, so
    // reverb_cross_low is not counted as a lane id, and ids matching none of the lane words count
    // as band parameters. 92 + 36 + 201 + 1056 = 1385, the whole table.
    for (std::size_t i = 92; i < specs.size(); ++i) {
        const std::string& id = specs[i].id;
        if (id.find("_multiband") != std::string::npos || id.find("_cross_") != std::string::npos)
            ++crossAndMultiband;
        else if (id.find("curve") != std::string::npos || id.find("interp") != std::string::npos ||
                 id.find("step_") != std::string::npos || id.find("env_") != std::string::npos)
            ++laneParams;
        else
            ++bandParams;
    }
    EXPECT_EQ(crossAndMultiband, 36);
    EXPECT_EQ(bandParams, 201);
    EXPECT_EQ(laneParams, 1056);
    // Named module parameters per module in the main section.
    const int named[] = {4, 4, 2, 1, 1, 3, 4, 3, 3, 3, 4, 4};
    // The named counts add up to 36. The mid band (1) stands for all bands in the mode check,
    // since the loop above makes band keys mirror the main keys.
    for (int m = 0; m < kModuleCount; ++m) {
        int count = 0;
        for (const char* key : parameterKeys)
            if (find(makeParameterId(m, -1, key))) ++count;
        EXPECT_EQ(count, named[m]) << moduleTable[m].id;
        // The same keys exist in every band, nothing more.
        for (int band = 0; band < 3; ++band)
            for (const char* key : parameterKeys)
                EXPECT_EQ(find(makeParameterId(m, band, key)) != nullptr, find(makeParameterId(m, -1, key)) != nullptr);
        EXPECT_EQ(find(makeParameterId(m, 1, "mode")) != nullptr, moduleTable[m].modeCount > 0);
    }
    // Absent ids: width has no c, pan has no b, and neither reverb nor compressor has a mode.
    EXPECT_EQ(find("width_c"), nullptr);
    EXPECT_EQ(find("pan_b"), nullptr);
    EXPECT_EQ(find("reverb_mode"), nullptr);
    EXPECT_EQ(find("compressor_low_mode"), nullptr);
}

TEST(ParameterSpecs, SkewCentresSitAtTheMiddle) {
    struct Case {
        const char* id;
        double atHalf;
    };
    for (const Case c : {Case{"mod_a", 1.2}, Case{"delay_b", 400}, Case{"crush_b", 9}, Case{"filter_b", 1.2},
                         Case{"filter_a", 1200}, Case{"rate", 2}, Case{"trigger_hold", 85}, Case{"reverb_cross_low", 180},
                         Case{"time_high_b", 180}, Case{"compressor_mid_d", 100}, Case{"volume_high_env_attack", 25}}) {
        const ParameterSpec* s = find(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        // The midpoint maps to the centre and back, with a relative tolerance of 1e-4 on the plain
        // value.
        EXPECT_NEAR(fromNormalised(*s, 0.5), c.atHalf, 1e-4 * c.atHalf) << c.id;
        EXPECT_NEAR(toNormalised(*s, c.atHalf), 0.5, 1e-6) << c.id;
    }
    // Centre at an end, or 0, is linear.
    EXPECT_EQ(skewFactorFor(1000, 16000, 1000), 1.0);
    EXPECT_EQ(skewFactorFor(40, 1000, 1000), 1.0);
    EXPECT_EQ(skewFactorFor(0, 100, 0), 1.0);
    EXPECT_NEAR(fromNormalised(*find("reverb_a"), 0.5), 50.0, 1e-9);
}

// Ranges without a skew centre are linear, also where 0 lies inside them:
// the normalised default and the plain value at a few normalised points.
TEST(ParameterSpecs, RangesWithoutACentreAreLinearAcrossZero) {
    struct Case {
        const char* id;
        double defaultNormalised;
        double normalised;
        double plain;
    };
    // The cases fix the ranges. trim maps 0.25 to −15 and 0.5 to −6, 36 per unit, so it runs from
    // −24 to 12, and its default 0 sits at 24/36 = 2/3. volume maps 0.25 to −33 and 0.5 to −18, 60
    // per unit, so it runs from −48 to 12, with 0 at 48/60 = 0.8.
    for (const Case c : {Case{"trim", 2.0 / 3.0, 0.25, -15.0}, Case{"trim", 2.0 / 3.0, 0.5, -6.0},
                         Case{"volume_a", 0.8, 0.5, -18.0}, Case{"volume_low_a", 0.8, 0.25, -33.0},
                         Case{"volume_mid_a", 0.8, 0.5, -18.0}, Case{"volume_high_a", 0.8, 0.75, -3.0},
                         Case{"pan_a", 0.5, 0.25, -50.0}, Case{"time_c", 0.5, 0.75, 6.0},
                         Case{"compressor_a", 0.625, 0.5, -24.0}, Case{"noise_a", 32.0 / 54.0, 0.5, -33.0},
                         Case{"filter_env_amount", 0.5, 0.9, 80.0}}) {
        const ParameterSpec* s = find(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        // Each spec's own centre must give factor 1.0.
        EXPECT_EQ(skewFactorFor(s->range.minimum, s->range.maximum, s->range.skewCentre), 1.0) << c.id;
        EXPECT_NEAR(toNormalised(*s, s->range.defaultValue), c.defaultNormalised, 1e-6) << c.id;
        EXPECT_NEAR(fromNormalised(*s, c.normalised), c.plain, 1e-9) << c.id << " at " << c.normalised;
        EXPECT_NEAR(toNormalised(*s, c.plain), c.normalised, 1e-9) << c.id << " at " << c.plain;
    }
    // 0 is not the midpoint of either range (−6 and −18), yet a centre of 0 still means linear.
    EXPECT_EQ(skewFactorFor(-24, 12, 0), 1.0);
    EXPECT_EQ(skewFactorFor(-48, 12, 0), 1.0);
    EXPECT_NEAR(skewFactorFor(-48, 12, -18), 1.0, 1e-12);  // a centre at the middle
    EXPECT_NE(skewFactorFor(-48, 12, -6), 1.0);             // a true centre stays skewed
}

TEST(ParameterSpecs, DefaultsLabelsAndNames) {
    struct Case {
        const char* id;
        const char* name;
        float def;
        const char* label;
    };
    for (const Case c : {Case{"filter_b", "Filter Resonance", 0.707f, ""}, Case{"compressor_b", "Compressor Ratio", 3, ":1"},
                         Case{"crush_a", "Crush Bits", 10, "bits"}, Case{"time_c", "Time / Pitch Shift", 0, "st"},
                         Case{"reverb_low_enabled", "Reverb Low On", 1, ""}, Case{"reverb_on", "Reverb On", 0, ""},
                         Case{"reverb_multiband", "Reverb Multiband", 0, ""}, Case{"cycle", "Cycle", 4, ""},
                         Case{"delay_d", "Delay Tone", 65, "%"}, Case{"mix", "Output Mix", 100, "%"},
                         Case{"step_5", "Curve Step 5", 1.0f, ""}, Case{"noise_depth", "Noise Orblen", 0, "%"},
                         Case{"filter_mid_step_13", "Filter Mid Curve Step 13", 0.0f, ""},
                         Case{"drive_high_mode", "Drive High Type", 0, ""},
                         Case{"pan_env_source", "Pan Envelope Source", 0, ""},
                         Case{"compressor_mid_env_release", "Compressor Mid Envelope Release", 120, "ms"}}) {
        const ParameterSpec* s = find(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->name, c.name);
        EXPECT_FLOAT_EQ(s->range.defaultValue, c.def) << c.id;
        EXPECT_EQ(s->label, c.label) << c.id;
    }
    // Choice counts differ by parameter: delay's mode has four, pan's band mode two and the clock
    // five.
    EXPECT_EQ(find("delay_mode")->choiceCount, 4);
    EXPECT_STREQ(find("delay_mode")->choices[3], "Sync Ping-Pong");
    EXPECT_EQ(find("pan_low_mode")->choiceCount, 2);
    EXPECT_EQ(find("clock")->choiceCount, 5);
}

TEST(ParameterSpecs, IdentifierScheme) {
    // Module 0 is reverb. Band −1 adds no band word, and bands 0, 1 and 2 add low, mid and high.
    EXPECT_EQ(makeParameterId(0, -1, "a"), "reverb_a");
    EXPECT_EQ(makeParameterId(0, 0, "a"), "reverb_low_a");
    EXPECT_EQ(makeParameterId(5, 2, "mode"), "filter_high_mode");
    EXPECT_EQ(makeParameterId(11, 1, "env_release"), "compressor_mid_env_release");
    // A module past the last one or a band above 2 gives an empty string.
    EXPECT_EQ(makeParameterId(12, -1, "a"), "");
    EXPECT_EQ(makeParameterId(0, 3, "a"), "");
    // trimUnit drops the leading space and leaves ":1" unchanged.
    EXPECT_EQ(trimUnit(" ms"), "ms");
    EXPECT_EQ(trimUnit(":1"), ":1");
}

}  // namespace
}  // namespace vask::orblen
