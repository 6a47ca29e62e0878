// The palettes, the built-in themes and the two text formats: exact
// encodings, accepted variants and every kind of malformed text refused
// with its reason, leaving the output untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lattis/render/palette.h"
#include "lattis/render/recipe.h"

namespace {

using namespace vask::appearance;
namespace recipe = vask::appearance::recipe;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// --- built-in themes ---------------------------------------------------------------

struct RoleRow {
    const char* key;
    const char* label;
    Colour cream, graphite, beach;
};

const RoleRow kRoles[] = {
    {"background", "Window background", 0xFFF5EFE7, 0xFF1C2025, 0xFFC7E5E2},
    {"surface", "Panels / controls", 0xFFFBF5ED, 0xFF262C32, 0xFFF2DFB8},
    {"canvas", "Graph background", 0xFFFAF6EF, 0xFF1E242A, 0xFFE9E0CC},
    {"text", "Main text", 0xFF142E36, 0xFFEDF3F7, 0xFF153745},
    {"muted", "Secondary text", 0xFF52616D, 0xFFA5B3C0, 0xFF365663},
    {"grid", "Grid / borders", 0xFFC7CECE, 0xFF45505C, 0xFFA5A99A},
    {"target", "Target / knobs", 0xFF00836D, 0xFF34C6AC, 0xFF137486},
    {"key", "Key waveform", 0xFF526F9C, 0xFF8AA8CC, 0xFF714524},
    {"accent", "Accent / actual gain", 0xFFD77A21, 0xFFFFB654, 0xFFF39839},
    {"selected_text", "Selected text", 0xFFFFFFFF, 0xFF102B28, 0xFFFFFBF1},
    {"measured", "Program input waveform", 0xFF526A78, 0xFFC1CBD3, 0xFF487187},
    {"low", "Low band", 0xFF00836D, 0xFF34C6AC, 0xFF49A7BE},
    {"mid", "Mid band", 0xFFAC690E, 0xFFE7AC51, 0xFF277E99},
    {"high", "High band", 0xFF8862AE, 0xFFBC95E6, 0xFF15566E},
    {"focus", "Focus / selected handles", 0xFF007E99, 0xFF74CBE0, 0xFF004A62},
    {"warning", "Warning", 0xFF986000, 0xFFFFC55C, 0xFF855000},
    {"error", "Error", 0xFFBF303B, 0xFFFF7882, 0xFFA22134},
    {"meter", "Program output waveform", 0xFF00A88B, 0xFF25CEB3, 0xFF147F9D},
};

TEST(AppearanceThemes, BuiltInColoursNamesAndLabels) {
    const recipe::Data cream = presetRecipe(0), graphite = presetRecipe(1), beach = presetRecipe(2);
    for (std::size_t i = 0; i < Palette::roleCount; ++i) {
        SCOPED_TRACE(kRoles[i].key);
        EXPECT_STREQ(names[i], kRoles[i].key);
        EXPECT_STREQ(editorRoleLabels[i], kRoles[i].label);
        EXPECT_EQ(cream.palette.role(i), kRoles[i].cream);
        EXPECT_EQ(graphite.palette.role(i), kRoles[i].graphite);
        EXPECT_EQ(beach.palette.role(i), kRoles[i].beach);
    }
    EXPECT_STREQ(editorRoleLabels[18], "Input meter color");
    EXPECT_STREQ(editorRoleLabels[19], "Output meter color");
    EXPECT_EQ(cream, recipe::plain(creamPalette));
    EXPECT_EQ(graphite, recipe::plain(graphitePalette));
    EXPECT_EQ(cream.palette.low, cream.palette.target);
    EXPECT_EQ(graphite.palette.low, graphite.palette.target);
    EXPECT_EQ(beach.backdrop, recipe::beachPainting);
    EXPECT_EQ(beach.opacity, 42u);
    EXPECT_EQ(beach.input_meter, (recipe::Meter{recipe::water, 0xFF147FBD}));
    EXPECT_EQ(beach.output_meter, (recipe::Meter{recipe::water, 0xFF138F99}));
    EXPECT_EQ(presetRecipe(3), cream);
    EXPECT_EQ(presetRecipe(-1), cream);
    EXPECT_STREQ(presetNames[0], "Cream");
    EXPECT_STREQ(presetNames[1], "Graphite");
    EXPECT_STREQ(presetNames[2], "Beach");
    for (int i = 0; i < presetCount; ++i) EXPECT_TRUE(recipe::valid(presetRecipe(i)));
}

TEST(AppearanceThemes, LuminanceAndContrast) {
    EXPECT_DOUBLE_EQ(luminance(0xFFFFFFFF), 1.0);
    EXPECT_DOUBLE_EQ(luminance(0xFF000000), 0.0);
    EXPECT_DOUBLE_EQ(luminance(0x00FFFFFF), 1.0);  // alpha ignored
    EXPECT_NEAR(luminance(0xFF808080), 0.2158605, 1e-6);
    EXPECT_DOUBLE_EQ(contrast(0xFFFFFFFF, 0xFF000000), 21.0);
    EXPECT_DOUBLE_EQ(contrast(0xFF000000, 0xFFFFFFFF), 21.0);
    EXPECT_DOUBLE_EQ(contrast(0xFF526F9C, 0xFF526F9C), 1.0);
    EXPECT_NEAR(contrast(creamPalette.text, creamPalette.surface), 13.5, 0.5);
}

// --- palette text ------------------------------------------------------------------

TEST(AppearancePaletteText, CreamEncodesExactlyAndRoundTrips) {
    const std::string text = encode(creamPalette);
    ASSERT_EQ(text.substr(0, 25), "VASK_LATTIS_APPEARANCE 1\n");
    const auto l = lines(text);
    ASSERT_EQ(l.size(), 19u);
    EXPECT_EQ(l[1], "background fff5efe7");
    EXPECT_EQ(l[18], "meter ff00a88b");
    EXPECT_EQ(text.back(), '\n');
    recipe::Data decoded = presetRecipe(1);
    ASSERT_TRUE(recipe::decode(text, decoded));
    EXPECT_EQ(decoded, presetRecipe(0));
    EXPECT_EQ(recipe::encode(presetRecipe(0)), text);  // a plain recipe is written as bare palette text
}

TEST(AppearancePaletteText, AcceptedVariants) {
    const std::string base = encode(graphitePalette);
    auto l = lines(base);
    std::string reordered = l[0] + "\n";
    for (std::size_t i = l.size() - 1; i >= 1; --i) reordered += l[i] + "\n";
    const std::string variants[] = {
        reordered,
        replaceAll(base, "ff1c2025", "FF1C2025"),
        replaceAll(base, "\n", "\r\n"),
        replaceAll(base, " ", " \t "),
        "  \n" + base + "\n\n",
    };
    for (const std::string& text : variants) {
        Palette p;
        EXPECT_EQ(decodePalette(text, p), TextStatus::Ok) << text;
        EXPECT_EQ(p, graphitePalette);
    }
}

TEST(AppearancePaletteText, MalformedTextsAreRefusedWithTheirReason) {
    const std::string base = encode(creamPalette);
    const std::string noMeter = base.substr(0, base.rfind("meter "));
    struct Case {
        const char* what;
        std::string text;
        TextStatus status;
    } cases[] = {
        {"empty", "", TextStatus::BadHeader},
        {"wrong magic", replaceAll(base, "VASK_LATTIS_APPEARANCE", "VASK_LATTIS_APPEARANCES"), TextStatus::BadHeader},
        {"version 2", replaceAll(base, "APPEARANCE 1", "APPEARANCE 2"), TextStatus::BadHeader},
        {"version not a number", replaceAll(base, "APPEARANCE 1", "APPEARANCE one"), TextStatus::BadHeader},
        {"role repeated", base + "surface fffbf5ed\n", TextStatus::RepeatedRole},
        {"a 19th pair", base + "shadow ff000000\n", TextStatus::UnknownRole},
        {"a role missing", noMeter, TextStatus::MissingRole},
        {"a key without value", noMeter + "meter\n", TextStatus::MissingValue},
        {"7-digit colour", replaceAll(base, "fff5efe7", "ff5efe7"), TextStatus::BadColourLength},
        {"9-digit colour", replaceAll(base, "fff5efe7", "fff5efe70"), TextStatus::BadColourLength},
        {"alpha below FF", replaceAll(base, "fff5efe7", "fef5efe7"), TextStatus::NotOpaque},
        {"not hexadecimal", replaceAll(base, "fff5efe7", "fff5efg7"), TextStatus::BadHexDigit},
        {"key in other case", replaceAll(base, "background", "Background"), TextStatus::UnknownRole},
        {"longer than 4096 bytes", base + std::string(4097 - base.size(), ' '), TextStatus::TooLong},
    };
    for (const Case& c : cases) {
        Palette out = beachPalette;
        EXPECT_EQ(decodePalette(c.text, out), c.status) << c.what;
        EXPECT_EQ(out, beachPalette) << c.what << ": the output must stay untouched";
        EXPECT_STRNE(describe(c.status), "unknown");
    }
    // Exactly 4096 bytes (padding is whitespace) is still read.
    Palette out;
    EXPECT_EQ(decodePalette(base + std::string(4096 - base.size(), '\n'), out), TextStatus::Ok);
}

// --- recipe text -------------------------------------------------------------------

TEST(AppearanceRecipeText, VersionsAndLines) {
    const std::string beach = recipe::encode(presetRecipe(2));
    auto l = lines(beach);
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "VASK_LATTIS_APPEARANCE_RECIPE 3");
    EXPECT_EQ(l[1], "backdrop beach-painting");
    EXPECT_EQ(l[2], "opacity 42");
    EXPECT_EQ(l[3], "input_meter water ff147fbd");
    EXPECT_EQ(l[4], "output_meter water ff138f99");
    EXPECT_EQ(l[5], "VASK_LATTIS_APPEARANCE 1");
    recipe::Data back;
    ASSERT_TRUE(recipe::decode(beach, back));
    EXPECT_EQ(back, presetRecipe(2));

    recipe::Data coastSolid = presetRecipe(0);
    coastSolid.backdrop = recipe::coastline;
    coastSolid.input_meter.style = recipe::solid;
    EXPECT_EQ(lines(recipe::encode(coastSolid))[0], "VASK_LATTIS_APPEARANCE_RECIPE 2");

    recipe::Data coastWater = presetRecipe(1);
    coastWater.backdrop = recipe::coastline;
    coastWater.opacity = 30;
    coastWater.output_meter = {recipe::water, 0xFF123456};
    const std::string v1 = recipe::encode(coastWater);
    EXPECT_EQ(lines(v1)[0], "VASK_LATTIS_APPEARANCE_RECIPE 1");
    EXPECT_EQ(lines(v1)[2], "opacity 30");
    ASSERT_TRUE(recipe::decode(v1, back));
    EXPECT_EQ(back, coastWater);

    recipe::Data peak = presetRecipe(0);
    peak.output_meter.style = recipe::peakLine;
    EXPECT_EQ(lines(recipe::encode(peak))[4], "output_meter peak-line ff00a88b");

    // An invalid recipe is never written.
    recipe::Data bad = presetRecipe(0);
    bad.opacity = 101;
    EXPECT_EQ(recipe::encode(bad), "");
    bad = presetRecipe(0);
    bad.palette.grid = 0x80C7CECE;
    EXPECT_EQ(recipe::encode(bad), "");
    bad = presetRecipe(0);
    bad.input_meter.style = 4;
    EXPECT_EQ(recipe::encode(bad), "");
    bad = presetRecipe(0);
    bad.backdrop = 3;
    EXPECT_EQ(recipe::encode(bad), "");
}

// A recipe text with the given settings lines over the Cream palette.
std::string recipeText(const std::string& header, const std::string& settings) {
    return header + settings + encode(creamPalette);
}

TEST(AppearanceRecipeText, AcceptedVariants) {
    const std::string settings = "backdrop coastline\nopacity 007\ninput_meter water FF112233\noutput_meter segmented ff00a88b\n";
    recipe::Data out;
    ASSERT_EQ(recipe::decodeRecipe(recipeText("VASK_LATTIS_APPEARANCE_RECIPE 1\n", settings), out), TextStatus::Ok);
    EXPECT_EQ(out.opacity, 7u);
    EXPECT_EQ(out.backdrop, recipe::coastline);
    EXPECT_EQ(out.input_meter, (recipe::Meter{recipe::water, 0xFF112233}));
    // Later lines may end in carriage returns.
    ASSERT_EQ(recipe::decodeRecipe(recipeText("VASK_LATTIS_APPEARANCE_RECIPE 1\n", replaceAll(settings, "\n", "\r\n")), out),
              TextStatus::Ok);
    // Beach painting and solid meters under a version 3 header.
    const std::string v3 = "backdrop beach-painting\nopacity 100\ninput_meter solid ff112233\noutput_meter peak-line ff445566\n";
    ASSERT_EQ(recipe::decodeRecipe(recipeText("VASK_LATTIS_APPEARANCE_RECIPE 3\n", v3), out), TextStatus::Ok);
    EXPECT_EQ(out.backdrop, recipe::beachPainting);
    EXPECT_EQ(out.output_meter.style, recipe::peakLine);
    // Solid meters under version 2.
    const std::string v2 = "backdrop none\nopacity 0\ninput_meter solid ff112233\noutput_meter water ff445566\n";
    EXPECT_EQ(recipe::decodeRecipe(recipeText("VASK_LATTIS_APPEARANCE_RECIPE 2\n", v2), out), TextStatus::Ok);
}

TEST(AppearanceRecipeText, MalformedRecipesAreRefusedWithTheirReason) {
    const std::string h1 = "VASK_LATTIS_APPEARANCE_RECIPE 1\n";
    const std::string h2 = "VASK_LATTIS_APPEARANCE_RECIPE 2\n";
    const std::string good = "backdrop none\nopacity 5\ninput_meter water ff112233\noutput_meter segmented ff00a88b\n";
    auto with = [&](const std::string& from, const std::string& to) { return recipeText(h1, replaceAll(good, from, to)); };
    struct Case {
        const char* what;
        std::string text;
        TextStatus status;
    } cases[] = {
        {"header ends in a carriage return", recipeText("VASK_LATTIS_APPEARANCE_RECIPE 1\r\n", good), TextStatus::BadHeader},
        {"version 4", recipeText("VASK_LATTIS_APPEARANCE_RECIPE 4\n", good), TextStatus::BadHeader},
        {"header only, short", "VASK_LATTIS_APPEARANCE_RECIPE 1", TextStatus::BadHeader},
        {"beach painting in version 1", with("backdrop none", "backdrop beach-painting"), TextStatus::BackdropNeedsVersion3},
        {"beach painting in version 2", recipeText(h2, replaceAll(good, "backdrop none", "backdrop beach-painting")),
         TextStatus::BackdropNeedsVersion3},
        {"solid meter in version 1", with("input_meter water", "input_meter solid"), TextStatus::MeterStyleNeedsVersion2},
        {"peak-line meter in version 1", with("output_meter segmented", "output_meter peak-line"),
         TextStatus::MeterStyleNeedsVersion2},
        {"unknown backdrop", with("backdrop none", "backdrop forest"), TextStatus::BadBackdrop},
        {"opacity 101", with("opacity 5", "opacity 101"), TextStatus::BadOpacity},
        {"opacity -1", with("opacity 5", "opacity -1"), TextStatus::BadOpacity},
        {"opacity 5x", with("opacity 5", "opacity 5x"), TextStatus::BadOpacity},
        {"opacity overflows", with("opacity 5", "opacity 99999999999999999999999"), TextStatus::BadOpacity},
        {"opacity empty", with("opacity 5", "opacity"), TextStatus::WrongWordCount},
        {"meter line with a fourth word", with("water ff112233", "water ff112233 extra"), TextStatus::WrongWordCount},
        {"backdrop line with a second value", with("backdrop none", "backdrop none none"), TextStatus::WrongWordCount},
        {"lines swapped", with("backdrop none\nopacity 5", "opacity 5\nbackdrop none"), TextStatus::WrongKey},
        {"unknown meter style", with("water ff112233", "lava ff112233"), TextStatus::BadMeterStyle},
        {"meter colour too short", with("ff112233", "f112233"), TextStatus::BadColourLength},
        {"meter colour not hexadecimal", with("ff112233", "ff11223z"), TextStatus::BadHexDigit},
        {"meter colour not opaque", with("ff112233", "7f112233"), TextStatus::NotOpaque},
        {"a line missing", h1 + "backdrop none\nopacity 5\n", TextStatus::MissingLine},
        {"palette part damaged", replaceAll(with("", ""), "fff5efe7", "fff5ef"), TextStatus::BadColourLength},
        {"palette part missing", h1 + good, TextStatus::BadHeader},
        {"longer than 4096 bytes", with("", "") + std::string(4096, ' '), TextStatus::TooLong},
    };
    for (const Case& c : cases) {
        recipe::Data out = presetRecipe(2);
        EXPECT_EQ(recipe::decodeRecipe(c.text, out), c.status) << c.what;
        EXPECT_EQ(out, presetRecipe(2)) << c.what << ": the output must stay untouched";
    }
}

TEST(AppearanceRecipeEditor, EditsOnlyWhileEditingAndOnlyValidRecipes) {
    recipe::Editor editor;
    EXPECT_FALSE(editor.edit(presetRecipe(1)));
    EXPECT_EQ(editor.current, recipe::Data{});
    editor.editing = true;
    EXPECT_TRUE(editor.edit(presetRecipe(1)));
    EXPECT_EQ(editor.current, presetRecipe(1));
    recipe::Data bad = presetRecipe(2);
    bad.opacity = 200;
    EXPECT_FALSE(editor.edit(bad));
    EXPECT_EQ(editor.current, presetRecipe(1));
}

}  // namespace
