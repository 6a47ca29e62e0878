// The prepared rack: all-or-nothing builds, latency alignment of dry and
// key, bypass crossfades, parameter rules, reordering, state carried over a
// rebuild, the meter probe and tap, and block processing equal to frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "rack_settings.h"
#include "tavro/dsp/engine.h"
#include "tavro/dsp/prepared_rack.h"
#include "tavro/dsp/stage_factory.h"
#include "test_values.h"
#include "testsupport/test_signals.h"

namespace tavro::dsp {
namespace {

using testing::audibleStage;
using testing::setPlain;
using namespace stage_ids;

constexpr double kPreparedRate = 48000.0;

std::size_t preparedDense(ParameterId id) { return static_cast<std::size_t>(params::indexOf(id)); }

// A stage with default values and its enable on: neutral at low levels.
RackStageSettings neutralStage(StageKind kind, std::int32_t id) {
    RackStageSettings s;
    s.nodeId = id;
    s.kind = static_cast<std::int32_t>(kind);
    setPlain(s.values, stageEnableIds[s.kind], 1.0);
    return s;
}

RackStageSettings linearEqStage(std::int32_t id, double resolution, bool dynamics) {
    RackStageSettings s = neutralStage(StageKind::Eq, id);
    s.values[preparedDense(params::ids::kEqPhase)] = 1.0;
    s.values[preparedDense(params::ids::kEqLinearResolution)] = resolution;
    s.values[preparedDense(params::ids::kEqLinearDynamics)] = dynamics ? 1.0 : 0.0;
    return s;
}

RackStageSettings clipQualityStage(std::int32_t id) {
    RackStageSettings s = neutralStage(StageKind::Clip, id);
    setPlain(s.values, kClipQuality, 1.0);
    return s;
}

// Program-like stereo input with a key on every frame.
struct Signal {
    std::vector<double> left, right;
    std::vector<KeyFrame> keys;
};

Signal program(std::size_t frames) {
    vask::testing::NoiseSource a(11u), b(12u), k(13u);
    Signal s;
    for (std::size_t i = 0; i < frames; ++i) {
        const double env = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 2e-3);
        s.left.push_back(0.3 * a.uniform() * env);
        s.right.push_back(0.2 * b.uniform() * env);
        const double key = 0.5 * k.uniform();
        s.keys.push_back(makeKeyFrame(key, -key, 2));
    }
    return s;
}

TEST(PreparedRack, EmptyRackPassesFramesUnchanged) {
    PreparedRack rack;
    ASSERT_TRUE(rack.build(kPreparedRate, 2, {}, true, 0));
    EXPECT_EQ(rack.latency(), 0u);
    StereoFrame f{0.25, -0.5};
    KeyFrame key = makeKeyFrame(0.1, 0.2, 2);
    const StereoFrame out = rack.process(f, key, nullptr, nullptr);
    EXPECT_EQ(out.left, 0.25);
    EXPECT_EQ(out.right, -0.5);
    EXPECT_EQ(key.left, 0.1);
}

TEST(PreparedRack, RefusedBuildsLeaveTheRackAsItWas) {
    PreparedRack rack;
    const std::vector<RackStageSettings> good = {neutralStage(StageKind::Glue, 8), clipQualityStage(11)};
    ASSERT_TRUE(rack.build(kPreparedRate, 2, good, true, 254));
    ASSERT_EQ(rack.size(), 2u);
    ASSERT_EQ(rack.latency(), 95u);

    auto withValue = [](RackStageSettings s, std::size_t i, double v) {
        s.values[i] = v;
        return s;
    };
    auto broken = testing::flatNoiseProfile(kPreparedRate, 2);
    broken->hop = 100;  // inconsistent: the reducer refuses it
    RackStageSettings empty = neutralStage(StageKind::Gate, 0);
    const std::vector<std::vector<RackStageSettings>> refused = {
        {neutralStage(StageKind::Gate, 4), neutralStage(StageKind::Glue, 4)},  // repeated id
        {empty},
        {withValue(neutralStage(StageKind::Gate, 4), 10, 1.5)},
        {withValue(neutralStage(StageKind::Gate, 4), 10, std::nan(""))},
        {neutralStage(StageKind::Gate, 4), audibleStage(StageKind::NoiseReduction, 2, broken.get())},  // kernel fails
    };
    for (const auto& list : refused) EXPECT_FALSE(rack.build(kPreparedRate, 2, list, true, 0));
    EXPECT_FALSE(rack.build(7999.0, 2, good, true, 0));
    EXPECT_FALSE(rack.build(kPreparedRate, 3, good, true, 0));
    EXPECT_FALSE(rack.build(kPreparedRate, 2, good, true, (std::uint64_t{1} << 60) - 96));
    EXPECT_EQ(rack.size(), 2u);
    EXPECT_EQ(rack.latency(), 95u);
    EXPECT_NE(rack.node(8), nullptr);
    EXPECT_NE(rack.node(11), nullptr);
}

// Reported latency equals the delay of an impulse through every latency
// kind alone and all of them in a row.
TEST(PreparedRack, ImpulseDelayEqualsTheLatency) {
    const std::vector<std::vector<RackStageSettings>> racks = {
        {neutralStage(StageKind::NoiseReduction, 2)},
        {linearEqStage(3, 0.0, false)},
        {linearEqStage(3, 0.5, false)},
        {linearEqStage(3, 1.0, false)},
        {linearEqStage(3, 0.5, true)},
        {neutralStage(StageKind::Multiband, 7)},
        {clipQualityStage(11)},
        {neutralStage(StageKind::DeHum, 1), neutralStage(StageKind::NoiseReduction, 2), linearEqStage(3, 0.0, true),
         neutralStage(StageKind::Glue, 8), neutralStage(StageKind::Multiband, 7), clipQualityStage(11),
         linearEqStage(12, 0.5, false)},
    };
    for (const auto& list : racks) {
        PreparedRack rack;
        ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, 0));
        ASSERT_EQ(rack.latency(), rackLatency(kPreparedRate, list));
        const std::size_t at = 3000;
        std::vector<double> out(at + rack.latency() + 4000);
        for (std::size_t i = 0; i < out.size(); ++i) {
            StereoFrame f{i == at ? 0.25 : 0.0, 0.0};
            KeyFrame key;
            out[i] = rack.process(f, key, nullptr, nullptr).left;
        }
        EXPECT_EQ(testing::peakIndex(out), at + rack.latency()) << rack.latency();
        EXPECT_NEAR(out[at + rack.latency()], 0.25, 0.02) << rack.latency();
    }
}

// At 44.1 kHz a short linear-phase EQ has 640 samples of latency; bypassing
// it crossfades over 221 samples to the input delayed by exactly 640, with
// the key delayed alike.
TEST(PreparedRack, BypassCrossfadesToTheAlignedDrySignal) {
    RackStageSettings eq = linearEqStage(3, 0.0, false);
    testing::setBandShape(eq.values, 2, 0, 1000.0, 9.0, 1.0);
    PreparedRack rack;
    ASSERT_TRUE(rack.build(44100.0, 2, std::vector<RackStageSettings>{eq}, true, 0));
    ASSERT_EQ(rack.latency(), 640u);
    const Signal in = program(8000);
    std::vector<double> out(in.left.size());
    std::vector<KeyFrame> keys(in.left.size());
    const std::size_t switchAt = 3000;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        if (i == switchAt) {
            ASSERT_TRUE(rack.setBypass(3, true));
        }
        StereoFrame f{in.left[i], in.right[i]};
        KeyFrame key = in.keys[i];
        out[i] = rack.process(f, key, nullptr, nullptr).left;
        EXPECT_EQ(f.left, out[i]);  // the in/out frame holds the output
        keys[i] = key;
        if (i >= 640) {
            ASSERT_EQ(keys[i].left, in.keys[i - 640].left);
        }
    }
    EXPECT_EQ(rack.node(3)->wetRamp().length, 221u);
    for (std::size_t i = switchAt + 221; i < in.left.size(); ++i) ASSERT_EQ(out[i], in.left[i - 640]) << i;
    EXPECT_NE(out[switchAt + 219], in.left[switchAt + 219 - 640]);  // still crossfading
    EXPECT_TRUE(rack.setBypass(3, true));  // unchanged: still true
    EXPECT_FALSE(rack.setBypass(99, true));
    EXPECT_EQ(rack.node(3)->values()[preparedDense(params::ids::kEqStage)], 0.0);
    EXPECT_FALSE(rack.isActive(3));

    PreparedRack at48;
    ASSERT_TRUE(at48.build(kPreparedRate, 2, std::vector<RackStageSettings>{neutralStage(StageKind::Glue, 8)}, true, 0));
    at48.setBypass(8, true);
    EXPECT_EQ(at48.node(8)->wetRamp().length, 240u);
}

TEST(PreparedRack, SetParameterRules) {
    PreparedRack rack;
    const std::vector<RackStageSettings> list = {neutralStage(StageKind::Gate, 4), clipQualityStage(11),
                                                 linearEqStage(3, 0.5, false)};
    ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, 0));
    EXPECT_FALSE(rack.setParameter(11, preparedDense(kClipQuality), 0.0));
    EXPECT_FALSE(rack.setParameter(3, preparedDense(params::ids::kEqPhase), 0.0));
    EXPECT_FALSE(rack.setParameter(3, preparedDense(params::ids::kEqLinearResolution), 1.0));
    EXPECT_FALSE(rack.setParameter(3, preparedDense(params::ids::kEqLinearDynamics), 1.0));
    EXPECT_FALSE(rack.setParameter(4, params::kParameterCount, 0.5));
    EXPECT_FALSE(rack.setParameter(4, preparedDense(kGateThreshold), 1.5));
    EXPECT_FALSE(rack.setParameter(4, preparedDense(kGateThreshold), std::nan("")));
    EXPECT_FALSE(rack.setParameter(5, preparedDense(kGateThreshold), 0.5));

    ASSERT_TRUE(rack.setParameter(4, preparedDense(kGateThreshold), 0.25));
    const RackStageView view = rack.stageView(4);
    ASSERT_NE(view.engine, nullptr);
    EXPECT_EQ(view.engine->values()[preparedDense(kGateThreshold)], 0.25);
    EXPECT_EQ((*view.values)[preparedDense(kGateThreshold)], 0.25);
    // The enable value goes to the node's values only; the bypass flag stays.
    ASSERT_TRUE(rack.setParameter(4, preparedDense(kGateEnable), 0.0));
    EXPECT_FALSE(*view.bypassed);
    EXPECT_TRUE(rack.isActive(4));
}

TEST(PreparedRack, ReorderRotatesOrRefusesWhole) {
    PreparedRack rack;
    const std::vector<RackStageSettings> list = {neutralStage(StageKind::Gate, 4), neutralStage(StageKind::Glue, 8),
                                                 neutralStage(StageKind::Clip, 11)};
    ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, 0));
    auto ids = [&] {
        std::vector<std::int32_t> out;
        for (const PreparedNode* n : rack.order()) out.push_back(n->nodeId());
        return out;
    };
    EXPECT_TRUE(rack.reorder(std::vector<std::int32_t>{4, 8, 11}));
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{4, 8, 11}));
    for (const auto& bad : std::vector<std::vector<std::int32_t>>{{4, 8}, {4, 8, 11, 12}, {4, 4, 11}, {4, 8, 9}})
        EXPECT_FALSE(rack.reorder(bad));
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{4, 8, 11}));
    EXPECT_TRUE(rack.reorder(std::vector<std::int32_t>{11, 4, 8}));
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{11, 4, 8}));
    EXPECT_EQ(rack.size(), 3u);
}

// After a rebuild, an unchanged stage keeps its running state (the same
// node object), a changed stage starts fresh, and Noise Reduction nodes
// are adopted only when asked.
TEST(PreparedRack, AdoptStateKeepsUnchangedStages) {
    const auto profile = testing::flatNoiseProfile(kPreparedRate, 2);
    std::vector<RackStageSettings> list = {audibleStage(StageKind::NoiseReduction, 2, profile.get()),
                                           audibleStage(StageKind::Glue, 8), audibleStage(StageKind::Gate, 4)};
    PreparedRack old;
    ASSERT_TRUE(old.build(kPreparedRate, 2, list, true, 0));
    const Signal in = program(4000);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        StereoFrame f{in.left[i] * 3.0, in.right[i] * 3.0};
        KeyFrame key;
        old.process(f, key, nullptr, nullptr);
    }
    const PreparedNode* oldGlue = old.node(8);
    const PreparedNode* oldNoise = old.node(2);
    const double reduction = old.stageView(8).engine->glueReductionDb();
    ASSERT_GT(reduction, 0.0);

    setPlain(list[2].values, kGateThreshold, -40.0);
    PreparedRack fresh;
    ASSERT_TRUE(fresh.build(kPreparedRate, 2, list, true, 0));
    ASSERT_TRUE(fresh.reorder(std::vector<std::int32_t>{8, 2, 4}));
    const PreparedNode* newGate = fresh.node(4);
    fresh.adoptState(old, false);
    EXPECT_EQ(fresh.node(8), oldGlue);
    EXPECT_EQ(fresh.stageView(8).engine->glueReductionDb(), reduction);
    EXPECT_EQ(fresh.node(4), newGate);
    EXPECT_NE(fresh.node(2), oldNoise);
    EXPECT_EQ(fresh.order()[0], oldGlue);  // the adopted node takes the fresh node's place in the order
    old.clear();
    EXPECT_EQ(old.size(), 0u);

    const PreparedNode* freshNoise = fresh.node(2);
    PreparedRack again;
    ASSERT_TRUE(again.build(kPreparedRate, 2, list, true, 0));
    again.adoptState(fresh, true);
    EXPECT_EQ(again.node(2), freshNoise);
    EXPECT_EQ(again.node(8), oldGlue);
    EXPECT_EQ(again.node(4), newGate);
}

// The probe reads an EQ node's input so that it lines up with the rack's
// output delayed by the probe's delay; the tap gives its aligned input and
// output.
TEST(PreparedRack, ProbeAndTapAlignWithTheOutput) {
    RackStageSettings eq = audibleStage(StageKind::Eq, 3);
    const std::vector<RackStageSettings> list = {neutralStage(StageKind::NoiseReduction, 2), eq,
                                                 neutralStage(StageKind::Multiband, 7)};
    PreparedRack rack;
    const std::uint64_t extra = 254;
    ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, extra));
    const std::uint64_t latency = rack.latency();  // 1024 + 2176
    const Signal in = program(9000);
    std::vector<StereoFrame> eqInputs;  // the EQ node's input: the rack input delayed by 1024
    std::size_t read = 0;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        RackMeterProbe probe;
        probe.nodeId = 3;
        probe.delay = 100;
        RackEqTap tap;
        tap.nodeId = 3;
        StereoFrame f{in.left[i], in.right[i]};
        KeyFrame key;
        rack.process(f, key, &probe, &tap);
        ASSERT_TRUE(tap.valid);
        const std::size_t eqInputAt = i >= 1024 ? i - 1024 : SIZE_MAX;
        // The rack output at i is the EQ input at i - 2176; delayed by 100 more.
        if (i >= 1024 + 2176 + 100) {
            ASSERT_NE(probe.values, nullptr);
            EXPECT_EQ(probe.frame.left, in.left[i - latency - 100]) << i;
            EXPECT_TRUE(probe.active);
            ++read;
        }
        EXPECT_EQ(tap.pre.left, eqInputAt == SIZE_MAX ? 0.0 : in.left[eqInputAt]);
    }
    EXPECT_GT(read, 0u);

    RackMeterProbe missing;
    missing.nodeId = 7;  // not an EQ node: no history
    StereoFrame f{};
    KeyFrame key;
    rack.process(f, key, &missing, nullptr);
    EXPECT_EQ(missing.values, nullptr);
}

TEST(PreparedRack, ResetClearsSignalStateAndSnapsRamps) {
    PreparedRack rack;
    const std::vector<RackStageSettings> list = {clipQualityStage(11), audibleStage(StageKind::Glue, 8)};
    ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, 0));
    const Signal in = program(2000);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        StereoFrame f{in.left[i], in.right[i]};
        KeyFrame key;
        rack.process(f, key, nullptr, nullptr);
    }
    rack.setBypass(8, true);
    rack.reset();
    EXPECT_EQ(rack.node(8)->wetRamp().current, 0.0f);
    EXPECT_FALSE(rack.node(8)->wetRamp().moving());
    for (int i = 0; i < 200; ++i) {
        StereoFrame f{};
        KeyFrame key;
        const StereoFrame out = rack.process(f, key, nullptr, nullptr);
        ASSERT_EQ(out.left, 0.0);
        ASSERT_EQ(out.right, 0.0);
    }
}

TEST(PreparedRack, StageViewAndFind) {
    const auto profile = testing::flatNoiseProfile(kPreparedRate, 2);
    PreparedRack rack;
    const std::vector<RackStageSettings> list = {audibleStage(StageKind::NoiseReduction, 2, profile.get()),
                                                 audibleStage(StageKind::Multiband, 7)};
    ASSERT_TRUE(rack.build(kPreparedRate, 2, list, true, 0));
    const RackStageView none = rack.stageView(5);
    EXPECT_EQ(none.kind, 0);
    EXPECT_EQ(none.values, nullptr);
    const RackStageView noise = rack.stageView(2);
    EXPECT_EQ(noise.kind, 1);
    EXPECT_NE(noise.noiseMeter, nullptr);
    EXPECT_EQ(noise.engine, nullptr);
    EXPECT_NE(rack.find(2), nullptr);
    EXPECT_EQ(rack.find(7), nullptr);
    EXPECT_EQ(rack.find(9), nullptr);
    EXPECT_NE(rack.stageView(7).multiband, nullptr);
    EXPECT_TRUE(rack.isActive(7));
    EXPECT_FALSE(rack.isActive(9));
}

// Every kind in one rack, with keys, bypass switches and parameter changes
// between blocks: the block entry gives the frames of the frame entry bit
// for bit, at every block size.
TEST(PreparedRack, BlocksGiveTheSamplesOfFrames) {
    const auto profile = testing::flatNoiseProfile(kPreparedRate, 2);
    std::vector<RackStageSettings> list = testing::fullRack(profile.get());
    list.push_back(linearEqStage(12, 0.0, true));
    list.push_back(clipQualityStage(13));
    const Signal in = program(12000);
    auto run = [&](std::size_t block, int channels) {
        PreparedRack rack;
        EXPECT_TRUE(rack.build(kPreparedRate, channels, list, true, 254));
        std::vector<double> left = in.left, right = in.right;
        std::vector<KeyFrame> keys = in.keys;
        // Blocks are cut at the sample where a setting changes.
        const std::size_t events[] = {3000, 6000, 7000, SIZE_MAX};
        std::size_t next = 0;
        for (std::size_t at = 0; at < left.size();) {
            if (at == events[next]) {
                if (next == 0) rack.setBypass(8, true);
                if (next == 1) rack.setParameter(5, preparedDense(kTrackThreshold), 0.3);
                if (next == 2) rack.setBypass(11, true);
                ++next;
            }
            const std::size_t n = std::min({block, left.size() - at, events[next] - at});
            if (block == 1) {
                StereoFrame f{left[at], right[at]};
                const StereoFrame out = rack.process(f, keys[at], nullptr, nullptr);
                left[at] = out.left;
                right[at] = out.right;
            } else {
                rack.processBlock(left.data() + at, right.data() + at, keys.data() + at, n);
            }
            at += n;
        }
        return std::make_pair(left, right);
    };
    for (int channels : {2, 1}) {
        const auto frames = run(1, channels);
        for (std::size_t block : {7u, 64u, 500u}) {
            const auto blocks = run(block, channels);
            ASSERT_EQ(blocks.first, frames.first) << block;
            ASSERT_EQ(blocks.second, frames.second) << block;
        }
    }
}

}  // namespace
}  // namespace tavro::dsp
