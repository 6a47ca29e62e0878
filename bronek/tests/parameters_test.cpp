// Parameter table, host IDs, grid cleaning, display texts and typed values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "bronek/parameters/host_parameters.h"
#include "bronek/parameters/parameter_table.h"
#include "bronek/parameters/value_text.h"
#include "testsupport/decimal_comma_locale.h"

namespace {

using vask::bronek060::HostParameters;
using vask::bronek060::Parameters;

// The whole table, row by row as the product defines it: identifier, name,
// range, default, grid step and host step count (host titles, flags and
// defaults are held by the controller's HostParameterTable test).
TEST(BronekParameters, EveryRowMatchesTheTable) {
    // Expected values for each row: the plain range, default and grid step as the table holds
    // them, the host step count (0 for the continuous rows) and the host parameter ID.
    struct Row {
        const char* id;
        const char* name;
        float min, max, defaultValue, step;
        int steps;
        std::uint32_t hostId;
    };
    const Row table[] = {
        {"mass", "Mass", 0, 1, 0, 0.001f, 0, 0x003306F4},
        {"lift", "Lift", 0, 1, 0, 0.001f, 0, 0x0032AF0B},
        {"massTone", "Mass Tone", -1, 1, 0, 0.01f, 0, 0x10D64A86},
        {"massDrive", "Mass Drive", -18, 18, 0, 0.1f, 0, 0x0912DAF6},
        {"liftProfile", "Lift Profile", 0, 3, 0, 1, 3, 0x78AE801E},
        {"liftAscend", "Lift Ascend", 0, 1, 0, 1, 1, 0x308613B5},
        {"massVoicing", "Mass Voicing", 0, 1, 0, 1, 1, 0x42D10FDB},
        {"liftBloom", "Lift Bloom", 0, 1, 1, 1, 1, 0x05BCD5B8},
        {"bronekEnhanced", "Power Mode", 0, 1, 0, 1, 1, 0x48C095AB},
        {"liftContrast", "Lift Contrast", 0, 1, 0, 1, 1, 0x3713EB2D},
        {"labBypass", "LAB Bypass", 0, 1, 0, 1, 1, 0x62797073},
    };
    // Ties the expected table to the parameter count at compile time, so a parameter added without
    // a row here stops the build instead of going unchecked.
    static_assert(std::size(table) == vask::bronek060::kParameterCount);
    for (std::size_t row = 0; row < std::size(table); ++row) {
        const Row& r = table[row];
        const auto& p = Parameters::list[row];
        SCOPED_TRACE(r.id);
        EXPECT_STREQ(p.id, r.id);
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.defaultValue, r.defaultValue);
        EXPECT_EQ(p.step, r.step);
        EXPECT_EQ(p.steps, r.steps);
        EXPECT_EQ(HostParameters::ids[row], r.hostId);
    }
}

// Rows 0 to 9 take their host ID from their identifier text: h = h * 31 + byte over its unsigned
// chars, wrapping in 32 bits, then the top bit cleared so the ID reads as non-negative when
// signed. Row 10 has a fixed ID that is not derived from its text.
TEST(BronekParameters, HostIdsAreTheMaskedHashOfTheIdTexts) {
    for (int row = 0; row < 10; ++row) {
        std::uint32_t h = 0;
        for (const char* p = Parameters::list[row].id; *p; ++p) h = h * 31u + static_cast<unsigned char>(*p);
        EXPECT_EQ(HostParameters::ids[row], h & 0x7FFFFFFFu) << row;
    }
    EXPECT_EQ(HostParameters::ids[10], 0x62797073u);
    // rowOf maps a host ID back to its table row (massDrive is row 3) and gives -1 for an ID that
    // no row has.
    EXPECT_EQ(HostParameters::rowOf(0x0912DAF6u), 3);
    EXPECT_EQ(HostParameters::rowOf(0x12345678u), -1);
}

TEST(BronekParameters, Defaults) {
    const auto d = Parameters::defaults();
    // Defaults are normalized. Mass Tone's plain 0 in -1..1 and Mass Drive's 0 dB in -18..18 both
    // sit at 0.5, and Lift Bloom's plain default of 1 is the top of its 0..1 range.
    const float expected[11] = {0, 0, 0.5f, 0.5f, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(d[i], expected[i]) << i;
}

TEST(BronekParameters, CleanPutsValuesOnTheGrid) {
    struct Case { int row; float in; float out; };
    // clean takes a normalized value, clamps it to 0..1, puts the plain value on the row's grid
    // and returns it normalized. Lift Profile: 0.5 of 0..3 is 1.5, which goes to the even 2,
    // giving 2/3. The two-state rows differ at exactly 0.5: Mass Voicing falls to 0, while Lift
    // Ascend rises to 1.
    const Case cases[] = {
        {0, 0.12345f, 0.123f},       // step 0.001, float nearest 0.123
        {3, 0.5f, 0.5f},             // 0 dB
        {4, 0.5f, 2.0f / 3.0f},      // 1.5 rounds to the even 2
        {4, 0.1f, 0.0f},
        {6, 0.5f, 0.0f},             // half to even: Tilt
        {5, 0.5f, 1.0f},             // grid snap rounds half up: On
        {10, 0.49f, 0.0f},
        {2, -3.0f, 0.0f},            // clamped
        {1, 7.0f, 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(HostParameters::clean(c.row, c.in), c.out) << c.row << " " << c.in;
    // Pins 0.123f, the expected Mass result, to its exact float value, so the first case compares
    // against that precise number.
    EXPECT_EQ(0.123f, 0.12300000339746475f);
}

TEST(BronekParameters, FormatHost) {
    struct Case { int row; float x; const char* text; };
    // formatHost turns a normalized value into display text. Mass Drive 0.75 is -18 + 0.75 * 36 =
    // +9 dB. Mass Tone maps 0.25 and 0.75 to -50 and 50, and 0.5025 (plain 0.005) still reads
    // Center. Lift Profile 0.5 is 1.5 and shows Spiral, the choice at index 2, as clean rounds it.
    // Row 9 at 2.0 shows On, so values above 1 are not refused here.
    const Case cases[] = {
        {0, 0.5f, "50%"},          {1, 0.333f, "33.3%"},   {0, 0.0f, "0%"},
        {2, 0.5025f, "Center"},    {2, 0.9975f, "100"},    {2, 0.25f, "-50"}, {2, 0.75f, "50"},
        {3, 0.75f, "+9.0 dB"},     {3, 0.5f, "0.0 dB"},    {3, 0.0f, "-18.0 dB"},
        {4, 1.0f / 3.0f, "Air"},   {4, 1.0f, "Surge"},     {4, 0.5f, "Spiral"},
        {6, 0.5f, "Tilt"},         {6, 1.0f, "Focus"},
        {10, 0.5f, "On"},          {5, 0.49f, "Off"},      {9, 2.0f, "On"},
    };
    for (const auto& c : cases) {
        char buffer[64] = {};
        ASSERT_TRUE(HostParameters::formatHost(c.row, c.x, buffer, sizeof buffer)) << c.row;
        EXPECT_STREQ(buffer, c.text) << c.row << " " << c.x;
    }
    // "50%" needs four bytes with its terminator. A three-byte buffer is refused and left
    // untouched, while four bytes succeed.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_FALSE(HostParameters::formatHost(0, 0.5f, small, 3));
    EXPECT_EQ(small[0], 'x');
    char four[4];
    EXPECT_TRUE(HostParameters::formatHost(0, 0.5f, four, 4));
    char buffer[64];
    // Refused cases: a row past the table, non-finite values, a null buffer and a zero size.
    EXPECT_FALSE(HostParameters::formatHost(11, 0.5f, buffer, 64));
    EXPECT_FALSE(HostParameters::formatHost(0, NAN, buffer, 64));
    EXPECT_FALSE(HostParameters::formatHost(0, INFINITY, buffer, 64));
    EXPECT_FALSE(HostParameters::formatHost(0, 0.5f, nullptr, 64));
    EXPECT_FALSE(HostParameters::formatHost(0, 0.5f, buffer, 0));
}

// A host that sets a locale with a decimal comma still gets "33.3%".
TEST(BronekParameters, FormatHostIgnoresTheHostsLocale) {
    // Both texts are copied out and the locale is restored before any expectation runs, so the
    // checks themselves run under the restored locale.
    vask::testing::ScopedDecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    char buffer[64] = {};
    const bool percent = HostParameters::formatHost(1, 0.333f, buffer, sizeof buffer);
    const std::string first = buffer;
    const bool drive = HostParameters::formatHost(3, 0.75f, buffer, sizeof buffer);
    locale.restore();
    EXPECT_TRUE(percent && drive);
    EXPECT_EQ(first, "33.3%");
    EXPECT_STREQ(buffer, "+9.0 dB");
}

TEST(BronekParameters, ParseText) {
    struct Case { int row; const char* text; bool ok; double value; };
    // text::parse returns plain values. "50" is taken as 50, while "50 %" and "1e2%" become
    // fractions (0.5 and 1.0). Case and surrounding spaces are ignored, and one leading sign is
    // allowed. Infinities, NaN, hex, overflow, empty or blank text, a lone sign and trailing junk
    // are refused. Choice names work only on their own rows, and row 9 refuses "On" although
    // parseHost accepts it.
    const Case cases[] = {
        {3, " +3.5 DB ", true, 3.5},  {3, "+-3", false, 0},    {3, "-3dB", true, -3},
        {3, "dB", false, 0},          {3, "++3", false, 0},    {3, "+", false, 0},
        {0, "50 %", true, 0.5},       {0, "50", true, 50},     {0, "%", false, 0},
        {0, "1e2%", true, 1.0},       {0, "5.", true, 5},      {0, ".5", true, 0.5},
        {4, "spiral", true, 2},       {4, "AIR", true, 1},     {4, "3", true, 3},
        {5, "on", true, 1},           {7, "OFF", true, 0},     {8, "On", true, 1},
        {9, "On", false, 0},          {2, "center", true, 0},  {6, "focus", true, 1},
        {0, "inf", false, 0},         {0, "nan", false, 0},    {0, "1e999", false, 0},
        {0, "0x10", false, 0},        {0, "", false, 0},       {0, "   ", false, 0},
        {0, "1 2", false, 0},         {0, "1e", false, 0},     {0, "-", false, 0},
        {1, "Air", false, 0},         {0, "+5", true, 5},      {0, "+-5", false, 0},
    };
    for (const auto& c : cases) {
        double v = -123.0;
        EXPECT_EQ(vask::bronek::text::parse(c.row, c.text, v), c.ok) << c.row << " '" << c.text << "'";
        if (c.ok) { EXPECT_DOUBLE_EQ(v, c.value) << c.text; }
    }
}

TEST(BronekParameters, ParseHost) {
    struct Case { int row; const char* text; bool ok; float value; };
    // parseHost also yields plain values, but it reads a bare number on Mass as a percent ("50"
    // gives 0.5) and scales Mass Tone's -50 to -0.5. It accepts On/Off on rows 9 and 10. 1e39 is
    // beyond the float range and refused, as is row 11.
    const Case cases[] = {
        {0, "50", true, 0.5f},   {0, "50%", true, 0.5f},  {2, "Center", true, 0.0f},
        {9, "On", true, 1.0f},   {10, "off", true, 0.0f}, {3, "inf", false, 0},
        {3, "1e39", false, 0},   {11, "1", false, 0},     {2, " -50 ", true, -0.5f},
        {4, "Surge", true, 3.0f},
    };
    for (const auto& c : cases) {
        float v = -1.0f;
        EXPECT_EQ(HostParameters::parseHost(c.row, c.text, v), c.ok) << c.row << " " << c.text;
        if (c.ok) { EXPECT_FLOAT_EQ(v, c.value) << c.text; }
    }
}

// Only space, tab, CR and LF are stripped. A leading vertical tab stays, and text made only of
// spaces becomes empty.
TEST(BronekParameters, TrimRemovesOnlyTheFourSpaceCharacters) {
    EXPECT_EQ(vask::bronek::text::trim(" \t\r\nab c\n"), "ab c");
    EXPECT_EQ(vask::bronek::text::trim("\v1"), "\v1");
    EXPECT_EQ(vask::bronek::text::trim("  "), "");
}

}  // namespace
