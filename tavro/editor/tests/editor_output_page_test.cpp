// The Output page in a headless editor: each button, tab, tile, knob and
// handle of its four meter views, pressed with the pointer, makes exactly
// its edit or request of the Host (and nothing when there is nothing to
// do); refusals show as the page's messages; and the window paints the
// view of the selected tab from its telemetry copy, with the ceiling drag
// and the reference scrub drawn while they run.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using OutLog = std::vector<std::string>;

// Each test opens a headless editor on the Output page; the helpers below press controls by their
// label, let ticks pass and read back the paint log.
class TavroOutputPageInput : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        // Wrapped so that a fatal failure while opening ends SetUp before the page is shown.
        ASSERT_NO_FATAL_FAILURE(openEditor());
        show(PageKind::Output);
    }
    // The control with this label now, or null.
    std::optional<Control> find(std::u16string_view label) const {
        // Searches the controls as they stand now, so a label that changes with state ("Loop off"
        // to "Loop on") is found only in its current form; the first match wins.
        for (const Control& c : editor->currentControls())
            if (c.label == label) return c;
        return std::nullopt;
    }
    // A single click on the control (never the second press of a double-click).
    void click(std::u16string_view label) {
        const auto c = find(label);
        // The label is narrowed one code unit at a time, which prints correctly only for ASCII
        // labels.
        ASSERT_TRUE(c) << std::string(label.begin(), label.end());
        const vp::PointF p = displayCentre(*c);
        system.manualClock().advanceMs(600);
        system.click(*window, p.x, p.y);
    }
    // The telemetry the Host reports, taken over by a tick.
    void tick() { system.advance(40); }
    // The tick after the tab click lets the editor take over the new view and telemetry before
    // anything is painted or clicked.
    void selectView(std::u16string_view tab) {
        ASSERT_NO_FATAL_FAILURE(click(tab));
        tick();
    }
    // Paints the whole editor at scale 1.0 into a recording canvas; tests then match substrings of
    // its text log.
    std::vector<std::string> paintLog() {
        vp::RecordingCanvas rec;
        Canvas canvas{&rec, 1.0f, nullptr};
        editor->paintAll(canvas);
        return rec.log();
    }
    // True when one single line holds both strings; with `b` left empty, any line containing `a`
    // matches, because every line contains the empty string.
    static bool has(const std::vector<std::string>& log, std::string_view a, std::string_view b = {}) {
        for (const std::string& line : log)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        return false;
    }
    // Host telemetry for a loaded 10 s reference with its playhead at 2 s, as the Compare view's
    // transport expects.
    void wavLoaded() {
        PlaybackStatusRecord& p = host.telemetry.playback;
        p.monitor = {true, false, true, true};
        p.flags[3] = true;
        p.duration = 10;
        p.seconds = 2;
        p.effectiveAlternate = 1;
    }
};

TEST_F(TavroOutputPageInput, EachControlMakesItsEdit) {
    // One press: `set` prepares the host, `tab` picks the meter view, `label` is clicked, and
    // `expected` is the whole host log that click must leave.
    struct Case {
        const char* name;
        const char16_t* tab;
        std::function<void(testing::FakeHost&)> set;
        const char16_t* label;
        OutLog expected;
    };
    const auto none = [](testing::FakeHost&) {};
    // Parameter edits log as begin/perform/end with a normalised value; the dither choice maps
    // Off, 16-bit and 24-bit to 0, 0.5 and 1, and an empty log means the click must not reach the
    // host at all.
    const Case cases[] = {
        {"meter on", u"Loudness", none, u"Meter", {"begin 928", "perform 928 1", "end 928"}},
        {"meter off", u"Loudness", [](auto& h) { h.setPlain(928, 1); }, u"Meter",
         {"begin 928", "perform 928 0", "end 928"}},
        {"loudness reset", u"Loudness", [](auto& h) { h.setPlain(928, 1); h.telemetry.loudness.active = true; }, u"Reset",
         {"resetLoudness"}},
        {"loudness reset while inactive", u"Loudness", [](auto& h) { h.setPlain(928, 1); }, u"Reset", {}},
        {"limiter", u"Finish", none, u"Limiter", {"begin 929", "perform 929 1", "end 929"}},
        {"peak meter", u"Finish", none, u"Peak meter", {"begin 928", "perform 928 1", "end 928"}},
        {"dither 16-bit", u"Finish", none, u"16-bit", {"begin 932", "perform 932 0.5", "end 932"}},
        {"dither 24-bit", u"Finish", none, u"24-bit", {"begin 932", "perform 932 1", "end 932"}},
        {"dither off again", u"Finish", [](auto& h) { h.setPlain(932, 2); }, u"Off",
         {"begin 932", "perform 932 0", "end 932"}},
        {"dither already off", u"Finish", none, u"Off", {}},
        {"compare on", u"Compare", none, u"Compare off", {"monitor 9"}},
        {"gain match off", u"Compare", none, u"Gain Match", {"monitor 0"}},
        {"listen to B", u"Compare", none, u"Listen to B", {"monitor 10"}},
        {"listen to A already", u"Compare", none, u"Listen to A", {}},
        {"play", u"Compare", [](auto& h) { h.telemetry.playback.monitor = {true, false, true, true};
                                           h.telemetry.playback.flags[3] = true; h.telemetry.playback.duration = 10; },
         u"Play", {"transport 0 0"}},
        {"pause", u"Compare", [](auto& h) { h.telemetry.playback.monitor = {true, false, true, true};
                                            h.telemetry.playback.flags[3] = true; h.telemetry.playback.flags[1] = true;
                                            h.telemetry.playback.duration = 10; },
         u"Pause", {"transport 1 0"}},
        {"loop on", u"Compare", [](auto& h) { h.telemetry.playback.monitor = {true, false, true, true};
                                              h.telemetry.playback.flags[3] = true; h.telemetry.playback.duration = 10; },
         u"Loop off", {"transport 4 0"}},
        {"loop off", u"Compare", [](auto& h) { h.telemetry.playback.monitor = {true, false, true, true};
                                               h.telemetry.playback.flags[3] = true; h.telemetry.playback.flags[2] = true;
                                               h.telemetry.playback.duration = 10; },
         u"Loop on", {"transport 5 0"}},
        {"busy: no command", u"Compare", [](auto& h) { h.telemetry.playback.monitor = {true, false, true, true};
                                                       h.telemetry.playback.flags[3] = true;
                                                       // With flags[0] also set, the "busy: no command"
                                                       // case expects Play to send nothing.
                                                       h.telemetry.playback.flags[0] = true;
                                                       h.telemetry.playback.duration = 10; },
         u"Play", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values, playback and loudness are reset for every case so one case's state cannot leak
        // into the next.
        host.values.clear();
        host.telemetry.playback = PlaybackStatusRecord{};
        host.telemetry.loudness = LoudnessRecord{};
        c.set(host);
        // The tick is needed before selecting the tab, or the editor would still hold the previous
        // case's telemetry.
        tick();
        ASSERT_NO_FATAL_FAILURE(selectView(c.tab));
        // Cleared after the tab is selected, so only the control's own click is compared.
        host.log.clear();
        ASSERT_NO_FATAL_FAILURE(click(c.label));
        EXPECT_EQ(host.log, c.expected);
        // Let a pending monitoring change run out before the next case.
        system.advance(600);
    }
}

TEST_F(TavroOutputPageInput, TabsSwitchTheViewTheWindowPaints) {
    host.telemetry.channels = 2;
    // scalars[2] (-3.5) is the delivered left peak that the Peaks view is later expected to print.
    host.telemetry.scalars = {-12, -12, -3.5f, -4, 0, 0};
    host.telemetry.loudness.active = true;
    host.telemetry.loudness.seconds = 12;
    host.telemetry.loudness.values = {-13, -14, -15.2f, -1.1f};
    // 928 and 929 are switched on so that the Loudness and Finish views show their content rather
    // than a fallback.
    host.setPlain(928, 1);
    host.setPlain(929, 1);
    tick();
    struct Case { const char16_t* tab; std::int32_t view; const char* marks; };
    for (const Case c : {Case{u"Loudness", kMeterLoudness, "Momentary history"},
                         {u"Finish", kMeterFinish, "Applied reduction"},
                         {u"Compare", kMeterCompare, "Turn on Compare to listen to B"},
                         {u"Peaks", kMeterPeaks, "Sample peaks"}}) {
        host.log.clear();
        ASSERT_NO_FATAL_FAILURE(selectView(c.tab));
        EXPECT_EQ(editor->state().meterView, c.view);
        // Switching tabs only changes editor state, so the host log must stay empty.
        EXPECT_EQ(host.log, OutLog{});  // a tab asks nothing of the Host
        EXPECT_TRUE(has(paintLog(), c.marks)) << c.marks;
    }
    // Live values reach the view: the delivered left peak and its caption.
    const auto log = paintLog();
    EXPECT_TRUE(has(log, "drawText \"-3.5\""));
    EXPECT_TRUE(has(log, "drawText \"A \xC2\xB7 Processed\""));
    // Loudness selected while its switch goes away: the peaks view.
    ASSERT_NO_FATAL_FAILURE(selectView(u"Loudness"));
    // With 928 reported missing, the stored view stays Loudness but the window paints the peaks
    // view in its place.
    host.missing = {928};
    tick();
    EXPECT_EQ(editor->state().meterView, kMeterLoudness);
    EXPECT_TRUE(has(paintLog(), "Sample peaks"));
}

TEST_F(TavroOutputPageInput, ResetShowsAtOnceAndItsRefusalStays) {
    host.setPlain(928, 1);
    host.telemetry.loudness.active = true;
    host.telemetry.loudness.seconds = 30;
    host.telemetry.loudness.values = {-13, -14, -15, -1};
    tick();
    ASSERT_NO_FATAL_FAILURE(selectView(u"Loudness"));
    // Refused by the host: the refusal flag is set and its message is painted in the warning
    // colour until a later reset is accepted.
    host.accept = false;
    ASSERT_NO_FATAL_FAILURE(click(u"Reset"));
    EXPECT_TRUE(editor->loudnessResetRefused());
    EXPECT_TRUE(has(paintLog(), "drawText \"Reset could not be started\"", "#FFFFAD7F"));
    host.accept = true;
    ASSERT_NO_FATAL_FAILURE(click(u"Reset"));
    EXPECT_FALSE(editor->loudnessResetRefused());
    const auto log = paintLog();
    EXPECT_TRUE(has(log, "drawText \"Resetting at next audio block\""));
    // After an accepted reset, the measured value is shown as a dash at once, before the processor
    // reports again.
    EXPECT_TRUE(has(log, "drawText \"Measured  \xE2\x80\x94\""));
}

TEST_F(TavroOutputPageInput, CeilingBarDragsTheCeiling) {
    host.setPlain(929, 1);
    tick();
    ASSERT_NO_FATAL_FAILURE(selectView(u"Finish"));
    // The marker is placed at the far end, so the press below lands away from it and jumps the
    // value instead of picking up the marker.
    host.setPlain(930, -1);  // the marker at 47 + 716 * 11/12
    host.log.clear();
    // A press on the bar away from the marker jumps there: -6 dB is the middle.
    const vp::PointF press = testing::windowPointOfPage({47 + 358, 270});
    const vp::PointF moved = testing::windowPointOfPage({47 + 179, 270});
    system.manualClock().advanceMs(600);
    system.pointerDown(*window, press.x, press.y);
    ASSERT_GE(host.log.size(), 2u);
    EXPECT_EQ(host.log[0], "begin 930");
    EXPECT_NEAR(host.values[930], 0.5, 1e-3);
    // While held the marker is drawn in the text colour.
    EXPECT_TRUE(has(paintLog(), ",262 ", "#FFF1F0ED"));
    system.pointerMove(*window, moved.x, moved.y);
    EXPECT_NEAR(host.values[930], 0.25, 1e-3);
    system.pointerUp(*window, moved.x, moved.y);
    EXPECT_EQ(host.log.back(), "end 930");
    const auto after = paintLog();
    EXPECT_TRUE(has(after, ",262 ", "#FFF4B464"));
    EXPECT_FALSE(has(after, ",262 ", "#FFF1F0ED"));
    // The "Ceiling" value above the bar drags like a knob, and the Release knob like every knob:
    // 48 units up is a quarter of the range.
    const std::pair<std::u16string_view, std::uint32_t> knobs[] = {{u"Ceiling", 930}, {u"Release", 931}};
    for (const auto& [label, id] : knobs) {
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        const auto knob = find(label);
        ASSERT_TRUE(knob);
        const double before = host.parameterValue(id);
        const vp::PointF v = displayCentre(*knob);
        host.log.clear();
        dragPointer(v, {v.x, v.y - 48});
        EXPECT_EQ(host.log.front(), "begin " + std::to_string(id));
        EXPECT_EQ(host.log.back(), "end " + std::to_string(id));
        EXPECT_NEAR(host.values[id], before + 0.25, 1e-9);
    }
}

TEST_F(TavroOutputPageInput, WavLoadThroughThePicker) {
    host.telemetry.playback.monitor = {true, false, true, true};
    tick();
    ASSERT_NO_FATAL_FAILURE(selectView(u"Compare"));
    // Cancelled: nothing; no picker program: the page says so.
    system.pickerResponder = [](const vp::PickRequest&) { return vp::PickResult{vp::PickStatus::Cancelled, {}}; };
    host.log.clear();
    ASSERT_NO_FATAL_FAILURE(click(u"Load WAV"));
    EXPECT_EQ(host.log, OutLog{});
    EXPECT_TRUE(editor->wavMessage().empty());
    system.pickerResponder = nullptr;
    ASSERT_NO_FATAL_FAILURE(click(u"Load WAV"));
    EXPECT_EQ(editor->wavMessage(), u"Could not open the WAV picker.");
    EXPECT_TRUE(has(paintLog(), "drawText \"Could not open the WAV picker.\"", "#FFFFAD7F"));
    // Refused by the host.
    system.pickerResponder = [](const vp::PickRequest&) { return vp::PickResult{vp::PickStatus::Ok, "/tmp/ref.wav"}; };
    host.accept = false;
    ASSERT_NO_FATAL_FAILURE(click(u"Load WAV"));
    // Even when the host refuses, the load request is logged once, and the refusal message
    // replaces any earlier one.
    EXPECT_EQ(host.log, OutLog{"loadReference"});
    EXPECT_EQ(editor->wavMessage(), u"The host did not accept the WAV load.");
    // Accepted: the load wait shows as "Loading WAV" until the processor reports.
    host.accept = true;
    host.log.clear();
    ASSERT_NO_FATAL_FAILURE(click(u"Load WAV"));
    EXPECT_EQ(host.log, OutLog{"loadReference"});
    EXPECT_TRUE(editor->wavMessage().empty());
    // The " 577" in the match pins the "Loading WAV" text to its drawing position.
    EXPECT_TRUE(has(paintLog(), "drawText \"Loading WAV\" 577"));
    ASSERT_FALSE(system.picks.empty());
    // The picker is expected to be asked for a file to open.
    EXPECT_EQ(system.picks.back().kind, vp::PickKind::OpenFile);
}

TEST_F(TavroOutputPageInput, RefusedRequestsShowTheirMessages) {
    wavLoaded();
    tick();
    ASSERT_NO_FATAL_FAILURE(selectView(u"Compare"));
    host.accept = false;
    ASSERT_NO_FATAL_FAILURE(click(u"Play"));
    EXPECT_EQ(editor->wavMessage(), u"The host did not accept the WAV command.");
    ASSERT_NO_FATAL_FAILURE(click(u"Listen to B"));
    EXPECT_EQ(editor->wavMessage(), u"The host did not accept the monitoring change.");
    // A refused monitoring change leaves no pending change, so the page does not wait for a source
    // that will never arrive.
    EXPECT_FALSE(editor->state().monitoringChangePending);
    EXPECT_TRUE(has(paintLog(), "drawText \"The host did not accept the monitoring change.\" 577", "#FFFFAD7F"));
    // Accepted: the B tile is selected at once while the processor still plays A.
    host.accept = true;
    host.telemetry.channels = 2;
    host.telemetry.scalars[2] = -6;
    tick();
    ASSERT_NO_FATAL_FAILURE(click(u"Listen to B"));
    // Once accepted, the change is pending: the B tile paints as "Selected" while "Listening"
    // still marks the source the processor actually plays.
    EXPECT_TRUE(editor->state().monitoringChangePending);
    const auto log = paintLog();
    EXPECT_TRUE(has(log, "drawText \"Waiting for the requested source\""));
    EXPECT_TRUE(has(log, "drawText \"Selected\"", "#FFF4B464"));
    EXPECT_TRUE(has(log, "drawText \"Listening\"", "#FFA2E2C2"));
}

TEST_F(TavroOutputPageInput, ScrubShowsTwoMarkersAndTheDraggedTime) {
    wavLoaded();
    host.telemetry.playback.referenceRevision = 3;
    tick();
    ASSERT_NO_FATAL_FAILURE(selectView(u"Compare"));
    // The waveform starts at page x 48 and is 1024 wide; a press at 75% lands on x 816, which on
    // the 10 s reference is 7.5 s.
    const vp::PointF a = testing::windowPointOfPage({48 + 1024 * 0.75f, 354});
    host.log.clear();
    press(a);
    ASSERT_TRUE(editor->referenceScrubActive());
    const auto log = paintLog();
    // Two markers are drawn during the scrub: the dragged one at 816, and the playhead at 48 +
    // 1024 × 2/10 = 252.8.
    EXPECT_TRUE(has(log, "drawLine 816 293 816 415 #FFF4B464", "width=2.2"));
    EXPECT_TRUE(has(log, "drawLine 252.8 293 252.8 415 #FFC1C0BC", "width=1.4"));
    EXPECT_TRUE(has(log, "drawText \"0:07.5\"", "#FFF4B464"));
    system.pointerUp(*window, a.x, a.y);
    // After release the whole host log is a single seek command, checked by its prefix so that any
    // extra digits after 7.5 are allowed.
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].rfind("transport 3 7.5", 0), 0u) << host.log[0];
}

}  // namespace
}  // namespace tavro::ui
