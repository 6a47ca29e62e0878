// The private message records: byte layout, round trip through an IMessage,
// and every refusal of each reader (ID, attribute, size, version, ranges,
// identity words, non-finite values).
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/settings_records.h"

#include "foundation/byte_io.h"
#include "hosting/message.h"
#include "lattis/messages/tests/record_patches.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using vask::hosting::IPtr;
using vask::hosting::Message;

namespace {

using namespace lattis_record_patches;

struct Case {
    std::string name;
    Patch change;
};

template <class Write>
Bytes recordOf(const char* key, Write write) {
    auto m = Message::create();
    EXPECT_TRUE(write(static_cast<Steinberg::Vst::IMessage*>(m.get())));
    return m->attributes().binary(key).value_or(Bytes{});
}

lattis_submit::Header submitHeader() { return {11, 12, 13, 14, 15, 0, 0}; }

lattis_snapshot::Header snapshotReply() {
    lattis_snapshot::Header h;
    h.tokenA = 21;
    h.tokenB = 22;
    h.request = 23;
    h.session = 24;
    h.revision = 25;
    h.canReplace = true;
    h.canUnstage = true;
    h.active = true;
    h.runtimeMode = 3;
    h.pendingBands = 7;
    h.epoch = 29;
    return h;
}

lattis_active_depth::Packet depthPacket() {
    lattis_active_depth::Packet p;
    p.tokenA = 31;
    p.tokenB = 32;
    p.request = 33;
    p.session = 34;
    p.band = 2;
    p.depth = 36.0f;
    p.editable = true;
    p.status = 4;
    p.processorRevision = 7;
    p.appliedRevision = 6;
    p.processorEpoch = 5;
    return p;
}

lattis_midi_control::Packet midiPacket() {
    lattis_midi_control::Packet p;
    p.tokenA = 41;
    p.session = 42;
    p.tokenB = 43;
    p.request = 44;
    p.expectedRevision = 45;
    p.revision = 46;
    p.appliedRevision = 47;
    p.status = 3;
    p.appliedStatus = 2;
    p.requestedEnabled = true;
    p.notesBusActive = true;
    p.requestedChannel = 15;
    p.appliedChannel = -1;
    return p;
}

lattis_private::Settings someSettings() {
    lattis_private::Settings s;
    s.mode = 1;
    s.sync.curve[0] = {true, lattis_private::defaultBandCurve()};
    return s;
}

}  // namespace

// --- submission ----------------------------------------------------------------

TEST(SubmissionRecord, LayoutAndRoundTrip) {
    const auto settings = someSettings();
    lattis_submit::Header h = submitHeader();
    h.stamp = 9;
    const Bytes b = recordOf(lattis_submit::attribute,
                             [&](auto* m) { return lattis_submit::write(m, h, &settings); });
    ASSERT_EQ(b.size(), 1040u);
    const std::uint64_t expected[] = {1, 11, 12, 13, 14, 15, 0, 9};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(wordAt(b, i), expected[i]) << i;
    EXPECT_EQ(Bytes(b.begin() + 64, b.end()), lattis_envelope_test::settingsBytes(settings));

    auto m = messageWith(lattis_private::stagedCurveIds[1], lattis_submit::attribute, b);
    lattis_submit::Header out;
    Bytes settingsOut;
    ASSERT_TRUE(lattis_submit::read(m, lattis_private::stagedCurveIds[1], out, settingsOut, true, true));
    EXPECT_EQ(out, h);
    EXPECT_EQ(settingsOut, lattis_envelope_test::settingsBytes(settings));
    // A staged request needs a stamp, an unstaged one none.
    EXPECT_FALSE(lattis_submit::read(m, lattis_private::stagedCurveIds[1], out, settingsOut, true, false));
    h.stamp = 0;
    auto plain = messageWith(lattis_submit::requestId, lattis_submit::attribute,
                             recordOf(lattis_submit::attribute,
                                      [&](auto* msg) { return lattis_submit::write(msg, h, &settings); }));
    EXPECT_TRUE(lattis_submit::read(plain, lattis_submit::requestId, out, settingsOut, true, false));
    EXPECT_FALSE(lattis_submit::read(plain, lattis_submit::requestId, out, settingsOut, true, true));
    // A request read as a reply (1040 bytes) fails.
    EXPECT_FALSE(lattis_submit::read(plain, lattis_submit::requestId, out, settingsOut, false, false));

    for (std::uint64_t status : {2u, 3u}) {
        lattis_submit::Header reply = submitHeader();
        reply.status = status;
        reply.stamp = 16;
        const Bytes r = recordOf(lattis_submit::attribute,
                                 [&](auto* msg) { return lattis_submit::write(msg, reply, nullptr); });
        ASSERT_EQ(r.size(), 64u);
        auto rm = messageWith(lattis_submit::replyId, lattis_submit::attribute, r);
        settingsOut.assign(3, 1);
        ASSERT_TRUE(lattis_submit::read(rm, lattis_submit::replyId, out, settingsOut, false, false));
        EXPECT_EQ(out, reply);
        EXPECT_TRUE(settingsOut.empty());
    }
}

TEST(SubmissionRecord, Refusals) {
    const auto settings = someSettings();
    const Bytes request = recordOf(lattis_submit::attribute,
                                   [&](auto* m) { return lattis_submit::write(m, submitHeader(), &settings); });
    lattis_submit::Header replyHeader = submitHeader();
    replyHeader.status = 2;
    const Bytes reply = recordOf(lattis_submit::attribute,
                                 [&](auto* m) { return lattis_submit::write(m, replyHeader, nullptr); });
    const std::vector<Case> requestCases = {
        {"1039 bytes", resize(1039)}, {"1041 bytes", resize(1041)}, {"64 bytes", resize(64)},
        {"version 2", word(0, 2)},    {"version 0", word(0, 0)},    {"tokenA 0", word(1, 0)},
        {"tokenB 0", word(2, 0)},     {"request 0", word(3, 0)},    {"session 0", word(4, 0)},
        {"status 2", word(6, 2)},     {"stamp unstaged", word(7, 5)},
    };
    for (const Case& c : requestCases) {
        Bytes b = request;
        c.change(b);
        auto m = messageWith(lattis_submit::requestId, lattis_submit::attribute, b);
        lattis_submit::Header out;
        Bytes s;
        EXPECT_FALSE(lattis_submit::read(m, lattis_submit::requestId, out, s, true, false)) << c.name;
    }
    const std::vector<Case> replyCases = {
        {"63 bytes", resize(63)}, {"1040 bytes", resize(1040)}, {"status 0", word(6, 0)},
        {"status 1", word(6, 1)}, {"status 4", word(6, 4)},     {"session 0", word(4, 0)},
    };
    for (const Case& c : replyCases) {
        Bytes b = reply;
        c.change(b);
        auto m = messageWith(lattis_submit::replyId, lattis_submit::attribute, b);
        lattis_submit::Header out;
        Bytes s;
        EXPECT_FALSE(lattis_submit::read(m, lattis_submit::replyId, out, s, false, false)) << c.name;
    }
    lattis_submit::Header out;
    Bytes s;
    EXPECT_FALSE(lattis_submit::read(nullptr, lattis_submit::requestId, out, s, true, false));
    EXPECT_FALSE(lattis_submit::read(messageWith(nullptr, lattis_submit::attribute, request), lattis_submit::requestId,
                                     out, s, true, false));
    EXPECT_FALSE(lattis_submit::read(messageWith(lattis_submit::bandSetupId, lattis_submit::attribute, request),
                                     lattis_submit::requestId, out, s, true, false));
    EXPECT_FALSE(lattis_submit::read(messageWith(lattis_submit::requestId, "snapshot", request),
                                     lattis_submit::requestId, out, s, true, false));
    EXPECT_FALSE(lattis_submit::write(nullptr, submitHeader(), &settings));
    auto failing = Message::create();
    failing->attributes().failNextSets(1);
    EXPECT_FALSE(lattis_submit::write(failing, submitHeader(), &settings));
}

// --- snapshot --------------------------------------------------------------------

TEST(SnapshotRecord, LayoutAndRoundTrip) {
    const auto settings = someSettings();
    const lattis_snapshot::Header h = snapshotReply();
    const Bytes b = recordOf(lattis_snapshot::attribute,
                             [&](auto* m) { return lattis_snapshot::write(m, h, &settings); });
    ASSERT_EQ(b.size(), 1096u);
    const std::uint64_t expected[] = {4, 21, 22, 23, 24, 25, 1, 0, 1, 0, 0, 1, 3, 7, 29};
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(wordAt(b, i), expected[i]) << i;
    EXPECT_EQ(Bytes(b.begin() + 120, b.end()), lattis_envelope_test::settingsBytes(settings));

    lattis_snapshot::Header out;
    lattis_private::Settings settingsOut;
    ASSERT_TRUE(lattis_snapshot::read(messageWith(lattis_snapshot::replyId, lattis_snapshot::attribute, b),
                                      lattis_snapshot::replyId, out, &settingsOut));
    EXPECT_EQ(out, h);
    EXPECT_TRUE(settingsOut == settings);

    lattis_snapshot::Header request;
    request.tokenA = 1;
    request.tokenB = 2;
    request.request = 3;
    request.session = 4;
    const Bytes r = recordOf(lattis_snapshot::attribute,
                             [&](auto* m) { return lattis_snapshot::write(m, request, nullptr); });
    ASSERT_EQ(r.size(), 120u);
    ASSERT_TRUE(lattis_snapshot::read(messageWith(lattis_snapshot::requestId, lattis_snapshot::attribute, r),
                                      lattis_snapshot::requestId, out, nullptr));
    EXPECT_EQ(out, request);
    // A request is not a reply.
    EXPECT_FALSE(lattis_snapshot::read(messageWith(lattis_snapshot::requestId, lattis_snapshot::attribute, r),
                                       lattis_snapshot::requestId, out, &settingsOut));

    lattis_snapshot::Header other = h;
    other.pendingBands = 6;
    EXPECT_FALSE(other == h);
}

TEST(SnapshotRecord, Refusals) {
    const auto settings = someSettings();
    const Bytes reply = recordOf(lattis_snapshot::attribute,
                                 [&](auto* m) { return lattis_snapshot::write(m, snapshotReply(), &settings); });
    lattis_snapshot::Header requestHeader;
    requestHeader.tokenA = requestHeader.tokenB = requestHeader.request = requestHeader.session = 5;
    const Bytes request = recordOf(lattis_snapshot::attribute,
                                   [&](auto* m) { return lattis_snapshot::write(m, requestHeader, nullptr); });
    const std::vector<Case> replyCases = {
        {"1095 bytes", resize(1095)},  {"120 bytes", resize(120)},      {"version 3", word(0, 3)},
        {"tokenA 0", word(1, 0)},      {"tokenB 0", word(2, 0)},        {"request 0", word(3, 0)},
        {"session 0", word(4, 0)},     {"canReplace 2", word(6, 2)},    {"active 2", word(11, 2)},
        {"runtimeMode 4", word(12, 4)}, {"pendingBands 8", word(13, 8)},
        {"settings mode 4", [](Bytes& b) { vask::core::storeU32(b.data() + 120, 4); }},
        {"settings depth NaN",
         [](Bytes& b) { vask::core::storeF32(b.data() + 124, std::numeric_limits<float>::quiet_NaN()); }},
    };
    for (const Case& c : replyCases) {
        Bytes b = reply;
        c.change(b);
        lattis_snapshot::Header out;
        lattis_private::Settings s;
        s.mode = 2;
        EXPECT_FALSE(lattis_snapshot::read(messageWith(lattis_snapshot::replyId, lattis_snapshot::attribute, b),
                                           lattis_snapshot::replyId, out, &s))
            << c.name;
        EXPECT_EQ(s.mode, 2) << c.name;
    }
    const std::vector<Case> requestCases = {
        {"121 bytes", resize(121)}, {"revision 1", word(5, 1)}, {"canStage 1", word(7, 1)},
        {"runtimeMode 1", word(12, 1)}, {"pendingBands 1", word(13, 1)}, {"epoch 1", word(14, 1)},
        {"session 0", word(4, 0)},
    };
    for (const Case& c : requestCases) {
        Bytes b = request;
        c.change(b);
        lattis_snapshot::Header out;
        EXPECT_FALSE(lattis_snapshot::read(messageWith(lattis_snapshot::requestId, lattis_snapshot::attribute, b),
                                           lattis_snapshot::requestId, out, nullptr))
            << c.name;
    }
    lattis_snapshot::Header out;
    EXPECT_FALSE(lattis_snapshot::read(messageWith(lattis_snapshot::replyId, lattis_snapshot::attribute, request),
                                       lattis_snapshot::requestId, out, nullptr));
    EXPECT_FALSE(lattis_snapshot::write(nullptr, requestHeader, nullptr));
}

// --- active depth -------------------------------------------------------------------

TEST(ActiveDepthRecord, LayoutAndRoundTrip) {
    const lattis_active_depth::Packet p = depthPacket();
    const Bytes b = recordOf(lattis_active_depth::attribute, [&](auto* m) { return lattis_active_depth::write(m, p); });
    ASSERT_EQ(b.size(), 112u);
    const std::uint64_t expected[] = {1, 31, 32, 33, 34, 0, 0, 7, 6, 2, 0x42100000u, 1, 4, 5};
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(wordAt(b, i), expected[i]) << i;
    lattis_active_depth::Packet out;
    ASSERT_TRUE(lattis_active_depth::read(
        messageWith(lattis_active_depth::replyId, lattis_active_depth::attribute, b), lattis_active_depth::replyId,
        out));
    EXPECT_EQ(out, p);

    lattis_active_depth::Packet zero = p, negativeZero = p;
    zero.depth = 0.0f;
    negativeZero.depth = -0.0f;
    EXPECT_EQ(zero, negativeZero);
    lattis_active_depth::Packet nan = p;
    nan.depth = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan == nan);
}

TEST(ActiveDepthRecord, Refusals) {
    const Bytes good =
        recordOf(lattis_active_depth::attribute, [](auto* m) { return lattis_active_depth::write(m, depthPacket()); });
    const auto depthBits = [](float v) { return word(10, std::bit_cast<std::uint32_t>(v)); };
    const std::vector<Case> cases = {
        {"113 bytes", resize(113)},
        {"104 bytes", resize(104)},
        {"version 2", word(0, 2)},
        {"tokenA 0", word(1, 0)},
        {"tokenB 0", word(2, 0)},
        {"request 0", word(3, 0)},
        {"session 0", word(4, 0)},
        {"band 3", word(9, 3)},
        {"depth 36.5", depthBits(36.5f)},
        {"depth -0.5", depthBits(-0.5f)},
        {"depth NaN", depthBits(std::numeric_limits<float>::quiet_NaN())},
        {"depth infinite", depthBits(std::numeric_limits<float>::infinity())},
        {"depth high bytes", word(10, 0x0000000142100000ull)},
        {"editable 2", word(11, 2)},
        {"status 5", word(12, 5)},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.change(b);
        lattis_active_depth::Packet out;
        EXPECT_FALSE(lattis_active_depth::read(
            messageWith(lattis_active_depth::readId, lattis_active_depth::attribute, b), lattis_active_depth::readId,
            out))
            << c.name;
    }
    // revision and epoch may be 0.
    Bytes b = good;
    word(5, 0)(b);
    word(6, 0)(b);
    lattis_active_depth::Packet out;
    EXPECT_TRUE(lattis_active_depth::read(messageWith(lattis_active_depth::readId, lattis_active_depth::attribute, b),
                                          lattis_active_depth::readId, out));
    EXPECT_FALSE(lattis_active_depth::read(messageWith(lattis_active_depth::submitId, lattis_active_depth::attribute, b),
                                           lattis_active_depth::readId, out));
    EXPECT_FALSE(lattis_active_depth::write(nullptr, depthPacket()));
}

// --- MIDI source ----------------------------------------------------------------------

TEST(MidiSourceRecord, LayoutAndRoundTrip) {
    const lattis_midi_control::Packet p = midiPacket();
    const Bytes b = recordOf(lattis_midi_control::attribute, [&](auto* m) { return lattis_midi_control::write(m, p); });
    ASSERT_EQ(b.size(), 128u);
    // Word order: version, tokenA, session, tokenB, request, expected,
    // revision, applied revision, status, four flags, channels + 1, applied status.
    const std::uint64_t expected[] = {2, 41, 42, 43, 44, 45, 46, 47, 3, 1, 0, 0, 1, 16, 0, 2};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(wordAt(b, i), expected[i]) << i;
    lattis_midi_control::Packet out;
    ASSERT_TRUE(lattis_midi_control::read(
        messageWith(lattis_midi_control::replyId, lattis_midi_control::attribute, b), lattis_midi_control::replyId,
        out));
    EXPECT_EQ(out, p);
    const lattis_midi_control::Packet defaults;
    EXPECT_EQ(defaults.appliedStatus, 1u);
    EXPECT_EQ(defaults.requestedChannel, -1);
}

TEST(MidiSourceRecord, Refusals) {
    const Bytes good =
        recordOf(lattis_midi_control::attribute, [](auto* m) { return lattis_midi_control::write(m, midiPacket()); });
    const std::vector<Case> cases = {
        {"127 bytes", resize(127)},      {"129 bytes", resize(129)},         {"version 1", word(0, 1)},
        {"tokenA 0", word(1, 0)},        {"session 0", word(2, 0)},          {"tokenB 0", word(3, 0)},
        {"request 0", word(4, 0)},       {"status 6", word(8, 6)},           {"requestedEnabled 2", word(9, 2)},
        {"notesBusActive 2", word(12, 2)}, {"requested channel word 17", word(13, 17)},
        {"applied channel word 17", word(14, 17)}, {"appliedStatus 4", word(15, 4)},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.change(b);
        lattis_midi_control::Packet out;
        out.request = 99;
        EXPECT_FALSE(lattis_midi_control::read(
            messageWith(lattis_midi_control::readId, lattis_midi_control::attribute, b), lattis_midi_control::readId,
            out))
            << c.name;
        EXPECT_EQ(out.request, 99u) << c.name;
    }
    lattis_midi_control::Packet out;
    EXPECT_FALSE(lattis_midi_control::read(messageWith(lattis_midi_control::readId, "activeDepth", good),
                                           lattis_midi_control::readId, out));
    EXPECT_FALSE(lattis_midi_control::read(messageWith(lattis_midi_control::readId, lattis_midi_control::attribute, good),
                                           lattis_midi_control::configureId, out));
    EXPECT_FALSE(lattis_midi_control::write(nullptr, midiPacket()));
}
