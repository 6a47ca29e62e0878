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
#include "tavro/processor/latency_messages.h"
#include "tavro/processor/telemetry/reference_group.h"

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

RackStatus rackStatus() {
    RackStatus r;
    r.graphInUse = true;
    r.active = true;
    r.requestedGeneration = 4;
    r.appliedGeneration = 3;
    r.requestedLatency = 1024;
    r.runningLatency = 640;
    r.sampleRate = 48000.0;
    r.routesRead = true;
    r.routes[0] = (1u << 20) | 3u;
    r.routes[1] = 0xABCDEFu;
    return r;
}

ReferenceGroup reference(bool matching) {
    ReferenceGroup g;
    g.playbackSettings = 13;
    g.referenceStatus = 2;
    g.playbackFlags = kPlaybackPlaying | (matching ? kPlaybackMatching : 0);
    g.seconds = 1.25;
    g.duration = 30.0;
    g.revision = matching ? 7 : 0;
    g.alternate = 1;
    g.matching = matching;
    g.name[0] = u'a';
    g.waveform[3] = 0.5f;
    return g;
}

TEST(StatusGroups, RackAndReferenceGroupsReadBackEqual) {
    auto list = AttributeList::create();
    ASSERT_TRUE(writeRackGroup(list.get(), rackStatus()));
    ASSERT_TRUE(writeReferenceGroup(*list, reference(true)));
    RackReport rack;
    ASSERT_TRUE(readRackGroup(list.get(), rack));
    EXPECT_TRUE(rack.routesPresent);
    EXPECT_EQ(rack.routes, rackStatus().routes);
    EXPECT_EQ(rack.requestedGeneration, 4u);
    EXPECT_EQ(rack.appliedGeneration, 3u);
    EXPECT_EQ(rack.latency, 1024u);
    EXPECT_EQ(rack.activeLatency, 640u);
    EXPECT_TRUE(rack.active);
    EXPECT_FALSE(rack.reverting);
    ReferenceGroup g;
    ASSERT_TRUE(readReferenceGroup(*list, g));
    EXPECT_TRUE(g.matching);
    EXPECT_EQ(g.playbackSettings, 13);
    EXPECT_EQ(g.revision, 7);
    EXPECT_EQ(g.seconds, 1.25);
    EXPECT_EQ(g.name[0], u'a');
    EXPECT_EQ(g.waveform[3], 0.5f);

    auto plain = AttributeList::create();
    ASSERT_TRUE(writeReferenceGroup(*plain, reference(false)));
    ASSERT_TRUE(readReferenceGroup(*plain, g));
    EXPECT_FALSE(g.matching);
}

TEST(StatusGroups, MalformedRackAndReferenceGroupsAreRefused) {
    struct Case {
        std::string name;
        std::function<void(AttributeList&)> spoil;
        bool rack;
    };
    const std::vector<Case> cases = {
        {"routes 124 bytes", [](AttributeList& l) {
             const std::uint8_t b[124] = {};
             l.setBinary("rack-routes", b, sizeof b);
         }, true},
        {"requested negative", [](AttributeList& l) { l.setInt("rack-requested", -1); }, true},
        {"no applied", [](AttributeList& l) { l.remove("rack-applied"); }, true},
        {"active 2", [](AttributeList& l) { l.setInt("rack-active", 2); }, true},
        {"reverting as float", [](AttributeList& l) { l.setFloat("rack-reverting", 0.0); }, true},
        {"switches 16", [](AttributeList& l) { l.setInt("playback-settings", 16); }, false},
        {"status 4", [](AttributeList& l) { l.setInt("reference-status", 4); }, false},
        {"flags 64", [](AttributeList& l) { l.setInt("playback-flags", 64 | 8); }, false},
        {"seconds NaN", [](AttributeList& l) { l.setFloat("reference-seconds", std::nan("")); }, false},
        {"negative duration", [](AttributeList& l) { l.setFloat("reference-duration", -1.0); }, false},
        {"alternate 2", [](AttributeList& l) { l.setInt("effective-alternate", 2); }, false},
        {"name without waveform", [](AttributeList& l) { l.remove("reference-waveform"); }, false},
        {"name 254 bytes", [](AttributeList& l) {
             const std::uint8_t b[254] = {};
             l.setBinary("reference-name", b, sizeof b);
         }, false},
        {"name without the matching flag", [](AttributeList& l) { l.setInt("playback-flags", 2); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = AttributeList::create();
        ASSERT_TRUE(writeRackGroup(list.get(), rackStatus()));
        ASSERT_TRUE(writeReferenceGroup(*list, reference(true)));
        c.spoil(*list);
        if (c.rack) {
            RackReport r;
            r.latency = 99;
            EXPECT_FALSE(readRackGroup(list.get(), r));
            EXPECT_EQ(r.latency, 99u);
        } else {
            ReferenceGroup g;
            g.revision = 99;
            EXPECT_FALSE(readReferenceGroup(*list, g));
            EXPECT_EQ(g.revision, 99);
        }
    }
}

}  // namespace
}  // namespace tavro::vst3
