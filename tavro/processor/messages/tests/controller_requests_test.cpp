// Every controller request's keys: a table of lists per message with the
// verdict and, where accepted, the values read; writers read back equal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hosting/attribute_list.h"
#include "tavro/processor/messages/controller_requests.h"

namespace tavro::vst3 {
namespace {

using vask::hosting::AttributeList;
using Steinberg::int64;

constexpr double kRequestsNaN = std::numeric_limits<double>::quiet_NaN();

struct Entry {
    const char* key;
    enum { Int, Float, Bytes } kind;
    int64 i = 0;
    double f = 0.0;
    std::vector<std::uint8_t> bytes = {};
};
Entry I(const char* k, int64 v) { return {k, Entry::Int, v}; }
Entry F(const char* k, double v) { return {k, Entry::Float, 0, v}; }
Entry B(const char* k, std::vector<std::uint8_t> b) { return {k, Entry::Bytes, 0, 0.0, std::move(b)}; }

auto listOf(const std::vector<Entry>& entries) {
    auto list = AttributeList::create();
    for (const Entry& e : entries) {
        if (e.kind == Entry::Int) list->setInt(e.key, e.i);
        if (e.kind == Entry::Float) list->setFloat(e.key, e.f);
        if (e.kind == Entry::Bytes) list->setBinary(e.key, e.bytes.data(), static_cast<Steinberg::uint32>(e.bytes.size()));
    }
    return list;
}

std::vector<std::uint8_t> utf16(const std::u16string& s) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool accepted;
};

// Runs a reader over each case; `check` inspects the accepted values.
template <typename Out, typename Read>
void runTable(const std::vector<Case>& cases, Read read, std::function<void(const Case&, const Out&)> check = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = listOf(c.entries);
        Out out{};
        EXPECT_EQ(read(list.get(), out), c.accepted);
        if (c.accepted && check) check(c, out);
    }
}

TEST(ControllerRequests, NullListIsRefusedByEveryReader) {
    RackTopologyRequest topology;
    RackParameterRequest parameter;
    BandAuditionRequest audition;
    NoiseLearnRequest noise;
    std::uint32_t monitor = 0;
    std::u16string path;
    TransportRequest transport;
    TelemetryRequest telemetry;
    EXPECT_FALSE(readRackTopology(nullptr, topology));
    EXPECT_FALSE(readRackParameter(nullptr, parameter));
    EXPECT_FALSE(readBandAudition(nullptr, audition));
    EXPECT_FALSE(readNoiseLearn(nullptr, noise));
    EXPECT_FALSE(readMonitorSettings(nullptr, monitor));
    EXPECT_FALSE(readReferencePath(nullptr, path));
    EXPECT_FALSE(readTransport(nullptr, transport));
    EXPECT_FALSE(readTelemetryRequest(nullptr, telemetry));
}

TEST(ControllerRequests, RackTopology) {
    runTable<RackTopologyRequest>(
        {
            {"missing", {}, false},
            {"as int", {I("project", 18)}, false},
            {"17 bytes", {B("project", std::vector<std::uint8_t>(17, 1))}, false},
            {"18 bytes", {B("project", std::vector<std::uint8_t>(18, 1))}, true},
            {"163840 bytes", {B("project", std::vector<std::uint8_t>(163840, 1))}, true},
            {"163841 bytes", {B("project", std::vector<std::uint8_t>(163841, 1))}, false},
        },
        readRackTopology, [](const Case& c, const RackTopologyRequest& r) {
            EXPECT_EQ(r.size, c.entries[0].bytes.size());
            EXPECT_NE(r.blob, nullptr);
        });
}

TEST(ControllerRequests, RackParameter) {
    runTable<RackParameterRequest>(
        {
            {"all", {I("stage", 12), I("parameter", 977), F("value", 0.25)}, true},
            {"largest", {I("stage", 1048575), I("parameter", 1023), F("value", 1.0)}, true},
            {"stage 0", {I("stage", 0), I("parameter", 977), F("value", 0.25)}, false},
            {"stage too large", {I("stage", 1048576), I("parameter", 977), F("value", 0.25)}, false},
            {"stage negative", {I("stage", -1), I("parameter", 977), F("value", 0.25)}, false},
            {"parameter 1024", {I("stage", 3), I("parameter", 1024), F("value", 0.25)}, false},
            {"value NaN", {I("stage", 3), I("parameter", 1), F("value", kRequestsNaN)}, false},
            {"value above 1", {I("stage", 3), I("parameter", 1), F("value", 1.0000001)}, false},
            {"value below 0", {I("stage", 3), I("parameter", 1), F("value", -0.1)}, false},
            {"value as int", {I("stage", 3), I("parameter", 1), I("value", 1)}, false},
            {"no stage", {I("parameter", 1), F("value", 0.5)}, false},
            {"no parameter", {I("stage", 3), F("value", 0.5)}, false},
            {"no value", {I("stage", 3), I("parameter", 1)}, false},
        },
        readRackParameter, [](const Case& c, const RackParameterRequest& r) {
            EXPECT_EQ(r.stage, static_cast<std::uint32_t>(c.entries[0].i));
            EXPECT_EQ(r.parameter, static_cast<std::uint32_t>(c.entries[1].i));
            EXPECT_EQ(r.value, c.entries[2].f);
        });
}

TEST(ControllerRequests, BandAudition) {
    runTable<BandAuditionRequest>(
        {
            {"stop", {I("slot", -1)}, true},
            {"band 0 fixed", {I("slot", 0)}, true},
            {"band 23 node", {I("slot", 23), I("stage", 1048575)}, true},
            {"slot 24", {I("slot", 24)}, false},
            {"slot -2", {I("slot", -2)}, false},
            {"stage too large", {I("slot", 3), I("stage", 1048576)}, false},
            {"stage negative", {I("slot", 3), I("stage", -3)}, false},
            {"no slot", {I("stage", 3)}, false},
        },
        readBandAudition, [](const Case& c, const BandAuditionRequest& r) {
            EXPECT_EQ(r.slot, c.entries[0].i);
            EXPECT_EQ(r.stage, c.entries.size() > 1 ? static_cast<std::uint32_t>(c.entries[1].i) : 0u);
        });
}

TEST(ControllerRequests, NoiseLearn) {
    runTable<NoiseLearnRequest>(
        {
            {"start fixed", {I("action", 0)}, true},
            {"clear node", {I("action", 3), I("noise-stage", 4294967295)}, true},
            {"action 4", {I("action", 4)}, false},
            {"action negative", {I("action", -1)}, false},
            {"node 0", {I("action", 0), I("noise-stage", 0)}, false},
            {"node above 32 bits", {I("action", 0), I("noise-stage", 4294967296)}, false},
            {"no action", {I("noise-stage", 12)}, false},
        },
        readNoiseLearn, [](const Case& c, const NoiseLearnRequest& r) {
            EXPECT_EQ(r.action, c.entries[0].i);
            EXPECT_EQ(r.hasStage, c.entries.size() > 1);
        });
}

TEST(ControllerRequests, MonitorSettings) {
    runTable<std::uint32_t>({{"0", {I("settings", 0)}, true},
                             {"15", {I("settings", 15)}, true},
                             {"16", {I("settings", 16)}, false},
                             {"-1", {I("settings", -1)}, false},
                             {"missing", {}, false}},
                            readMonitorSettings,
                            [](const Case& c, const std::uint32_t& v) { EXPECT_EQ(v, c.entries[0].i); });
}

TEST(ControllerRequests, ReferencePath) {
    std::vector<std::uint8_t> odd = utf16(u"/tmp/a.wav");
    odd.pop_back();
    const std::u16string longest(32767, u'a');
    std::u16string longestAbsolute = longest;
    longestAbsolute[0] = u'/';
    std::u16string tooLong(32768, u'a');
    tooLong[0] = u'/';
    runTable<std::u16string>(
        {
            {"absolute", {B("path", utf16(u"/tmp/take \u00e9 1.wav"))}, true},
            {"root only", {B("path", utf16(u"/"))}, true},
            {"two slashes", {B("path", utf16(u"//srv/share/a.wav"))}, true},
            {"surrogate pair", {B("path", utf16(u"/tmp/\U0001F3B5.wav"))}, true},
            {"32767 units", {B("path", utf16(longestAbsolute))}, true},
            {"32768 units", {B("path", utf16(tooLong))}, false},
            {"odd byte count", {B("path", odd)}, false},
            {"empty", {B("path", {})}, false},
            {"embedded 0", {B("path", utf16(std::u16string(u"/tmp/a\0b.wav", 12)))}, false},
            {"relative", {B("path", utf16(u"tmp/a.wav"))}, false},
            {"dot relative", {B("path", utf16(u"./a.wav"))}, false},
            {"drive letter", {B("path", utf16(u"C:\\music\\a.wav"))}, false},
            {"drive without separator", {B("path", utf16(u"C:a.wav"))}, false},
            {"UNC", {B("path", utf16(u"\\\\server\\share\\a.wav"))}, false},
            {"unpaired high surrogate", {B("path", utf16(std::u16string(u"/a") + char16_t(0xD800)))}, false},
            {"unpaired low surrogate", {B("path", utf16(std::u16string(u"/a") + char16_t(0xDC00) + u"b"))}, false},
            {"as int", {I("path", 1)}, false},
            {"missing", {}, false},
        },
        readReferencePath, [](const Case& c, const std::u16string& path) {
            EXPECT_EQ(path.size() * 2, c.entries[0].bytes.size());
            EXPECT_EQ(path[0], u'/');
        });
}

TEST(ControllerRequests, Transport) {
    runTable<TransportRequest>(
        {
            {"play", {I("action", 0)}, true},
            {"unload", {I("action", 6)}, true},
            {"pause ignores seconds", {I("action", 1), F("seconds", kRequestsNaN)}, true},
            {"seek", {I("action", 3), F("seconds", 1.5)}, true},
            {"seek at 0 with revision", {I("action", 3), F("seconds", 0.0), I("reference-revision", 7)}, true},
            {"seek negative", {I("action", 3), F("seconds", -0.5)}, false},
            {"seek NaN", {I("action", 3), F("seconds", kRequestsNaN)}, false},
            {"seek infinite", {I("action", 3), F("seconds", INFINITY)}, false},
            {"seek without seconds", {I("action", 3)}, false},
            {"action 7", {I("action", 7)}, false},
            {"action negative", {I("action", -1)}, false},
            {"missing", {}, false},
        },
        readTransport, [](const Case& c, const TransportRequest& m) {
            EXPECT_EQ(m.action, c.entries[0].i);
            if (m.action == kTransportSeek) {
                EXPECT_EQ(m.seconds, c.entries[1].f);
            }
            EXPECT_EQ(m.hasRevision, c.entries.size() > 2 && m.action == kTransportSeek);
        });
}

TEST(ControllerRequests, TelemetryRequest) {
    runTable<TelemetryRequest>(
        {
            {"ticket only", {I("ticket", 1)}, true},
            {"everything", {I("ticket", 9), I("rack-meter-stage", 4294967295), I("noise-stage", 12),
                            I("eq-analyzer-sources", 15)}, true},
            {"meter stage 0", {I("ticket", 2), I("rack-meter-stage", 0)}, true},
            {"ticket 0", {I("ticket", 0)}, false},
            {"ticket negative", {I("ticket", -4)}, false},
            {"meter stage negative", {I("ticket", 2), I("rack-meter-stage", -1)}, false},
            {"meter stage above 32 bits", {I("ticket", 2), I("rack-meter-stage", 4294967296)}, false},
            {"noise stage 0", {I("ticket", 2), I("noise-stage", 0)}, false},
            {"sources 16", {I("ticket", 2), I("eq-analyzer-sources", 16)}, false},
            {"no ticket", {I("rack-meter-stage", 3)}, false},
        },
        readTelemetryRequest, [](const Case& c, const TelemetryRequest& r) {
            EXPECT_EQ(r.ticket, c.entries[0].i);
            if (c.entries.size() == 4) {
                EXPECT_EQ(r.meterStage, 4294967295u);
                EXPECT_TRUE(r.hasNoiseStage);
                EXPECT_EQ(r.noiseStage, 12u);
                EXPECT_EQ(r.sources, 15u);
            }
        });
}

// A refused list leaves the output as it was.
TEST(ControllerRequests, RefusalLeavesOutputUntouched) {
    auto list = listOf({I("ticket", 3), I("eq-analyzer-sources", 17)});
    TelemetryRequest out;
    out.ticket = 77;
    out.sources = 5;
    EXPECT_FALSE(readTelemetryRequest(list.get(), out));
    EXPECT_EQ(out.ticket, 77);
    EXPECT_EQ(out.sources, 5u);
}

TEST(ControllerRequests, WritersReadBack) {
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeRackParameter(list.get(), {12, 977, 0.375}));
        RackParameterRequest r;
        ASSERT_TRUE(readRackParameter(list.get(), r));
        EXPECT_EQ(r.stage, 12u);
        EXPECT_EQ(r.parameter, 977u);
        EXPECT_EQ(r.value, 0.375);
    }
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeBandAudition(list.get(), {5, 3}));
        BandAuditionRequest r;
        ASSERT_TRUE(readBandAudition(list.get(), r));
        EXPECT_EQ(r.slot, 5);
        EXPECT_EQ(r.stage, 3u);
    }
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeNoiseLearn(list.get(), {kNoiseFinish, true, 13}));
        NoiseLearnRequest r;
        ASSERT_TRUE(readNoiseLearn(list.get(), r));
        EXPECT_EQ(r.action, kNoiseFinish);
        EXPECT_TRUE(r.hasStage);
        EXPECT_EQ(r.stage, 13u);
    }
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeMonitorSettings(list.get(), 13));
        std::uint32_t v = 0;
        ASSERT_TRUE(readMonitorSettings(list.get(), v));
        EXPECT_EQ(v, 13u);
    }
    {
        auto list = AttributeList::create();
        const std::u16string path = u"/home/user/Music/ref \u00e9.wav";
        ASSERT_TRUE(writeReferencePath(list.get(), path));
        std::u16string r;
        ASSERT_TRUE(readReferencePath(list.get(), r));
        EXPECT_EQ(r, path);
    }
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeTransport(list.get(), {kTransportSeek, 2.25, true, 4}));
        TransportRequest r;
        ASSERT_TRUE(readTransport(list.get(), r));
        EXPECT_EQ(r.action, kTransportSeek);
        EXPECT_EQ(r.seconds, 2.25);
        EXPECT_TRUE(r.hasRevision);
        EXPECT_EQ(r.revision, 4u);
    }
    {
        auto list = AttributeList::create();
        ASSERT_TRUE(writeTelemetryRequest(list.get(), {8, 3, true, 12, 5}));
        TelemetryRequest r;
        ASSERT_TRUE(readTelemetryRequest(list.get(), r));
        EXPECT_EQ(r.ticket, 8);
        EXPECT_EQ(r.meterStage, 3u);
        EXPECT_TRUE(r.hasNoiseStage);
        EXPECT_EQ(r.noiseStage, 12u);
        EXPECT_EQ(r.sources, 5u);
    }
    {
        auto list = AttributeList::create();
        const std::vector<std::uint8_t> blob(40, 7);
        ASSERT_TRUE(writeRackTopology(list.get(), blob.data(), 40));
        RackTopologyRequest r;
        ASSERT_TRUE(readRackTopology(list.get(), r));
        EXPECT_EQ(r.size, 40u);
        EXPECT_EQ(r.blob[39], 7);
    }
}

}  // namespace
}  // namespace tavro::vst3
