// The Time records: the plan rule, the byte layout of every record, round
// trips through an IMessage, and every refusal of encoders and decoders.
#include "lattis/messages/time_codecs.h"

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
using lattis_new_time::Plan;

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }
IPtr<Message> fresh(const char* id) {
    auto m = Message::create();
    m->setMessageID(id);
    return m;
}

Plan mappedPlan() {
    Plan p;
    p.mapped = 1;
    p.enabled = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.offset = 5;
    p.landing = 1;
    p.beats = 0.5;
    p.sampleRate = 44100;
    p.tempo = 120;  // 11025 frames
    p.map.count = 2;
    p.map.slices[0] = {5000, 6000, 0, 1};
    p.map.slices[1] = {3000, 10999, 16, -1};
    return p;
}

TEST(TimePlanRule, ValidPlanTable) {
    struct Case {
        const char* what;
        std::function<void(Plan&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"the mapped plan", [](Plan&) {}, true},
        {"44100 Hz 180 BPM half a beat, unmapped", [](Plan& p) { p.mapped = 0; p.tempo = 180; }, true},
        {"96000 Hz 60 BPM one beat (96000 frames)", [](Plan& p) { p.mapped = 0; p.sampleRate = 96000; p.tempo = 60; p.beats = 1; }, true},
        {"32000 Hz", [](Plan& p) { p.sampleRate = 32000; }, false},
        {"tempo 120.5", [](Plan& p) { p.tempo = 120.5; }, false},
        {"tempo 59", [](Plan& p) { p.tempo = 59; }, false},
        {"tempo 181", [](Plan& p) { p.tempo = 181; }, false},
        {"tempo NaN", [](Plan& p) { p.tempo = std::nan(""); }, false},
        {"beats 0", [](Plan& p) { p.beats = 0; }, false},
        {"beats 0.75", [](Plan& p) { p.beats = 0.75; }, false},
        {"a map past the capture", [](Plan& p) { p.map.slices[0].start = 8000; }, false},
        {"an invalid map is fine when not mapped", [](Plan& p) { p.map.count = 0; p.mapped = 0; }, true},
        {"not musical", [](Plan& p) { p.musical = 0; }, false},
        {"offset 64", [](Plan& p) { p.offset = 64; }, false},
        {"landing 2", [](Plan& p) { p.landing = 2; }, false},
        {"landing -1", [](Plan& p) { p.landing = -1; }, false},
        {"enabled, reverse, passThrough, onTrigger, targetSample are free",
         [](Plan& p) { p.enabled = 0; p.reverse = 1; p.passThrough = 1; p.onTrigger = 0; p.targetSample = ~0ull; }, true},
    };
    for (const auto& c : cases) {
        Plan p = mappedPlan();
        c.change(p);
        EXPECT_EQ(lattis_fixed_control::validPlan(p), c.valid) << c.what;
    }
    Plan arrangement = mappedPlan();
    EXPECT_TRUE(lattis_authored_time::arrangementPlan(arrangement));
    arrangement.enabled = 0;
    EXPECT_FALSE(lattis_authored_time::arrangementPlan(arrangement));
}

// --- "fixed" ------------------------------------------------------------------------

using FixedPacket = lattis_fixed_control::Packet;

FixedPacket correlated() {
    FixedPacket p;
    p.controllerSession = 11;
    p.processorSession = 12;
    p.challengeToken = 13;
    p.sequence = 14;
    return p;
}

FixedPacket processingReply() {
    FixedPacket p = correlated();
    p.revision = 4;
    p.planRevision = 4;
    p.status = lattis_fixed_control::kRead;
    p.plan = mappedPlan();
    p.processRate = 44100;
    p.installState = 2;
    p.processingEpoch = 7;
    p.arrangement = 2;
    p.arrangementRevision = 9;
    p.staged = 1;
    return p;
}

Bytes fixedBytes(const char* id, const FixedPacket& p) {
    auto m = fresh(id);
    EXPECT_TRUE(lattis_fixed_control::write(m, p)) << id;
    return m->attributes().binary(lattis_fixed_control::attribute).value_or(Bytes{});
}

// What a decoded copy of `p` looks like: the plan's onTrigger and
// targetSample do not travel.
FixedPacket travelled(FixedPacket p) {
    p.plan.onTrigger = 0;
    p.plan.targetSample = 0;
    return p;
}

TEST(FixedRecord, LayoutOfAMappedReplyWithEveryTail) {
    const FixedPacket p = processingReply();
    const Bytes b = fixedBytes(lattis_fixed_control::replyId, p);
    ASSERT_EQ(b.size(), 472u);
    EXPECT_EQ(wordAt(b, 0), 24u);  // 1 + mapped + 2 x kind 3 + 16
    const std::uint64_t body[] = {11, 12, 13, 14, 0, 4, 4, 1, 0, 1, 0, 0, 1, 5};
    for (std::size_t i = 0; i < std::size(body); ++i) EXPECT_EQ(wordAt(b, i + 1), body[i]) << "word " << i + 1;
    EXPECT_EQ(wordAt(b, 15), bitsOf(0.5));
    EXPECT_EQ(wordAt(b, 16), bitsOf(44100));
    EXPECT_EQ(wordAt(b, 17), bitsOf(120));
    EXPECT_EQ(wordAt(b, 18), 1u);
    EXPECT_EQ(wordAt(b, 19), 7u);
    EXPECT_EQ(wordAt(b, 20), 1u);   // map marker
    EXPECT_EQ(wordAt(b, 21), 2u);   // count
    EXPECT_EQ(wordAt(b, 22), 5000u);
    EXPECT_EQ(wordAt(b, 23), 6000u);
    EXPECT_EQ(wordAt(b, 25), 2u);   // direction 1 + 1
    EXPECT_EQ(wordAt(b, 29), 0u);   // direction -1 + 1
    EXPECT_EQ(wordAt(b, 28), 16u);  // fade
    EXPECT_EQ(wordAt(b, 33), 2u);   // an unused slice still travels (direction 1)
    EXPECT_EQ(wordAt(b, 54), bitsOf(44100));  // processRate at byte 432
    EXPECT_EQ(wordAt(b, 55), 2u);             // installState
    EXPECT_EQ(wordAt(b, 56), 2u);             // arrangement
    EXPECT_EQ(wordAt(b, 57), 9u);
    EXPECT_EQ(wordAt(b, 58), 1u);

    FixedPacket back;
    ASSERT_TRUE(lattis_fixed_control::read(messageWith(lattis_fixed_control::replyId, lattis_fixed_control::attribute, b),
                                           lattis_fixed_control::replyId, back));
    EXPECT_EQ(back, travelled(p));
}

TEST(FixedRecord, KindsHeadsAndSizes) {
    struct Case {
        const char* what;
        const char* id;
        std::function<void(FixedPacket&)> shape;
        std::uint64_t head;
        std::size_t size;
    };
    const auto reply = [](FixedPacket& p) { p.status = lattis_fixed_control::kRead; };
    const Case cases[] = {
        {"default read request", lattis_fixed_control::readId, [](FixedPacket&) {}, 1, 160},
        {"mapped prepare", lattis_fixed_control::prepareId, [](FixedPacket& p) { p.plan = mappedPlan(); }, 2, 432},
        {"reply with a rate", lattis_fixed_control::replyId, [&](FixedPacket& p) { reply(p); p.processRate = 48000; }, 3, 168},
        {"reply with an install state and no rate", lattis_fixed_control::replyId,
         [&](FixedPacket& p) { reply(p); p.installState = 2; }, 5, 176},
        {"the same with install state 0 is kind 0", lattis_fixed_control::replyId, [&](FixedPacket& p) { reply(p); }, 1, 160},
        {"mapped reply while processing", lattis_fixed_control::replyId,
         [&](FixedPacket& p) { reply(p); p.plan = mappedPlan(); p.processRate = 48000; p.installState = 1; p.processingEpoch = 3; },
         8, 448},
        {"prepareActive", lattis_fixed_control::prepareActiveId, [](FixedPacket& p) { p.processingEpoch = 5; }, 9, 160},
        {"stage of a mapped plan", lattis_fixed_control::stageArrangementId,
         [](FixedPacket& p) { p.plan = mappedPlan(); p.arrangement = 1; p.arrangementRevision = 3; p.inactive = 1; }, 18, 456},
        {"reply with an arrangement block", lattis_fixed_control::replyId,
         [&](FixedPacket& p) { reply(p); p.arrangement = 1; }, 17, 184},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixedPacket p = correlated();
        c.shape(p);
        const Bytes b = fixedBytes(c.id, p);
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(wordAt(b, 0), c.head);
        FixedPacket back;
        ASSERT_TRUE(lattis_fixed_control::read(messageWith(c.id, lattis_fixed_control::attribute, b), c.id, back));
        EXPECT_EQ(back, travelled(p));
    }
}

TEST(FixedRecord, EncoderRefusals) {
    struct Case {
        const char* what;
        const char* id;
        std::function<void(FixedPacket&)> shape;
    };
    const Case cases[] = {
        {"processing epoch without a rate", lattis_fixed_control::replyId,
         [](FixedPacket& p) { p.status = 1; p.processingEpoch = 3; p.installState = 1; }},
        {"processing epoch under the read ID", lattis_fixed_control::readId,
         [](FixedPacket& p) { p.status = 1; p.processingEpoch = 3; p.installState = 1; p.processRate = 48000; }},
        {"an even processing epoch", lattis_fixed_control::replyId,
         [](FixedPacket& p) { p.status = 1; p.processingEpoch = 4; p.installState = 1; p.processRate = 48000; }},
        {"prepareActive with an even epoch", lattis_fixed_control::prepareActiveId, [](FixedPacket& p) { p.processingEpoch = 4; }},
        {"prepareActive without an epoch", lattis_fixed_control::prepareActiveId, [](FixedPacket&) {}},
        {"prepareActive with a rate", lattis_fixed_control::prepareActiveId,
         [](FixedPacket& p) { p.processingEpoch = 5; p.processRate = 48000; }},
        {"a rate with status 2", lattis_fixed_control::replyId, [](FixedPacket& p) { p.status = 2; p.processRate = 48000; }},
        {"a rate of 500 kHz", lattis_fixed_control::replyId, [](FixedPacket& p) { p.status = 1; p.processRate = 500000; }},
        {"a rate of NaN", lattis_fixed_control::replyId, [](FixedPacket& p) { p.status = 1; p.processRate = std::nan(""); }},
        {"install state 3", lattis_fixed_control::replyId, [](FixedPacket& p) { p.status = 1; p.installState = 3; }},
        {"stage without an arrangement", lattis_fixed_control::stageArrangementId, [](FixedPacket&) {}},
        {"stage of arrangement 3", lattis_fixed_control::stageArrangementId, [](FixedPacket& p) { p.arrangement = 3; }},
        {"stage marked staged", lattis_fixed_control::stageArrangementId,
         [](FixedPacket& p) { p.arrangement = 1; p.staged = 1; }},
        {"an arrangement under the read ID", lattis_fixed_control::readId, [](FixedPacket& p) { p.arrangement = 1; }},
        {"an arrangement revision without an arrangement", lattis_fixed_control::prepareId,
         [](FixedPacket& p) { p.arrangementRevision = 1; }},
    };
    for (const auto& c : cases) {
        FixedPacket p = correlated();
        c.shape(p);
        auto m = fresh(c.id);
        EXPECT_FALSE(lattis_fixed_control::write(m, p)) << c.what;
        EXPECT_FALSE(m->attributes().binary(lattis_fixed_control::attribute).has_value()) << c.what;
    }
    EXPECT_FALSE(lattis_fixed_control::write(nullptr, correlated()));
}

TEST(FixedRecord, DecoderRefusals) {
    struct Case {
        std::string what;
        const char* id;    // the message's ID and the expected one
        Bytes base;
        Patch change;
    };
    FixedPacket read = correlated();
    FixedPacket mappedReply = processingReply();
    mappedReply.arrangement = 0;
    mappedReply.arrangementRevision = 0;
    mappedReply.staged = 0;
    FixedPacket rateReply = correlated();
    rateReply.status = 1;
    rateReply.processRate = 48000;
    FixedPacket installReply = rateReply;
    installReply.processRate = 0;
    installReply.installState = 1;
    FixedPacket stage = correlated();
    stage.plan = mappedPlan();
    stage.arrangement = 2;
    FixedPacket active = correlated();
    active.processingEpoch = 3;
    const Bytes readB = fixedBytes(lattis_fixed_control::readId, read);
    const Bytes mappedB = fixedBytes(lattis_fixed_control::replyId, mappedReply);   // head 8, 448
    const Bytes rateB = fixedBytes(lattis_fixed_control::replyId, rateReply);       // head 3, 168
    const Bytes installB = fixedBytes(lattis_fixed_control::replyId, installReply); // head 5, 176
    const Bytes stageB = fixedBytes(lattis_fixed_control::stageArrangementId, stage); // head 18, 456
    const Bytes activeB = fixedBytes(lattis_fixed_control::prepareActiveId, active);  // head 9, 160
    using namespace lattis_fixed_control;
    const Case cases[] = {
        {"161 bytes", readId, readB, resize(161)},
        {"159 bytes", readId, readB, resize(159)},
        {"168 bytes with head 1", readId, readB, resize(168)},
        {"473 bytes", replyId, mappedB, resize(473)},
        {"a stage head without the 16", stageArrangementId, stageB, word(0, 2)},
        {"a prepare head with the 16", prepareId, readB, [](Bytes& b) { b.resize(184, 0); word(0, 17)(b); word(20, 1)(b); }},
        {"a reply kind under the read ID", readId, rateB, {}},
        {"a prepareActive head under the prepare ID", prepareId, activeB, {}},
        {"prepareActive with an even epoch", prepareActiveId, activeB, word(19, 4)},
        {"prepareActive marked inactive", prepareActiveId, activeB, word(9, 1)},
        {"prepareActive with a status", prepareActiveId, activeB, word(8, 1)},
        {"a processing epoch in a read", readId, readB, word(19, 3)},
        {"status 6", readId, readB, word(8, 6)},
        {"inactive 2", readId, readB, word(9, 2)},
        {"enabled 2", readId, readB, word(10, 2)},
        {"reverse 2", readId, readB, word(11, 2)},
        {"passThrough 2", readId, readB, word(12, 2)},
        {"landing 2", readId, readB, word(13, 2)},
        {"landing -1", readId, readB, word(13, ~0ull)},
        {"offset 64", readId, readB, word(14, 64)},
        {"musical 2", readId, readB, word(18, 2)},
        {"a kind-1 reply of status 2", replyId, rateB, word(8, 2)},
        {"a rate of 500 kHz", replyId, rateB, word(20, bitsOf(500000))},
        {"a rate of 7999 Hz", replyId, rateB, word(20, bitsOf(7999))},
        {"a rate of 0 in kind 1", replyId, rateB, word(20, 0)},
        {"a NaN rate in kind 2", replyId, installB, word(20, bitsOf(std::nan("")))},
        {"install state 0", replyId, installB, word(21, 0)},
        {"install state 3", replyId, installB, word(21, 3)},
        {"a kind-3 reply with an even epoch", replyId, mappedB, word(19, 2)},
        {"a kind-3 reply marked inactive", replyId, mappedB, word(9, 1)},
        {"map marker 2", replyId, mappedB, word(20, 2)},
        {"count 0", replyId, mappedB, word(21, 0)},
        {"count 9", replyId, mappedB, word(21, 9)},
        {"a slice of 768001 frames", replyId, mappedB, word(22, 768001)},
        {"a stale slice beyond the count with fade 300", replyId, mappedB, word(22 + 4 * 5 + 2, 300)},
        {"a stale slice beyond the count with direction code 3", replyId, mappedB, word(22 + 4 * 7 + 3, 3)},
        {"a map the plan rule refuses", replyId, mappedB, word(22 + 1, 9000)},
        {"a plan of 120.5 BPM", replyId, mappedB, word(17, bitsOf(120.5))},
        {"stage arrangement 3", stageArrangementId, stageB, word(54, 3)},
        {"stage arrangement 0", stageArrangementId, stageB, word(54, 0)},
        {"stage marked staged", stageArrangementId, stageB, word(56, 1)},
        {"stage with a status", stageArrangementId, stageB, word(8, 1)},
        {"controller session 0", readId, readB, word(1, 0)},
        {"processor session 0", readId, readB, word(2, 0)},
        {"challenge token 0", readId, readB, word(3, 0)},
        {"sequence 0", readId, readB, word(4, 0)},
    };
    for (const auto& c : cases) {
        Bytes b = c.base;
        if (c.change) c.change(b);
        FixedPacket out = correlated();
        out.revision = 777;
        const FixedPacket before = out;
        EXPECT_FALSE(lattis_fixed_control::read(messageWith(c.id, attribute, b), c.id, out)) << c.what;
        EXPECT_EQ(out, before) << c.what;
    }
    // Another ID than expected, another attribute key, no message.
    FixedPacket out;
    EXPECT_FALSE(lattis_fixed_control::read(messageWith(readId, attribute, readB), prepareId, out));
    EXPECT_FALSE(lattis_fixed_control::read(messageWith(readId, "trigger", readB), readId, out));
    EXPECT_FALSE(lattis_fixed_control::read(nullptr, readId, out));
    // Stage and arrangement-carrying replies decode.
    EXPECT_TRUE(lattis_fixed_control::read(messageWith(stageArrangementId, attribute, stageB), stageArrangementId, out));
    EXPECT_EQ(out.arrangement, 2u);
}

// --- "trigger" ----------------------------------------------------------------------------

lattis_fixed_trigger::Packet triggerPacket() {
    lattis_fixed_trigger::Packet p;
    p.controllerSession = 1;
    p.processorSession = 2;
    p.challengeToken = 3;
    p.sequence = 4;
    p.planRevision = 5;
    p.activationEpoch = 6;
    p.trigger = (1ull << 63) | 7;
    p.status = 4;
    p.landingSample = 48000;
    p.landedSample = -1;
    return p;
}

TEST(TriggerRecord, LayoutRoundTripAndRefusals) {
    using namespace lattis_fixed_trigger;
    auto m = fresh(replyId);
    ASSERT_TRUE(write(m, triggerPacket()));
    const Bytes b = m->attributes().binary(attribute).value();
    ASSERT_EQ(b.size(), 88u);
    EXPECT_EQ(wordAt(b, 0), 1u);
    EXPECT_EQ(wordAt(b, 7), (1ull << 63) | 7);
    EXPECT_EQ(wordAt(b, 9), 48000u);
    EXPECT_EQ(wordAt(b, 10), ~0ull);
    lattis_fixed_trigger::Packet back;
    ASSERT_TRUE(read(m, replyId, back));
    EXPECT_EQ(back, triggerPacket());

    struct Case {
        const char* what;
        Patch change;
    };
    const Case cases[] = {
        {"87 bytes", resize(87)}, {"89 bytes", resize(89)}, {"version 2", word(0, 2)},
        {"status 11", word(8, 11)}, {"controller session 0", word(1, 0)}, {"processor session 0", word(2, 0)},
        {"challenge token 0", word(3, 0)}, {"sequence 0", word(4, 0)},
    };
    for (const auto& c : cases) {
        Bytes bad = b;
        c.change(bad);
        lattis_fixed_trigger::Packet out;
        EXPECT_FALSE(read(messageWith(replyId, attribute, bad), replyId, out)) << c.what;
        EXPECT_EQ(out, lattis_fixed_trigger::Packet{}) << c.what;
    }
    lattis_fixed_trigger::Packet out;
    EXPECT_FALSE(read(messageWith(submitId, attribute, b), readId, out));
    Bytes statusTen = b;
    word(8, 10)(statusTen);
    EXPECT_TRUE(read(messageWith(replyId, attribute, statusTen), replyId, out));
}

// --- "editedPreview", "previewCompletion", "previewAdmission" --------------------------------

lattis_edited_preview::Authority authority() { return {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}; }

lattis_edited_preview::Packet previewPacket(std::uint64_t status = 0, std::uint64_t admission = 0) {
    lattis_edited_preview::Packet p;
    p.authority = authority();
    p.plan = mappedPlan();
    p.plan.reverse = 1;
    p.plan.targetSample = 123;
    p.status = status;
    p.admission = admission;
    return p;
}

TEST(EditedPreviewRecord, LayoutRoundTripAndRefusals) {
    using namespace lattis_edited_preview;
    auto m = fresh(submitId);
    ASSERT_TRUE(write(m, previewPacket()));
    const Bytes b = m->attributes().binary(attribute).value();
    ASSERT_EQ(b.size(), 424u);
    EXPECT_EQ(wordAt(b, 0), 1u);
    const std::uint64_t authorityWords[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(wordAt(b, 1 + i), authorityWords[i]);
    EXPECT_EQ(wordAt(b, 11), 0u);
    EXPECT_EQ(wordAt(b, 13), 1u);   // landing
    EXPECT_EQ(wordAt(b, 14), 5u);   // offset
    EXPECT_EQ(wordAt(b, 15), 1u);   // reverse
    EXPECT_EQ(wordAt(b, 16), 123u); // target sample
    EXPECT_EQ(wordAt(b, 18), bitsOf(44100));
    EXPECT_EQ(wordAt(b, 20), 2u);   // count
    EXPECT_EQ(wordAt(b, 21 + 4 + 3), 0u);  // slice 1 direction -1 + 1
    lattis_edited_preview::Packet back;
    ASSERT_TRUE(read(m, true, back));
    EXPECT_EQ(back, previewPacket());

    // Reply forms: admitted needs an admission number, refused none.
    EXPECT_FALSE(valid(previewPacket(1, 0)));
    EXPECT_TRUE(valid(previewPacket(2, 0)));
    EXPECT_FALSE(valid(previewPacket(2, 3)));
    EXPECT_FALSE(valid(previewPacket(3, 0)));
    auto reply = fresh(replyId);
    ASSERT_TRUE(write(reply, previewPacket(1, 8)));
    EXPECT_TRUE(read(reply, false, back));
    EXPECT_EQ(back.admission, 8u);
    EXPECT_FALSE(write(fresh(submitId), previewPacket(1, 8)));  // ID must match the status
    EXPECT_FALSE(write(fresh(replyId), previewPacket()));

    // The edit rule.
    struct Edit {
        const char* what;
        std::function<void(Plan&)> change;
    };
    const Edit edits[] = {
        {"passThrough", [](Plan& p) { p.passThrough = 1; }},
        {"not onTrigger", [](Plan& p) { p.onTrigger = 0; }},
        {"not mapped", [](Plan& p) { p.mapped = 0; }},
        {"not enabled", [](Plan& p) { p.enabled = 0; }},
        {"not musical", [](Plan& p) { p.musical = 0; }},
        {"target sample 2^63", [](Plan& p) { p.targetSample = 1ull << 63; }},
        {"an unused slice with fade 300", [](Plan& p) { p.map.slices[6].fade = 300; }},
        {"an unused slice with direction 2", [](Plan& p) { p.map.slices[7].direction = 2; }},
        {"a plan of 59 BPM", [](Plan& p) { p.tempo = 59; }},
    };
    for (const auto& e : edits) {
        lattis_edited_preview::Packet bad = previewPacket();
        e.change(bad.plan);
        EXPECT_FALSE(validEdit(bad.plan)) << e.what;
        auto out = fresh(submitId);
        EXPECT_FALSE(write(out, bad)) << e.what;
        EXPECT_FALSE(out->attributes().binary(attribute).has_value()) << e.what;
    }
    Authority zero = authority();
    zero.claimOwner = 0;
    lattis_edited_preview::Packet noOwner = previewPacket();
    noOwner.authority = zero;
    EXPECT_FALSE(valid(noOwner));
    lattis_edited_preview::Packet even = previewPacket();
    even.authority.processingEpoch = 8;
    EXPECT_FALSE(valid(even));

    struct Case {
        const char* what;
        Patch change;
    };
    const Case cases[] = {
        {"423 bytes", resize(423)},
        {"425 bytes", resize(425)},
        {"version 2", word(0, 2)},
        {"a status in a submit", word(11, 2)},
        {"status 3", word(11, 3)},
        {"landing 2", word(13, 2)},
        {"offset 64", word(14, 64)},
        {"reverse 2", word(15, 2)},
        {"target sample with its top bit", word(16, 1ull << 63)},
        {"count 0", word(20, 0)},
        {"count 9", word(20, 9)},
        {"a stale slice with fade 257", word(21 + 4 * 4 + 2, 257)},
        {"a slice start past 768000", word(21 + 1, 768001)},
        {"a map past the capture", word(21 + 1, 9000)},
        {"an authority word of 0", word(3, 0)},
        {"an even processing epoch", word(8, 4)},
        {"an admission number in a submit", word(12, 1)},
    };
    for (const auto& c : cases) {
        Bytes bad = b;
        c.change(bad);
        lattis_edited_preview::Packet out = previewPacket(2, 0);
        const lattis_edited_preview::Packet before = out;
        EXPECT_FALSE(read(messageWith(submitId, attribute, bad), true, out)) << c.what;
        EXPECT_EQ(out, before) << c.what;
    }
    lattis_edited_preview::Packet out;
    EXPECT_FALSE(read(messageWith(submitId, attribute, b), false, out));  // expected the reply
}

TEST(PreviewCompletionRecord, LayoutRoundTripAndRefusals) {
    using namespace lattis_edited_preview;
    Completion request{authority(), 8, 3, -1, 0};
    auto m = fresh(completionReadId);
    ASSERT_TRUE(writeCompletion(m, request));
    const Bytes b = m->attributes().binary(completionAttribute).value();
    ASSERT_EQ(b.size(), 120u);
    EXPECT_EQ(wordAt(b, 0), 1u);
    EXPECT_EQ(wordAt(b, 11), 8u);
    EXPECT_EQ(wordAt(b, 12), 3u);
    EXPECT_EQ(wordAt(b, 13), ~0ull);
    EXPECT_EQ(wordAt(b, 14), 0u);
    Completion back;
    ASSERT_TRUE(readCompletion(m, true, back));
    EXPECT_EQ(back, request);

    struct Form {
        const char* what;
        Completion c;
        const char* id;
        bool ok;
    };
    const Form forms[] = {
        {"landed at 48000", {authority(), 8, 3, 48000, 2}, completionReplyId, true},
        {"landed without a sample", {authority(), 8, 3, -1, 2}, completionReplyId, false},
        {"failed with a sample", {authority(), 8, 3, 5, 3}, completionReplyId, false},
        {"not landed yet", {authority(), 8, 3, -1, 1}, completionReplyId, true},
        {"status 4", {authority(), 8, 3, -1, 4}, completionReplyId, false},
        {"no admission", {authority(), 0, 3, -1, 1}, completionReplyId, false},
        {"no completion sequence", {authority(), 8, 0, -1, 1}, completionReplyId, false},
        {"a reply status under the read ID", {authority(), 8, 3, -1, 1}, completionReadId, false},
    };
    for (const auto& f : forms) {
        auto out = fresh(f.id);
        EXPECT_EQ(writeCompletion(out, f.c), f.ok) << f.what;
        if (f.ok) {
            Completion read;
            EXPECT_TRUE(readCompletion(out, false, read)) << f.what;
            EXPECT_EQ(read, f.c) << f.what;
        }
    }
    struct Case {
        const char* what;
        Patch change;
    };
    const Case cases[] = {
        {"119 bytes", resize(119)}, {"121 bytes", resize(121)}, {"version 0", word(0, 0)},
        {"a status in a request", word(14, 1)}, {"a landing in a request", word(13, 5)},
        {"an authority word of 0", word(5, 0)},
    };
    for (const auto& c : cases) {
        Bytes bad = b;
        c.change(bad);
        Completion out{};
        EXPECT_FALSE(readCompletion(messageWith(completionReadId, completionAttribute, bad), true, out)) << c.what;
        EXPECT_EQ(out, Completion{}) << c.what;
    }
}

TEST(PreviewAdmissionStamp, SixteenBytesOrNothing) {
    using namespace lattis_edited_preview;
    auto m = fresh(lattis_fixed_control::replyId);
    EXPECT_EQ(readStamp(m), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    ASSERT_TRUE(writeStamp(m, 5, 6));
    EXPECT_EQ(readStamp(m), (std::pair<std::uint64_t, std::uint64_t>{5, 6}));
    auto shortStamp = messageWith(lattis_fixed_control::replyId, lattis_fixed_control::previewAdmissionAttribute, Bytes(15, 1));
    EXPECT_EQ(readStamp(shortStamp), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(readStamp(nullptr), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

}  // namespace
