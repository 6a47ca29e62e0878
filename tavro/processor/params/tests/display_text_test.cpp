#include "tavro/processor/params/display_text.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tavro::params;

namespace {

std::string utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string shown(ParameterId id, double plain) { return utf8(formatValue(id, toNormalized(id, plain))); }

}  // namespace

TEST(DisplayText, UnitTexts) {
    const std::pair<std::int32_t, std::u16string> units[] = {
        {3, u"Hz"}, {4, u"dB"}, {10, u"dB"}, {6, u"dBFS"}, {8, u"ms"}, {9, u"%"}, {20, u"%"},
        {18, u"dBTP"}, {24, u"dB/oct"}, {0, u""}, {5, u""}, {7, u""}, {23, u""}, {-1, u""}, {99, u""}};
    for (const auto& [format, unit] : units) EXPECT_EQ(std::u16string(unitText(format)), unit) << format;
}

TEST(DisplayText, FormatsEveryKindOfValue) {
    struct Case { ParameterId id; double plain; const char* text; };
    const Case cases[] = {
        {259, 1000.0, "1.00 kHz"},   {259, 20.0, "20.0 Hz"},       {259, 999.94, "999.9 Hz"},
        {259, 999.96, "1.00 kHz"},   {259, 20000.0, "20.00 kHz"},  {952, 120.0, "120.0 Hz"},
        {260, 0.0, "+0.0 dB"},       {260, -3.3, "-3.3 dB"},       {260, 24.0, "+24.0 dB"},
        {21, 0.0, "+0.0 dB"},        {21, 12.0, "+12.0 dB"},       {261, 0.70710678, "0.71"},
        {263, -24.0, "-24.0 dBFS"},  {770, 4.0, "4.00:1"},          {771, 10.0, "10.0 ms"},
        {773, 100.0, "100.0%"},      {786, 6.0, "6.0 dB"},          {930, -1.0, "-1.0 dBTP"},
        {267, 12.0, "12.0 dB/oct"},  {945, 0.0, "Center"},          {945, -12.5, "L 12.5%"},
        {945, 30.0, "R 30.0%"},      {962, 6.0, "6"},               {128, 1.0, "1"},
        {256, 0.0, "Off"},           {256, 1.0, "On"},              {257, 3.0, "Low Cut"},
        {257, 8.0, "All Pass"},      {258, 3.0, "Mid"},             {917, 1.0, "4\u00D7"},
        {917, 0.0, "Direct"},        {932, 2.0, "24-bit"},          {961, 0.0, "50 Hz"},
        {23, 1.0, "Standard"},       {26, 2.0, "Warm"},             {641, 1.0, "Free key"},
        {22, 1.0, "Linear"},         {808, 1.0, "External"},        {817, 1.0, "Expand"},
        {833, 0.0, "Wide"},          {880, 2.0, "Expand"},          {915, 1.0, "Rounded"},
        {953, 4.0, "Side"},          {25, 1.0, "On"}};
    for (const Case& c : cases) EXPECT_EQ(shown(c.id, c.plain), c.text) << c.id << " " << c.plain;

    EXPECT_EQ(utf8(formatValue(21, 2.0 / 3.0)), "+0.0 dB");
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -0.1, 1.5}) EXPECT_EQ(utf8(formatValue(260, bad)), "\u2014");
    EXPECT_EQ(utf8(formatValue(18, 0.5)), "\u2014");
    EXPECT_EQ(utf8(formatValue(0xFFFFFFFFu, 0.5)), "\u2014");
}

TEST(DisplayText, FormatIntoABufferNeverOverruns) {
    char16_t buffer[6];
    for (char16_t& c : buffer) c = u'#';
    const std::size_t n = formatValue(259, 1.0, buffer, 5);  // "20.00 kHz" cut to 4 units
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], u'#');
    EXPECT_EQ(formatValue(259, 1.0, nullptr, 10), 0u);
    EXPECT_EQ(formatValue(259, 1.0, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], u'2');

    // Without allocation, and within 39 units for every parameter.
    char16_t text[64];
    vask::testing::ScopedAllocationCounter counter;
    std::size_t longest = 0;
    for (std::uint64_t i = 0; i < kParameterCount; ++i)
        for (double v : {0.0, 0.37, 1.0}) longest = std::max(longest, formatValue(idAt(i), v, text, std::size(text)));
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_LE(longest, kMaxValueTextUnits);
}

TEST(DisplayText, ParsesAndRefusesTypedText) {
    struct Case { ParameterId id; std::u16string text; bool ok; double plain; };
    const Case cases[] = {
        // Frequencies with and without kHz, any case.
        {259, u"2.5 kHz", true, 2500}, {259, u"2.5 khz", true, 2500}, {259, u"2.5KHZ", true, 2500},
        {259, u"2500", true, 2500},    {259, u"2500 Hz", true, 2500}, {259, u"2500hz", true, 2500},
        {259, u"1.00 kHz", true, 1000}, {259, u"2.5 k", false, 0},    {259, u"25 kHz", false, 0},
        {259, u"10 Hz", false, 0},     {259, u"2.5 kHz x", false, 0},
        // Balance with side letters.
        {945, u"Center", true, 0},     {945, u"center", true, 0},     {945, u"l 30", true, -30},
        {945, u"R30%", true, 30},      {945, u"L 12.5%", true, -12.5}, {945, u"-30", true, -30},
        {945, u"L -30", false, 0},     {945, u"L", false, 0},         {945, u"r   ", false, 0},
        {945, u"L 120", false, 0},     {945, u"Left", false, 0},
        // Choice words.
        {917, u"4X", true, 1},         {917, u"4x", true, 1},         {917, u"4\u00D7", true, 1},
        {917, u"direct", true, 0},     {915, u"rounded", true, 1},    {256, u"Off", true, 0},
        {256, u"ON", true, 1},         {256, u"1", true, 1},          {256, u"0", true, 0},
        {256, u"2", false, 0},         {256, u"maybe", false, 0},     {932, u"Off", true, 0},
        {932, u"24-BIT", true, 2},     {880, u"off", true, 0},        {880, u"Compress", true, 1},
        {961, u"60 Hz", true, 1},      {961, u"60", false, 0},        {257, u"tilt shelf", true, 7},
        {257, u"3", true, 3},          {257, u"9", false, 0},         {641, u"free KEY", true, 1},
        {23, u"Long", true, 2},        {26, u"subtle", true, 1},      {953, u"side", true, 4},
        // Ratios, thresholds and other suffixes.
        {770, u"3:1", true, 3},        {770, u"3 :1", true, 3},       {770, u"3", true, 3},
        {770, u"3 dB", false, 0},      {770, u"0.5:1", false, 0},     {263, u"-70", false, 0},
        {263, u"-24 dBFS", true, -24}, {263, u"-24 dbfs", true, -24}, {263, u"-24 dB", false, 0},
        {771, u"  10 ms  ", true, 10}, {771, u"\t10ms", true, 10},   {773, u"50%", true, 50},
        {773, u"50 %", true, 50},      {930, u"-0.5 dBTP", true, -0.5}, {267, u"24 dB/oct", true, 24},
        {962, u"12", true, 12},        {962, u"13", false, 0},        {962, u"6.4", true, 6},
        {261, u"2", true, 2},          {261, u"2 Hz", false, 0},      {260, u"+3 dB", true, 3},
        {260, u"1e1", true, 10},       {21, u"+0.0 dB", true, 0},
        // Malformed text.
        {260, u"", false, 0},          {260, u"   ", false, 0},      {260, u"abc", false, 0},
        {260, u"nan", false, 0},       {260, u"inf", false, 0},       {260, u"1e400", false, 0},
        {260, u"+-3", false, 0},       {260, u"--3", false, 0},       {260, u"3 dB dB", false, 0},
        {771, u"0x10", false, 0},      {260, u"\u00B13", false, 0},   {18, u"0", false, 0}};
    for (const Case& c : cases) {
        double out = -7.0;
        const bool ok = parseValue(c.id, c.text.c_str(), out);
        EXPECT_EQ(ok, c.ok) << c.id << " '" << utf8(c.text) << "'";
        if (c.ok && ok) {
            EXPECT_DOUBLE_EQ(out, toNormalized(c.id, c.plain)) << c.id << " '" << utf8(c.text) << "'";
        }
        if (!ok) {
            EXPECT_EQ(out, -7.0) << "output written on failure";
        }
    }

    double out = -7.0;
    EXPECT_FALSE(parseValue(260, nullptr, out));
    const std::u16string tooLong(127, u' ');
    EXPECT_FALSE(parseValue(260, (tooLong + u"1").c_str(), out));  // 128 units
    EXPECT_TRUE(parseValue(260, (std::u16string(126, u' ') + u"1").c_str(), out));
    EXPECT_EQ(out, toNormalized(260, 1.0));
}

TEST(DisplayText, EveryShownTextParsesBackToTheSameText) {
    for (std::uint64_t i = 0; i < kParameterCount; ++i) {
        const ParameterId id = idAt(i);
        for (int k = 0; k <= 40; ++k) {
            const double v = snapNormalized(id, k / 40.0);
            const std::u16string text = formatValue(id, v);
            double parsed = -1.0;
            ASSERT_TRUE(parseValue(id, text.c_str(), parsed)) << id << " '" << utf8(text) << "'";
            EXPECT_EQ(formatValue(id, parsed), text) << id;
        }
    }
}
