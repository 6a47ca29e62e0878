// Writing node values of a rack graph by RackParameterKey.
#include "tavro/processor/state/rack_node_parameter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using tavro::dsp::RackStageSettings;
using tavro::vst3::setNodeParameter;
namespace params = tavro::params;

namespace {

RackStageSettings parameterNode(std::int32_t id, params::StageKind kind) {
    RackStageSettings s;
    s.nodeId = id;
    s.kind = static_cast<std::int32_t>(kind);
    return s;
}

std::size_t dense(params::ParameterId id) { return static_cast<std::size_t>(params::indexOf(id)); }

// A home EQ (node 3), a home Gate (node 4), an extra Gate (node 12) and an
// extra EQ (node 0x5432).
std::vector<RackStageSettings> graph() {
    return {parameterNode(3, params::StageKind::Eq), parameterNode(4, params::StageKind::Gate), parameterNode(12, params::StageKind::Gate),
            parameterNode(0x5432, params::StageKind::Eq)};
}

}  // namespace

TEST(RackStageSettingsKey, HomeAndExtraNodes) {
    EXPECT_EQ(parameterNode(3, params::StageKind::Eq).parameterKey(259), 259);
    EXPECT_EQ(parameterNode(4, params::StageKind::Eq).parameterKey(259), -1);   // node 4 is the Gate's home
    EXPECT_EQ(parameterNode(3, params::StageKind::Gate).parameterKey(259), -1); // the Gate does not own it
    EXPECT_EQ(parameterNode(12, params::StageKind::Gate).parameterKey(818), ((12 | 0x100000) << 10) | 818);
    EXPECT_EQ(parameterNode(0, params::StageKind::Eq).parameterKey(259), -1);
    EXPECT_EQ(parameterNode(-3, params::StageKind::Eq).parameterKey(259), -1);
    EXPECT_EQ(parameterNode(0x100000, params::StageKind::Eq).parameterKey(259), -1);
    RackStageSettings badKind = parameterNode(12, params::StageKind::Eq);
    badKind.kind = -1;
    EXPECT_EQ(badKind.parameterKey(259), -1);
    badKind.kind = 11;
    EXPECT_EQ(badKind.parameterKey(259), -1);
    EXPECT_EQ(parameterNode(12, params::StageKind::Eq).parameterKey(21), -1);  // Final Trim belongs to no stage
}

TEST(RackNodeParameter, WritesTheAddressedNodeOnlyAndSnaps) {
    std::vector<RackStageSettings> entries = graph();
    const std::vector<RackStageSettings> before = entries;

    // Band 1 Shape on the home EQ: snapped to the grid.
    auto w = setNodeParameter(entries, 257, 0.3);
    ASSERT_TRUE(w.written);
    EXPECT_EQ(w.dense, params::indexOf(257));
    EXPECT_EQ(entries[0].values[dense(257)], 0.25);
    EXPECT_EQ(entries[3].values[dense(257)], before[3].values[dense(257)]);

    // The extra EQ by its own key; the home EQ keeps its value.
    const params::RackParameterKey extraKey = entries[3].parameterKey(259);
    w = setNodeParameter(entries, extraKey, 0.125);
    ASSERT_TRUE(w.written);
    EXPECT_EQ(entries[3].values[dense(259)], 0.125);
    EXPECT_EQ(entries[0].values[dense(259)], before[0].values[dense(259)]);

    // Gate Threshold: plain id to the home Gate, extra key to node 12.
    ASSERT_TRUE(setNodeParameter(entries, 818, 0.4).written);
    ASSERT_TRUE(setNodeParameter(entries, entries[2].parameterKey(818), 0.6).written);
    EXPECT_EQ(entries[1].values[dense(818)], 0.4);
    EXPECT_EQ(entries[2].values[dense(818)], 0.6);
}

TEST(RackNodeParameter, EnableValueFollowsTheBypassFlag) {
    std::vector<RackStageSettings> entries = graph();
    auto w = setNodeParameter(entries, 816, 0.3);  // Gate Enable on the home Gate
    ASSERT_TRUE(w.written);
    EXPECT_EQ(entries[1].values[dense(816)], 0.0);
    EXPECT_TRUE(entries[1].bypassed);
    ASSERT_TRUE(setNodeParameter(entries, 816, 0.7).written);
    EXPECT_EQ(entries[1].values[dense(816)], 1.0);
    EXPECT_FALSE(entries[1].bypassed);
    // The EQ's enable is "EQ Stage"; a band's Enable is an ordinary value.
    ASSERT_TRUE(setNodeParameter(entries, 20, 0.0).written);
    EXPECT_TRUE(entries[0].bypassed);
    ASSERT_TRUE(setNodeParameter(entries, 256, 0.0).written);
    ASSERT_TRUE(setNodeParameter(entries, 256, 1.0).written);
    EXPECT_TRUE(entries[0].bypassed);
}

TEST(RackNodeParameter, RefusalsChangeNothing) {
    std::vector<RackStageSettings> entries = graph();
    entries[1].values[dense(816)] = 1.0;
    const std::vector<RackStageSettings> before = entries;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const params::RackParameterKey extraGate = entries[2].parameterKey(818);
    const struct {
        params::RackParameterKey key;
        double value;
    } refused[] = {
        {816, 1.5},   {816, nan},   {816, -0.1},                       // values outside 0..1
        {-1, 0.5},                                                      // no key
        {18, 0.5},                                                      // no parameter
        {960, 0.5},                                                     // no De-Hum node in the graph
        {21, 0.5},                                                      // owned by no stage
        {259 | (1 << 10), 0.5},                                         // not a plain id, no bit 30
        {((13 | 0x100000) << 10) | 818, 0.5},                           // extra node 13 does not exist
        {extraGate - 818 + 259, 0.5},                                   // node 12 is a Gate, not an EQ
        {static_cast<params::RackParameterKey>(0xFFFFFFFBu), 0.5},      // negative garbage
    };
    for (const auto& r : refused) {
        const auto w = setNodeParameter(entries, r.key, r.value);
        EXPECT_FALSE(w.written) << r.key;
        EXPECT_EQ(w.dense, -1) << r.key;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].values, before[i].values) << i;
        EXPECT_EQ(entries[i].bypassed, before[i].bypassed) << i;
    }
    EXPECT_FALSE(setNodeParameter({}, 259, 0.5).written);
}

TEST(RackNodeParameter, FirstMatchingEntryWins) {
    // Two entries claiming the home EQ id: the first in processing order takes the value.
    std::vector<RackStageSettings> entries = {parameterNode(3, params::StageKind::Eq), parameterNode(3, params::StageKind::Eq)};
    ASSERT_TRUE(setNodeParameter(entries, 17, 1.0).written);
    EXPECT_EQ(entries[0].values[dense(17)], 1.0);
    EXPECT_EQ(entries[1].values[dense(17)], params::defaultNormalized(17));
}
