// The display-data record: every refusal of the attribute reader and writer,
// and every rule of the 64-byte block meter, each leaving its output alone.
#include "lattis/messages/telemetry_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/byte_io.h"
#include "hosting/message.h"
#include "lattis/controller/delegate.h"
#include "lattis/messages/catalogue.h"

namespace telemetry = lattis_legacy_telemetry;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A valid attribute: the header fields in order after the magic, then the payload.
Bytes attribute(std::size_t payload = 0) {
    Bytes b(telemetry::kHeaderBytes + payload, 0x5A);
    vask::core::storeU64(b.data(), telemetry::kMagic);
    const std::uint64_t fields[8] = {7, 9, 11, 13, 1, telemetry::kActive, telemetry::kScope, 0};
    for (int i = 0; i < 8; ++i) vask::core::storeU64(b.data() + 8 + 8 * i, fields[i]);
    return b;
}

vask::hosting::IPtr<vask::hosting::Message> messageWith(const Bytes& bytes) {
    auto m = vask::hosting::Message::create();
    m->getAttributes()->setBinary(lattis_legacy_telemetry::attribute, bytes.data(),
                                  static_cast<Steinberg::uint32>(bytes.size()));
    return m;
}

// A block-meter reply of a stereo private runtime in mode 2.
telemetry::Packet meterReply() {
    vask::core::StateSnapshot<12> peaks{};
    peaks.values = {1.0f, 48000.0f, 512.0f, 2.0f, 0.5f, 0.25f, 0.4f, 0.2f, 1.0f, 1.0f, 0.0f, 2.0f};
    peaks.revision = 3;     // activation epoch
    peaks.generation = 1024;  // total samples
    telemetry::Packet p;
    p.requestId = 1;
    p.session = 2;
    p.processorSession = 5;
    p.processorGeneration = 3;
    p.runtimeMode = 2;
    p.flags = telemetry::kActive | telemetry::kPayload | telemetry::kBlockMeter;
    p.kind = telemetry::kScope;
    const auto bytes = telemetry::meterBytes(peaks);
    p.payload.assign(bytes.begin(), bytes.end());
    return p;
}

void setValue(telemetry::Packet& p, int index, float v) { vask::core::storeF32(p.payload.data() + 16 + 4 * index, v); }

}  // namespace

TEST(TelemetryPacket, ReaderRefusalsLeaveThePacketAlone) {
    telemetry::Packet sentinel;
    sentinel.requestId = 99;
    sentinel.payload = {1, 2, 3};
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"71 bytes", [](Bytes& b) { b.resize(71); }},
        {"one payload byte too many", [](Bytes& b) { b.resize(telemetry::kHeaderBytes + telemetry::kMaxPayload + 1); }},
        {"magic", [](Bytes& b) { b[0] ^= 1; }},
        {"magic's zero bytes", [](Bytes& b) { b[5] = 1; }},
        {"requestId 0", [](Bytes& b) { vask::core::storeU64(b.data() + 8, 0); }},
        {"session 0", [](Bytes& b) { vask::core::storeU64(b.data() + 16, 0); }},
        {"runtimeMode 4", [](Bytes& b) { vask::core::storeU64(b.data() + 40, 4); }},
        {"flags 16", [](Bytes& b) { vask::core::storeU64(b.data() + 48, 16); }},
        {"kind 4", [](Bytes& b) { vask::core::storeU64(b.data() + 56, 4); }},
    };
    for (const Case& c : cases) {
        Bytes b = attribute();
        c.change(b);
        telemetry::Packet p = sentinel;
        EXPECT_FALSE(telemetry::read(messageWith(b), p)) << c.what;
        EXPECT_EQ(p, sentinel) << c.what;
    }
    telemetry::Packet p = sentinel;
    EXPECT_FALSE(telemetry::read(nullptr, p));
    EXPECT_FALSE(telemetry::read(vask::hosting::Message::create(), p));  // no attribute
    EXPECT_EQ(p, sentinel);
    // The largest payload, and the edges of every field, read.
    Bytes edges = attribute(telemetry::kMaxPayload);
    vask::core::storeU64(edges.data() + 40, 3);
    vask::core::storeU64(edges.data() + 48, 15);
    vask::core::storeU64(edges.data() + 56, 3);
    ASSERT_TRUE(telemetry::read(messageWith(edges), p));
    EXPECT_EQ(p.payload.size(), telemetry::kMaxPayload);
    EXPECT_EQ(p.requestId, 7u);
    EXPECT_EQ(p.runtimeMode, 3u);
    EXPECT_EQ(p.flags, 15u);
    EXPECT_EQ(p.kind, 3u);
}

TEST(TelemetryPacket, WriterRefusals) {
    telemetry::Packet good;
    good.requestId = 1;
    good.session = 2;
    auto m = vask::hosting::Message::create();
    EXPECT_TRUE(telemetry::write(m, good));
    EXPECT_FALSE(telemetry::write(nullptr, good));
    const std::function<void(telemetry::Packet&)> changes[] = {
        [](telemetry::Packet& p) { p.requestId = 0; },
        [](telemetry::Packet& p) { p.session = 0; },
        [](telemetry::Packet& p) { p.kind = 4; },
        [](telemetry::Packet& p) { p.payload.resize(telemetry::kMaxPayload + 1); },
    };
    for (const auto& change : changes) {
        telemetry::Packet p = good;
        change(p);
        EXPECT_FALSE(telemetry::write(vask::hosting::Message::create(), p));
    }
}

TEST(TelemetryPacket, BlockMeterRules) {
    vask::lattiseditor::PrivateBlockMeter meter;
    ASSERT_TRUE(telemetry::decodeMeter(meterReply(), meter));
    EXPECT_TRUE(meter.valid);
    EXPECT_EQ(meter.route.processorSession, 5u);
    EXPECT_EQ(meter.route.processorGeneration, 3u);
    EXPECT_EQ(meter.route.runtimeMode, 2u);
    EXPECT_EQ(meter.totalSamples, 1024u);
    EXPECT_EQ(meter.sampleRate, 48000.0f);
    EXPECT_EQ(meter.blockSize, 512);
    EXPECT_EQ(meter.channels, 2);
    EXPECT_EQ(meter.inputPeaks, (std::array<float, 2>{0.5f, 0.25f}));
    EXPECT_EQ(meter.outputPeaks, (std::array<float, 2>{0.4f, 0.2f}));

    struct Case {
        const char* what;
        std::function<void(telemetry::Packet&)> change;
    };
    const Case cases[] = {
        {"kind 1", [](telemetry::Packet& p) { p.kind = telemetry::kHistory; }},
        {"63 bytes", [](telemetry::Packet& p) { p.payload.pop_back(); }},
        {"not active", [](telemetry::Packet& p) { p.flags &= ~telemetry::kActive; }},
        {"no meter flag", [](telemetry::Packet& p) { p.flags &= ~telemetry::kBlockMeter; }},
        {"live", [](telemetry::Packet& p) { p.flags |= telemetry::kLive; }},
        {"mode 0", [](telemetry::Packet& p) { p.runtimeMode = 0; setValue(p, 11, 0.0f); }},
        {"mode 4", [](telemetry::Packet& p) { p.runtimeMode = 4; setValue(p, 11, 4.0f); }},
        {"generation 0", [](telemetry::Packet& p) { p.processorGeneration = 0; vask::core::storeU64(p.payload.data(), 0); }},
        {"first stamp", [](telemetry::Packet& p) { vask::core::storeU64(p.payload.data(), 4); }},
        {"NaN peak", [](telemetry::Packet& p) { setValue(p, 4, std::nanf("")); }},
        {"infinite rate", [](telemetry::Packet& p) { setValue(p, 1, INFINITY); }},
        {"format 2", [](telemetry::Packet& p) { setValue(p, 0, 2.0f); }},
        {"rate 32000", [](telemetry::Packet& p) { setValue(p, 1, 32000.0f); }},
        {"rate 192001", [](telemetry::Packet& p) { setValue(p, 1, 192001.0f); }},
        {"block 0", [](telemetry::Packet& p) { setValue(p, 2, 0.0f); }},
        {"block 32769", [](telemetry::Packet& p) { setValue(p, 2, 32769.0f); }},
        {"block 1.5", [](telemetry::Packet& p) { setValue(p, 2, 1.5f); }},
        {"3 channels", [](telemetry::Packet& p) { setValue(p, 3, 3.0f); }},
        {"0 channels", [](telemetry::Packet& p) { setValue(p, 3, 0.0f); }},
        {"inputs measured 0.5", [](telemetry::Packet& p) { setValue(p, 8, 0.5f); }},
        {"outputs measured 2", [](telemetry::Packet& p) { setValue(p, 9, 2.0f); }},
        {"mask 16", [](telemetry::Packet& p) { setValue(p, 10, 16.0f); }},
        {"mask 1.5", [](telemetry::Packet& p) { setValue(p, 10, 1.5f); }},
        {"mode value", [](telemetry::Packet& p) { setValue(p, 11, 3.0f); }},
        {"negative peak", [](telemetry::Packet& p) { setValue(p, 7, -0.1f); }},
        {"mono with a second input peak", [](telemetry::Packet& p) { setValue(p, 3, 1.0f); setValue(p, 7, 0.0f); }},
        {"mono with a second output peak", [](telemetry::Packet& p) { setValue(p, 3, 1.0f); setValue(p, 5, 0.0f); }},
        {"inputs unmeasured with a peak", [](telemetry::Packet& p) { setValue(p, 8, 0.0f); setValue(p, 5, 0.0f); }},
        {"outputs unmeasured with a peak", [](telemetry::Packet& p) { setValue(p, 9, 0.0f); setValue(p, 7, 0.0f); }},
        {"fewer samples than a block", [](telemetry::Packet& p) { vask::core::storeU64(p.payload.data() + 8, 511); }},
    };
    for (const Case& c : cases) {
        telemetry::Packet p = meterReply();
        c.change(p);
        vask::lattiseditor::PrivateBlockMeter untouched;
        untouched.blockSize = -7;
        EXPECT_FALSE(telemetry::decodeMeter(p, untouched)) << c.what;
        EXPECT_EQ(untouched.blockSize, -7) << c.what;
        EXPECT_FALSE(untouched.valid) << c.what;
    }
    // The edges that are allowed.
    telemetry::Packet edges = meterReply();
    setValue(edges, 1, 192000.0f);
    setValue(edges, 2, 32768.0f);
    setValue(edges, 10, 15.0f);
    vask::core::storeU64(edges.payload.data() + 8, 32768);
    EXPECT_TRUE(telemetry::decodeMeter(edges, meter));
    EXPECT_EQ(meter.nonFiniteMask, 15);
}
