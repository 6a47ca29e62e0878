// The preset text: round trips, the reader's tolerances (CR LF, no final LF,
// any order, old files without the newer slots), the table of malformed
// texts, number formatting, and tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "tavro/controller/eq_presets/eq_preset_text.h"
#include "tavro/controller/eq_presets/tests/eq_preset_fixtures.h"
#include "testsupport/decimal_comma_locale.h"

namespace tavro::vst3 {
namespace {

using testing::defaultPresetText;
using testing::shapedPresetText;
using testing::shapedPresetValues;
using testing::withLine;
using testing::withoutLine;

EqPresetValues parsed(const std::string& text) {
    EqPresetValues out{};
    const EqPresetParseResult result = parseEqPresetWithStatus(text, eqPresetIds(), out);
    EXPECT_TRUE(result.ok()) << describe(result.status) << " at line " << result.line << " id " << result.id;
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(EqPresetIds, AreTrimScaleAutoGainCharacterThenEveryBandSlot) {
    const EqPresetIds& ids = eqPresetIds();
    EXPECT_EQ(ids[0], 17u);
    EXPECT_EQ(ids[1], 24u);
    EXPECT_EQ(ids[2], 25u);
    EXPECT_EQ(ids[3], 26u);
    EXPECT_EQ(ids[4], 256u);             // band 0 Enable
    EXPECT_EQ(ids[4 + 20], 736u);        // band 0 Spectral
    EXPECT_EQ(ids[4 + 22], 128u);        // band 0 All Pass Sections
    EXPECT_EQ(ids[4 + 23 + 16], 644u);   // band 1 Dynamic Shelf Enable
    EXPECT_EQ(ids[555], 128u + 23u);     // band 23 All Pass Sections
    std::vector<params::ParameterId> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (params::ParameterId id : ids) EXPECT_TRUE(params::isParameter(id)) << id;
}

TEST(EqPresetText, WritesHeaderAndOneLinePerValueAndReadsBackExactly) {
    const std::string text = shapedPresetText();
    EXPECT_EQ(text.rfind("VASK-TAVRO-EQ 1\n17 ", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 557);
    EXPECT_EQ(parsed(text), shapedPresetValues());
    EXPECT_EQ(serializeEqPreset(eqPresetIds(), parsed(defaultPresetText())), defaultPresetText());
}

TEST(EqPresetText, WritesPlainAndNormalizedValuesAsShortestNumbers) {
    EqPresetValues values = parsed(defaultPresetText());
    values[0] = 0.1;      // EQ Trim
    values[1] = 1e-7;     // EQ Gain Scale
    const std::string text = serializeEqPreset(eqPresetIds(), values);
    std::istringstream lines(text.substr(text.find('\n') + 1));
    std::string trim, scale;
    std::getline(lines, trim);
    std::getline(lines, scale);
    std::ostringstream expectedTrim;
    EXPECT_TRUE(trim.ends_with(" 0.1")) << trim;
    EXPECT_TRUE(scale.ends_with(" 1e-07")) << scale;
    // Plain values follow the parameter's unit: a plain that reads back as itself.
    const double trimPlain = std::stod(trim.substr(3, trim.rfind(' ') - 3));
    EXPECT_EQ(trimPlain, params::toPlain(17, 0.1));
    // A value outside 0..1 is written with plain value 0.
    values[0] = 1.5;
    const std::string outside = serializeEqPreset(eqPresetIds(), values);
    EXPECT_NE(outside.find("\n17 0 1.5\n"), std::string::npos);
}

TEST(EqPresetText, NumbersIgnoreTheDecimalCommaLocale) {
    const std::string before = shapedPresetText();
    vask::testing::ScopedDecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(shapedPresetText(), before);
    EXPECT_EQ(parsed(before), shapedPresetValues());
}

TEST(EqPresetText, ReadsCrLfNoFinalLfAndAnyLineOrder) {
    const std::string text = shapedPresetText();
    EXPECT_EQ(parsed(replaceAll(text, "\n", "\r\n")), shapedPresetValues());
    EXPECT_EQ(parsed(text.substr(0, text.size() - 1)), shapedPresetValues());

    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::reverse(lines.begin() + 1, lines.end());
    std::string reversed;
    for (const std::string& line : lines) reversed += line + "\n";
    EXPECT_EQ(parsed(reversed), shapedPresetValues());
}

TEST(EqPresetText, OldFileWithoutNewerSlotsTakesTheirDefaults) {
    const std::string text = testing::withoutNewerValues(shapedPresetText());
    const EqPresetIds& ids = eqPresetIds();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 24 * 11);

    const EqPresetValues values = parsed(text);
    const EqPresetValues shaped = shapedPresetValues();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool required = ids[i] == 17 || params::bandSlotOf(ids[i]) <= 10;
        EXPECT_EQ(values[i], required ? shaped[i] : params::defaultNormalized(ids[i])) << ids[i];
    }
}

TEST(EqPresetText, PlainValueWinsWhenTheNormalizedValueDisagrees) {
    const double plain = params::toPlain(17, 0.75);
    std::ostringstream line;
    line.precision(17);
    line << "17 " << plain << " 0.25";
    const EqPresetValues values = parsed(withLine(defaultPresetText(), 17, line.str()));
    EXPECT_EQ(values[0], params::toNormalized(17, plain));
    EXPECT_NEAR(values[0], 0.75, 1e-12);

    // Agreeing fields keep the normalized field's full precision, snapped to
    // the steps of a stepped parameter.
    const auto shape = static_cast<params::ParameterId>(params::bandParameterId(2, 1));
    const double stepPlain = params::toPlain(shape, params::snapNormalized(shape, 0.5));
    std::ostringstream stepped;
    stepped << shape << ' ' << stepPlain << ' ' << params::snapNormalized(shape, 0.5) + 1e-9;
    const EqPresetValues snapped = parsed(withLine(defaultPresetText(), shape, stepped.str()));
    EXPECT_EQ(snapped[4 + 2 * 23 + 1], params::snapNormalized(shape, 0.5));
}

TEST(EqPresetText, PlainValueWithinRoundingOfTheRangeEndIsAccepted) {
    const params::ParameterSpec spec = params::spec(17);
    std::ostringstream line;
    line.precision(17);
    line << "17 " << spec.maximum + std::max(std::fabs(spec.maximum), 1.0) * 0x1p-50 << " 1";
    EXPECT_EQ(parsed(withLine(defaultPresetText(), 17, line.str()))[0], 1.0);
}

TEST(EqPresetText, EveryMalformedTextIsRefusedWithItsReasonAndChangesNothing) {
    for (const testing::MalformedPreset& fixture : testing::malformedPresets()) {
        EqPresetValues out{};
        out.fill(-7.0);
        const EqPresetParseResult result = parseEqPresetWithStatus(fixture.text, eqPresetIds(), out);
        EXPECT_EQ(result.status, fixture.status) << fixture.name << ": " << describe(result.status) << " at line "
                                                 << result.line;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == -7.0; })) << fixture.name;
        EXPECT_FALSE(parseEqPreset(fixture.text, eqPresetIds(), out)) << fixture.name;
    }
}

TEST(EqPresetText, RefusalNamesTheLineAndTheMissingId) {
    EqPresetValues out{};
    const std::string text = withLine(defaultPresetText(), 25, "25 0 7");
    const EqPresetParseResult bad = parseEqPresetWithStatus(text, eqPresetIds(), out);
    EXPECT_EQ(bad.status, EqPresetStatus::NormalizedOutOfRange);
    EXPECT_EQ(bad.line, 4u);  // header, 17, 24, then 25
    EXPECT_EQ(bad.id, 25u);
    const auto release = static_cast<params::ParameterId>(params::bandParameterId(5, 10));
    const EqPresetParseResult missing =
        parseEqPresetWithStatus(withoutLine(defaultPresetText(), release), eqPresetIds(), out);
    EXPECT_EQ(missing.status, EqPresetStatus::MissingValue);
    EXPECT_EQ(missing.id, release);
}

TEST(EqPresetTags, HeaderGivesTagsAndRetagAddsReplacesAndRemovesThem) {
    const std::string plain = defaultPresetText();
    EXPECT_TRUE(parseEqPresetHeader(plain).ok);
    EXPECT_TRUE(parseEqPresetHeader(plain).tags.empty());
    EXPECT_FALSE(parseEqPresetHeader("VASK-TAVRO-EQ 3\n").ok);

    const RetaggedPreset tagged = retagEqPreset(plain, u"W\u00e4rme,vocal \U0001F3B5");
    ASSERT_TRUE(tagged.ok);
    EXPECT_EQ(tagged.text.rfind("VASK-TAVRO-EQ 1\ntags W\xc3\xa4rme,vocal \xf0\x9f\x8e\xb5\n17 ", 0), 0u);
    EXPECT_EQ(parseEqPresetHeader(tagged.text).tags, u"W\u00e4rme,vocal \U0001F3B5");
    EXPECT_EQ(parsed(tagged.text), parsed(plain));

    const RetaggedPreset replaced = retagEqPreset(replaceAll(tagged.text, "\n", "\r\n"), u"bright");
    ASSERT_TRUE(replaced.ok);
    EXPECT_EQ(parseEqPresetHeader(replaced.text).tags, u"bright");
    EXPECT_EQ(replaced.text.find("W\xc3\xa4rme"), std::string::npos);

    const RetaggedPreset removed = retagEqPreset(tagged.text, u"");
    ASSERT_TRUE(removed.ok);
    EXPECT_EQ(removed.text, plain);
    EXPECT_TRUE(parseEqPresetHeader("VASK-TAVRO-EQ 1\ntags \n").ok);
}

TEST(EqPresetTags, RetagRefusesBadTagsAndBadHeaders) {
    const std::string plain = defaultPresetText();
    EXPECT_TRUE(retagEqPreset(plain, std::u16string(160, u'a')).ok);
    struct Case {
        const char* name;
        std::u16string tags;
    };
    const Case cases[] = {
        {"161 characters", std::u16string(161, u'a')},
        {"a tab", u"warm\tbright"},
        {"DEL", u"warm\u007f"},
        {"a lone high surrogate", std::u16string(u"warm") + char16_t(0xD83C)},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDF35)) + u"warm"},
    };
    for (const Case& c : cases) EXPECT_FALSE(retagEqPreset(plain, c.tags).ok) << c.name;
    EXPECT_FALSE(retagEqPreset("VASK-TAVRO-EQ\n17 0 0\n", u"warm").ok);

    std::u16string decoded = u"kept";
    EXPECT_FALSE(decodePresetTags(std::string(641, 'a'), decoded));
    EXPECT_FALSE(decodePresetTags("\xc3", decoded));
    EXPECT_EQ(decoded, u"kept");
    EXPECT_TRUE(decodePresetTags(std::string(160, 'a'), decoded));
    EXPECT_TRUE(decodePresetTags("", decoded));
    EXPECT_TRUE(decoded.empty());
}

TEST(EqPresetText, TakePresetLineSplitsOnLfAndDropsOneCr) {
    std::string_view rest = "a\r\nb\n\r\nc";
    EXPECT_EQ(takePresetLine(rest), "a");
    EXPECT_EQ(takePresetLine(rest), "b");
    EXPECT_EQ(takePresetLine(rest), "");
    EXPECT_EQ(takePresetLine(rest), "c");
    EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace tavro::vst3
