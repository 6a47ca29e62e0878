// The Output page's four meter views: where levels land, the texts and
// colours each rule picks (unknown values as the em dash, never as zero),
// the loudness history's segments, the limiter gauge and markers, the
// Compare view's listening logic and WAV transport texts, checked through
// the drawing calls; frames of every view with live telemetry kept as PNGs
// in build/tavro/editor-shots (output-*.png).
#include "tavro/pages/tests/output_fixture.h"

namespace tavro::ui {
namespace {

// ---- shared pieces ---------------------------------------------------------------------------

TEST(TavroOutputPage, DurationAndPlaybackTimeTexts) {
    // The duration truncates to whole seconds and the playback time to tenths: 59.96 s gives 0:59
    // and 0:59.9, and 75.37 s gives 1:15 and 1:15.3. From 3600 s an hour field appears, so 3725 s
    // reads 1:02:05. Negative, NaN, infinite and absurdly large values give the em dash.
    struct Case { double seconds; const char16_t* duration; const char16_t* playback; };
    for (const Case c : {Case{0, u"0:00", u"0:00.0"},
                         {59.96, u"0:59", u"0:59.9"},
                         {75.37, u"1:15", u"1:15.3"},
                         {3600, u"1:00:00", u"1:00:00.0"},
                         {3725, u"1:02:05", u"1:02:05.0"},
                         {-0.1, u"\u2014", u"\u2014"},
                         {NAN, u"\u2014", u"\u2014"},
                         {INFINITY, u"\u2014", u"\u2014"},
                         {1e300, u"\u2014", u"\u2014"}}) {
        EXPECT_EQ(formatDuration(c.seconds), std::u16string(c.duration)) << c.seconds;
        EXPECT_EQ(formatPlaybackTime(c.seconds), std::u16string(c.playback)) << c.seconds;
    }
}

TEST(TavroOutputPage, ValueWithUnitAndTriangleMarker) {
    vp::RecordingCanvas rec;
    const Canvas canvas{&rec, 1.0f, nullptr};
    // The value is split at its space. The number fills the rectangle less 64 units on the right
    // (259 − 64 = 195), at size 58 in the given colour. The unit gets those 64 units, starting
    // 0.46 of the height down and 0.32 of the height tall, at size 16 in secondary text.
    canvas.drawValueWithUnit({25, 145, 259, 71}, u"-14.9 LUFS", 58, 16, palette::accentSmooth);
    auto log = rec.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(hasLine(log, {"drawText \"-14.9\" 25 145 195 71 ", "\"Bahnschrift\" 58", logColour(palette::accentSmooth)}));
    // The unit sits after the number, 0.46 of the height down, in secondary type.
    EXPECT_TRUE(hasLine(log, {"drawText \"LUFS\"", " " + logNumber(145 + 0.46 * 71) + " 64 " + logNumber(0.32 * 71),
                              "\"Bahnschrift\" 16", logColour(palette::textSecondary)}));
    rec.clearLog();
    // A text without a space is drawn whole, in one call, over the full rectangle.
    canvas.drawValueWithUnit({25, 145, 259, 71}, u"\u2014", 58, 16, palette::textSecondary);
    log = rec.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"\u2014") + " 25 145 259 71"}));

    rec.clearLog();
    // With true, the marker's tip lies 2 above the given 264 at 262 and its 14-wide base at 248,
    // with a 16-wide width-1.2 line along the base. With false, the tip lies 2 below at 266 and
    // the base at 280.
    canvas.drawTriangleMarker(100, true, palette::accent, 264);
    canvas.drawTriangleMarker(200, false, palette::hot, 264);
    log = rec.log();
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points 100,262 93,248 107,248", logColour(palette::accent)}));
    EXPECT_TRUE(hasLine(log, {"drawLine 92 248 108 248", "width=1.2"}));
    EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points 200,266 193,280 207,280", logColour(palette::hot)}));
}

TEST(TavroOutputPage, ViewFallsBackToPeaksWithoutItsParameters) {
    OutputFixture f;
    // Loudness needs parameter 928. Finish falls back to Peaks only when all of 929..932 are gone,
    // since one of them is enough. An unknown view index such as 9 falls back to Peaks.
    struct Case { std::int32_t selected; std::set<std::uint32_t> missing; std::int32_t shown; };
    for (const Case& c : {Case{kMeterPeaks, {}, kMeterPeaks},
                          {kMeterLoudness, {}, kMeterLoudness},
                          {kMeterLoudness, {kLoudnessOn}, kMeterPeaks},
                          {kMeterFinish, {}, kMeterFinish},
                          {kMeterFinish, {929, 930, 931}, kMeterFinish},
                          {kMeterFinish, {929, 930, 931, 932}, kMeterPeaks},
                          {kMeterCompare, {}, kMeterCompare},
                          {9, {}, kMeterPeaks}}) {
        f.state.meterView = c.selected;
        f.host.missing = c.missing;
        EXPECT_EQ(shownMeterView(f.page()), c.shown) << c.selected;
    }
    // The panel draws the fallen-back view.
    f.state.meterView = kMeterLoudness;
    f.host.missing = {kLoudnessOn};
    vp::RecordingCanvas rec;
    // paintMeterPanel draws the Peaks caption, so the fallback reaches the drawing and not only
    // shownMeterView.
    paintMeterPanel(Canvas{&rec, 1.0f, nullptr}, f.page());
    EXPECT_TRUE(hasLine(rec.log(), {logTextCall(u"Sample peaks \u00B7 dBFS")}));
}

// ---- Peaks -----------------------------------------------------------------------------------

TEST(TavroOutputPeaks, LevelScale) {
    // The Peaks scale is linear from -60 dBFS at 272 to +6 at 928 and clamps outside that range: 0
    // dBFS sits at 272 + 60 / 66 · 656 ≈ 868.36.
    EXPECT_FLOAT_EQ(peakMeterX(-60), 272);
    EXPECT_NEAR(peakMeterX(0), 868.36, 0.01);
    EXPECT_FLOAT_EQ(peakMeterX(6), 928);
    EXPECT_FLOAT_EQ(peakMeterX(-100), 272);
    EXPECT_FLOAT_EQ(peakMeterX(12), 928);
}

TEST(TavroOutputPeaks, ZeroDbfsStaysOutOfTheHotZoneAndOverShowsAbove) {
    // Exactly 0 dBFS must not count as over, so the bar has no hot segment and there is no OVER
    // text.
    OutputFixture f;
    f.telemetry.channels = 1;
    f.telemetry.scalars[2] = 0.0f;
    const std::string zero = logNumber(peakMeterX(0));
    auto log = f.record(paintPeaksView);
    // Delivered mono bar at y 310 + 59: level bar up to 0 dBFS, row-coloured tip, no hot segment.
    EXPECT_TRUE(hasLine(log, {"fillPath", "gradient(272,369 " + logColour(palette::signalOut)}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + zero + " 369 " + zero + " 384 " + logColour(palette::signalOut)}));
    EXPECT_FALSE(hasLine(log, {"fillRect " + zero + " 369", logColour(palette::hot)}));
    EXPECT_FALSE(hasLine(log, {logTextCall(u"OVER")}));

    // Just above 0 dBFS the bar gets a hot fill from the 0 dB x to the level and a hot tip, the
    // hold becomes a hot width-1.3 line reaching 3 beyond the bar on each side, OVER appears at
    // 175 364, and "+0.1" is drawn twice.
    f.telemetry.scalars[2] = 0.1f;
    f.holds.peaks[2] = {0.1f, 1500, 2000};
    const std::string hot = logNumber(peakMeterX(0.1));
    log = f.record(paintPeaksView);
    EXPECT_TRUE(hasLine(log, {"fillRect " + zero + " 369", logColour(palette::hot)}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + hot + " 369 " + hot + " 384 " + logColour(palette::hot)}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + hot + " 366 " + hot + " 387 " + logColour(palette::hot), "width=1.3"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"OVER") + " 175 364", logColour(palette::hot)}));
    EXPECT_EQ(linesWith(log, {logTextCall(u"+0.1"), logColour(palette::hot)}).size(), 2u);  // live and hold
}

TEST(TavroOutputPeaks, SilenceLowLevelsMonoAndUnknownLayouts) {
    OutputFixture f;
    f.telemetry.channels = 2;
    // The four levels are below the scale, silence, an ordinary level and unknown.
    f.telemetry.scalars = {-75.0f, -INFINITY, -6.0f, NAN, 0, 0};
    auto log = f.record(paintPeaksView);
    // Below -60 dBFS: no level bar, a tip at x 272; silence: no bar, the minus-infinity readout.
    EXPECT_TRUE(hasLine(log, {"drawLine 272 215 272 230 " + logColour(palette::signalIn)}));
    EXPECT_FALSE(hasLine(log, {"gradient(272,215 "}));
    // Silence reads minus infinity in the row's colour, while NaN reads the em dash, muted.
    EXPECT_TRUE(hasLine(log, {logTextCall(u"\u2212\u221E") + " 947 242", logColour(palette::signalIn)}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"\u2014") + " 947 381", logColour(palette::textMuted)}));
    // Stereo rows are labelled L and R at 189 with far alignment, never Mono.
    EXPECT_TRUE(hasLine(log, {logTextCall(u"L") + " 189", "far"}));
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Mono")}));

    f.telemetry.channels = 1;
    log = f.record(paintPeaksView);
    // Mono labels each of the two rows Mono and draws no R.
    EXPECT_EQ(linesWith(log, {logTextCall(u"Mono")}).size(), 2u);
    EXPECT_TRUE(hasLine(log, {"fillPath", "gradient(272,369 "}));  // delivered bar at y0 + 59
    EXPECT_FALSE(hasLine(log, {logTextCall(u"R")}));

    // Unknown layout: two empty bars per row with em dashes, no OVER even with an over held.
    f.telemetry.channels = 5;
    // A held over on channel 0 would show OVER in a known layout. Here it must not, because the
    // layout is unknown.
    f.holds.peaks[0] = {2.0f, 1500, 2000};
    log = f.record(paintPeaksView);
    EXPECT_EQ(linesWith(log, {logTextCall(u"\u2014")}).size(), 8u);
    EXPECT_FALSE(hasLine(log, {logTextCall(u"OVER")}));
    // The four empty bar backgrounds may come as round rects or as paths, so both kinds are
    // counted.
    EXPECT_EQ(linesWith(log, {"drawRoundRect", "#FF242627"}).size() + linesWith(log, {"fillPath", "#FF242627"}).size(),
              4u);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Awaiting host layout")}));
}

TEST(TavroOutputPeaks, StateCaption) {
    // Each row gives the chain bypass value, the channel count, whether B is heard, the alternate
    // source, the left and right delivered levels and the expected caption.
    struct Case {
        const char* name;
        double bypass;
        std::uint32_t channels;
        bool bHeard;
        std::int64_t alternate;
        float deliveredL, deliveredR;
        const char16_t* caption;
    };
    // The first rule that applies wins: chain bypass; no channel count; B heard (alternate 0 is
    // raw input, 1 is WAV, -1 is switching); a number on either delivered channel for A, where
    // even minus infinity counts; otherwise Awaiting audio. A mono layout reads only the left
    // delivered channel.
    for (const Case& c : {Case{"bypass", 1, 2, true, 0, -3, -3, u"Aligned raw \u00B7 Chain bypass"},
                          {"no layout", 0, 0, false, 0, -3, -3, u"Awaiting host layout"},
                          {"B raw", 0, 2, true, 0, -3, -3, u"B \u00B7 Raw input"},
                          {"B WAV", 0, 2, true, 1, -3, -3, u"B \u00B7 WAV reference"},
                          {"B switching", 0, 2, true, -1, -3, -3, u"B \u00B7 Switching sources"},
                          {"A", 0, 2, false, 0, -3, NAN, u"A \u00B7 Processed"},
                          {"A right only", 0, 2, false, 0, NAN, -INFINITY, u"A \u00B7 Processed"},
                          {"mono right ignored", 0, 1, false, 0, NAN, -3, u"Awaiting audio"},
                          {"no audio", 0, 2, false, 0, NAN, NAN, u"Awaiting audio"}}) {
        OutputFixture f;
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.channels = c.channels;
        f.telemetry.playback.flags[5] = c.bHeard;
        f.telemetry.playback.effectiveAlternate = c.alternate;
        f.telemetry.scalars[2] = c.deliveredL;
        f.telemetry.scalars[3] = c.deliveredR;
        EXPECT_EQ(peaksStateCaption(f.page()), std::u16string_view(c.caption)) << c.name;
        const auto log = f.record(paintPeaksView);
        const bool b = std::u16string_view(c.caption).starts_with(u"B");
        // Captions for B are drawn in accentSmooth, and all others in the text colour.
        EXPECT_TRUE(hasLine(log, {logTextCall(c.caption), logColour(b ? palette::accentSmooth : palette::text)})) << c.name;
    }
    // The monitor line: processed, not mono, with Stereo Audition.
    OutputFixture f;
    f.telemetry.channels = 2;
    f.telemetry.scalars[2] = -3;
    // Parameter 953 at 1 adds the Monitor line, and the line goes away entirely when 953 is
    // missing.
    f.host.setPlain(kAudition, 1);
    EXPECT_TRUE(hasLine(f.record(paintPeaksView), {"drawText \"Monitor \xC2\xB7 "}));
    f.host.missing = {kAudition};
    EXPECT_FALSE(hasLine(f.record(paintPeaksView), {"drawText \"Monitor"}));
}

// ---- Loudness --------------------------------------------------------------------------------

TEST(TavroOutputLoudness, StatusFirstMatch) {
    struct Case {
        const char* name;
        double meter;
        bool active, resetPending, resetFailed, limit;
        float integrated;
        double seconds;
        const char16_t* status;
        bool valid;
    };
    // The rows follow priority order: meter off, reset pending, reset refused, measurement
    // inactive, the four-hour limit, then a running measurement. With no integrated value the
    // status depends on elapsed time: 0.3 s waits for the window, 3 s for qualifying audio. Off,
    // resetting and inactive make the view invalid, and an invalid view's true peak is NaN.
    for (const Case& c : {Case{"off", 0, true, false, true, false, -14, 9, u"Meter off", false},
                          {"resetting", 1, true, true, true, false, -14, 9, u"Resetting at next audio block", false},
                          {"refused", 1, true, false, true, false, -14, 9, u"Reset could not be started", true},
                          {"inactive", 1, false, false, false, false, -14, 9, u"Waiting for measurement", false},
                          {"four hours", 1, true, false, false, true, -14, 9, u"Integrated held at four hours", true},
                          {"measuring", 1, true, false, false, false, -14, 9, u"Measuring since reset", true},
                          {"early", 1, true, false, false, false, NAN, 0.3, u"Waiting for integrated window", true},
                          {"gated", 1, true, false, false, false, NAN, 3, u"Waiting for qualifying audio", true}}) {
        OutputFixture f;
        f.host.setPlain(kLoudnessOn, c.meter);
        f.telemetry.loudness.active = c.active;
        f.telemetry.loudness.resetPending = c.resetPending;
        f.telemetry.loudness.limitReached = c.limit;
        f.telemetry.loudness.values = {-12, -13, c.integrated, 0.4f};
        f.telemetry.loudness.seconds = c.seconds;
        f.resetFailed = c.resetFailed;
        const LoudnessView v = loudnessView(f.page());
        EXPECT_EQ(v.status, std::u16string_view(c.status)) << c.name;
        EXPECT_EQ(v.valid, c.valid) << c.name;
        EXPECT_EQ(std::isnan(v.truePeak), !c.valid) << c.name;
        const auto log = f.record(paintLoudnessView);
        // The status takes accentGlue whenever the refusal flag is set, even where a higher rule
        // such as Meter off picks the text.
        EXPECT_TRUE(hasLine(log, {logTextCall(c.status), logColour(c.resetFailed ? palette::accentGlue : palette::textSecondary)}))
            << c.name;
        // A valid true peak above 0 is hot and signed; otherwise the em dash in secondary text.
        if (c.valid) {
            // The true peak value 0.4 reads "+0.4" in the hot colour.
            EXPECT_TRUE(hasLine(log, {logTextCall(u"+0.4"), logColour(palette::hot)})) << c.name;
        } else {
            EXPECT_TRUE(hasLine(log, {logTextCall(u"Measured  \u2014")})) << c.name;
        }
    }
}

TEST(TavroOutputLoudness, HistoryJoinsCloseValidPointsOnly) {
    // The history box runs from 0 LUFS at y 144 to -72 at y 364, 220 units for 72 LU, so -36 lands
    // midway at 254. Values outside that range clamp.
    EXPECT_FLOAT_EQ(loudnessHistoryY(0), 144);
    EXPECT_FLOAT_EQ(loudnessHistoryY(-72), 364);
    EXPECT_FLOAT_EQ(loudnessHistoryY(-36), 254);
    EXPECT_FLOAT_EQ(loudnessHistoryY(-100), 364);
    EXPECT_FLOAT_EQ(loudnessHistoryY(12), 144);

    OutputFixture f;
    f.live();
    // At 20 s the 15 s window starts at 5 s and spans x 366..1072 (706 units), so x = 1072 − (20 −
    // t) · 706 / 15.
    f.telemetry.loudness.seconds = 20.0;
    // 4.0 (outside the 15 s window), 6.0 .. 7.0 joined, a 1 s gap, 8.0 .. 8.5, a +30 LUFS point, 9.0 .. 9.4.
    const std::pair<double, float> points[] = {{4.0, -20}, {6.0, -18}, {6.5, -17}, {7.0, -16}, {8.0, -30},
                                               {8.5, -31}, {8.75, 30}, {9.0, -10}, {9.4, -11}};
    // Points go into holds.history in time order, with historyCount counting them.
    for (const auto& [t, v] : points) f.holds.history[f.holds.historyCount++] = {t, v};
    const auto log = f.record(paintLoudnessView);
    const auto x = [](double t) { return logNumber(1072 - (20.0 - t) * 706 / 15); };
    const auto y = [](double v) { return logNumber(loudnessHistoryY(v)); };
    // Three stroked figures of the line, each with its area and glow.
    const std::string first = x(6.0) + "," + y(-18) + " " + x(6.5) + "," + y(-17) + " " + x(7.0) + "," + y(-16);
    // The first figure is stroked twice with the same points, at widths 2 and 6.
    EXPECT_TRUE(hasLine(log, {"drawPath 7 points " + first, "width=2"}));
    EXPECT_TRUE(hasLine(log, {"drawPath 7 points " + first, "width=6"}));
    EXPECT_TRUE(hasLine(log, {"drawPath", x(9.0) + "," + y(-10) + " " + x(9.4) + "," + y(-11)}));
    EXPECT_FALSE(hasLine(log, {x(4.0) + "," + y(-20)}));  // outside the 15 s window
    // Each area closes down to the bottom of the box where its segment ends: after the
    // 1 s gap and before the +30 LUFS point a new figure begins.
    const auto area = linesWith(log, {"fillPath", "#41A2E2C2"});
    // The areas of all segments share a single fill path.
    ASSERT_EQ(area.size(), 1u);
    EXPECT_NE(area[0].find(first + " " + x(7.0) + ",364 " + x(6.0) + ",364 " + x(8.0) + "," + y(-30)),
              std::string::npos);
    EXPECT_NE(area[0].find(x(8.5) + "," + y(-31) + " " + x(8.5) + ",364 " + x(8.0) + ",364 " + x(9.0) + "," + y(-10)),
              std::string::npos);
    // The dot on the newest point of the open last segment.
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(1072 - 10.6 * 706 / 15 - 3.1), logColour(palette::accentSmooth)}));
    // The trace is clipped to the history box.
    EXPECT_TRUE(hasLine(log, {"clipRect 366 144 706 220"}));

    // No trace while resetting.
    f.telemetry.loudness.resetPending = true;
    EXPECT_FALSE(hasLine(f.record(paintLoudnessView), {"drawPath", logColour(palette::accentSmooth)}));
}

// ---- Finish ----------------------------------------------------------------------------------

TEST(TavroOutputFinish, LimiterStateText) {
    struct Case {
        const char* name;
        double bypass;
        bool available;
        std::int32_t state;
        double rate;
        double switchOn;
        bool missingSwitch, pending;
        std::int32_t latency;
        const char16_t* text;
        bool pendingLook;
    };
    // The first rule that applies wins. Bypass comes first. An unavailable limiter reads so only
    // when the rate is known, and otherwise reads Awaiting host. An unknown state also reads
    // Awaiting host. A switch that disagrees with the applied state reads Enable or Disable
    // pending, and the pending flag reads Waiting for host. Otherwise the text is Limiter active,
    // with a non-zero latency appended. With 929 missing, an applied 0 reads Limiter off and
    // nothing is pending. Only the three pending texts take the accent.
    for (const Case& c : {Case{"bypass", 1, true, 1, 48000, 1, false, false, 0, u"Chain bypassed", false},
                          {"unavailable", 0, false, 0, 48000, 1, false, false, 0, u"Limiter unavailable", false},
                          {"unavailable no rate", 0, false, -1, 0, 1, false, false, 0, u"Awaiting host", false},
                          {"unknown state", 0, true, -1, 48000, 1, false, false, 0, u"Awaiting host", false},
                          {"enable pending", 0, true, 0, 48000, 1, false, false, 0, u"Enable pending", true},
                          {"disable pending", 0, true, 1, 48000, 0, false, false, 0, u"Disable pending", true},
                          {"waiting", 0, true, 1, 48000, 1, false, true, 0, u"Waiting for host", true},
                          {"active", 0, true, 1, 48000, 1, false, false, 0, u"Limiter active", false},
                          {"active latency", 0, true, 1, 48000, 1, false, false, 64,
                           u"Limiter active \u00B7 64 samples", false},
                          {"off, no switch", 0, true, 0, 48000, 1, true, false, 0, u"Limiter off", false}}) {
        OutputFixture f;
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.finishLimiterAvailable = c.available;
        f.telemetry.finishLimiterEffective = c.state;
        f.telemetry.rate = c.rate;
        f.telemetry.finishLimiterPending = c.pending;
        f.telemetry.finishLatency = c.latency;
        f.host.setPlain(kLimiterOn, c.switchOn);
        // Marking 929 missing after setPlain makes the switch read as absent whatever value it was
        // given.
        if (c.missingSwitch) f.host.missing = {kLimiterOn};
        const FinishView v = finishView(f.page());
        EXPECT_EQ(v.stateText, std::u16string(c.text)) << c.name;
        EXPECT_EQ(v.pending, c.pendingLook) << c.name;
        EXPECT_TRUE(hasLine(f.record(paintFinishView),
                            {logTextCall(c.text), logColour(c.pendingLook ? palette::accent : palette::textSecondary)}))
            << c.name;
    }
}

TEST(TavroOutputFinish, GaugeAndReadout) {
    OutputFixture f;
    f.telemetry.finishLimiterAvailable = true;
    f.telemetry.finishLimiterEffective = 1;
    f.host.setPlain(kLimiterOn, 1);
    struct Case { float reduction; bool arc; const char16_t* readout; Argb colour; };
    // The arc sweeps 258° · min(reduction / 24, 1) from 141°, so 6 dB gives 64.5° and 40 dB is
    // held at the full 258°. At 0 dB no arc is drawn but the read-out shows 0.0 dB. A negative or
    // NaN reduction reads the em dash in secondary text.
    for (const Case c : {Case{0, false, u"0.0 dB", palette::accentLimiter},
                         {6, true, u"6.0 dB", palette::accentLimiter},
                         {24, true, u"24.0 dB", palette::accentLimiter},
                         {40, true, u"40.0 dB", palette::accentLimiter},
                         {-1, false, u"\u2014", palette::textSecondary},
                         {NAN, false, u"\u2014", palette::textSecondary}}) {
        f.telemetry.finishReductionDb = c.reduction;
        const auto log = f.record(paintFinishView);
        const auto arcs = linesWith(log, {"drawArc", logColour(palette::accentLimiter)});
        EXPECT_EQ(arcs.size(), c.arc ? 1u : 0u) << c.reduction;
        if (c.arc) {
            const double sweep = 258.0 * std::min(c.reduction / 24.0, 1.0);
            EXPECT_NE(arcs[0].find(" 141 " + logNumber(sweep) + " "), std::string::npos) << arcs[0];
        }
        EXPECT_TRUE(hasLine(log, {logTextCall(c.readout) + " 806 202", logColour(c.colour)})) << c.reduction;
        // The track is always there: 258 degrees from 141, round caps.
        EXPECT_TRUE(hasLine(log, {"drawArc 839 127 202 202 141 258 #FF0F1012 width=9 round"}));
    }
    // Bypassed or limiter off: no value arc, the em dash.
    f.telemetry.finishReductionDb = 6;
    f.host.setPlain(params::ids::kChainBypass, 1);
    EXPECT_FALSE(hasLine(f.record(paintFinishView), {"drawArc", logColour(palette::accentLimiter)}));
    f.host.setPlain(params::ids::kChainBypass, 0);
    f.telemetry.finishLimiterEffective = 0;
    EXPECT_FALSE(hasLine(f.record(paintFinishView), {"drawArc", logColour(palette::accentLimiter)}));
}

TEST(TavroOutputFinish, CeilingAndTruePeakMarkers) {
    // The ceiling bar runs from -12 dB at x 47 to 0 dB at x 763 (716 units), so -3 dB sits 0.75
    // along, at 584.
    EXPECT_FLOAT_EQ(ceilingBarX(-12), 47);
    EXPECT_FLOAT_EQ(ceilingBarX(0), 763);
    OutputFixture f;
    f.live();
    f.host.setPlain(kCeiling, -3);  // normalized 0.75
    const std::string ceilingX = logNumber(47 + 716 * 0.75);
    struct Case { float truePeak; double markerDb; const char16_t* arrow; Argb colour; };
    // A true peak of -1.2 is marked where it lies. -20 is pinned at -12 with a left arrow, in the
    // output colour. +1.5 is pinned at 0 with a right arrow, in the hot colour.
    for (const Case c : {Case{-1.2f, -1.2, nullptr, palette::signalOut},
                         {-20, -12, u"\u2039", palette::signalOut},
                         {1.5f, 0, u"\u203A", palette::hot}}) {
        f.telemetry.loudness.values[3] = c.truePeak;
        const auto log = f.record(paintFinishView);
        const std::string x = logNumber(ceilingBarX(c.markerDb));
        EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points " + x + ",266", logColour(c.colour)})) << c.truePeak;
        EXPECT_EQ(hasLine(log, {"drawText \"\xE2\x80\xB9\""}) || hasLine(log, {"drawText \"\xE2\x80\xBA\""}),
                  c.arrow != nullptr);
        if (c.arrow) {
            EXPECT_TRUE(hasLine(log, {logTextCall(c.arrow), logColour(c.colour)})) << c.truePeak;
        }
        // The ceiling marker's tip stays at 262 in the accent colour whatever the true peak is.
        EXPECT_TRUE(hasLine(log, {"fillPolygon 3 points " + ceilingX + ",262", logColour(palette::accent)}));
    }
    // The ceiling marker turns to text colour while dragged; it needs "Output Ceiling".
    f.ceilingDragging = true;
    EXPECT_TRUE(hasLine(f.record(paintFinishView), {"fillPolygon 3 points " + ceilingX + ",262", logColour(palette::text)}));
    // Without 930 the ceiling marker and its drag hint go away, and the value at 39 157 reads the
    // em dash.
    f.host.missing = {kCeiling};
    auto log = f.record(paintFinishView);
    EXPECT_FALSE(hasLine(log, {"fillPolygon 3 points " + ceilingX + ",262"}));
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Drag the ceiling marker or double-click its value")}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"\u2014") + " 39 157", logColour(palette::textSecondary)}));
    // No measurement: no true-peak marker, the caption says why.
    f.host.setPlain(kLoudnessOn, 0);
    log = f.record(paintFinishView);
    EXPECT_FALSE(hasLine(log, {",266", "fillPolygon"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Enable peak measurement")}));
}

TEST(TavroOutputFinish, DitherNeedsItsParameter) {
    OutputFixture f;
    struct Case { double bypass; std::int32_t state; const char16_t* text; };
    // Each row's text is drawn at 378 444: bypass first, then an unknown state (-1), then applied
    // (1) or not applied (0).
    for (const Case c : {Case{1, 1, u"Chain bypassed"},
                         {0, -1, u"Awaiting host"},
                         {0, 1, u"Applied in this render"},
                         {0, 0, u"Offline render only"}}) {
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.ditherEffective = c.state;
        EXPECT_TRUE(hasLine(f.record(paintFinishView), {logTextCall(c.text) + " 378 444"})) << c.state;
    }
    // Without 932 neither the Export dither label nor the gradient control at 586,417 is drawn.
    f.host.missing = {kDither};
    const auto log = f.record(paintFinishView);
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Export dither")}));
    EXPECT_FALSE(hasLine(log, {"gradient(586,417"}));
}

// ---- Compare ---------------------------------------------------------------------------------

TEST(TavroOutputCompare, BlankTelemetryShowsRawLayoutWithASelected) {
    OutputFixture f;
    // A default TelemetrySnapshot means no WAV, nobody listening, the caption asking to turn
    // Compare on, and no status or gain-match text. A is marked Selected once in the accent, and
    // the latency-aligned input layout is drawn.
    f.telemetry = TelemetrySnapshot{};
    const CompareView v = compareView(f.page());
    EXPECT_FALSE(v.wav);
    EXPECT_FALSE(v.aListening);
    EXPECT_FALSE(v.bListening);
    EXPECT_EQ(v.caption, std::u16string_view(u"Turn on Compare to listen to B"));
    EXPECT_TRUE(v.statusText.empty());
    EXPECT_TRUE(v.gainMatchText.empty());
    const auto log = f.record(paintCompareView);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Selected"), logColour(palette::accent)}));
    EXPECT_EQ(linesWith(log, {logTextCall(u"Selected")}).size(), 1u);
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Listening")}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Latency-aligned input")}));
    // A refusal shows centred under the caption in the raw-input layout.
    f.wavMessage = u"The host did not accept the monitoring change.";
    // The message spans 38..1082 at y 462, centred, in accentGlue.
    EXPECT_TRUE(hasLine(f.record(paintCompareView),
                        {logTextCall(f.wavMessage) + " 38 462 1044 26", logColour(palette::accentGlue), "centre"}));
}

TEST(TavroOutputCompare, WhoIsHeardAndWhatTheStatusSays) {
    struct Case {
        const char* name;
        double bypass;
        std::array<bool, 4> inEffect;  // compare, listen B, WAV, gain match
        bool pending;
        MonitorSettings requested;
        bool bHeard, matchReady;
        std::int64_t alternate;
        bool aListening, bListening;
        const char16_t* status;
        Argb statusColour;
        const char16_t* gainMatch;
    };
    // During bypass nobody is listening and gain match reads held. With a change pending, A stays
    // heard and both status and gain match wait. When B is heard raw while WAV is in effect, or
    // while the alternate is non-zero, the status explains it and B is not marked Listening. B
    // heard raw as set marks B Listening with no status, and gain match waits for signal when not
    // ready. With Compare off, A is listening. Gain match text is empty when its flag is off.
    const Case cases[] = {
        {"bypass", 1, {true, true, false, true}, false, {}, true, true, 0, false, false,
         u"Listening to latency-aligned raw during chain bypass", palette::accentGlue, u"Held during bypass"},
        {"listen B requested, A still heard", 0, {true, false, false, true}, true, {1, 1, 0, 1}, false, false, 0, true,
         false, u"Waiting for the requested source", palette::accent, u"Waiting for host"},
        {"B heard from raw while WAV shown", 0, {true, true, true, true}, false, {}, true, true, 0, false, false,
         u"Listening to B \u00B7 Raw input", palette::accentSmooth, u"Ready"},
        {"B switching", 0, {true, true, false, false}, false, {}, true, false, 7, false, false,
         u"Switching B sources", palette::accentSmooth, nullptr},
        {"B raw heard", 0, {true, true, false, true}, false, {}, true, false, 0, false, true, nullptr, 0,
         u"Waiting for signal"},
        {"compare off", 0, {false, false, false, true}, false, {}, false, false, 0, true, false, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        OutputFixture f;
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.telemetry.channels = 2;
        f.telemetry.scalars[2] = -6;
        f.telemetry.playback.monitor = c.inEffect;
        f.telemetry.playback.flags[5] = c.bHeard;
        f.telemetry.playback.flags[4] = c.matchReady;
        f.telemetry.playback.effectiveAlternate = c.alternate;
        f.state.monitoringChangePending = c.pending;
        f.state.requestedMonitoring = c.requested;
        const CompareView v = compareView(f.page());
        EXPECT_EQ(v.aListening, c.aListening) << c.name;
        EXPECT_EQ(v.bListening, c.bListening) << c.name;
        // A null status or gain-match text in a row means the view's text must be empty.
        EXPECT_EQ(v.statusText, std::u16string_view(c.status ? c.status : u"")) << c.name;
        if (c.status) {
            EXPECT_EQ(v.statusColour, c.statusColour) << c.name;
        }
        EXPECT_EQ(v.gainMatchText, std::u16string_view(c.gainMatch ? c.gainMatch : u"")) << c.name;
        const auto log = f.record(paintCompareView);
        if (c.aListening) {
            EXPECT_TRUE(hasLine(log, {logTextCall(u"Listening"), logColour(palette::accentSmooth)})) << c.name;
        }
        // The pending row must still show a Selected label in the accent.
        if (c.name == std::string("listen B requested, A still heard")) {
            EXPECT_TRUE(hasLine(log, {logTextCall(u"Selected"), logColour(palette::accent)})) << c.name;
        }
        // Bypass draws no Listening label.
        if (c.bypass != 0) {
            EXPECT_FALSE(hasLine(log, {logTextCall(u"Listening") + " "})) << c.name;
        }
    }
}

TEST(TavroOutputCompare, ReferenceStatusText) {
    struct Case {
        const char* name;
        std::function<void(OutputFixture&)> set;
        const char16_t* status;
    };
    // Reference status 1 reads loading. A loaded WAV with a load wait reads replacing. Status 3
    // reads failed, or, with a WAV loaded, the previous one kept. Then come no WAV and the
    // transport wait. Next is playing, held by bypass or by Compare being off (monitor[0]).
    // Finally, a position past the duration reads at end, a position partway reads paused, and a
    // position at 0 reads ready.
    const Case cases[] = {
        {"loading", [](OutputFixture& f) { f.telemetry.playback.referenceStatus = 1; }, u"Loading WAV"},
        {"replacing", [](OutputFixture& f) { f.wavLoaded(2, 10); f.loadWait = true; }, u"Replacing WAV"},
        {"failed", [](OutputFixture& f) { f.telemetry.playback.referenceStatus = 3; }, u"WAV unavailable"},
        {"failed, kept", [](OutputFixture& f) { f.wavLoaded(2, 10); f.telemetry.playback.referenceStatus = 3; },
         u"Replacement failed \u00B7 Previous WAV kept"},
        {"none", [](OutputFixture&) {}, u"No reference loaded"},
        {"busy", [](OutputFixture& f) { f.wavLoaded(2, 10); f.transportWait = true; }, u"Waiting for host"},
        {"playing", [](OutputFixture& f) { f.wavLoaded(2, 10); f.telemetry.playback.flags[1] = true; }, u"WAV playing"},
        {"playing, bypass",
         [](OutputFixture& f) {
             f.wavLoaded(2, 10);
             f.telemetry.playback.flags[1] = true;
             f.host.setPlain(params::ids::kChainBypass, 1);
         },
         u"WAV held during bypass"},
        {"playing, compare off",
         [](OutputFixture& f) {
             f.wavLoaded(2, 10);
             f.telemetry.playback.flags[1] = true;
             f.telemetry.playback.monitor[0] = false;
         },
         u"WAV held while Compare is off"},
        {"at end", [](OutputFixture& f) { f.wavLoaded(12, 10); }, u"At end"},
        {"paused", [](OutputFixture& f) { f.wavLoaded(2, 10); }, u"Paused"},
        {"ready", [](OutputFixture& f) { f.wavLoaded(0, 10); }, u"Ready to play"},
    };
    for (const Case& c : cases) {
        OutputFixture f;
        // All monitor flags start on, so Compare is in effect unless a row's setup changes it;
        // wavLoaded sets its own flags.
        f.telemetry.playback.monitor = {true, true, true, true};
        c.set(f);
        EXPECT_EQ(compareView(f.page()).referenceText, std::u16string_view(c.status)) << c.name;
        // The reference text is drawn at 577 439 in secondary text.
        EXPECT_TRUE(hasLine(f.record(paintCompareView), {logTextCall(c.status) + " 577 439", logColour(palette::textSecondary)}))
            << c.name;
    }
    // A refusal replaces the status text.
    OutputFixture f;
    f.wavLoaded(2, 10);
    // A host refusal takes the status text's place, in accentGlue, and the Paused text is not
    // drawn.
    f.wavMessage = u"The host did not accept the WAV command.";
    const auto log = f.record(paintCompareView);
    EXPECT_TRUE(hasLine(log, {logTextCall(f.wavMessage) + " 577 439", logColour(palette::accentGlue)}));
    EXPECT_FALSE(hasLine(log, {logTextCall(u"Paused")}));
}

TEST(TavroOutputCompare, WaveformPositionAndName) {
    OutputFixture f;
    // At 2.5 of 10 s the played part ends a quarter of the way along the 1024-unit waveform
    // starting at 48, at x 304.
    f.wavLoaded(2.5, 10);
    f.telemetry.playback.waveform.fill(-1);
    f.telemetry.playback.waveform[0] = 2.0f;   // above 1: full height
    f.telemetry.playback.waveform[1] = NAN;    // skipped
    f.telemetry.playback.waveform[64] = 0.5f;  // after the played quarter: faded
    auto log = f.record(paintCompareView);
    // Columns are 8 units apart from x 52. The first column's full height runs 299..411 around the
    // centre 355.
    EXPECT_TRUE(hasLine(log, {"drawLine 52 299 52 411 " + logColour(palette::signalOut), "width=5"}));
    EXPECT_FALSE(hasLine(log, {"drawLine 60 ", "width=5"}));
    // 0.5 gives half height, 327..383, at x 52 + 64 · 8 = 564, faded because it lies after the
    // position.
    EXPECT_TRUE(hasLine(log, {"drawLine 564 327 564 383 #99", "width=5"}));
    // Only the two usable columns draw, since -1 and NaN draw nothing.
    EXPECT_EQ(linesWith(log, {"width=5"}).size(), 2u);
    EXPECT_TRUE(hasLine(log, {"drawLine 304 293 304 415 " + logColour(palette::accent), "width=1.4"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"0:02.5") + " 301 439", logColour(palette::text)}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"/  0:10.0")}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Reference mix.wav")}));

    // Beyond the end: the marker at the right edge; every column without data.
    f.telemetry.playback.seconds = 14;
    f.telemetry.playback.waveform.fill(NAN);
    log = f.record(paintCompareView);
    EXPECT_TRUE(hasLine(log, {"drawLine 1072 293 1072 415"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Waveform unavailable")}));
    EXPECT_TRUE(hasLine(log, {"drawLine 48 355 1072 355"}));
    // Five vertical lines span 290..418.
    EXPECT_EQ(linesWith(log, {"drawLine", " 290 ", " 418 "}).size(), 5u);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"At end")}));

    // A scrub: two markers and the dragged time in the accent.
    f.telemetry.playback.seconds = 2.5;
    f.scrubActive = true;
    f.scrubSeconds = 7.5;
    log = f.record(paintCompareView);
    EXPECT_TRUE(hasLine(log, {"drawLine 304 293 304 415 " + logColour(palette::textSecondary), "width=1.4"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 816 293 816 415 " + logColour(palette::accent), "width=2.2"}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"0:07.5") + " 301 439", logColour(palette::accent)}));

    // Names: 128 units without a NUL shown whole; empty: "WAV reference"; nothing loaded: no length.
    std::u16string longName(128, u'x');
    std::copy(longName.begin(), longName.end(), f.telemetry.playback.name.begin());
    f.telemetry.playback.name[128] = u'y';  // past the 128 units: never read
    EXPECT_EQ(compareView(f.page()).bTitle, longName);
    f.telemetry.playback.name.fill(0);
    EXPECT_EQ(compareView(f.page()).bTitle, u"WAV reference");
    // flags[3] false means no WAV is loaded: the prompt appears, the time reads the em dash muted,
    // and no columns are drawn.
    f.telemetry.playback.flags[3] = false;
    f.scrubActive = false;
    log = f.record(paintCompareView);
    EXPECT_TRUE(hasLine(log, {logTextCall(u"Load a WAV to compare")}));
    EXPECT_TRUE(hasLine(log, {logTextCall(u"\u2014") + " 301 439", logColour(palette::textMuted)}));
    EXPECT_FALSE(hasLine(log, {"width=5"}));
}

TEST(TavroOutputPeaks, KeptBarPicturesGiveThePixelsDrawnInPlace) {
    keptBarPicturesAtScales({1.0f});  // 1.5x and 2x: tavro_output_peaks_rows_tests

    // A repaint of two whole-pixel areas over an older frame: new pixels
    // inside them only, those of the new frame.
    OutputFixture f;
    f.live();
    PeakBarPictures kept;
    const vp::Image before = peaksFrame(f, 1, &kept);
    f.telemetry.scalars = {-30.5f, -9.25f, -1.75f, 2.0f, 0, 0};
    const vp::Image after = peaksFrame(f, 1, nullptr);
    const vp::RectF areas[2] = {{240, 180, 500, 60}, {700, 280, 180, 120}};
    // The repaint copies before as its under image, clips to the two areas and reuses the pictures
    // kept while before was drawn.
    const vp::Image repainted = peaksFrame(f, 1, &kept, {std::begin(areas), std::end(areas)}, &before);
    EXPECT_EQ(pixelsOffTheRepaint(repainted, areas, after, before), 0);
    // More than 1000 differing pixels makes sure the repaint had something to change.
    EXPECT_GT(differingPixels(before, after), 1000) << "the bars moved";

    // A clip that cuts pixels of every bar: drawn in place, the same as without pictures.
    PeakBarPictures none;
    // The clip's fractional edges cut pixels of every bar, so no picture may be built and the
    // result must match drawing in place.
    const std::vector<vp::RectF> cut{{300.5f, 150.25f, 700, 400}};
    EXPECT_EQ(differingPixels(peaksFrame(f, 1, nullptr, cut), peaksFrame(f, 1, &none, cut)), 0);
    EXPECT_EQ(none.builds, 0);
}

// ---- frames ----------------------------------------------------------------------------------

// The page area as paintAll draws it: page space stretched into the frame,
// the page's controls over the view.
void shootOutput(const std::string& name, OutputFixture& f) {
    // The frame is named output-<name> and draws the meter panel through paintMeterPanel.
    testing::shootPageArea("output-" + name, f, [&](const Canvas& page) { paintMeterPanel(page, f.page()); });
}

// One fixture runs through every view, each shot building on the state left by the one before.
TEST(TavroOutputShots, EveryViewWithLiveTelemetry) {
    OutputFixture f;
    f.live();
    // The right delivered channel at +0.4 dBFS gives a hot bar.
    f.telemetry.scalars[3] = 0.4f;
    f.holds.peaks = {PeakHold{-12.0f, 1, 0}, {-13.5f, 1, 0}, {-2.2f, 1, 0}, {0.4f, 1, 2000}};
    f.host.setPlain(kAudition, 0);
    f.state.meterView = kMeterPeaks;
    shootOutput("peaks", f);

    // Sixty history points 0.24 s apart start at 28.5 s and swing ±5 LU around -16. From the 42nd
    // point on they drop by 8 LU.
    for (int i = 0; i < 60; ++i)
        f.holds.history[f.holds.historyCount++] = {42.5 - 14.0 + i * 0.24,
                                                   static_cast<float>(-16 + 5 * std::sin(i * 0.3) - (i > 40 ? 8 : 0))};
    f.state.meterView = kMeterLoudness;
    shootOutput("loudness", f);

    // For Finish the limiter is switched on and applied with 64 samples of latency, a -1 dB
    // ceiling and 4.3 dB of reduction, and dither 0 gives the offline-only text.
    f.host.setPlain(kLimiterOn, 1);
    f.host.setPlain(kCeiling, -1.0);
    f.telemetry.finishLimiterAvailable = true;
    f.telemetry.finishLimiterEffective = 1;
    f.telemetry.finishLatency = 64;
    f.telemetry.finishReductionDb = 4.3f;
    f.telemetry.ditherEffective = 0;
    f.state.meterView = kMeterFinish;
    shootOutput("finish", f);

    f.state.meterView = kMeterCompare;
    // For the raw B shot, WAV is off in the monitor flags, B is heard, gain match is ready and the
    // alternate is 0.
    f.telemetry.playback.monitor = {true, true, false, true};
    f.telemetry.playback.flags[5] = true;
    f.telemetry.playback.flags[4] = true;
    f.telemetry.playback.effectiveAlternate = 0;
    shootOutput("compare-raw-b", f);

    // A WAV at 23.4 of 61 s is playing and heard as B.
    f.wavLoaded(23.4, 61.0);
    f.telemetry.playback.monitor = {true, true, true, true};
    f.telemetry.playback.flags[1] = true;
    f.telemetry.playback.flags[5] = true;
    shootOutput("compare-wav-b", f);

    // A is heard instead, the WAV is paused and a scrub is shown at 40.2 s.
    f.telemetry.playback.flags[5] = false;
    f.telemetry.playback.flags[1] = false;
    f.telemetry.playback.monitor[1] = false;
    f.scrubActive = true;
    f.scrubSeconds = 40.2;
    shootOutput("compare-wav-a-scrub", f);
}

}  // namespace
}  // namespace tavro::ui
