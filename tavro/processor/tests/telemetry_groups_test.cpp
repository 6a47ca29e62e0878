// The frame head, loudness and noise groups: written and read back equal,
// malformed groups refused by the controller's readers, and a writer that
// stops at the first key it cannot set.
#include "tavro/processor/telemetry_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "hosting/attribute_list.h"

namespace tavro::vst3 {
namespace {

using vask::hosting::AttributeList;

FrameHead head() {
    FrameHead h;
    h.instanceKey = 3;
    h.processId = 4321;
    h.ticket = 17;
    h.channels = 1;
    h.running = true;
    return h;
}

LoudnessGroup loudness() {
    LoudnessGroup g;
    g.active = true;
    g.valuesPresent = true;
    g.values = {-14.5f, -15.25f, -16.0f, -1.5f};
    g.seconds = 12.5;
    g.limitReached = false;
    g.observedRequest = 16;
    return g;
}

NoiseGroup noise() {
    NoiseGroup g;
    g.curvePresent = true;
    for (int i = 0; i < 48; ++i) g.curveDb[static_cast<std::size_t>(i)] = -0.5f * static_cast<float>(i);
    g.profile = 2;
    g.captureReady = true;
    g.canLearn = true;
    return g;
}

NoiseNodeGroup node() {
    NoiseNodeGroup g;
    g.stage = 12;
    g.status = 3 | 8 | 16;
    g.latency = 1024;
    return g;
}

TEST(TelemetryGroups, WrittenGroupsReadBackEqual) {
    auto list = AttributeList::create();
    ASSERT_TRUE(writeFrameHead(*list, head()));
    ASSERT_TRUE(writeLoudnessGroup(*list, loudness()));
    ASSERT_TRUE(writeNoiseGroup(*list, noise()));
    ASSERT_TRUE(writeNoiseNodeGroup(*list, node()));

    FrameHead h;
    ASSERT_TRUE(readFrameHead(*list, h));
    EXPECT_EQ(h.instanceKey, 3u);
    EXPECT_EQ(h.processId, 4321);
    EXPECT_EQ(h.ticket, 17);
    EXPECT_EQ(h.channels, 1);
    EXPECT_TRUE(h.running);
    LoudnessGroup l;
    ASSERT_TRUE(readLoudnessGroup(*list, l));
    EXPECT_TRUE(l.valuesPresent);
    EXPECT_EQ(l.values, loudness().values);
    EXPECT_EQ(l.seconds, 12.5);
    EXPECT_EQ(l.observedRequest, 16);
    NoiseGroup n;
    ASSERT_TRUE(readNoiseGroup(*list, n));
    EXPECT_TRUE(n.curvePresent);
    EXPECT_EQ(n.curveDb, noise().curveDb);
    EXPECT_EQ(n.profile, 2);
    EXPECT_TRUE(n.captureReady);
    EXPECT_FALSE(n.actionPending);
    NoiseNodeGroup g;
    bool present = false;
    ASSERT_TRUE(readNoiseNodeGroup(*list, g, present));
    EXPECT_TRUE(present);
    EXPECT_EQ(g.stage, 12);
    EXPECT_EQ(g.status, 3 | 8 | 16);
    EXPECT_EQ(g.latency, 1024);
    EXPECT_FALSE(g.curvePresent);

    // A head without a registry key and a group without values.
    auto bare = AttributeList::create();
    FrameHead unlisted = head();
    unlisted.instanceKey = 0;
    ASSERT_TRUE(writeFrameHead(*bare, unlisted));
    LoudnessGroup idle;
    ASSERT_TRUE(writeLoudnessGroup(*bare, idle));
    EXPECT_FALSE(bare->has("instance-process"));
    EXPECT_FALSE(bare->has("loudness-values"));
    ASSERT_TRUE(readFrameHead(*bare, h));
    EXPECT_EQ(h.instanceKey, 0u);
    ASSERT_TRUE(readLoudnessGroup(*bare, l));
    EXPECT_FALSE(l.valuesPresent);
    ASSERT_FALSE(readNoiseNodeGroup(*bare, g, present));
    EXPECT_FALSE(present);
}

// Each case spoils one key of a complete frame; the reader of its group refuses.
TEST(TelemetryGroups, MalformedGroupsAreRefused) {
    struct Case {
        std::string name;
        std::function<void(AttributeList&)> spoil;
        int group;  // 0 head, 1 loudness, 2 noise, 3 noise node
    };
    const std::vector<Case> cases = {
        {"key without process", [](AttributeList& l) { l.remove("instance-process"); }, 0},
        {"key 0", [](AttributeList& l) { l.setInt("process-instance", 0); }, 0},
        {"ticket 0", [](AttributeList& l) { l.setInt("ticket", 0); }, 0},
        {"three channels", [](AttributeList& l) { l.setInt("channels", 3); }, 0},
        {"running 2", [](AttributeList& l) { l.setInt("running", 2); }, 0},
        {"no loudness-active", [](AttributeList& l) { l.remove("loudness-active"); }, 1},
        {"values without seconds", [](AttributeList& l) { l.remove("loudness-seconds"); }, 1},
        {"values while a reset is pending", [](AttributeList& l) { l.setInt("loudness-reset-pending", 1); }, 1},
        {"values 12 bytes", [](AttributeList& l) {
             const float v[3] = {};
             l.setBinary("loudness-values", v, sizeof v);
         }, 1},
        {"negative seconds", [](AttributeList& l) { l.setFloat("loudness-seconds", -1.0); }, 1},
        {"profile 4", [](AttributeList& l) { l.setInt("noise-profile", 4); }, 2},
        {"profile -2", [](AttributeList& l) { l.setInt("noise-profile", -2); }, 2},
        {"curve 191 bytes", [](AttributeList& l) {
             const std::uint8_t v[191] = {};
             l.setBinary("noise-profile-db", v, sizeof v);
         }, 2},
        {"no can-learn", [](AttributeList& l) { l.remove("noise-can-learn"); }, 2},
        {"node 0", [](AttributeList& l) { l.setInt("noise-stage", 0); }, 3},
        {"node status negative", [](AttributeList& l) { l.setInt("noise-node-status", -1); }, 3},
        {"node without latency", [](AttributeList& l) { l.remove("noise-node-latency"); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = AttributeList::create();
        ASSERT_TRUE(writeFrameHead(*list, head()));
        ASSERT_TRUE(writeLoudnessGroup(*list, loudness()));
        ASSERT_TRUE(writeNoiseGroup(*list, noise()));
        ASSERT_TRUE(writeNoiseNodeGroup(*list, node()));
        c.spoil(*list);
        FrameHead h;
        h.ticket = 99;
        LoudnessGroup l;
        NoiseGroup n;
        NoiseNodeGroup g;
        bool present = false;
        switch (c.group) {
            case 0:
                EXPECT_FALSE(readFrameHead(*list, h));
                EXPECT_EQ(h.ticket, 99);
                break;
            case 1: EXPECT_FALSE(readLoudnessGroup(*list, l)); break;
            case 2: EXPECT_FALSE(readNoiseGroup(*list, n)); break;
            default: EXPECT_FALSE(readNoiseNodeGroup(*list, g, present)); break;
        }
    }
}

TEST(TelemetryGroups, WritersStopAtAKeyThatCannotBeSet) {
    for (int fail = 0; fail < 4; ++fail) {
        auto list = AttributeList::create();
        list->failNextSets(1);
        bool ok = true;
        switch (fail) {
            case 0: ok = writeFrameHead(*list, head()); break;
            case 1: ok = writeLoudnessGroup(*list, loudness()); break;
            case 2: ok = writeNoiseGroup(*list, noise()); break;
            default: ok = writeNoiseNodeGroup(*list, node()); break;
        }
        EXPECT_FALSE(ok) << fail;
        EXPECT_EQ(list->size(), 0u) << fail;
    }
}

}  // namespace
}  // namespace tavro::vst3
