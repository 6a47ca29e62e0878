// The automation cursors: interpolation between points, stepped parameters
// holding, points in force from their own sample, malformed points skipped,
// and the next sample at which anything changes.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "hosting/parameter_changes.h"
#include "tavro/processor/parameter_cursors.h"

namespace tavro::vst3 {
namespace {

constexpr params::ParameterId kFinalTrim = 21;   // continuous
constexpr params::ParameterId kGlueEnable = 768;  // a switch: stepped
constexpr params::ParameterId kCharacter = 26;   // three choices: stepped

// The value applied to each parameter at each sample of a block (NaN where none was applied).
std::map<params::ParameterId, std::vector<double>> walk(ParameterCursors& cursors, std::int32_t samples) {
    std::map<params::ParameterId, std::vector<double>> seen;
    for (std::int32_t s = 0; s < samples; ++s) {
        cursors.applyAt(s, [&](params::DenseIndex dense, double value) {
            auto& lane = seen[params::idAt(static_cast<std::size_t>(dense))];
            lane.resize(static_cast<std::size_t>(samples), std::nan(""));
            lane[static_cast<std::size_t>(s)] = value;
        });
    }
    return seen;
}

TEST(ParameterCursors, InterpolatesContinuousAndHoldsSteppedParameters) {
    vask::hosting::ParameterChanges changes;
    changes.addPoint(kFinalTrim, 0, 0.2);
    changes.addPoint(kFinalTrim, 10, 0.7);
    changes.addPoint(kGlueEnable, 4, 1.0);
    changes.addPoint(kCharacter, 6, 0.6);  // snapped to the grid of three choices: 0.5
    params::ParameterValues values = params::defaultValues();
    ParameterCursors cursors;
    cursors.collect(&changes, values, 16);
    ASSERT_EQ(cursors.count(), 3u);
    auto seen = walk(cursors, 16);

    const auto& trim = seen[kFinalTrim];
    EXPECT_EQ(trim[0], 0.2);  // a point at offset 0 is in force from sample 0
    for (int s = 1; s < 10; ++s) EXPECT_DOUBLE_EQ(trim[s], 0.2 + 0.05 * s) << s;
    EXPECT_EQ(trim[10], 0.7);
    EXPECT_TRUE(std::isnan(trim[11]));  // nothing left to apply: no repeats

    const auto& glue = seen[kGlueEnable];
    EXPECT_EQ(glue[0], values[static_cast<std::size_t>(params::indexOf(kGlueEnable))]);  // holds until its point
    for (int s = 1; s < 4; ++s) EXPECT_TRUE(std::isnan(glue[s])) << s;
    EXPECT_EQ(glue[4], 1.0);
    EXPECT_EQ(seen[kCharacter][6], 0.5);
}

// Before its first point a continuous parameter ramps from the block-start
// value, reaching the point exactly at its offset.
TEST(ParameterCursors, RampsFromTheValueInForceToTheFirstPoint) {
    vask::hosting::ParameterChanges changes;
    changes.addPoint(kFinalTrim, 3, 1.0);
    params::ParameterValues values = params::defaultValues();
    values[static_cast<std::size_t>(params::indexOf(kFinalTrim))] = 0.2;
    ParameterCursors cursors;
    cursors.collect(&changes, values, 8);
    auto seen = walk(cursors, 8);
    EXPECT_DOUBLE_EQ(seen[kFinalTrim][0], 0.4);
    EXPECT_DOUBLE_EQ(seen[kFinalTrim][2], 0.8);
    EXPECT_EQ(seen[kFinalTrim][3], 1.0);
}

TEST(ParameterCursors, SkipsMalformedPointsAndQueues) {
    vask::hosting::ParameterChanges changes;
    auto* q = changes.addQueueRaw(kFinalTrim);
    q->appendRaw(5, 0.5);
    q->appendRaw(3, 0.9);   // goes back in time: skipped
    q->appendRaw(6, 1.5);   // out of range: skipped
    q->appendRaw(7, std::nan(""));
    q->appendRaw(20, 0.1);  // beyond the block: skipped
    q->appendRaw(8, 0.25);
    changes.addQueueRaw(kFinalTrim)->appendRaw(0, 0.0);  // a second queue of the same parameter: ignored
    changes.addPoint(99999, 0, 0.5);                     // not a parameter
    changes.addPoint(kGlueEnable, -1, 1.0);              // negative offset: the queue has no usable point
    params::ParameterValues values = params::defaultValues();
    ParameterCursors cursors;
    cursors.collect(&changes, values, 10);
    ASSERT_EQ(cursors.count(), 1u);
    EXPECT_EQ(cursors.nextChange(0), 1);  // ramping towards 0.5
    auto seen = walk(cursors, 10);
    EXPECT_EQ(seen[kFinalTrim][5], 0.5);
    EXPECT_DOUBLE_EQ(seen[kFinalTrim][6], 0.5 - 0.25 / 3.0);
    EXPECT_EQ(seen[kFinalTrim][8], 0.25);
    EXPECT_EQ(seen.count(kGlueEnable), 0u);

    cursors.collect(nullptr, values, 10);
    EXPECT_EQ(cursors.count(), 0u);
    EXPECT_EQ(cursors.nextChange(0), ParameterCursors::kNoChange);
}

TEST(ParameterCursors, NextChangeIsTheNextPointOfAStillParameter) {
    vask::hosting::ParameterChanges changes;
    changes.addPoint(kGlueEnable, 5, 1.0);
    changes.addPoint(kGlueEnable, 9, 0.0);
    changes.addPoint(kFinalTrim, 0, 0.3);
    changes.addPoint(kFinalTrim, 12, 0.3);  // the same value: nothing moves in between
    ParameterCursors cursors;
    cursors.collect(&changes, params::defaultValues(), 16);
    int applied = 0;
    cursors.applyAt(0, [&](params::DenseIndex, double) { ++applied; });
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(cursors.nextChange(0), 5);
    cursors.applyAt(5, [&](params::DenseIndex, double) {});
    EXPECT_EQ(cursors.nextChange(5), 9);
    cursors.applyAt(9, [&](params::DenseIndex, double) {});
    EXPECT_EQ(cursors.nextChange(9), 12);
}

}  // namespace
}  // namespace tavro::vst3
