// The "VSV1" scope wire: layout, round trips and every refusal.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/byte_io.h"
#include "foundation/lab_scope.h"
#include "foundation/scope_wire.h"

namespace {

using namespace vask::foundation;

ScopeSnapshot sample(std::uint32_t count) {
    ScopeSnapshot s;
    s.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        s.points[i] = ScopePoint{-0.5f, 0.5f, 0.6f, -0.25f, 0.25f, -0.125f, 0.125f, 0.3f, 1.0f, 100 + i, 48 * (100 + i)};
    }
    return s;
}

TEST(ScopeWire, EncodeLayoutAndRoundTrip) {
    std::array<std::uint8_t, ScopeWire::kMaxBytes> bytes{};
    bytes.fill(0xEE);
    const ScopeSnapshot s = sample(3);
    ASSERT_EQ(ScopeWire::encode(s, 48000.0f, bytes), 16u + 52u * 3u);
    EXPECT_EQ(vask::core::loadU32(&bytes[0]), vask::core::fourCC("VSV1"));
    EXPECT_EQ(vask::core::loadU32(&bytes[8]), 3u);
    EXPECT_EQ(vask::core::loadF32(&bytes[12]), 48000.0f);
    EXPECT_EQ(vask::core::loadF32(&bytes[16 + 52 + 8]), 0.6f);   // point 1 keyLevel
    EXPECT_EQ(vask::core::loadU64(&bytes[52 + 52]), 101u);       // point 1 number
    EXPECT_EQ(vask::core::loadU64(&bytes[60 + 52]), 48u * 101u);  // point 1 frames
    EXPECT_EQ(bytes[16 + 52 * 3], 0xEE);                          // beyond: untouched

    ScopeSnapshot back;
    float rate = 0.0f;
    ASSERT_TRUE(ScopeWire::decode(std::span(bytes.data(), 16 + 52 * 3), back, rate, false));
    EXPECT_EQ(back, s);
    EXPECT_EQ(rate, 48000.0f);

    const ScopeSnapshot full = sample(512);
    ASSERT_EQ(ScopeWire::encode(full, 44100.0f, bytes), ScopeWire::kMaxBytes);
    ASSERT_TRUE(ScopeWire::decode(bytes, back, rate, false));
    EXPECT_EQ(back, full);

    // Count 0: 16 bytes, decoded as an empty snapshot.
    ASSERT_EQ(ScopeWire::encode(ScopeSnapshot{}, 48000.0f, bytes), 16u);
    ASSERT_TRUE(ScopeWire::decode(std::span(bytes.data(), 16), back, rate, false));
    EXPECT_EQ(back.count, 0u);
}

TEST(ScopeWire, EncodeRefusesBadCountOrRate) {
    std::array<std::uint8_t, ScopeWire::kMaxBytes> bytes{};
    ScopeSnapshot s = sample(2);
    s.count = 513;
    EXPECT_EQ(ScopeWire::encode(s, 48000.0f, bytes), 0u);
    s.count = 2;
    for (float rate : {7999.0f, 384001.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) EXPECT_EQ(ScopeWire::encode(s, rate, bytes), 0u);
}

TEST(ScopeWire, DecodeRefusesAndKeepsOutputs) {
    std::array<std::uint8_t, ScopeWire::kMaxBytes> good{};
    const std::size_t n = ScopeWire::encode(sample(4), 48000.0f, good);
    ASSERT_EQ(n, 16u + 4u * 52u);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t word;
        bool history;
    };
    const auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const std::size_t p1 = 16 + 52;  // second point
    const Case cases[] = {
        {"magic", 0, vask::core::fourCC("VSV2"), false},
        {"version 2", 4, 2, false},
        {"count 513", 8, 513, false},
        {"count one more than the bytes", 8, 5, false},
        {"rate 7999", 12, f(7999.0f), false},
        {"value NaN", p1 + 4, 0x7FC00000u, false},
        {"gainMax 1.01", p1 + 32, f(1.01f), false},
        {"gainMin negative", p1 + 28, f(-0.1f), false},
        {"key range inverted", p1 + 0, f(0.9f), false},
        {"input range inverted", p1 + 12, f(0.9f), false},
        {"output range inverted", p1 + 20, f(0.9f), false},
        {"key level negative", p1 + 8, f(-0.1f), false},
        {"first point's number zero", 16 + 36, 0, true},
        {"first point's frames zero", 16 + 44, 0, true},
        {"point number zero", p1 + 36, 0, false},
        {"frames zero", p1 + 44, 0, false},
        {"frames not increasing", p1 + 44, 48 * 100, false},
        {"gap in the numbers", p1 + 36 + 52, 105, false},
        {"numbers going back in history", p1 + 36, 99, true},
    };
    for (const auto& c : cases) {
        auto bad = good;
        vask::core::storeU32(&bad[c.offset], c.word);
        if (c.offset == p1 + 36 || c.offset == p1 + 44 || c.offset == p1 + 36 + 52) {
            vask::core::storeU32(&bad[c.offset + 4], 0);  // whole 64-bit field
        }
        ScopeSnapshot out = sample(1);
        float rate = 1.0f;
        EXPECT_FALSE(ScopeWire::decode(std::span(bad.data(), n), out, rate, c.history)) << c.name;
        EXPECT_EQ(out, sample(1)) << c.name;
        EXPECT_EQ(rate, 1.0f) << c.name;
    }
    // Each of the nine values infinite (minima below, the rest above, so
    // no order rule is broken) and each NaN, in the last point.
    const std::size_t last = 16 + 52 * 3;
    for (std::size_t v = 0; v < 9; ++v) {
        const bool minimum = v == 0 || v == 3 || v == 5 || v == 7;
        for (const float bad : {minimum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()}) {
            auto wire = good;
            vask::core::storeF32(&wire[last + 4 * v], bad);
            ScopeSnapshot out = sample(1);
            float rate = 1.0f;
            EXPECT_FALSE(ScopeWire::decode(std::span(wire.data(), n), out, rate, false)) << "value " << v << " " << bad;
            EXPECT_EQ(out, sample(1));
        }
    }
    ScopeSnapshot out;
    float rate = 0.0f;
    EXPECT_FALSE(ScopeWire::decode(std::span(good.data(), 15), out, rate, false));
    EXPECT_FALSE(ScopeWire::decode(std::span(good.data(), n - 1), out, rate, false));
    EXPECT_FALSE(ScopeWire::decode(std::span(good.data(), n + 1), out, rate, false));

    // A gap in the numbers is fine for merged history points.
    auto gap = good;
    vask::core::storeU64(&gap[p1 + 36 + 104], 110);  // the last point
    EXPECT_FALSE(ScopeWire::decode(std::span(gap.data(), n), out, rate, false));
    EXPECT_TRUE(ScopeWire::decode(std::span(gap.data(), n), out, rate, true));
}

// The poll records are decoded into again and again: a short wire after a
// longer one leaves nothing of the longer one (the record equals a new one
// decoded from the same bytes), and a wire refused at its last point after
// other points differ leaves the record as it was.
TEST(ScopeWire, ARecordDecodedIntoAgainHoldsOnlyTheNewWire) {
    std::array<std::uint8_t, ScopeWire::kMaxBytes> bytes{};
    ScopeSnapshot record;
    float rate = 0.0f;
    ASSERT_EQ(ScopeWire::encode(sample(512), 44100.0f, bytes), ScopeWire::kMaxBytes);
    ASSERT_TRUE(ScopeWire::decode(bytes, record, rate, true));

    for (const std::uint32_t count : {3u, 0u, 200u, 1u}) {
        ScopeSnapshot shorter = sample(count);
        for (std::uint32_t i = 0; i < count; ++i) shorter.points[i].keyLevel = 0.1f * static_cast<float>(count % 7);
        const std::size_t n = ScopeWire::encode(shorter, 48000.0f, bytes);
        ASSERT_EQ(n, 16u + 52u * count);
        ScopeSnapshot fresh;
        float freshRate = 0.0f;
        ASSERT_TRUE(ScopeWire::decode(std::span(bytes.data(), n), fresh, freshRate, true));
        ASSERT_TRUE(ScopeWire::decode(std::span(bytes.data(), n), record, rate, true));
        EXPECT_EQ(record, fresh) << count;
        EXPECT_EQ(rate, 48000.0f);

        // Let the next case start from a full record again now and then.
        if (count == 0) {
            ASSERT_EQ(ScopeWire::encode(sample(512), 44100.0f, bytes), ScopeWire::kMaxBytes);
            ASSERT_TRUE(ScopeWire::decode(bytes, record, rate, true));
        }
    }

    const ScopeSnapshot held = record;
    ScopeSnapshot other = sample(4);
    for (ScopePoint& p : other.points) p.keyMax = 0.75f;
    const std::size_t n = ScopeWire::encode(other, 96000.0f, bytes);
    vask::core::storeU32(&bytes[16 + 52 * 3 + 4], 0x7FC00000u);  // the last point's keyMax: NaN
    EXPECT_FALSE(ScopeWire::decode(std::span(bytes.data(), n), record, rate, true));
    EXPECT_EQ(record, held);
    EXPECT_EQ(rate, 48000.0f);
}

// A decoder that keeps the last wire's points gives what ScopeWire::decode
// gives, wire after wire: scope and history wires of a ring moving on by a
// few points or by many, in silence and with moving values, across a reset
// and changes of span; it refuses what that refuses (a broken point among
// the new ones or among those it shares with the kept wire, the order
// broken at the seam, a history's gaps read as a scope's), leaving the
// caller's record as it was, and gives the next wire right after a refusal.
TEST(ScopeWire, AKeptWireDecodesAsAFreshDecode) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(48000.0);
    auto copied = std::make_unique<ScopeSnapshot>();
    auto fresh = std::make_unique<ScopeSnapshot>();
    auto kept = std::make_unique<ScopeSnapshot>();
    std::array<KeptScopeWire, 2> wires;
    std::vector<std::uint8_t> bytes;
    const auto encodeFrom = [&](const ScopeSnapshot& s) {
        bytes.assign(ScopeWire::kMaxBytes, 0);
        const std::size_t n = ScopeWire::encode(s, 48000.0f, std::span<std::uint8_t, ScopeWire::kMaxBytes>(bytes.data(), ScopeWire::kMaxBytes));
        ASSERT_NE(n, 0u);
        bytes.resize(n);
    };
    // Both decoders on `bytes`: the same answer and outputs; a refusal
    // leaves the kept decoder's record untouched.
    const auto decodeBoth = [&](bool history, int keeper) {
        float freshRate = -1.0f, keptRate = -2.0f;
        const ScopeSnapshot before = *kept;
        const bool a = ScopeWire::decode(bytes, *fresh, freshRate, history);
        const bool b = wires[static_cast<std::size_t>(keeper)].decode(bytes, *kept, keptRate, history);
        EXPECT_EQ(a, b);
        if (a && b) {
            EXPECT_EQ(*kept, *fresh);
            EXPECT_EQ(keptRate, freshRate);
        }
        if (!b) {
            EXPECT_EQ(*kept, before);
            EXPECT_EQ(keptRate, -2.0f);
        }
        return b;
    };
    float level = 0.1f;
    const auto pushMs = [&](int ms, bool silent) {
        for (int k = 0; k < 48 * ms; ++k) {
            if (!silent) level = level > 0.9f ? 0.05f : level * 1.013f;
            scope->push(level, -level, level, level * 0.5f, -level, level, -level * 0.7f, 1.0f - level);
        }
    };
    std::uint32_t span = 2000;
    int gapsRefused = 0;
    for (int step = 0; step < 70; ++step) {
        SCOPED_TRACE(step);
        if (step == 30) {
            scope->reset();
            scope->setDecimationForRate(48000.0);
        }
        if (step == 45) span = 500;
        if (step == 55) span = 1000;
        pushMs(step == 0 ? 2100 : step == 12 ? 700 : step == 30 ? 2300 : 33, step % 10 < 5);

        ASSERT_TRUE(scope->copy(*copied));
        encodeFrom(*copied);
        const std::vector<std::uint8_t> scopeWire = bytes;
        ASSERT_TRUE(decodeBoth(false, 0));
        // Moving on by 33 points (not at the first wire, a jump, a reset or
        // after a refusal): the others were kept.
        const bool steady = step > 0 && step != 12 && step != 30 && step % 9 != 5;
        if (steady) {
            EXPECT_EQ(wires[0].sharedPoints(), copied->count - 33);
        }
        ASSERT_TRUE(scope->copySpan(*copied, 48000.0, span));
        encodeFrom(*copied);
        const std::vector<std::uint8_t> historyWire = bytes;
        ASSERT_TRUE(decodeBoth(true, 1));
        // A span of single points moves on by 33 of them; merged bins fall
        // anew with each point (they end at the newest), so none are shared.
        if (steady && span == 500 && step != 45) {
            EXPECT_EQ(wires[1].sharedPoints(), copied->count - 33);
        }

        if (step % 9 == 4) {
            const std::uint32_t count = static_cast<std::uint32_t>((scopeWire.size() - 16) / 52);
            struct Broken {
                const char* name;
                std::size_t at;
                std::uint64_t word;
                bool wide;
            };
            const Broken broken[] = {
                {"the newest point's keyMax NaN", 16 + 52 * (count - 1) + 4, 0x7FC00000u, false},
                {"the oldest point's keyMin above its keyMax", 16 + 0, std::bit_cast<std::uint32_t>(2.0f), false},
                {"a shared point's gain above 1", 16 + 52 * (count / 2) + 32, std::bit_cast<std::uint32_t>(1.5f), false},
                {"the newest point's number one further", 16 + 52 * (count - 1) + 36,
                 vask::core::loadU64(&scopeWire[16 + 52 * (count - 1) + 36]) + 1, true},
                {"the newest point's frames not growing", 16 + 52 * (count - 1) + 44,
                 vask::core::loadU64(&scopeWire[16 + 52 * (count - 2) + 44]), true},
            };
            for (const Broken& b : broken) {
                bytes = scopeWire;
                if (b.wide) {
                    vask::core::storeU64(&bytes[b.at], b.word);
                } else {
                    vask::core::storeU32(&bytes[b.at], static_cast<std::uint32_t>(b.word));
                }
                EXPECT_FALSE(decodeBoth(false, 0)) << b.name;
                bytes = scopeWire;
                EXPECT_TRUE(decodeBoth(false, 0)) << b.name;
            }
            // A history's gaps are no scope's, though the kept points came from
            // the same bytes read as a history (a span of single points has
            // none).
            bytes = historyWire;
            EXPECT_TRUE(decodeBoth(true, 0));
            if (!decodeBoth(false, 0)) ++gapsRefused;
            bytes = scopeWire;
            EXPECT_TRUE(decodeBoth(false, 0));
        }
    }
    EXPECT_GE(gapsRefused, 5);
}

}  // namespace
