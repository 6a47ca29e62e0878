// The Utility page: the delivered correlation's text, colour, marker and
// status for each channel layout, the stereo field figure of Width and
// Balance (lens ends clamped to the field, no lens at width 0, grey when
// bypassed or mono), the knob rows' values and their dash when a parameter
// is missing; frames kept as build/tavro/editor-shots/page-utility-*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tavro/pages/tests/stage_page_fixture.h"
#include "tavro/pages/utility_page_painting.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

using testing::hasLine;
using testing::linesWith;
using testing::StagePageFixture;
using testing::logNumber;
using testing::stagePageTextAt;

// Ids under which the fake host holds the Balance and Width values; the same ids are passed to
// params::formatValue below.
constexpr std::uint32_t kTestBalance = 945, kTestWidth = 950;

// Each case sets only the channel count and the correlation on a fresh snapshot, so the text,
// colour and status come from those two fields alone.
TEST(TavroUtilityPage, CorrelationTextColourAndStatusByLayout) {
    // The correlation axis is pinned at its ends and centre, 216 px either side of 776, so -1
    // lands at 560 and +1 at 992.
    EXPECT_FLOAT_EQ(utilityCorrelationX(-1), 560);
    EXPECT_FLOAT_EQ(utilityCorrelationX(0), 776);
    EXPECT_FLOAT_EQ(utilityCorrelationX(1), 992);
    // Balance positions -1 and +1 are the stereo field's ends at 357 and 1052; the centre, 704.5,
    // is their midpoint, as the field cases below expect.
    EXPECT_FLOAT_EQ(utilityBalanceX(-1), 357);
    EXPECT_FLOAT_EQ(utilityBalanceX(1), 1052);

    struct Case {
        std::uint32_t channels;
        float c;
        const char16_t* text;
        Argb colour;
        const char16_t* status;
    };
    // Stereo values within -1..1 print with two decimals and a plus only when they round above
    // zero; the colour follows the sign of the unrounded value, and 1.01 or NaN count as not
    // delivered. Mono has its own status, while 0 or 6 channels read as no layout yet.
    const Case cases[] = {
        {2, 0.42f, u"+0.42", palette::accentTrackComp, u"300 ms"},
        {2, -0.004f, u"0.00", palette::accentDeHum, u"300 ms"},  // rounds to 0, still the negative colour
        {2, 0.0f, u"0.00", palette::accentTrackComp, u"300 ms"},
        {2, 0.125f, u"+0.13", palette::accentTrackComp, u"300 ms"},  // halves away from zero
        {2, -0.125f, u"-0.13", palette::accentDeHum, u"300 ms"},
        {2, -1.0f, u"-1.00", palette::accentDeHum, u"300 ms"},
        {2, 1.0f, u"+1.00", palette::accentTrackComp, u"300 ms"},
        {2, 1.01f, u"\u2014", palette::textMuted, u"Awaiting both channels"},
        {2, NAN, u"\u2014", palette::textMuted, u"Awaiting both channels"},
        {1, 0.5f, u"\u2014", palette::textMuted, u"Stereo output required"},
        {0, 0.5f, u"\u2014", palette::textMuted, u"Awaiting host layout"},
        {6, 0.5f, u"\u2014", palette::textMuted, u"Awaiting host layout"},
    };
    for (const Case& c : cases) {
        TelemetrySnapshot t;
        t.channels = c.channels;
        t.outputCorrelation = c.c;
        const UtilityCorrelation r = utilityCorrelation(t);
        SCOPED_TRACE(vask::core::toUtf8(c.text) + " " + std::to_string(c.channels));
        EXPECT_EQ(r.text, std::u16string(c.text));
        EXPECT_EQ(r.colour, c.colour);
        EXPECT_EQ(r.status, std::u16string_view(c.status));
        // Validity is checked through value: a NaN value goes with the withheld number and marker.
        EXPECT_EQ(r.valid, std::isnan(r.value) == false);
    }
}

// -0.004 prints as 0.00, but the marker still moves left of centre, from x 776 to
// utilityCorrelationX(-0.004).
TEST(TavroUtilityPage, CorrelationMarkerUsesTheUnroundedValue) {
    StagePageFixture f;
    f.telemetry.outputCorrelation = -0.004f;
    auto log = f.record(paintUtilityPage);
    const std::string x = logNumber(utilityCorrelationX(-0.004f));
    // The marker is a line at y 336 from the centre to the value, in the same colour as the
    // number, the negative one the table gives for -0.004.
    EXPECT_TRUE(hasLine(log, {"drawLine 776 336 " + x + " 336", "#FFC1B9F9", "width=3.5"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"0.00\" " + stagePageTextAt(1000, 316), "#FFC1B9F9"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"300 ms\""}));
    // Not valid: no marker, the dash in grey and the layout's status.
    f.telemetry.channels = 1;
    log = f.record(paintUtilityPage);
    // Any line starting at the centre would be the marker, so none may be drawn for one channel.
    EXPECT_FALSE(hasLine(log, {"drawLine 776 336"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\" " + stagePageTextAt(1000, 316), "#FF989999"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Stereo output required\""}));
}

// m is the balance marker and n, o the lens ends, all as x; balance 0..1 maps to positions -1..+1,
// so 0.75 lands at 0.5, and the lens reaches width positions either side of the marker.
TEST(TavroUtilityPage, FieldFigureOfWidthAndBalance) {
    StagePageFixture f;
    struct Case {
        const char* what;
        double width, balance;  // normalized
        float m, n, o;
        bool lens;
    };
    // Fully left at width 0.5 puts the ends at -1.5 and -0.5, and -1.5 clamps to 357; fully right
    // at width 0.7 gives 0.3 and 1.7, and 1.7 clamps to 1052.
    const Case cases[] = {
        {"centre, full width", 1, 0.5, 704.5f, 357, 1052, true},
        {"width 0: no lens, the marker still at the balance", 0, 0.75, utilityBalanceX(0.5), utilityBalanceX(0.5),
         utilityBalanceX(0.5), false},
        {"fully left clamps the left end", 0.5, 0, 357, 357, utilityBalanceX(-0.5), true},
        {"fully right clamps the right end", 0.7, 1, 1052, utilityBalanceX(0.3), 1052, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.host.values[kTestWidth] = c.width;
        f.host.values[kTestBalance] = c.balance;
        const StereoFieldFigure g = stereoFieldFigure(f.page());
        EXPECT_TRUE(g.shown);
        EXPECT_EQ(g.lens, c.lens);
        EXPECT_NEAR(g.m, c.m, 1e-3);
        EXPECT_NEAR(g.n, c.n, 1e-3);
        EXPECT_NEAR(g.o, c.o, 1e-3);
        // Lens height grows with the square root of width: 41 px at full width, 20.5 at width
        // 0.25, 0 at width 0.
        EXPECT_NEAR(g.h, 41 * std::sqrt(c.width), 1e-4);
        EXPECT_EQ(g.colour, palette::accentTrackComp);
        const auto log = f.record(paintUtilityPage);
        // The lens is one filled and one stroked path, present only when the figure has a lens,
        // while the balance marker line from y 199 to 235 is drawn in every case.
        EXPECT_EQ(linesWith(log, {"fillPath", "#1997CFF5"}).size(), c.lens ? 1u : 0u);
        EXPECT_EQ(linesWith(log, {"drawPath", "#9997CFF5 width=1.5"}).size(), c.lens ? 1u : 0u);
        const std::string m = logNumber(c.m);
        EXPECT_TRUE(hasLine(log, {"drawLine " + m + " 199 " + m + " 235", "#FF97CFF5", "width=1.4"}));
    }
    // Chain bypass or a mono layout: the figure in the secondary text colour.
    f.host.setPlain(params::ids::kChainBypass, 1);
    // Bypass alone greys the figure; it is cleared again before the mono layout is tried.
    EXPECT_EQ(stereoFieldFigure(f.page()).colour, palette::textSecondary);
    f.host.setPlain(params::ids::kChainBypass, 0);
    f.telemetry.channels = 1;
    EXPECT_EQ(stereoFieldFigure(f.page()).colour, palette::textSecondary);
    // The marker line keeps its place but takes the grey colour.
    EXPECT_TRUE(hasLine(f.record(paintUtilityPage), {"drawLine", "199", "235", "#FFC1C0BC"}));
}

// Values are printed under the knobs at x 33 and 162 with the parameters' own formatter, so the
// test follows any change to that text.
TEST(TavroUtilityPage, KnobRowsShowValuesOrTheDash) {
    StagePageFixture f;
    f.host.values[kTestWidth] = 0.75;
    f.host.values[kTestBalance] = 0.25;
    auto log = f.record(paintUtilityPage);
    const std::string width = vask::core::toUtf8(params::formatValue(kTestWidth, 0.75));
    const std::string balance = vask::core::toUtf8(params::formatValue(kTestBalance, 0.25));
    EXPECT_TRUE(hasLine(log, {"drawText \"" + width + "\" " + stagePageTextAt(33, 231), "#FFF1F0ED"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"" + balance + "\" " + stagePageTextAt(162, 231), "#FFF1F0ED"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Width\" " + stagePageTextAt(27, 126), "#FFF1F0ED"}));
    // A knob being dragged looks active: its row draws differently from the idle row.
    f.gesture = kTestWidth;
    // Only a difference in the log is required, not which draw calls change.
    EXPECT_NE(f.record(paintUtilityPage), log);

    // Missing Width: its value is the dash, its label muted, and no field figure at all.
    f.gesture = 0;
    // A parameter reported missing shows the dash, mutes its label and removes the whole field
    // figure, marker line included.
    f.host.missing.insert(kTestWidth);
    log = f.record(paintUtilityPage);
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\" " + stagePageTextAt(33, 231), "#FF989999"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Width\" " + stagePageTextAt(27, 126), "#FF989999"}));
    EXPECT_FALSE(stereoFieldFigure(f.page()).shown);
    EXPECT_FALSE(hasLine(log, {"drawLine", "199", "235"}));
    // A mono layout makes Balance inapplicable: muted, but its value still shows.
    f.host.missing.clear();
    // Mono mutes the Balance value but, unlike a missing parameter, keeps its text.
    f.telemetry.channels = 1;
    log = f.record(paintUtilityPage);
    EXPECT_TRUE(hasLine(log, {"drawText \"" + balance + "\" " + stagePageTextAt(162, 231), "#FF989999"}));
}

// The three shots are taken in turn with each change kept, so the mono shot still has the negative
// correlation and balance 0.
TEST(TavroStagePageShots, UtilityWithLiveTelemetry) {
    StagePageFixture f;
    f.host.values[kTestWidth] = 0.62;
    f.host.values[kTestBalance] = 0.58;
    f.host.values[951] = 1;  // Bass Mono on
    f.host.values[953] = params::toNormalized(953, 3);  // Mid
    f.telemetry.outputCorrelation = 0.64f;
    f.shoot("utility-live", PageKind::Utility, paintUtilityPage);
    f.telemetry.outputCorrelation = -0.31f;
    f.host.values[kTestBalance] = 0.0;
    f.shoot("utility-negative-left", PageKind::Utility, paintUtilityPage);
    f.telemetry.channels = 1;
    f.shoot("utility-mono", PageKind::Utility, paintUtilityPage);
}

}  // namespace
}  // namespace tavro::ui
