// Typed values: what is accepted and refused, the start text, where the box
// goes, and the Gate close threshold.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "tavro/editor/layout.h"
#include "tavro/editor/value_entry.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

TEST(TavroValueEntryParse, AcceptsPlainNumbersWithWhiteSpaceAndRefusesTheRest) {
    const struct { const char16_t* text; bool ok; double value; } cases[] = {
        {u"12", true, 12},
        {u"  -3.5  ", true, -3.5},
        {u"\t+0.25\r\n", true, 0.25},
        {u".5", true, 0.5},
        {u"5.", true, 5},
        {u"-0", true, 0},
        {u"1e3", true, 1000},
        {u"2.5E-2", true, 0.025},
        {u"1e-400", true, 0},            // underflows to zero: finite, accepted
        {u"0.000000000000001", true, 1e-15},
        {u"", false, 0},
        {u"   ", false, 0},
        {u"-", false, 0},
        {u".", false, 0},
        {u"12 dB", false, 0},            // a unit after the number
        {u"12dB", false, 0},
        {u"1e", false, 0},               // the exponent has no digit: "e" is left over
        {u"1e+", false, 0},
        {u"1,5", false, 0},              // a comma is not a decimal point
        {u"1e999", false, 0},            // too large: infinite
        {u"-1e400", false, 0},
        {u"inf", false, 0},
        {u"nan", false, 0},
        {u"0x10", false, 0},             // no hexadecimal
        {u"--1", false, 0},
        {u"1 2", false, 0},
        {u"\u00A012", false, 0},         // only the classic white space counts
        {u"\uFF11", false, 0},           // a full-width digit
    };
    for (const auto& c : cases) {
        const std::optional<double> v = parseTypedValue(c.text);
        const std::u16string text(c.text);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(*v, c.value);
        }
    }
}

TEST(TavroValueEntryParse, DecimalPointUnderAnyProcessLocale) {
    // A host may switch the process to a locale with a decimal comma.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                          std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    const std::optional<double> point = parseTypedValue(u"-12.75");
    const std::optional<double> comma = parseTypedValue(u"-12,75");
    const std::u16string text = formatEntryValue(-12.75);
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(point.has_value());
    EXPECT_DOUBLE_EQ(*point, -12.75);
    EXPECT_FALSE(comma.has_value());
    EXPECT_EQ(text, u"-12.75");
    if (!switched) GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked under the current locale only";
}

TEST(TavroValueEntryParse, StartTextHasFifteenSignificantDigitsAndReadsBack) {
    EXPECT_EQ(formatEntryValue(-46), u"-46");
    EXPECT_EQ(formatEntryValue(0.1), u"0.1");
    EXPECT_EQ(formatEntryValue(1.0 / 3.0), u"0.333333333333333");
    EXPECT_EQ(formatEntryValue(20000), u"20000");
    EXPECT_EQ(formatEntryValue(1e-7), u"1e-07");
    EXPECT_LE(formatEntryValue(-1.0 / 3.0e-300).size(), static_cast<std::size_t>(kValueEntryMaxLength));
    for (double v : {-46.0, 0.1, 1234.5678, 1e-7, 440.0}) {
        const auto back = parseTypedValue(formatEntryValue(v));
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(*back, v, std::abs(v) * 1e-14);
    }
}

TEST(TavroValueEntryBox, PlacesTheBoxByTheControlsPlace) {
    using layout::pageScaleX;
    using layout::pageScaleY;
    // Advanced-row knob: the short box, 101 below the row's top.
    Control advanced;
    advanced.kind = ControlKind::knob;
    advanced.parameterId = 821;
    advanced.bounds = {1, 497, 223, 138};
    RectF b = valueEntryBox(advanced, false);
    EXPECT_FLOAT_EQ(b.width, 126);
    EXPECT_FLOAT_EQ(b.x, 1 + (223 - 126) / 2.0f);
    EXPECT_FLOAT_EQ(b.y, 497 + 101);
    EXPECT_FLOAT_EQ(b.height, 31);
    // Under the open overlay it is compressed like the row.
    const RectF c = valueEntryBox(advanced, true);
    EXPECT_FLOAT_EQ(c.x, 1 + (b.x - 1) * pageScaleX);
    EXPECT_FLOAT_EQ(c.width, 126 * pageScaleX);
    // "Stereo Balance" in the row takes the regular box.
    Control balance = advanced;
    balance.parameterId = 945;
    EXPECT_FLOAT_EQ(valueEntryBox(balance, false).width, 132);
    EXPECT_FLOAT_EQ(valueEntryBox(balance, false).y, 497 + 65);
    // Bottom bar: centred vertically; a narrow control limits the width to w - 20.
    Control bar;
    bar.kind = ControlKind::knob;
    bar.parameterId = 23;
    bar.bounds = {600, 635, 120, 44};
    b = valueEntryBox(bar, false);
    EXPECT_FLOAT_EQ(b.width, 100);
    EXPECT_FLOAT_EQ(b.x, 610);
    EXPECT_FLOAT_EQ(b.y, 635 + (44 - 31) / 2.0f);
    // Page controls: the value box through the page transform.
    Control page;
    page.kind = ControlKind::knob;
    page.pageSpace = true;
    page.parameterId = 818;
    page.bounds = {100, 400, 200, 60};
    const RectF v = controlValueRect(page);
    b = valueEntryBox(page, false);
    EXPECT_FLOAT_EQ(b.x, 1 + (v.x - 1) * pageScaleX);
    EXPECT_FLOAT_EQ(b.y, 62 + (v.y - 96) * pageScaleY);
    EXPECT_FLOAT_EQ(b.width, v.width * pageScaleX);
    EXPECT_FLOAT_EQ(b.height, v.height * pageScaleY);
}

TEST(TavroValueEntryBox, PositionBoxGraphBoundsAndClientPixels) {
    using layout::pageScaleX;
    Control position;
    position.kind = ControlKind::positionSeconds;
    position.pageSpace = true;
    position.bounds = layout::positionBox;
    const RectF r = controlDisplayRect(position, false);
    RectF b = positionEntryBox(position, false);
    EXPECT_FLOAT_EQ(b.width, 132 * pageScaleX);
    EXPECT_FLOAT_EQ(b.x, r.x + 5 * pageScaleX);
    EXPECT_FLOAT_EQ(b.y, r.y + (r.height - 31) / 2);
    Control rowPosition;
    rowPosition.kind = ControlKind::positionSeconds;
    rowPosition.bounds = {700, 497, 272, 138};
    b = positionEntryBox(rowPosition, true);
    const RectF rr = controlDisplayRect(rowPosition, true);
    EXPECT_FLOAT_EQ(b.width, 132 * pageScaleX);
    EXPECT_FLOAT_EQ(b.x, rr.x + (rr.width - b.width) / 2);
    EXPECT_FLOAT_EQ(b.y, 497 + 65);

    const RectF graph = layout::gateGraph;  // x 67..1053
    const struct { float handle, x; } cases[] = {
        {500, 437}, {70, 67}, {1050, 1053 - 126}, {graph.x + 63, graph.x},
    };
    for (const auto& c : cases) {
        const RectF g = graphEntryBounds(graph, c.handle);
        EXPECT_FLOAT_EQ(g.x, c.x) << c.handle;
        EXPECT_FLOAT_EQ(g.y, graph.y - 42);
        EXPECT_FLOAT_EQ(g.width, 126);
        EXPECT_FLOAT_EQ(g.height, 31);
    }
    // A graph narrower than the box: the upper limit wins.
    EXPECT_FLOAT_EQ(graphEntryBounds({100, 200, 80, 50}, 140).x, 100 + 80 - 126);

    const vask::platform::IRect px = entryClientRect({10.9f, 20.5f, 100.99f, 31}, 1.5f, 3.4f, 0.0f);
    EXPECT_EQ(px.x, 19);   // 16.35 + 3.4 = 19.75
    EXPECT_EQ(px.y, 30);   // 30.75
    EXPECT_EQ(px.width, 151);
    EXPECT_EQ(px.height, 46);
}

TEST(TavroValueEntryGate, CloseThresholdShownAndTypedBecomesAHysteresis) {
    Control close;
    close.kind = ControlKind::knob;
    close.pageSpace = true;
    close.parameterId = kGateHysteresisId;
    EXPECT_TRUE(entryShowsCloseThreshold(close));
    close.pageSpace = false;  // the same parameter outside the page shows itself
    EXPECT_FALSE(entryShowsCloseThreshold(close));
    close.pageSpace = true;
    close.parameterId = kGateThresholdId;
    EXPECT_FALSE(entryShowsCloseThreshold(close));

    // Threshold -40 dB, hysteresis 6 dB: the entry shows -46; typing -44 sets 4 dB.
    EXPECT_DOUBLE_EQ(typedPlainValue(-44, true, -40), 4);
    EXPECT_DOUBLE_EQ(-40 - 6.0, -46);
    EXPECT_DOUBLE_EQ(typedPlainValue(-44, false, -40), -44);
    // A typed value outside the range is clamped by the conversion, not refused.
    const double n = params::toNormalized(kGateHysteresisId, typedPlainValue(-200, true, -40));
    EXPECT_GE(n, 0.0);
    EXPECT_LE(n, 1.0);
    EXPECT_DOUBLE_EQ(n, params::toNormalized(kGateHysteresisId, 1e9));
}

}  // namespace
}  // namespace tavro::ui
