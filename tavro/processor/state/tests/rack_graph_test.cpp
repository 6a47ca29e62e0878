// The rack graph blob: every version read from hand-made blobs, each
// refusal, the version the writer picks and the byte round trip.
#include "tavro/processor/state/rack_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state_fixtures.h"

using namespace tavro::vst3;
namespace params = tavro::params;
namespace fx = tavro::vst3::fixtures;
using params::StageKind;

namespace {

constexpr std::uint16_t kAllKinds = 0x7FF;

// Home EQ, home Noise Reduction (bypassed), an extra Gate; values moved off
// their defaults.
std::vector<tavro::dsp::RackStageSettings> sampleNodes() {
    const params::ParameterValues changed = fx::changedValues();
    std::vector<tavro::dsp::RackStageSettings> nodes = {fx::node(3, StageKind::Eq), fx::node(2, StageKind::NoiseReduction),
                                                        fx::node(12, StageKind::Gate)};
    for (auto& n : nodes)
        for (std::size_t i = 0; i < params::kParameterCount; ++i)
            if (params::stageOwns(static_cast<std::uint32_t>(n.kind), params::idAt(i))) n.values[i] = changed[i];
    for (auto& n : nodes) n.values[static_cast<std::size_t>(params::indexOf(params::stageEnableIds[n.kind]))] = 1.0;
    nodes[1].bypassed = true;
    nodes[1].values[static_cast<std::size_t>(params::indexOf(976))] = 0.0;
    return nodes;
}

}  // namespace

TEST(RackGraphBlob, EveryVersionReadsWhatItCarries) {
    const auto nodes = sampleNodes();
    for (std::uint8_t version = 1; version <= 11; ++version) {
        SCOPED_TRACE(static_cast<int>(version));
        const std::optional<RackGraph> graph = readRackGraph(fx::graphBlob(version, 13, kAllKinds, nodes));
        ASSERT_TRUE(graph);
        EXPECT_EQ(graph->nextNodeId, 13u);
        EXPECT_EQ(graph->homeMask, kAllKinds);
        ASSERT_EQ(graph->nodes.size(), 3u);
        const std::size_t count = params::rackGraphValueCount(version);
        const params::ParameterValues defaults = params::defaultValues();
        for (std::size_t n = 0; n < 3; ++n) {
            const auto& got = graph->nodes[n];
            EXPECT_EQ(got.nodeId, nodes[n].nodeId);
            EXPECT_EQ(got.bypassed, nodes[n].bypassed);
            for (std::size_t i = 0; i < params::kParameterCount; ++i) {
                const bool owned = params::stageOwns(static_cast<std::uint32_t>(got.kind), params::idAt(i));
                const bool carried = i < count || (version == 4 && got.kind == 2 && i == 485);
                ASSERT_EQ(got.values[i], owned && carried ? nodes[n].values[i] : defaults[i]) << "node " << n << " dense " << i;
            }
        }
    }
    // Versions 4..11 for the counts that name them.
    EXPECT_EQ(params::rackGraphValueCount(0), 0u);
    EXPECT_EQ(params::rackGraphValueCount(4), 435u);
    EXPECT_EQ(params::rackGraphValueCount(11), 657u);
    EXPECT_EQ(params::rackGraphValueCount(12), 0u);
}

TEST(RackGraphBlob, RefusesEveryBrokenField) {
    const auto nodes = sampleNodes();
    const fx::Bytes good = fx::graphBlob(11, 13, kAllKinds, nodes);
    ASSERT_TRUE(readRackGraph(good));
    auto withNode = [](std::int32_t id, StageKind kind) {
        return std::vector<tavro::dsp::RackStageSettings>{fx::node(id, kind)};
    };
    auto withValue = [&](std::size_t dense, double v) {
        auto n = withNode(3, StageKind::Eq);
        n[0].values[dense] = v;
        return fx::graphBlob(11, 13, kAllKinds, n);
    };
    std::vector<tavro::dsp::RackStageSettings> many;
    for (int i = 0; i < 33; ++i) many.push_back(fx::node(12 + i, StageKind::Gate));
    fx::Bytes badMagic = good;
    badMagic[0] = 'X';
    fx::Bytes countPatched = good;
    countPatched[14] = 4;
    fx::Bytes trailing = good;
    trailing.push_back(0);
    fx::Bytes badBypass = fx::graphBlob(11, 13, kAllKinds, withNode(3, StageKind::Eq));
    badBypass[18 + 5] = 2;
    const struct {
        const char* name;
        fx::Bytes blob;
    } cases[] = {
        {"17 bytes", fx::Bytes(good.begin(), good.begin() + 17)},
        {"magic", badMagic},
        {"version 0", fx::graphBlob(0, 13, kAllKinds, {})},
        {"version 12", fx::graphBlob(12, 13, kAllKinds, {})},
        {"nextNodeId 11", fx::graphBlob(11, 11, kAllKinds, {})},
        {"nextNodeId above 2^20", fx::graphBlob(11, 1048577, kAllKinds, {})},
        {"homeMask 2048", fx::graphBlob(11, 13, 0x800, {})},
        {"33 nodes", fx::graphBlob(11, 100, kAllKinds, many)},
        {"count beyond the bytes", countPatched},
        {"duplicate id", fx::graphBlob(11, 13, kAllKinds, {fx::node(12, StageKind::Gate), fx::node(12, StageKind::Gate)})},
        {"home id of another kind", fx::graphBlob(11, 13, kAllKinds, withNode(3, StageKind::NoiseReduction))},
        {"id 0", fx::graphBlob(11, 13, kAllKinds, withNode(0, StageKind::Gate))},
        {"id not below nextNodeId", fx::graphBlob(11, 13, kAllKinds, withNode(13, StageKind::Gate))},
        {"kind bit missing", fx::graphBlob(11, 13, 0x7FF & ~(1u << 3), withNode(12, StageKind::Gate))},
        {"bypass byte 2", badBypass},
        {"value 1.5", withValue(static_cast<std::size_t>(params::indexOf(259)), 1.5)},
        {"value NaN", withValue(static_cast<std::size_t>(params::indexOf(259)), std::nan(""))},
        {"value -0.1", withValue(static_cast<std::size_t>(params::indexOf(259)), -0.1)},
        {"trailing byte", trailing},
        {"one byte short", fx::Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) EXPECT_FALSE(readRackGraph(c.blob)) << c.name;
    // A kind byte of 11 (no such stage).
    fx::Bytes badKind = fx::graphBlob(11, 13, kAllKinds, withNode(12, StageKind::Gate));
    badKind[18 + 4] = 11;
    EXPECT_FALSE(readRackGraph(badKind));
}

TEST(RackGraphBlob, VersionFourCarriesTheLinearResolution) {
    auto eq = std::vector<tavro::dsp::RackStageSettings>{fx::node(3, StageKind::Eq)};
    eq[0].values[485] = 1.0;
    const fx::Bytes blob = fx::graphBlob(4, 13, kAllKinds, eq);
    const auto graph = readRackGraph(blob);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->nodes[0].values[485], 1.0);
    EXPECT_FALSE(readRackGraph(fx::Bytes(blob.begin(), blob.end() - 8)));  // without it: too short
}

TEST(RackGraphBlob, WriterPicksTheLowestVersion) {
    const params::ParameterValues changed = fx::changedValues();
    const struct {
        std::vector<std::size_t> changedDense;  // EQ node values moved off their defaults
        std::uint8_t version;
    } cases[] = {
        {{}, 1},        {{363}, 2},          {{435}, 3},     {{485}, 4}, {{483}, 5}, {{485, 440}, 5},
        {{486}, 6},     {{500}, 7},          {{583}, 8},     {{584}, 9}, {{590}, 9}, {{620}, 10},
        {{640}, 11},    {{363, 640}, 11},
    };
    for (const auto& c : cases) {
        RackGraph graph;
        graph.homeMask = kAllKinds;
        graph.nodes.push_back(fx::node(3, StageKind::Eq));
        for (std::size_t d : c.changedDense) graph.nodes[0].values[d] = changed[d];
        EXPECT_EQ(rackGraphVersionFor(graph), c.version) << c.changedDense.size();
        const auto blob = writeRackGraph(graph);
        EXPECT_EQ(blob[7], c.version);
        const auto back = readRackGraph(blob);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->nodes[0].values, graph.nodes[0].values);
    }
    // "All Pass Sections" at two sections on any band: version 11.
    RackGraph twoSections;
    twoSections.homeMask = kAllKinds;
    twoSections.nodes.push_back(fx::node(3, StageKind::Eq));
    twoSections.nodes[0].values[650] = params::snapNormalized(params::idAt(650), 1.0 / params::stepCount(params::idAt(650)));
    EXPECT_EQ(rackGraphVersionFor(twoSections), 11);
    // Version 5 from the tests of 4 and 3 on two different EQ nodes.
    RackGraph split;
    split.homeMask = kAllKinds;
    split.nodes = {fx::node(3, StageKind::Eq), fx::node(12, StageKind::Eq)};
    split.nodes[0].values[485] = 1.0;
    split.nodes[1].values[440] = changed[440];
    EXPECT_EQ(rackGraphVersionFor(split), 5);
    // No EQ node: version 1 whatever the other nodes hold.
    RackGraph noEq;
    noEq.homeMask = kAllKinds;
    noEq.nodes = {fx::node(4, StageKind::Gate)};
    EXPECT_EQ(rackGraphVersionFor(noEq), 1);
}

TEST(RackGraphBlob, RoundTripIsByteIdentical) {
    RackGraph graph;
    graph.homeMask = kAllKinds;
    graph.nextNodeId = 40;
    graph.nodes = sampleNodes();
    const auto blob = writeRackGraph(graph);
    const auto back = readRackGraph(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(writeRackGraph(*back), blob);
    EXPECT_EQ(back->nextNodeId, 40u);
    EXPECT_TRUE(back->nodes[1].bypassed);
    // An empty rack: the header alone.
    RackGraph empty;
    const auto headerOnly = writeRackGraph(empty);
    EXPECT_EQ(headerOnly.size(), kRackGraphHeaderSize);
    ASSERT_TRUE(readRackGraph(headerOnly));
}
