/*
 * Round-trip tests for the foundation's small helpers: little-endian writing and reading with
 * bounds tracking, CRC-32 computed whole and in pieces, a scoped denormal flush guard, and UTF-16
 * field and UTF-8 conversion. Each test checks exact bytes or values, so a change in layout or
 * conversion shows at once.
 */
#include "foundation/byte_io.h"
#include "foundation/crc32.h"
#include "foundation/denormals.h"
#include "foundation/vst_strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vask::core;

TEST(ByteIo, WritesLittleEndianAndStopsAtTheEnd) {
    std::uint8_t buf[10] = {};
    // The buffer holds 10 bytes: the 4-, 2- and 4-byte writes fill it exactly, so only the later
    // u8 write runs past the end and sets overflowed.
    ByteWriter w(buf);
    w.u32(fourCC("VLL1"));
    w.u16(0x0102);
    w.f32(0.5f);
    EXPECT_FALSE(w.overflowed());
    w.u8(9);
    EXPECT_TRUE(w.overflowed());
    const std::uint8_t expected[10] = {0x56, 0x4C, 0x4C, 0x31, 0x02, 0x01, 0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(0, std::memcmp(buf, expected, 10));

    ByteReader r(buf);
    EXPECT_EQ(r.u32(), fourCC("VLL1"));
    EXPECT_EQ(r.u16(), 0x0102);
    EXPECT_EQ(r.f32(), 0.5f);
    EXPECT_FALSE(r.failed());
    // Past the end the read yields 0 and marks the reader failed instead of reading beyond buf.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_TRUE(r.failed());
}

TEST(ByteIo, EveryWidthStoresAndLoadsItsLittleEndianBytes) {
    std::uint8_t b[8] = {};
    storeU64(b, 0x0102030405060708ull);
    const std::uint8_t u64[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(b, u64, 8));
    EXPECT_EQ(loadU64(u64), 0x0102030405060708ull);
    storeI64(b, -2);
    const std::uint8_t minusTwo[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(b, minusTwo, 8));
    EXPECT_EQ(loadI64(minusTwo), -2);
    EXPECT_EQ(loadI32(minusTwo), -2);
    storeF64(b, 1.0);
    const std::uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(0, std::memcmp(b, one, 8));
    EXPECT_EQ(loadF64(one), 1.0);
    storeU16(b, 0xA1B2);
    EXPECT_EQ(b[0], 0xB2);
    EXPECT_EQ(b[1], 0xA1);
    EXPECT_EQ(loadU16(b), 0xA1B2);
    const std::uint8_t offset[5] = {0xEE, 0x78, 0x56, 0x34, 0x12};  // unaligned
    EXPECT_EQ(loadU32(offset + 1), 0x12345678u);
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    // Feeding 4 then 5 bytes through one state must give the single call's value, so the state
    // carries across updates.
    auto state = crc32Update(crc32Begin(), "1234", 4);
    state = crc32Update(state, "56789", 5);
    EXPECT_EQ(crc32Finish(state), 0xCBF43926u);
}

TEST(Denormals, FlushesInsideTheGuardAndRestoresAfter) {
    // volatile keeps each multiply at run time, so it runs under whatever floating-point mode is
    // in force at that point.
    volatile float tiny = std::numeric_limits<float>::denorm_min();
    {
        ScopedFlushDenormals guard;
        volatile float scaled = tiny * 1.0f;
        EXPECT_EQ(scaled, 0.0f);
    }
    volatile float scaled = tiny * 1.0f;
    EXPECT_NE(scaled, 0.0f);
}

TEST(VstStrings, FieldsAreZeroFilledAndCut) {
    char16_t field[5];
    // A 5-unit field keeps 4 characters and puts the terminator at index 4.
    copyToField(field, 5, std::string_view("Bypass"));
    EXPECT_EQ(std::u16string(field), u"Bypa");
    EXPECT_EQ(field[4], 0);
    std::u16string wide;
    ASSERT_TRUE(fromUtf8("dB \xC3\xA9", wide));
    EXPECT_EQ(wide, u"dB \u00E9");
    EXPECT_EQ(toUtf8(wide), "dB \xC3\xA9");
    EXPECT_FALSE(fromUtf8("\xC3", wide));
    EXPECT_FALSE(fromUtf8("\xED\xA0\x80", wide));  // encoded surrogate
}
