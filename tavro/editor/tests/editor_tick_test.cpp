// The tick headless: idle ticks do not repaint, each telemetry or parameter
// change repaints exactly where it shows, status texts and MIDI learn
// messages expire on time, and the peak holds, loudness history, Glue
// history and snapshot validation follow their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/editor/tick_state.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A live stereo 48 kHz snapshot whose readouts all have values.
TelemetrySnapshot liveSnapshot() {
    TelemetrySnapshot t;
    t.rate = 48000;
    t.channels = 2;
    t.valid = true;
    t.scalars = {-12, -12, -14, -14, 1, -1};
    t.gateReductionDb = 2;
    t.gateDetectorDb = -30;
    t.gateState = 2;
    t.trackReductionDb = 1;
    t.trackDetectorDb = -20;
    t.trackKeyState = 0;
    t.deEsserReductionDb = 0.5f;
    t.transientGainDb = 0.25f;
    t.multibandGainDb = {1, 2, 3};
    t.clipInputPeakDb = -3;
    t.clipOutputPeakDb = -4;
    t.outputCorrelation = 0.9f;
    t.phaseEffective = 0;
    return t;
}

class TavroEditorTick : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        host.telemetry = liveSnapshot();
        ASSERT_NO_FATAL_FAILURE(openEditor());
        settle();
    }
    // Runs a few ticks so that every first-seen value has been taken in.
    void settle() { system.advance(200); }
    // Window paints during `ms` of ticks (what the ticks asked for; a
    // paint shows only what differs from the frame on screen, maybe nothing).
    int paintsDuring(std::uint64_t ms) {
        const std::uint64_t before = editor->framesPainted();
        system.advance(ms);
        return static_cast<int>(editor->framesPainted() - before);
    }

};

TEST_F(TavroEditorTick, IdleTicksDoNotRepaint) {
    EXPECT_EQ(paintsDuring(1000), 0);  // 30 ticks of the same live frame
    host.telemetry = TelemetrySnapshot{};  // the processor stops: one change, then quiet
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_EQ(paintsDuring(1000), 0);
    EXPECT_EQ(editor->telemetry().rate, 0.0);
}

// One change of the telemetry or of a parameter, and the pages where it shows.
TEST_F(TavroEditorTick, ChangesRepaintWhereTheyShow) {
    struct Case {
        const char* what;
        PageKind page;
        std::function<void(TelemetrySnapshot&, FakeHost&)> change;
        bool repaints;
    };
    const Case cases[] = {
        {"sample rate", PageKind::Gate, [](auto& t, auto&) { t.rate = 44100; }, true},
        {"channels", PageKind::Eq, [](auto& t, auto&) { t.channels = 1; }, true},
        {"gate reduction on Gate", PageKind::Gate, [](auto& t, auto&) { t.gateReductionDb = 5; }, true},
        {"gate reduction on EQ", PageKind::Eq, [](auto& t, auto&) { t.gateReductionDb = 5; }, false},
        {"gate state on De-esser", PageKind::DeEsser, [](auto& t, auto&) { t.gateState = 0; }, false},
        {"track detector on Track", PageKind::TrackComp, [](auto& t, auto&) { t.trackDetectorDb = -10; }, true},
        {"track detector on Clip", PageKind::Clip, [](auto& t, auto&) { t.trackDetectorDb = -10; }, false},
        {"track reduction anywhere", PageKind::Clip, [](auto& t, auto&) { t.trackReductionDb = 4; }, true},
        {"de-esser on De-esser", PageKind::DeEsser, [](auto& t, auto&) { t.deEsserReductionDb = 3; }, true},
        {"transient on Transient", PageKind::Transient, [](auto& t, auto&) { t.transientGainDb = 3; }, true},
        {"transient on Gate", PageKind::Gate, [](auto& t, auto&) { t.transientGainDb = 3; }, false},
        {"clip peak on Clip", PageKind::Clip, [](auto& t, auto&) { t.clipOutputPeakDb = -1; }, true},
        {"multiband gain on Multiband", PageKind::Multiband, [](auto& t, auto&) { t.multibandGainDb[1] = 5; }, true},
        {"multiband gain on Smooth", PageKind::Smooth, [](auto& t, auto&) { t.multibandGainDb[1] = 5; }, false},
        {"correlation on Utility", PageKind::Utility, [](auto& t, auto&) { t.outputCorrelation = 0.1f; }, true},
        {"correlation on Gate", PageKind::Gate, [](auto& t, auto&) { t.outputCorrelation = 0.1f; }, false},
        {"input peak anywhere", PageKind::Smooth, [](auto& t, auto&) { t.scalars[0] = -3; }, true},
        {"noise profile on Noise", PageKind::NoiseReduction, [](auto& t, auto&) { t.noise.profileDb[5] = -20; }, true},
        {"noise profile on EQ", PageKind::Eq, [](auto& t, auto&) { t.noise.profileDb[5] = -20; }, false},
        {"noise state anywhere", PageKind::Eq, [](auto& t, auto&) { t.noise.profileState = 1; }, true},
        {"chain input spectrum on EQ", PageKind::Eq, [](auto& t, auto&) { t.pre[100] = -40; }, true},
        {"EQ-input spectrum while the chain is shown", PageKind::Eq, [](auto& t, auto&) { t.eqPre[100] = -40; },
         false},
        {"chain input spectrum on Gate", PageKind::Gate, [](auto& t, auto&) { t.pre[100] = -40; }, false},
        {"spectrum on De-Hum", PageKind::DeHum, [](auto& t, auto&) { t.pre[100] = -40; }, true},
        {"playback position on Output", PageKind::Output, [](auto& t, auto&) { t.playback.referenceStatus = 3; },
         true},
        {"playback position on Gate", PageKind::Gate, [](auto& t, auto&) { t.playback.referenceStatus = 3; }, false},
        {"spectral gain on EQ", PageKind::Eq,
         [](auto& t, auto&) {
             t.spectralGainCount = 3;
             t.spectralGain[1] = -2;
         },
         true},
        {"band gain automated on EQ", PageKind::Eq,
         [](auto&, auto& h) { h.setPlain(static_cast<std::uint32_t>(params::bandParameterId(2, 4)), 6.0); }, true},
        {"gate threshold automated on EQ", PageKind::Eq, [](auto&, auto& h) { h.setPlain(818, -37.5); }, true},
        {"band gain off the EQ page", PageKind::Gate,
         [](auto&, auto& h) { h.setPlain(static_cast<std::uint32_t>(params::bandParameterId(2, 4)), 6.0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.telemetry = liveSnapshot();
        host.values.clear();
        editor->showStage(c.page, false);
        settle();
        ASSERT_EQ(editor->page(), c.page);
        ASSERT_EQ(paintsDuring(200), 0);
        c.change(host.telemetry, host);
        EXPECT_EQ(paintsDuring(40), c.repaints ? 1 : 0);
        EXPECT_EQ(paintsDuring(200), 0);  // once, not every tick
    }
}

// The chain's input and output spectra are asked for only where a page shows
// them: the processor spares their analysis on every other page.
TEST_F(TavroEditorTick, ChainSpectraAreAskedForOnlyWhereTheyShow) {
    for (const auto& [page, shown] : {std::pair{PageKind::Eq, true}, {PageKind::DeHum, true}, {PageKind::Gate, false},
                                      {PageKind::Output, false}, {PageKind::NoiseReduction, false},
                                      {PageKind::Glue, false}}) {
        editor->showStage(page, false);
        settle();
        ASSERT_EQ(editor->page(), page);
        EXPECT_EQ((host.analyzerSources & kAnalyzerWithoutChainSpectra) == 0, shown) << static_cast<int>(page);
    }
}

TEST_F(TavroEditorTick, AnAutomatedBandMarksTheEqCurveForRefresh) {
    editor->refreshEqResponse();
    EXPECT_FALSE(editor->eqResponseDirty());
    host.setPlain(static_cast<std::uint32_t>(params::bandParameterId(0, 3)), 250.0);
    system.manualClock().advanceMs(40);
    editor->onTick();
    EXPECT_TRUE(editor->eqResponseDirty());
    system.advance(40);  // the frame recomputes it
    EXPECT_FALSE(editor->eqResponseDirty());
}

// A modeled curve that keeps failing (a rack node without status, a design
// that cannot be made) stays stale without a frame per tick: it is tried
// again when its inputs change, and otherwise once per retry period.
TEST_F(TavroEditorTick, AFailingEqCurveDoesNotRepaintEveryTick) {
    ASSERT_EQ(editor->page(), PageKind::Eq);
    bool curveWorks = false;
    host.stageCurve = [&](const double*, float* response) {
        if (!curveWorks) return false;
        for (int i = 0; i < 512; ++i) response[i] = 1.0f;
        return true;
    };
    host.setPlain(static_cast<std::uint32_t>(params::bandParameterId(0, 3)), 300.0);
    const int callsBefore = host.stageCurveCalls;
    EXPECT_EQ(paintsDuring(40), 1);  // the edit shows; the curve fails in that frame
    EXPECT_EQ(host.stageCurveCalls, callsBefore + 1);
    EXPECT_TRUE(editor->eqResponseDirty());
    EXPECT_EQ(paintsDuring(kEqResponseRetryMs - 100), 0);  // ~27 ticks, nothing changed
    EXPECT_EQ(host.stageCurveCalls, callsBefore + 1);

    // The sample rate changes: one frame, the curve tried again.
    host.telemetry.rate = 44100;
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_EQ(host.stageCurveCalls, callsBefore + 2);
    EXPECT_EQ(paintsDuring(kEqResponseRetryMs - 100), 0);

    // The controller can give the curve now with nothing the editor sees
    // changed: the next retry finds it, then the window is quiet.
    curveWorks = true;
    EXPECT_EQ(paintsDuring(200), 1);
    EXPECT_FALSE(editor->eqResponseDirty());
    EXPECT_TRUE(editor->eqGraph().response.valid);
    EXPECT_EQ(editor->eqGraph().response.db[0][10], 1.0f);
    EXPECT_EQ(paintsDuring(2 * kEqResponseRetryMs), 0);
}

TEST_F(TavroEditorTick, StatusTextExpiresOnTime) {
    editor->setStatusText(u"Preset saved");
    const std::uint64_t set = system.manualClock().tickMs();
    settle();
    system.advance(set + kStatusLineLifetimeMs - 1 - system.manualClock().tickMs());
    EXPECT_EQ(editor->statusLine().text, u"Preset saved");
    EXPECT_EQ(paintsDuring(kTickPeriodMs + 1), 1);  // the tick after the expiry clears it and repaints
    EXPECT_TRUE(editor->statusLine().text.empty());
    EXPECT_EQ(paintsDuring(500), 0);

    // Off the EQ page the text still expires, but nothing shows it.
    editor->setStatusText(u"Preset loaded");
    editor->showStage(PageKind::Gate, false);
    settle();
    EXPECT_EQ(paintsDuring(kStatusLineLifetimeMs + 100), 0);
    EXPECT_TRUE(editor->statusLine().text.empty());
}

TEST_F(TavroEditorTick, MidiLearnResultsDisappearAfterTheirTimeButLearningStays) {
    host.midi = {MidiLearnStatus::kLearning, 800, 0, 0};
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_TRUE(editor->midiLearnMessageShown());
    EXPECT_EQ(paintsDuring(5000), 0);
    EXPECT_TRUE(editor->midiLearnMessageShown());
    host.midi = {MidiLearnStatus::kLearned, 800, 0, 7};
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_TRUE(editor->midiLearnMessageShown());
    EXPECT_EQ(paintsDuring(kMidiStatusLifetimeMs - 100), 0);
    EXPECT_TRUE(editor->midiLearnMessageShown());
    EXPECT_EQ(paintsDuring(150), 1);
    EXPECT_FALSE(editor->midiLearnMessageShown());
}

TEST_F(TavroEditorTick, MonitoringRequestWaitsForTheTelemetryOrItsTimeOut) {
    editor->showStage(PageKind::Output, false);
    MonitorSettings on;
    on.comparison = 1;
    on.fourthSwitch = 1;
    editor->requestMonitorSource(on);
    EXPECT_TRUE(editor->state().monitoringChangePending);
    host.telemetry.playback.monitor = {true, false, false, true};  // the processor shows it
    system.advance(40);
    EXPECT_FALSE(editor->state().monitoringChangePending);
    MonitorSettings b = on;
    b.listenB = 1;
    editor->requestMonitorSource(b);  // never shown: given up after 500 ms
    system.advance(400);
    EXPECT_TRUE(editor->state().monitoringChangePending);
    system.advance(150);
    EXPECT_FALSE(editor->state().monitoringChangePending);
}

// The output meter's holds fed one left-channel peak at a time.
struct PeakHoldSteps {
    OutputMeterHolds holds;
    TelemetrySnapshot previous = liveSnapshot();
    TelemetrySnapshot s = liveSnapshot();
    auto step(float peak, std::uint64_t now) {
        s.scalars[2] = peak;
        holds.update(s, previous, now, false);
        previous = s;
        return holds.peaks[2];
    }
};

TEST(TavroTickState, PeakHoldsHoldThenFollowAndOversLastTwoSeconds) {
    PeakHoldSteps meter;
    OutputMeterHolds& holds = meter.holds;
    TelemetrySnapshot& previous = meter.previous;
    TelemetrySnapshot& s = meter.s;
    auto step = [&](float peak, std::uint64_t now) { return meter.step(peak, now); };
    EXPECT_EQ(step(-3, 1000).held, -3);
    EXPECT_EQ(step(-10, 1100).held, -3);
    EXPECT_EQ(step(-10, 2499).held, -3);
    EXPECT_EQ(step(-10, 2500).held, -10);  // 1.5 s after the peak
    EXPECT_EQ(step(-5, 2600).held, -5);    // a higher value takes over at once
    EXPECT_NE(step(0.5f, 3000).overUntil, 0u);
    EXPECT_NE(step(-6, 4999).overUntil, 0u);
    EXPECT_EQ(step(-6, 5000).overUntil, 0u);  // 2 s after the over
    EXPECT_TRUE(std::isnan(step(kNaN, 5100).held));
    // The right channel counts only in stereo.
    s.channels = 1;
    s.scalars[3] = -1;
    holds.update(s, previous, 6000, false);
    EXPECT_TRUE(std::isnan(holds.peaks[3].held));
}

TEST(TavroTickState, DigitalSilenceHoldsLikeAPeakAndOnlyAMissingPeakClears) {
    constexpr float kSilence = -std::numeric_limits<float>::infinity();
    PeakHoldSteps meter;
    auto step = [&](float peak, std::uint64_t now) { return meter.step(peak, now); };
    // Silence from the start: the Hold column reads minus infinity.
    EXPECT_EQ(step(kSilence, 1000).held, kSilence);
    EXPECT_EQ(step(kSilence, 1100).held, kSilence);
    // A sound takes over at once; then playback drops into silence: the held
    // peak and the over stay their time.
    EXPECT_EQ(step(0.5f, 2000).held, 0.5f);
    PeakHold h = step(kSilence, 2100);
    EXPECT_EQ(h.held, 0.5f);
    EXPECT_NE(h.overUntil, 0u);
    EXPECT_EQ(step(kSilence, 3499).held, 0.5f);
    h = step(kSilence, 3500);  // 1.5 s after the peak
    EXPECT_EQ(h.held, kSilence);
    EXPECT_NE(h.overUntil, 0u);
    EXPECT_NE(step(kSilence, 3999).overUntil, 0u);
    EXPECT_EQ(step(kSilence, 4000).overUntil, 0u);  // 2 s after the over
    // A missing peak clears both at once.
    step(1.0f, 5000);
    h = step(kNaN, 5100);
    EXPECT_TRUE(std::isnan(h.held));
    EXPECT_EQ(h.overUntil, 0u);
}

TEST(TavroTickState, LoudnessHistorySkipsCloseTimesDropsTheOldestAndResetsWhenTimeGoesBack) {
    OutputMeterHolds holds;
    TelemetrySnapshot s = liveSnapshot();
    s.loudness.active = true;
    auto at = [&](double seconds, float value = -14) {
        s.loudness.seconds = seconds;
        s.loudness.values[0] = value;
        return holds.update(s, s, 0, true);
    };
    EXPECT_TRUE(at(1.0));
    EXPECT_FALSE(at(1.2));  // under 0.24 s later
    EXPECT_TRUE(at(1.25));
    EXPECT_EQ(holds.historyCount, 2u);
    EXPECT_TRUE(at(0.5, -20));  // time went back: the meter was reset
    EXPECT_EQ(holds.historyCount, 1u);
    EXPECT_EQ(holds.history[0].value, -20);
    for (int i = 1; i <= 64; ++i) at(0.5 + i * 0.25, static_cast<float>(i));
    EXPECT_EQ(holds.historyCount, 64u);
    EXPECT_EQ(holds.history[0].value, 1);  // the 65th point dropped the oldest
    EXPECT_EQ(holds.history[63].value, 64);
    // A reset pending empties it.
    s.loudness.resetPending = true;
    EXPECT_TRUE(holds.update(s, s, 0, true));
    EXPECT_EQ(holds.historyCount, 0u);
    s.loudness.resetPending = false;
    EXPECT_TRUE(at(0.3));
    // The meter switched off empties it, once.
    EXPECT_TRUE(holds.update(s, s, 0, false));
    EXPECT_EQ(holds.historyCount, 0u);
    EXPECT_FALSE(holds.update(s, s, 0, false));
}

TEST(TavroTickState, GlueHistorySamplesEvery30MsWrapsAndGapsWhileBypassed) {
    GlueHistory h;
    EXPECT_TRUE(h.sample(1000, 2, false, true));
    EXPECT_FALSE(h.sample(1029, 2, false, true));
    EXPECT_TRUE(h.sample(1030, 3, true, true));  // Chain Bypass on: a gap
    EXPECT_TRUE(std::isnan(h.samples[1].reductionDb));
    EXPECT_TRUE(h.sample(1060, -1, false, true));  // negative: a gap
    EXPECT_TRUE(std::isnan(h.samples[2].reductionDb));
    EXPECT_TRUE(h.sample(1090, 4, false, false));  // Glue off: a gap
    EXPECT_TRUE(std::isnan(h.samples[3].reductionDb));
    for (std::uint64_t i = 0; i < 101; ++i) h.sample(1120 + 30 * i, 1, false, true);
    EXPECT_EQ(h.writeIndex, 1u);  // 105 samples: wrapped past the first
    EXPECT_EQ(h.samples[0].timeMs, 1120 + 30 * 100u);
}

TEST(TavroTickState, ValidationTurnsOutOfRangeValuesIntoUnknowns) {
    TelemetrySnapshot s = liveSnapshot();
    s.rate = std::numeric_limits<double>::infinity();
    s.eqSpectraValid = true;
    s.phaseEffective = 2;
    s.resolutionEffective = 2;
    s.ditherEffective = 3;
    s.trackKeyState = 5;
    s.outputCorrelation = 1.5f;
    s.noise.profileDb[0] = 3;
    s.noise.profileDb[1] = -30;
    s.noiseOption.latency = -5;
    s.playback.duration = 10;
    s.playback.seconds = 12;
    s.spectralGainCount = 1;
    validateTelemetry(s);
    EXPECT_EQ(s.rate, 0.0);
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(s.eqSpectraValid);
    EXPECT_EQ(s.phaseEffective, -1);
    EXPECT_EQ(s.resolutionEffective, 2);
    EXPECT_EQ(s.ditherEffective, -1);
    EXPECT_EQ(s.trackKeyState, -1);
    EXPECT_TRUE(std::isnan(s.outputCorrelation));
    EXPECT_TRUE(std::isnan(s.noise.profileDb[0]));
    EXPECT_EQ(s.noise.profileDb[1], -30);
    EXPECT_EQ(s.noiseOption.latency, 0);
    EXPECT_EQ(s.playback.seconds, 10);
    EXPECT_EQ(s.spectralGainCount, 0u);
    // A correlation needs two channels.
    TelemetrySnapshot mono = liveSnapshot();
    mono.channels = 1;
    validateTelemetry(mono);
    EXPECT_TRUE(std::isnan(mono.outputCorrelation));
}

}  // namespace
}  // namespace tavro::ui
