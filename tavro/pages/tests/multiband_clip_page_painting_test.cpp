// The Multiband and Clip pages headless: the Multiband status line and each
// lane's regime, colour, span and handle; the Clip transfer curve against the
// stage's own shaper, the threshold zone and marker, the peaks read-outs with
// unknown values as the em dash; through the drawing calls. Frames of both
// pages with live telemetry (band gains, clip peaks) are kept as PNGs in
// build/tavro/editor-shots (page-multiband-*.png, page-clip-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tavro/dsp/clip_stage.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/pages/multiband_page_painting.h"
#include "tavro/pages/tests/stage_page_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

using testing::hasLine;
using testing::linesWith;
using testing::logColour;
using testing::logTextCall;
using testing::StagePageFixture;
using testing::logNumber;

// Starts every test with parameters 864 and 912 at 1 and the telemetry reporting Multiband as
// applied, so a case that needs another state sets these again after construction; multiband() and
// clip() return the recorded drawing calls of paintMultibandPage and paintClipPage.
struct MultibandClipFixture : StagePageFixture {
    MultibandClipFixture() {
        host.setPlain(864, 1);  // Multiband Enable
        host.setPlain(912, 1);  // Clip Enable
        telemetry.multibandEffective = 1;
    }
    std::vector<std::string> multiband() { return record(paintMultibandPage); }
    std::vector<std::string> clip() { return record(paintClipPage); }
};

// ---- Multiband ------------------------------------------------------------------------------

TEST(TavroMultibandPage, StatusFollowsTheRequestAndWhatTheProcessorApplies) {
    // One row per status: present false takes parameter 864 away from the host, enable is its
    // plain value, effective is what the telemetry reports (-1 in the rows that read "Awaiting
    // host"), bypass is the chain bypass value, and text and colour are the expected status.
    struct Case {
        bool present;
        double enable;
        std::int32_t effective;
        bool waiting;  // the controller waits for the processor
        double bypass;
        const char16_t* text;
        Argb colour;
    };
    // A request that differs from what is applied reads "pending" in the accent, and agreement
    // reads plainly in secondary text. An unknown effective state reads "Awaiting host", in the
    // accent only while waiting. Without parameter 864 there is no request to show, so effective 0
    // reads just "Inactive". Every active row ends with 2,176 samples.
    const Case cases[] = {
        {true, 1, 0, false, 0, u"Enable pending \u00B7 Inactive", palette::accent},
        {true, 1, 0, false, 1, u"Enable pending \u00B7 Inactive \u00B7 Chain bypassed", palette::accent},
        {true, 0, 1, false, 0, u"Disable pending \u00B7 Active \u00B7 2,176 samples", palette::accent},
        {true, 1, 1, false, 0, u"Active \u00B7 2,176 samples", palette::textSecondary},
        {true, 1, 1, true, 0, u"Waiting for host \u00B7 Active \u00B7 2,176 samples", palette::accent},
        {true, 0, 0, false, 0, u"Inactive", palette::textSecondary},
        {true, 1, -1, false, 0, u"On requested \u00B7 Awaiting host", palette::textSecondary},
        {true, 0, -1, true, 0, u"Off requested \u00B7 Awaiting host", palette::accent},
        {false, 1, -1, false, 1, u"Awaiting host \u00B7 Chain bypassed", palette::textSecondary},
        {false, 1, 0, false, 0, u"Inactive", palette::textSecondary},  // nothing to wait for without the parameter
    };
    // A fresh fixture per row keeps one row's missing parameter or telemetry out of the next row.
    for (const Case& c : cases) {
        MultibandClipFixture f;
        // The id is marked missing and setPlain still runs, yet the expected texts treat the
        // request as absent, so the missing set is what decides.
        if (!c.present) f.host.missing.insert(864);
        f.host.setPlain(864, c.enable);
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.multibandEffective = c.effective;
        f.telemetry.multibandPending = c.waiting;
        // The status is checked once as computed and once as painted, so the painter cannot draw a
        // text or colour that differs from multibandStatus.
        const MultibandStatus s = multibandStatus(f.page());
        EXPECT_EQ(s.text, std::u16string(c.text));
        EXPECT_EQ(s.colour, c.colour);
        // The status must appear as one drawText call whose logged text is followed by 560, in the
        // expected colour and with far alignment.
        EXPECT_TRUE(hasLine(f.multiband(), {logTextCall(s.text) + " 560", logColour(c.colour), "far"}));
    }
}

TEST(TavroMultibandPage, LaneRegimeWordAndColour) {
    struct Case {
        const char* what;
        std::int32_t side;
        double mode, ratio, amount, maxLift, maxCut;
        std::uint32_t missing;  // 0 none
        const char16_t* word;
        Argb colour;
    };
    // Compress lifts below its threshold and cuts above it, and expand does the reverse; Lift is
    // drawn in accentSmooth and Cut in accentGlue. Ratio 1 or Amount 0 gives Unity, as does a zero
    // limit for the direction the lane would move, while a zero cut limit leaves a lifting lane at
    // Lift. Mode 0 reads Off, and a missing mode, threshold or ratio reads Unavailable, all muted.
    const Case cases[] = {
        {"below compress lifts", 0, 1, 4, 100, 18, 36, 0, u"Lift", palette::accentSmooth},
        {"below expand cuts", 0, 2, 4, 100, 18, 36, 0, u"Cut", palette::accentGlue},
        {"above expand lifts", 1, 2, 4, 100, 18, 36, 0, u"Lift", palette::accentSmooth},
        {"above compress cuts", 1, 1, 4, 100, 18, 36, 0, u"Cut", palette::accentGlue},
        {"ratio 1", 0, 1, 1, 100, 18, 36, 0, u"Unity", palette::textMuted},
        {"Amount 0", 1, 1, 4, 0, 18, 36, 0, u"Unity", palette::textMuted},
        {"no lift allowed", 0, 1, 4, 100, 0, 36, 0, u"Unity", palette::textMuted},
        {"no cut allowed: a lift still lifts", 0, 1, 4, 100, 18, 0, 0, u"Lift", palette::accentSmooth},
        {"no cut allowed", 1, 1, 4, 100, 18, 0, 0, u"Unity", palette::textMuted},
        {"mode off", 0, 0, 4, 100, 18, 36, 0, u"Off", palette::textMuted},
        {"no ratio", 0, 1, 4, 100, 18, 36, 890, u"Unavailable", palette::textMuted},
        {"no mode", 1, 1, 4, 100, 18, 36, 891, u"Unavailable", palette::textMuted},
        {"no threshold", 1, 1, 4, 100, 18, 36, 892, u"Unavailable", palette::textMuted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultibandClipFixture f;
        f.state.selectedMultibandBand = 1;  // Mid: 888..893
        // Each side of the Mid band takes three ids from 888 (mode, threshold, ratio), so side 0
        // uses 888..890 and side 1 uses 891..893. The table's missing 890, 891 and 892 are
        // therefore the Below ratio, the Above mode and the Above threshold.
        const std::uint32_t base = 888 + 3 * static_cast<std::uint32_t>(c.side);
        f.host.setPlain(base, c.mode);
        f.host.setPlain(base + 2, c.ratio);
        // Parameters 865, 868 and 869 are the Amount, lift limit and cut limit the rows name, and
        // they are set the same way whichever side the row tests.
        f.host.setPlain(865, c.amount);
        f.host.setPlain(868, c.maxLift);
        f.host.setPlain(869, c.maxCut);
        if (c.missing) f.host.missing.insert(c.missing);
        const MultibandLane l = multibandLane(f.page(), c.side);
        EXPECT_EQ(l.stateWord, std::u16string_view(c.word));
        EXPECT_EQ(l.colour, c.colour);
        // Copying the UTF-16 word into a std::string one unit at a time is faithful only because
        // every expected word is ASCII.
        const std::string word(l.stateWord.begin(), l.stateWord.end());
        // The word is drawn bold, at 72, in the lane's colour.
        EXPECT_TRUE(hasLine(f.multiband(), {"drawText \"" + word + "\" 72", logColour(c.colour), "bold"}));
    }
}

TEST(TavroMultibandPage, BelowFollowsAboveEndsTheBelowSpanAtTheAboveThreshold) {
    MultibandClipFixture f;
    // Ids 880..884 are the lanes' mode, Below threshold, ratio and Above threshold here. The scale
    // is -80..0 dB across the lane, so x = lane.x + (dB + 80) / 80 · width: -10 dB lands at 0.875
    // of the width and -30 dB at 0.625.
    f.host.setPlain(880, 1);
    f.host.setPlain(882, 4);
    f.host.setPlain(881, -10);  // Below threshold above the Above threshold
    f.host.setPlain(884, -30);
    const RectF lane = layout::multibandBelowLane;
    const float h = lane.x + 0.875f * lane.width;  // -10 dB on -80..0
    const float l = lane.x + 0.625f * lane.width;  // -30 dB
    // With the Below threshold above the Above threshold, the Below lane keeps its marker and
    // handle at its own -10 dB but ends its span at -30 dB, where the Above span starts, so the
    // two spans meet without overlapping.
    MultibandLane below = multibandLane(f.page(), 0);
    EXPECT_TRUE(below.followsAbove);
    EXPECT_FLOAT_EQ(below.thresholdX, h);
    EXPECT_FLOAT_EQ(below.spanEndX, l);
    EXPECT_FLOAT_EQ(below.spanStart, lane.x);
    EXPECT_FLOAT_EQ(below.spanEnd, l);
    auto log = f.multiband();
    const std::string lift = logColour(palette::accentSmooth);
    EXPECT_TRUE(hasLine(log, {"drawText \"Below follows Above\"", logColour(palette::accent)}));
    // The span's end line (width 2), the threshold marker and the handle still at -10 dB.
    const std::string track = logNumber(lane.y + 15);
    // The span's end is drawn as a width-2 line in the lift colour, starting on the track 15 below
    // the lane top.
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(l) + " " + track, lift + " width=2"}));
    // The threshold marker starts 4 below the lane top and has width 1.5.
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(h) + " " + logNumber(lane.y + 4), lift + " width=1.5"}));
    // The active handle's ellipse starts 4.75 left of the marker and is filled with the well
    // colour.
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(h - 4.75f), logColour(palette::well)}));
    // The Above lane runs from its threshold to the right end.
    const MultibandLane above = multibandLane(f.page(), 1);
    EXPECT_FALSE(above.followsAbove);
    // The Above span starts exactly where the Below span ended and runs to the lane's right end.
    EXPECT_FLOAT_EQ(above.spanStart, l);
    EXPECT_FLOAT_EQ(above.spanEnd, lane.x + lane.width);

    // Below ratio 1: "Unity", and the span and handle still drawn, muted.
    f.host.setPlain(881, -46);
    f.host.setPlain(882, 1);
    below = multibandLane(f.page(), 0);
    EXPECT_FALSE(below.followsAbove);
    EXPECT_EQ(below.stateWord, std::u16string_view(u"Unity"));
    log = f.multiband();
    EXPECT_FALSE(hasLine(log, {"Below follows Above"}));
    // Without following there is no width-2 end line anywhere on the page.
    EXPECT_FALSE(hasLine(log, {"width=2"}));
    // (−46 + 80) / 80 = 0.425 of the lane width.
    const float hm = lane.x + 0.425f * lane.width;  // -46 dB: between two ticks
    const std::string muted = logColour(palette::textMuted);
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(hm) + " ", muted + " width=1.5"}));
    // A muted lane's handle starts only 1.7 left of the marker, against 4.75 for an active one.
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(hm - 1.7f), muted}));
    EXPECT_TRUE(hasLine(log, {"fillPath", "#52989999 -> "}));  // the span from the colour at 0x52

    // Mode off: no threshold applies, so no span, marker or handle on that lane.
    f.host.setPlain(880, 0);
    log = f.multiband();
    EXPECT_FALSE(hasLine(log, {"drawLine " + logNumber(hm) + " "}));
}

TEST(TavroMultibandPage, BandNamesScaleAndANonBand) {
    MultibandClipFixture f;
    // The selected band index picks the detector caption's name.
    for (std::int32_t b = 0; b < 3; ++b) {
        f.state.selectedMultibandBand = b;
        const char* names[] = {"Low", "Mid", "High"};
        EXPECT_TRUE(hasLine(f.multiband(), {std::string("drawText \"") + names[b] + " detector \u00B7 dBFS\""}));
    }
    const auto log = f.multiband();
    // The five tick labels of the -80..0 dB scale are set in Consolas.
    for (const char* label : {"-80", "-60", "-40", "-20", "0"})
        EXPECT_TRUE(hasLine(log, {std::string("drawText \"") + label + "\"", "font=\"Consolas\""})) << label;
    // A band outside 0..2 has no parameters: both lanes read "Unavailable" and carry no handle.
    f.state.selectedMultibandBand = 3;
    // multibandParameterId returns 0xFFFFFFFF for a band outside the table, and the page reads
    // that as no parameter.
    EXPECT_EQ(multibandParameterId(3, 1), 0xFFFFFFFFu);
    const auto none = f.multiband();
    // One Unavailable word for each of the two lanes.
    EXPECT_EQ(linesWith(none, {"drawText \"Unavailable\""}).size(), 2u);
    EXPECT_FALSE(hasLine(none, {"fillEllipse"}));
}

// ---- Clip -----------------------------------------------------------------------------------

TEST(TavroClipPage, GraphAndStripCoordinates) {
    // The graph maps 96 dB, -84..12, to x 213..907 (about 7.23 units per dB) and the same range of
    // output upward over y 395..138. The peak strip covers -60..+6 dBFS over x 221..899 and clamps
    // outside it: -75 sits at 221, +10 at 899, and +0.4 at 221 + 60.4 / 66 · 678.
    EXPECT_FLOAT_EQ(clipGraphX(-84), 213);
    EXPECT_FLOAT_EQ(clipGraphX(12), 907);
    EXPECT_FLOAT_EQ(clipGraphY(12), 138);
    EXPECT_FLOAT_EQ(clipGraphY(-84), 395);
    for (const auto& [level, x] : {std::pair{-60.0, 221.0}, {-75.0, 221.0}, {6.0, 899.0}, {10.0, 899.0},
                                   {0.4, 60.4 / 66 * 678 + 221}})
        EXPECT_NEAR(clipPeakStripX(level), x, 1e-3) << level;
}

TEST(TavroClipPage, HardCurveFollowsUnityUpToTheThresholdThenStaysThere) {
    MultibandClipFixture f;
    // Parameter 914 is the threshold. With 913 left alone, the hard curve should be the identity
    // up to -1 dB and flat at -1 dB above it, so each point's y is the graph y of min(input, -1).
    f.host.setPlain(914, -1);
    const ClipTransfer t = clipTransfer(f.page());
    ASSERT_TRUE(t.present && t.configured);
    EXPECT_NEAR(t.kneeInDb, -1, 1e-9);
    // A hard knee has no width, so the three inputs sampled round the knee collapse onto one
    // value.
    EXPECT_EQ(std::count(t.inputsDb.begin(), t.inputsDb.end(), t.kneeInDb), 3);  // the three knee inputs coincide
    // Sorted inputs keep the polyline from doubling back.
    EXPECT_TRUE(std::is_sorted(t.inputsDb.begin(), t.inputsDb.end()));
    for (std::size_t i = 0; i < kClipCurvePoints; ++i) {
        const double n = t.inputsDb[i];
        EXPECT_NEAR(t.points[i].x, clipGraphX(n), 1e-3);
        EXPECT_NEAR(t.points[i].y, clipGraphY(std::min(n, -1.0)), 2e-3) << n;
    }
    const auto log = f.clip();
    // The curve is stroked twice through all 132 points: once at width 2.4 and once as a wide
    // width-8 stroke in a fainter colour.
    EXPECT_EQ(linesWith(log, {"drawPolyline 132 points", "#FFFFA787 width=2.4"}).size(), 1u);
    EXPECT_EQ(linesWith(log, {"drawPolyline 132 points", "#21FF9972 width=8"}).size(), 1u);
    // The dashed unity line joins input and output -84 to input and output 12.
    EXPECT_TRUE(hasLine(log, {"drawLine 213 395 907 138", "#51BCB7AE", "dashed"}));  // the unity line
}

TEST(TavroClipPage, RoundedCurveIsTheStagesOwnShaper) {
    MultibandClipFixture f;
    // Parameter 915 at 1 picks the rounded shaper. The transfer's gain is 913's 12 dB plus 918's
    // -3 dB, 9 dB, so the knee input is the -6 dB threshold less 9 dB: -15 dB.
    f.host.setPlain(915, 1);  // Rounded
    f.host.setPlain(914, -6);
    f.host.setPlain(913, 12);
    f.host.setPlain(918, -3);
    const ClipTransfer t = clipTransfer(f.page());
    ASSERT_TRUE(t.configured);
    EXPECT_DOUBLE_EQ(t.knee, dsp::clip::kRoundedShape);
    EXPECT_NEAR(t.gainDb, 9, 1e-9);
    EXPECT_NEAR(t.kneeInDb, -15, 1e-9);
    // The curve must sample the knee level itself and 0.625 and 1.375 times it, so the polyline
    // follows the bend instead of cutting across it.
    for (double k : {-15 + 20 * std::log10(0.625), -15.0, -15 + 20 * std::log10(1.375)})
        EXPECT_TRUE(std::any_of(t.inputsDb.begin(), t.inputsDb.end(), [k](double v) { return std::abs(v - k) < 1e-9; }))
            << k;
    // The expected output comes from the stage's own shapeDirect, with the -6 dB ceiling and the
    // +9 dB pre-gain as linear factors, so the drawn curve cannot drift from the shaper.
    const double ceiling = std::pow(10.0, -6.0 / 20);
    const double pre = std::pow(10.0, 9.0 / 20);
    float previousY = 1e9f;
    for (std::size_t i = 0; i < kClipCurvePoints; ++i) {
        const double n = t.inputsDb[i];
        const double shaped =
            dsp::clip::ClipStage::shapeDirect(std::pow(10.0, n / 20), pre, ceiling, dsp::clip::kRoundedShape);
        EXPECT_NEAR(t.points[i].y, clipGraphY(20 * std::log10(shaped)), 2e-3) << n;
        // Screen y falls as the output rises, so an output that never falls means y never grows
        // from one point to the next.
        EXPECT_LE(t.points[i].y, previousY + 1e-4f);  // the output never falls as the input rises
        EXPECT_GE(t.points[i].y, clipGraphY(-6) - 1e-3f);  // nor passes the ceiling
        previousY = t.points[i].y;
    }
    // The rounded knee bends below the ceiling at the threshold: the operating point's output.
    const PointF p = clipOperatingPointOf(f.model());
    EXPECT_FLOAT_EQ(p.x, clipGraphX(-15));
    const double atKnee = dsp::clip::ClipStage::shapeDirect(ceiling, 1, ceiling, dsp::clip::kRoundedShape);
    EXPECT_NEAR(p.y, clipGraphY(20 * std::log10(atKnee)), 1e-3);
}

TEST(TavroClipPage, ThresholdZoneFromTheOperatingPointToTheRightEdge) {
    MultibandClipFixture f;
    // With 913 at 36 and the threshold at -36, the knee input is -72 dB: x ≈ 213 + 12 · 7.23 ≈
    // 300, which leaves about 607 of the graph's 694 units to the right.
    f.host.setPlain(913, 36);
    f.host.setPlain(914, -36);
    const PointF p = clipOperatingPointOf(f.model());
    EXPECT_FLOAT_EQ(p.x, clipGraphX(-72));
    EXPECT_GT(907 - p.x, 0.85f * 694);  // almost the whole width
    const float yT = clipGraphY(-36);
    const auto log = f.clip();
    // The zone's gradient starts at the operating point's x on the graph's top edge, y 138.
    EXPECT_TRUE(hasLine(log, {"fillPath", "gradient(" + logNumber(p.x) + ",138 #08F5906D -> "}));
    // More than 40 hatch lines fill the zone.
    EXPECT_GT(linesWith(log, {"drawLine", "#18F5906D"}).size(), 40u);  // hatch lines 13 units apart
    // The threshold line runs from the operating point, at the threshold's y, to the right edge
    // 907.
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(p.x) + " " + logNumber(yT) + " 907", "#54FFA787"}));
    // Threshold 0 dB with the drive at 0 puts the point near the top right: a narrow zone.
    f.host.setPlain(913, 0);
    f.host.setPlain(914, 0);
    const PointF q = clipOperatingPointOf(f.model());
    EXPECT_FLOAT_EQ(q.x, clipGraphX(0));
    EXPECT_TRUE(hasLine(f.clip(), {"fillPath", "gradient(" + logNumber(q.x) + ",138 #08F5906D -> "}));
}

TEST(TavroClipPage, MarkerLeaderAndWhatMissingSettingsLeave) {
    MultibandClipFixture f;
    f.host.setPlain(914, -1);  // the point sits within 142 units of the right edge and 56 of the top
    const PointF p = clipOperatingPointOf(f.model());
    // At -1 dB the point lies near x 813 and y 173, so the read-out box goes below and to the
    // left. The leader runs to a corner 11 left of the point and 36.5 below it, then 7 further
    // left.
    const float cornerX = p.x - 142 + 124 + 7;
    const float k = p.y + 15 + 21.5f;
    auto log = f.clip();
    const std::string leader = logColour(dynamicsAlpha(palette::accentClip, 0x54));
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(p.x) + " " + logNumber(p.y) + " " +
                                  logNumber(cornerX) + " " + logNumber(k), leader}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(cornerX) + " " + logNumber(k) + " " +
                                  logNumber(cornerX - 7) + " ", leader}));
    // At rest the halo fill reaches 10 around the point, and the ring reaches 6.5 in the clip
    // accent.
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(p.x - 10), "#1EF78F6F"}));
    EXPECT_TRUE(hasLine(log, {"drawEllipse " + logNumber(p.x - 6.5f), logColour(palette::accentClip)}));
    // Dragging the threshold highlights the marker; another gesture does not.
    f.gesture = 913;
    EXPECT_TRUE(hasLine(f.clip(), {"fillEllipse " + logNumber(p.x - 10), "#1EF78F6F"}));
    // A gesture on 914 grows the halo to 13 and turns the ring to the text colour.
    f.gesture = 914;
    log = f.clip();
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(p.x - 13), "#44F78F6F"}));
    EXPECT_TRUE(hasLine(log, {"drawEllipse " + logNumber(p.x - 6.5f), logColour(palette::text)}));
    // Far from the right edge and low enough: the box and its leader to the right, above.
    f.host.setPlain(914, -24);
    f.host.setPlain(913, 0);
    const PointF r = clipOperatingPointOf(f.model());
    EXPECT_TRUE(hasLine(f.clip(), {"drawLine " + logNumber(r.x) + " " + logNumber(r.y) + " " +
                                       logNumber(r.x + 11) + " " + logNumber(r.y - 56 + 21.5f)}));

    // The gesture is cleared so the remaining checks see the resting marker.
    f.gesture = 0;
    f.host.missing = {913};  // no drive: no curve, the text, the marker stays
    log = f.clip();
    EXPECT_TRUE(hasLine(log, {"drawText \"Wet transfer settings unavailable\""}));
    EXPECT_FALSE(hasLine(log, {"drawPolyline"}));
    EXPECT_FALSE(hasLine(log, {"#08F5906D"}));
    // This fill colour marks the operating point still being drawn without 913.
    EXPECT_TRUE(hasLine(log, {"#FF191514"}));
    f.host.missing = {914};  // no threshold: no marker either
    log = f.clip();
    EXPECT_TRUE(hasLine(log, {"drawText \"Wet transfer settings unavailable\""}));
    EXPECT_FALSE(hasLine(log, {"#FF191514"}));
    EXPECT_FALSE(hasLine(log, {leader}));
}

TEST(TavroClipPage, PeakReadoutsAndMarkers) {
    // Each row gives the input and output peaks in dBFS, the chain bypass value, parameter 912's
    // value, the expected read-outs and colours, and how many strip markers appear.
    struct Case {
        const char* what;
        float in, out;
        double bypass, enable;
        const char* inText;
        const char* outText;
        Argb inColour, outColour;
        int markers;
    };
    // A positive output is signed and hot. An unknown value, chain bypass or 912 at 0 each give em
    // dashes in secondary text and no markers. A peak below the strip still gets its read-out and
    // a marker pinned to the left end.
    const Case cases[] = {
        {"hot output", -12.3f, 0.4f, 0, 1, "-12.3 dBFS", "+0.4 dBFS", palette::text, palette::hot, 2},
        {"quiet input pinned left", -75, -80, 0, 1, "-75.0 dBFS", "-80.0 dBFS", palette::text, palette::text, 2},
        {"no telemetry", kUnavailable, kUnavailable, 0, 1, "\u2014", "\u2014", palette::textSecondary,
         palette::textSecondary, 0},
        {"chain bypassed", -6, -7, 1, 1, "\u2014", "\u2014", palette::textSecondary, palette::textSecondary, 0},
        {"stage off", -6, -7, 0, 0, "\u2014", "\u2014", palette::textSecondary, palette::textSecondary, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultibandClipFixture f;
        f.telemetry.clipInputPeakDb = c.in;
        f.telemetry.clipOutputPeakDb = c.out;
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.host.setPlain(912, c.enable);
        const auto log = f.clip();
        // The input read-out is drawn at 26 with near alignment, and the output read-out at 945
        // with far alignment.
        EXPECT_TRUE(hasLine(log, {std::string("drawText \"") + c.inText + "\" 26", logColour(c.inColour), "near"}));
        EXPECT_TRUE(hasLine(log, {std::string("drawText \"") + c.outText + "\" 945", logColour(c.outColour), "far"}));
        EXPECT_EQ(static_cast<int>(linesWith(log, {"fillPolygon 3 points"}).size()), c.markers);
    }
    MultibandClipFixture f;
    f.telemetry.clipInputPeakDb = -75;
    f.telemetry.clipOutputPeakDb = 0.4f;
    const auto log = f.clip();
    const std::string hot = logNumber(clipPeakStripX(0.4));
    // The output marker's tip lies at y 453, under the strip line, at the strip x of +0.4 dBFS.
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points " + hot + ",453 ", logColour(palette::hot)}));  // below the line
    // The input marker points down onto y 449 from a 12-wide base at y 436, pinned at x 221 for
    // -75 dBFS.
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points 221,449 215,436 227,436", logColour(palette::signalIn)}));
}

// ---- frames ---------------------------------------------------------------------------------

TEST(TavroMultibandClipShots, PagesWithLiveTelemetry) {
    MultibandClipFixture f;
    // Multiband after "Load OTT", the Mid band selected, gains as a running stage reports them.
    const std::pair<std::uint32_t, double> ott[] = {
        {865, 65}, {866, 5},   {867, 60}, {868, 12},  {869, 18}, {880, 1},   {881, -40}, {882, 4},
        {883, 1},  {884, -18}, {885, 4},  {888, 1},   {889, -42}, {890, 5},  {891, 1},   {892, -20},
        {893, 6},  {896, 1},   {897, -44}, {898, 6},  {899, 1},  {900, -24}, {901, 8}};
    for (const auto& [id, plain] : ott) f.host.setPlain(id, plain);
    f.state.selectedMultibandBand = 1;
    // One gain per band, Low to High.
    f.telemetry.multibandGainDb = {4.6f, -3.2f, -7.9f};
    f.shoot("multiband-ott", PageKind::Multiband, paintMultibandPage);
    // Below following Above on the High band, the processor still applying the switch-on.
    f.host.setPlain(897, -10);
    f.host.setPlain(900, -30);
    f.host.setPlain(899, 2);
    f.state.selectedMultibandBand = 2;
    // Parameter 864 is still 1 while the processor reports 0, so the status reads Enable pending.
    f.telemetry.multibandEffective = 0;
    // No band gains are known while the stage is not applied.
    f.telemetry.multibandGainDb = {kUnavailable, kUnavailable, kUnavailable};
    f.shoot("multiband-pending", PageKind::Multiband, paintMultibandPage);

    // Clip: rounded, driven, a hot output peak; then hard with the threshold being dragged.
    f.host.setPlain(915, 1);
    f.host.setPlain(913, 14);
    f.host.setPlain(914, -9);
    f.telemetry.clipInputPeakDb = -10.7f;
    f.telemetry.clipOutputPeakDb = 0.4f;
    // The operating point is recomputed from the same model after each settings change and stored
    // in the state before the shot.
    f.state.clipOperatingPoint = clipOperatingPointOf(f.model());
    f.shoot("clip-rounded-hot", PageKind::Clip, paintClipPage);
    f.host.setPlain(915, 0);
    f.host.setPlain(913, 36);
    f.host.setPlain(914, -36);
    f.telemetry.clipInputPeakDb = -64;
    f.telemetry.clipOutputPeakDb = -37.1f;
    // A gesture on 914 draws the highlighted marker.
    f.gesture = 914;
    f.state.clipOperatingPoint = clipOperatingPointOf(f.model());
    f.shoot("clip-hard-adjusting", PageKind::Clip, paintClipPage);
}

}  // namespace
}  // namespace tavro::ui
