// The processor state chunk: all 25 versions read from hand-made chunks,
// every refusal with the outputs untouched, the CRC-guarded profile block,
// the version the writer picks and the byte-identical round trip.
#include "tavro/processor/state/processor_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state_fixtures.h"
#include "tavro/processor/state/noise_profile_block.h"

using namespace tavro::vst3;
namespace params = tavro::params;
namespace fx = tavro::vst3::fixtures;
using params::StageKind;

namespace {

constexpr std::uint16_t kStateAllKinds = 0x7FF;

bool read(const fx::Bytes& bytes, ProcessorState& out) {
    ByteSpanInput in(bytes);
    return readProcessorState(in, out);
}

fx::Bytes write(const params::ParameterValues& values, const tavro::dsp::NoiseProfile& fixed = {},
                const RackGraph* graph = nullptr, const RackProfileList* profiles = nullptr) {
    ByteVectorOutput out;
    EXPECT_TRUE(writeProcessorState(out, values, fixed, graph, profiles));
    return out.bytes;
}

// A rack with a home EQ and a Noise Reduction node, as a blob.
fx::Bytes rackBlob() {
    return fx::graphBlob(1, 13, kStateAllKinds, {fx::node(3, StageKind::Eq), fx::node(12, StageKind::NoiseReduction)});
}

}  // namespace

TEST(ProcessorStateChunk, EveryVersionLoads) {
    const params::ParameterValues changed = fx::changedValues();
    const params::ParameterValues defaults = params::defaultValues();
    const fx::Bytes profile = fx::profileBlock(fx::profile(48000.0, 2));
    for (std::uint8_t version = 1; version <= 25; ++version) {
        SCOPED_TRACE(static_cast<int>(version));
        const bool withGraph = version >= 14 && version != 16;
        const fx::Bytes graph = withGraph ? rackBlob() : fx::Bytes{};
        std::vector<fx::RackProfileRecord> records;
        if (version >= 15 && withGraph) records.push_back({12, profile});
        ProcessorState state;
        ASSERT_TRUE(read(fx::chunk(version, changed, version >= 12 ? profile : fx::Bytes{}, graph, records), state));
        const std::size_t count = stateEntryCount(version);
        for (std::size_t i = 0; i < params::kParameterCount; ++i) {
            const bool held = version == 18 ? (i < 435 || i == 485) : i < count;
            ASSERT_EQ(state.values[i], held ? changed[i] : defaults[i]) << "dense " << i;
        }
        EXPECT_EQ(state.fixedProfile.binCount, version >= 12 ? 513u : 0u);
        EXPECT_EQ(state.graph.has_value(), withGraph);
        EXPECT_EQ(state.rackProfiles.has_value(), version >= 15 && withGraph);
        if (state.rackProfiles) {
            ASSERT_EQ(state.rackProfiles->size(), 1u);
            EXPECT_EQ((*state.rackProfiles)[0].nodeId, 12u);
            EXPECT_EQ((*state.rackProfiles)[0].profile.levels[4], 0.2);
        }
    }
}

TEST(ProcessorStateChunk, SizesOfTheDefaultChunk) {
    const params::ParameterValues defaults = params::defaultValues();
    EXPECT_EQ(write(defaults).size(), 4368u);
    EXPECT_EQ(write(defaults)[4], 13);
    const tavro::dsp::NoiseProfile p = fx::profile(48000.0, 1);
    EXPECT_EQ(write(defaults, p).size(), 4368u + 44 + 8 * 513);
    // A rack graph without noise nodes: version 15 with a profile count of 0.
    RackGraph graph;
    graph.homeMask = kStateAllKinds;
    graph.nodes = {fx::node(4, StageKind::Gate)};
    const RackProfileList none;
    const fx::Bytes chunk = write(defaults, {}, &graph, &none);
    EXPECT_EQ(chunk[4], 15);
    EXPECT_EQ(chunk.size(), 4368u + 4 + writeRackGraph(graph).size() + 4);
    EXPECT_EQ(write(defaults, {}, &graph)[4], 14);
}

TEST(ProcessorStateChunk, WriterPicksTheLowestVersion) {
    const params::ParameterValues changed = fx::changedValues();
    const struct {
        std::vector<std::size_t> dense;
        std::uint8_t version;
    } cases[] = {{{}, 13},      {{100}, 13},   {{363}, 16}, {{440}, 17}, {{485}, 18}, {{485, 440}, 19},
                 {{483}, 19},   {{484}, 19},   {{486}, 20}, {{500}, 21}, {{583}, 22}, {{584}, 23},
                 {{600}, 23},   {{620}, 24},   {{650}, 25}};
    for (const auto& c : cases) {
        params::ParameterValues v = params::defaultValues();
        for (std::size_t d : c.dense) v[d] = changed[d];
        const fx::Bytes chunk = write(v);
        EXPECT_EQ(chunk[4], c.version) << (c.dense.empty() ? 0 : c.dense[0]);
        ProcessorState back;
        ASSERT_TRUE(read(chunk, back));
        EXPECT_EQ(back.values, v);
    }
    // Version 18's entry 435 carries id 23.
    params::ParameterValues v = params::defaultValues();
    v[485] = 1.0;
    const fx::Bytes chunk = write(v);
    EXPECT_EQ(chunk[4], 18);
    const std::size_t entry = 8 + 435 * 12;
    EXPECT_EQ(chunk[entry], 23);
    // The EQ nodes of a rack graph count as well.
    RackGraph graph;
    graph.homeMask = kStateAllKinds;
    graph.nodes = {fx::node(3, StageKind::Eq)};
    graph.nodes[0].values[620] = changed[620];
    EXPECT_EQ(write(params::defaultValues(), {}, &graph)[4], 24);
}

TEST(ProcessorStateChunk, RefusesAndChangesNothing) {
    const params::ParameterValues defaults = params::defaultValues();
    const fx::Bytes profile = fx::profileBlock(fx::profile(44100.0, 2));
    auto patched = [](fx::Bytes b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    auto withValue = [&](std::size_t dense, double value) {
        params::ParameterValues v = defaults;
        v[dense] = value;
        return fx::chunk(13, v);
    };
    auto withRecord = [&](std::uint32_t nodeId, fx::Bytes block) {
        return fx::chunk(15, defaults, {}, rackBlob(), {{nodeId, std::move(block)}});
    };
    auto profileWith = [](std::size_t bin, double level) {
        tavro::dsp::NoiseProfile p = fx::profile(48000.0, 1);
        p.levels[bin] = level;
        return fx::profileBlock(p);
    };
    tavro::dsp::NoiseProfile silent = fx::profile(48000.0, 1);
    for (auto& l : silent.levels) l = 0.0;
    const fx::Bytes good = fx::chunk(13, defaults);
    const fx::Bytes wrongId = patched(good, 8 + 5 * 12, 0x7F);
    const struct {
        const char* name;
        fx::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"version 0", patched(good, 4, 0)},
        {"version 26", patched(fx::chunk(25, defaults), 4, 26)},
        {"magic", patched(good, 0, 'W')},
        {"reserved byte", patched(good, 6, 1)},
        {"stored id", wrongId},
        {"value 1.0000001", withValue(10, 1.0000001)},
        {"value NaN", withValue(10, std::nan(""))},
        {"value -1", withValue(10, -1.0)},
        {"truncated entries", fx::Bytes(good.begin(), good.begin() + 100)},
        {"no profile length", fx::Bytes(good.begin(), good.end() - 4)},
        {"profile length 16437", [&] {
             fx::Bytes b(good.begin(), good.end() - 4);
             fx::putU32(b, 16437);
             return b;
         }()},
        {"version 14 without a graph", fx::chunk(14, defaults)},
        {"version 15 without a graph", fx::chunk(15, defaults)},
        {"graph size above 163840", [&] {
             fx::Bytes b = fx::chunk(16, defaults);
             b.resize(b.size() - 4);
             fx::putU32(b, 163841);
             return b;
         }()},
        {"broken graph", fx::chunk(16, defaults, {}, patched(rackBlob(), 7, 12))},
        {"record names no noise node", withRecord(3, profile)},
        {"record names no node", withRecord(40, profile)},
        {"record length 0", withRecord(12, {})},
        {"record twice", fx::chunk(15, defaults, {}, rackBlob(), {{12, profile}, {12, profile}})},
        {"more records than nodes", fx::chunk(15, defaults, {}, rackBlob(), {{12, profile}, {12, profile}, {12, profile}})},
        {"level -0.0", fx::chunk(13, defaults, profileWith(3, -0.0))},
        {"level +inf", fx::chunk(13, defaults, profileWith(3, std::numeric_limits<double>::infinity()))},
        {"all levels 0", fx::chunk(13, defaults, fx::profileBlock(silent))},
        {"profile of 3 channels", fx::chunk(13, defaults, [] {
             auto p = fx::profile(48000.0, 1);
             p.channels = 3;
             return fx::profileBlock(p);
         }())},
        {"profile FFT size of another rate", fx::chunk(13, defaults, [] {
             auto p = fx::profile(48000.0, 1);
             p.sampleRate = 96000.0;
             return fx::profileBlock(p);
         }())},
    };
    for (const auto& c : cases) {
        ProcessorState state;
        state.values.fill(0.25);
        state.fixedProfile.binCount = 7;
        EXPECT_FALSE(read(c.bytes, state)) << c.name;
        EXPECT_EQ(state.values[0], 0.25) << c.name;
        EXPECT_EQ(state.fixedProfile.binCount, 7u) << c.name;
        EXPECT_FALSE(state.graph) << c.name;
    }
    // Version 16 with a graph size of 0 has no graph; bytes after the end are not read.
    ProcessorState state;
    fx::Bytes v16 = fx::chunk(16, defaults);
    v16.push_back(0xAB);
    ASSERT_TRUE(read(v16, state));
    EXPECT_FALSE(state.graph);
}

TEST(ProcessorStateChunk, EveryCorruptedByteOfTheProfileBlockIsRefused) {
    const params::ParameterValues defaults = params::defaultValues();
    const fx::Bytes block = fx::profileBlock(fx::profile(16000.0, 2));
    ASSERT_TRUE(decodeNoiseProfile(block));
    const fx::Bytes chunk = fx::chunk(13, defaults, block);
    const std::size_t start = chunk.size() - block.size();
    ProcessorState state;
    ASSERT_TRUE(read(chunk, state));
    for (std::size_t i = start; i < chunk.size(); ++i) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            fx::Bytes bad = chunk;
            bad[i] ^= flip;
            ProcessorState untouched;
            ASSERT_FALSE(read(bad, untouched)) << "byte " << (i - start) << " flip " << int(flip);
        }
    }
}

TEST(ProcessorStateChunk, RoundTripIsByteIdentical) {
    const params::ParameterValues changed = fx::changedValues();
    RackGraph graph;
    graph.homeMask = kStateAllKinds;
    graph.nextNodeId = 14;
    graph.nodes = {fx::node(3, StageKind::Eq), fx::node(12, StageKind::NoiseReduction), fx::node(13, StageKind::Clip)};
    graph.nodes[0].values[300 % 363] = changed[300 % 363];
    const RackProfileList profiles = {{12, fx::profile(96000.0, 2)}};
    const fx::Bytes first = write(changed, fx::profile(48000.0, 1), &graph, &profiles);
    EXPECT_EQ(first[4], 25);
    ProcessorState state;
    ASSERT_TRUE(read(first, state));
    ASSERT_TRUE(state.graph && state.rackProfiles);
    EXPECT_EQ(write(state.values, state.fixedProfile, &*state.graph, &*state.rackProfiles), first);

    // Out-of-range values and inconsistent profiles are not written.
    ByteVectorOutput out;
    params::ParameterValues bad = changed;
    bad[3] = 2.0;
    EXPECT_FALSE(writeProcessorState(out, bad, {}, nullptr, nullptr));
    tavro::dsp::NoiseProfile inconsistent = fx::profile(48000.0, 1);
    inconsistent.hop = 7;
    EXPECT_FALSE(writeProcessorState(out, changed, inconsistent, nullptr, nullptr));
    EXPECT_TRUE(out.bytes.empty());
}
