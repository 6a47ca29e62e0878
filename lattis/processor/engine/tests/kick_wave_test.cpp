// The kick-wave record and its "LWK1" wire: layout, round trip and every
// rule, applied the same way when writing and when reading.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <vector>

#include "foundation/byte_io.h"
#include "lattis/processor/engine/kick_wave.h"

namespace {

using namespace vask::lattiskick;
// Named here too: the sync wave's names of the same spelling must not be
// found when the test sources are compiled together.
using vask::lattiskick::Bin;
using vask::lattiskick::Snapshot;
using vask::lattiskick::Wire;

// Builds a record that passes every rule: a trigger count above 0, active with the key connected,
// the last bin at 1300 not before the trigger at 1000, an increment in (0, 1], and rate and depth
// inside their ranges. Each failing case below breaks one of these.
Snapshot triggeredRecord() {
    Snapshot s;
    s.epoch = 4;
    s.triggerCount = 17;
    s.triggerSample = 1000;
    s.lastBinSample = 1300;
    s.publishSequence = 9;
    s.droppedCount = 2;
    s.sampleRate = 44100.0;
    s.phaseIncrement = 1.0 / 22050.0;
    s.depthDb = 18.5f;
    s.active = true;
    s.keyConnected = true;
    s.timing = vask::DuckingEngine::customTiming(10.0f, 60.0f, true, 40.0f, 30.0f, true);
    s.timing.pattern.enabled = true;
    // Only bins 0 to 299 are filled; bins 300 to 511 keep the invalid default, so a record can mix
    // valid and invalid bins. Bin 511 is still all zeros, which the inverted-key-range case relies
    // on.
    for (int b = 0; b < 300; ++b) {
        s.bins[static_cast<std::size_t>(b)] = Bin{-0.5f, 0.5f, -0.25f, 0.75f, 0.1f, 0.9f, true};
    }
    return s;
}

// The default record alone must satisfy every writing rule, so encode writes the full size.
TEST(KickWave, DefaultRecord) {
    const Snapshot s;
    EXPECT_EQ(s.bins[0], (Bin{0, 0, 0, 0, 1, 1, false}));
    EXPECT_EQ(s.sampleRate, 48000.0);
    EXPECT_EQ(s.timing.hold, 0.07);
    EXPECT_EQ(s.timing.returnAt, 0.72);
    EXPECT_EQ(s.timing.pattern.count, 10);
    EXPECT_FALSE(s.timing.pattern.enabled);
    std::array<std::uint8_t, Wire::kSize> bytes{};
    EXPECT_EQ(Wire::encode(s, bytes), Wire::kSize);
}

// The wire keeps fixed offsets: the 8-byte trigger count at 16, the rate as a double at 56, flags
// as 32-bit words (active at 76, invert at 124) and the point count at 132. Pattern points start
// at 136 and take 12 bytes each, with the segment word at byte 8, so point 1's segment sits at
// 156.
TEST(KickWave, RoundTripAndLayout) {
    const Snapshot s = triggeredRecord();
    std::array<std::uint8_t, Wire::kSize> bytes{};
    ASSERT_EQ(Wire::encode(s, bytes), Wire::kSize);
    using vask::core::loadF64;
    using vask::core::loadU32;
    using vask::core::loadU64;
    EXPECT_EQ(loadU32(&bytes[0]), vask::core::fourCC("LWK1"));
    EXPECT_EQ(loadU32(&bytes[4]), 1u);
    EXPECT_EQ(loadU64(&bytes[16]), 17u);
    EXPECT_EQ(loadF64(&bytes[56]), 44100.0);
    EXPECT_EQ(loadU32(&bytes[76]), 1u);
    EXPECT_EQ(loadF64(&bytes[84]), s.timing.hold);
    EXPECT_EQ(loadU32(&bytes[124]), 1u);  // invert
    EXPECT_EQ(loadU32(&bytes[132]), 10u);
    EXPECT_EQ(loadU32(&bytes[136 + 12 + 8]), 2u);  // point 1 segment
    // Bins follow at 280, 28 bytes each: a validity word, then six floats. 512 bins make 14336
    // bytes, and 280 + 14336 = 14616 is kSize.
    EXPECT_EQ(loadU32(&bytes[280]), 1u);           // bin 0 valid
    // Decoding must give back a record equal to the source, so every field survives the round
    // trip.
    Snapshot back;
    ASSERT_TRUE(Wire::decode(bytes, back));
    EXPECT_EQ(back, s);
}

// Each case breaks exactly one rule of an otherwise valid record, and encode must then return 0
// instead of writing.
TEST(KickWave, RulesApplyWhenWriting) {
    struct Case {
        const char* name;
        void (*breakIt)(Snapshot&);
    };
    // clearBins lets the first case fail on the active flag alone, since no valid bin is left to
    // trip the bin rule.
    const Case cases[] = {
        {"no trigger but active", [](Snapshot& s) { s.triggerCount = 0; s.clearBins(); }},
        {"no trigger but a valid bin", [](Snapshot& s) { s.triggerCount = 0; s.active = false; s.clearBins(); s.bins[3].valid = true; }},
        {"active without key", [](Snapshot& s) { s.keyConnected = false; }},
        {"zero increment after a trigger", [](Snapshot& s) { s.phaseIncrement = 0.0; }},
        {"last bin before trigger", [](Snapshot& s) { s.lastBinSample = 999; }},
        {"point count 1", [](Snapshot& s) { s.timing.pattern.count = 1; }},
        {"point count 13", [](Snapshot& s) { s.timing.pattern.count = 13; }},
        {"segment 3", [](Snapshot& s) { s.timing.pattern.points[4].segment = 3; }},
        {"segment -1", [](Snapshot& s) { s.timing.pattern.points[4].segment = -1; }},
        {"rate 7999", [](Snapshot& s) { s.sampleRate = 7999.0; }},
        {"depth 97", [](Snapshot& s) { s.depthDb = 97.0f; }},
        {"increment above 1", [](Snapshot& s) { s.phaseIncrement = 1.5; }},
        {"hold NaN", [](Snapshot& s) { s.timing.hold = std::numeric_limits<double>::quiet_NaN(); }},
        {"node slope infinite", [](Snapshot& s) { s.timing.nodeSlope = -std::numeric_limits<double>::infinity(); }},
        {"point time 1.5", [](Snapshot& s) { s.timing.pattern.points[2].time = 1.5f; }},
        {"gain above 1", [](Snapshot& s) { s.bins[10].gainMax = 1.01f; }},
        {"gain below 0", [](Snapshot& s) { s.bins[10].gainMin = -0.01f; }},
        {"key range inverted", [](Snapshot& s) { s.bins[511].keyRightMin = 1.0f; }},
    };
    for (const auto& c : cases) {
        Snapshot s = triggeredRecord();
        c.breakIt(s);
        std::array<std::uint8_t, Wire::kSize> bytes{};
        EXPECT_EQ(Wire::encode(s, bytes), 0u) << c.name;
    }
}

// Each case overwrites one 32-bit word of a good wire. Decode must fail, and the epoch sentinel 77
// proves the output record was not touched.
TEST(KickWave, RulesApplyWhenReading) {
    std::array<std::uint8_t, Wire::kSize> good{};
    ASSERT_EQ(Wire::encode(triggeredRecord(), good), Wire::kSize);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"magic", 0, vask::core::fourCC("LWK2")},  {"version", 4, 2},          {"active 2", 76, 2},
        {"key 0 while active", 80, 0},             {"node flag 5", 100, 5},    {"count 1", 132, 1},
        {"count 13", 132, 13},                     {"segment 3", 136 + 8, 3},  {"bin valid 2", 280, 2},
        {"gainMax 1.01", 280 + 24, std::bit_cast<std::uint32_t>(1.01f)},
    };
    for (const auto& c : cases) {
        auto bad = good;
        vask::core::storeU32(&bad[c.offset], c.word);
        Snapshot out;
        out.epoch = 77;
        EXPECT_FALSE(Wire::decode(bad, out)) << c.name;
        EXPECT_EQ(out.epoch, 77u) << c.name;
    }
    // Only the exact size is accepted: one byte over (14617), far over, one byte short and empty
    // all fail.
    std::vector<std::uint8_t> bytes(good.begin(), good.end());
    Snapshot out;
    bytes.push_back(0);  // 14617: more than the fields
    EXPECT_FALSE(Wire::decode(bytes, out));
    bytes.resize(16001);
    EXPECT_FALSE(Wire::decode(bytes, out));
    bytes.resize(Wire::kSize - 1);
    EXPECT_FALSE(Wire::decode(bytes, out));
    EXPECT_FALSE(Wire::decode({}, out));
}

// Unlike decode, codec<true> moves fields in order until the bytes run out and still returns 0.
// Here the rate at bytes 56 to 63 fits in 64 bytes, but the next field does not.
TEST(KickWave, CodecMovesFieldsAsFarAsTheBytesReach) {
    std::array<std::uint8_t, Wire::kSize> good{};
    ASSERT_EQ(Wire::encode(triggeredRecord(), good), Wire::kSize);
    Snapshot partial;
    EXPECT_EQ(Wire::codec<true>(partial, std::span<const std::uint8_t>(good.data(), 64)), 0u);
    EXPECT_EQ(partial.epoch, 4u);  // read before the bytes ran out
    EXPECT_EQ(partial.droppedCount, 2u);
    EXPECT_EQ(partial.sampleRate, 44100.0);
    EXPECT_EQ(partial.phaseIncrement, 0.0);  // beyond the bytes: untouched
}

// The fields before the bins alone, for a record whose bins a wire already
// holds byte for byte: the same bytes as the whole walk, every rule of those
// fields, and the cross-checks against the bins as they stand.
TEST(KickWave, HeadWalkOverBinsAlreadyWritten) {
    const Snapshot s = triggeredRecord();
    std::array<std::uint8_t, Wire::kSize> wire{};
    ASSERT_EQ(Wire::encode(s, wire), Wire::kSize);
    // Only fields outside the bins change, and sameBins confirms it. Rewriting just the head over
    // the old wire must then match a full encode byte for byte.
    Snapshot later = s;
    later.publishSequence = 10;
    later.lastBinSample = 1400;
    later.active = false;
    later.depthDb = 3.0f;
    later.timing.pattern.points[3].cut = 0.25f;
    ASSERT_TRUE(sameBins(s, later));
    // The last argument turns on the cross-checks against the bins already in the wire, as the
    // untriggered cases below show.
    ASSERT_EQ(Wire::codecHead<false>(later, std::span<std::uint8_t>(wire), true), Wire::kHeadSize);
    std::array<std::uint8_t, Wire::kSize> whole{};
    ASSERT_EQ(Wire::encode(later, whole), Wire::kSize);
    EXPECT_EQ(wire, whole);

    // Reading moves the fields and leaves the bins.
    Snapshot read;
    // A sentinel in bin 0 shows that reading the head leaves the bins as they were.
    read.bins[0].keyLeftMax = 0.125f;
    ASSERT_EQ(Wire::codecHead<true>(read, std::span<const std::uint8_t>(wire), true), Wire::kHeadSize);
    EXPECT_EQ(read.publishSequence, 10u);
    EXPECT_EQ(read.depthDb, 3.0f);
    EXPECT_EQ(read.timing, later.timing);
    EXPECT_EQ(read.bins[0].keyLeftMax, 0.125f);
    EXPECT_FALSE(read.bins[1].valid);
    // Copying every field except the bins from the head read onto the old record must rebuild the
    // later one.
    Snapshot merged = s;
    copyAllButBins(merged, read);
    EXPECT_EQ(merged, later);
    // The 300 filled bins differ from the defaults, so sameBins is not trivially true.
    EXPECT_FALSE(sameBins(s, Snapshot{}));

    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t word;
    };
    // The head walk rejects the same kinds of corrupt words as a full decode. Offset 144 is point
    // 0's segment.
    const Case cases[] = {
        {"magic", 0, vask::core::fourCC("LWK2")}, {"version", 4, 2},  {"active 2", 76, 2}, {"key 2", 80, 2},
        {"count 13", 132, 13},                    {"segment 3", 144, 3}, {"invert 2", 124, 2},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, Wire::kSize> bad = whole;
        vask::core::storeU32(&bad[c.offset], c.word);
        Snapshot out;
        EXPECT_EQ(Wire::codecHead<true>(out, std::span<const std::uint8_t>(bad), true), 0u) << c.name;
    }
    // A field rule still applies when only the head is written.
    Snapshot broken = later;
    broken.sampleRate = 7999.0;
    EXPECT_EQ(Wire::codecHead<false>(broken, std::span<std::uint8_t>(wire), true), 0u);
    // No trigger: the bins as they stand must hold no valid one.
    Snapshot untriggered = later;
    untriggered.triggerCount = 0;
    // With the cross-check on, no trigger is refused while the wire's bins hold valid ones. With
    // it off, the same head is written.
    EXPECT_EQ(Wire::codecHead<false>(untriggered, std::span<std::uint8_t>(wire), true), 0u);
    EXPECT_EQ(Wire::codecHead<false>(untriggered, std::span<std::uint8_t>(wire), false), Wire::kHeadSize);
    // The wire's head now says no trigger against valid bins, so reading with the cross-check
    // fails. 100 bytes are too few for the head even without it.
    EXPECT_EQ(Wire::codecHead<true>(read, std::span<const std::uint8_t>(wire), true), 0u);
    EXPECT_EQ(Wire::codecHead<true>(read, std::span<const std::uint8_t>(wire).first(100), false), 0u);
}

}  // namespace
