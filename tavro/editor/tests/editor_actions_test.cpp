// Control actions headless: each control kind's action sends exactly its
// parameter edits, gestures and requests to the Host (a fake that logs
// them), one-shot edits skip unchanged values, stepping follows the two
// reversed or whole-step parameters, the multi-parameter gesture opens and
// reverts as a group, and rack removal picks the next node.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;

// Uses %g (six significant digits, trailing zeros dropped), so 1 prints as "1" and 0.2 as "0.2".
// The expected "perform" lines are built as strings in that same form.
std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::uint32_t bandId(std::uint32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(band, slot));
}

// Gives every control the same nonzero bounds. Parameter and argument default to 0 for kinds that
// ignore them.
Control makeControl(ControlKind kind, std::uint32_t param = 0, std::int32_t arg = 0) {
    Control c;
    c.bounds = {10, 10, 40, 20};
    c.kind = kind;
    c.parameterId = param;
    c.argument = arg;
    return c;
}

class TavroEditorActions : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openEditor());
        // Drops the calls made while the editor opened, so a test sees only its own.
        host.log.clear();
    }
    // What one activation asked of the Host.
    Log activate(const Control& c, bool fromKeyboard = false) {
        // Cleared first, so the returned log holds only the calls made by this one activation.
        host.log.clear();
        editor->activateControl(c, fromKeyboard);
        return host.log;
    }

};

// The loudness meter runs; the noise reduction can learn a profile.
void meterRunning(FakeHost& h) {
    // Both the parameter at the top of its normalized range and the active loudness telemetry are
    // set. The reset cases rely on the pair.
    h.values[928] = 1;
    h.telemetry.loudness.active = true;
}
void noiseReadyHost(FakeHost& h) {
    // Profile state 0 with canLearn set is the state in which a learn request is sent. The
    // capturing case changes only the profile state to 1 and then expects nothing.
    h.telemetry.noise.profileState = 0;
    h.telemetry.noise.canLearn = true;
    h.telemetry.noiseOption.effective = 1;
    h.values[976] = 1;
}

TEST_F(TavroEditorActions, EachKindSendsExactlyItsEdits) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> setup;
        Control control;
        Log expected;
    };
    // The normalized value of plain 3 on parameter 962, which the setHarmonics case with argument
    // 3 must send.
    const double harmonics3 = params::toNormalized(962, 3);
    const Case cases[] = {
        {"toggle a parameter that is off", {}, makeControl(ControlKind::toggleParameter, 25),
         {"begin 25", "perform 25 1", "end 25"}},
        {"toggle a parameter that is on", [](FakeHost& h) { h.values[25] = 0.7; },
         makeControl(ControlKind::toggleParameter, 25), {"begin 25", "perform 25 0", "end 25"}},
        {"chain bypass", {}, makeControl(ControlKind::chainBypass, 16), {"begin 16", "perform 16 1", "end 16"}},
        {"switch a home stage on: it stays in the rack", {}, makeControl(ControlKind::toggleModuleActive, 816),
         {"begin 816", "perform 816 1", "end 816", "inRack 816 1"}},
        {"switch a home stage off: still in the rack", [](FakeHost& h) { h.values[816] = 1; },
         makeControl(ControlKind::toggleModuleActive, 816), {"begin 816", "perform 816 0", "end 816", "inRack 816 1"}},
        {"remove a home stage: off and out of the rack", [](FakeHost& h) { h.values[816] = 1; },
         makeControl(ControlKind::removeModule, 816),
         {"begin 816", "perform 816 0", "end 816", "inRack 816 1", "inRack 816 0"}},
        {"remove a home stage that is already off", {}, makeControl(ControlKind::removeModule, 816),
         {"inRack 816 0"}},
        {"add a fixed stage", {}, makeControl(ControlKind::addModule, 848),
         {"begin 848", "perform 848 1", "end 848", "inRack 848 1"}},
        {"a choice button", {}, makeControl(ControlKind::choiceButton, 23, 2), {"begin 23", "perform 23 1", "end 23"}},
        {"a choice already chosen", [](FakeHost& h) { h.setPlain(23, 2); }, makeControl(ControlKind::choiceButton, 23, 2),
         {}},
        {"harmonics", {}, makeControl(ControlKind::setHarmonics, 0, 3),
         {"begin 962", "perform 962 " + num(harmonics3), "end 962"}},
        {"EQ compare slot B", {}, makeControl(ControlKind::selectEqCompareSlot, 0, 1), {"compareSlot 1"}},
        {"loudness reset", meterRunning, makeControl(ControlKind::resetLoudness), {"resetLoudness"}},
        {"loudness reset while one is pending", [](FakeHost& h) {
             meterRunning(h);
             // A reset already pending turns the activation into a no-op, so the expected log is
             // empty.
             h.telemetry.loudness.resetPending = true;
         },
         makeControl(ControlKind::resetLoudness), {}},
        {"noise learn", noiseReadyHost, makeControl(ControlKind::noiseLearn, 0, 0), {"learnNoise 0"}},
        {"noise learn while capturing", [](FakeHost& h) {
             noiseReadyHost(h);
             // State 1 is a capture in progress, so no new learn is sent. The clear request
             // (argument 3) in the next case is sent with state 2.
             h.telemetry.noise.profileState = 1;
         },
         makeControl(ControlKind::noiseLearn, 0, 0), {}},
        {"noise clear profile", [](FakeHost& h) { h.telemetry.noise.profileState = 2; },
         makeControl(ControlKind::noiseLearn, 0, 3), {"learnNoise 3"}},
        // The blank playback settings are "gain match on": compare on adds bit 0.
        {"compare on", {}, makeControl(ControlKind::monitoringToggle, 0, 0), {"monitor 9"}},
        {"listen to B", {}, makeControl(ControlKind::monitoringToggle, 0, 2), {"monitor 10"}},
        {"listen to A (already)", {}, makeControl(ControlKind::monitoringToggle, 0, 1), {}},
        {"gain match off", {}, makeControl(ControlKind::monitoringToggle, 0, 3), {"monitor 0"}},
        {"play without a reference (disabled)", {}, makeControl(ControlKind::transport, 0, kTransportPlay), {}},
        {"hold solo does nothing on activation", {}, makeControl(ControlKind::holdSolo), {}},
        {"a knob does nothing on activation", {}, makeControl(ControlKind::knob, 818), {}},
        {"a module tile with a rack node", {}, [] {
             Control c = makeControl(ControlKind::toggleModuleActive, 816);
             // A node id routes the toggle to the rack node ("active 14 0") instead of a
             // begin/perform/end on 816. nodeActive true makes the request switch it off.
             c.nodeId = 14;
             c.nodeEnableId = 816;
             c.nodeActive = true;
             return c;
         }(),
         {"active 14 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Values, rack membership and telemetry are reset per case so one case's setup cannot leak
        // into the next. The telemetry always starts with a 48000 rate and 2 channels before the
        // case's own setup.
        host.values.clear();
        host.inRack.clear();
        host.telemetry = TelemetrySnapshot{};
        host.telemetry.rate = 48000;
        host.telemetry.channels = 2;
        // Every case starts with no overlay open, whatever the previous activation opened.
        editor->setOverlayMode(OverlayMode::None);
        if (c.setup) c.setup(host);
        system.advance(600);  // the telemetry reaches the editor; earlier requests time out
        // Whole vectors are compared, so an extra, missing or reordered call fails the case.
        EXPECT_EQ(activate(c.control), c.expected);
    }
}

TEST_F(TavroEditorActions, ActionsOnTheEditorState) {
    activate(makeControl(ControlKind::selectPage, 0, static_cast<std::int32_t>(PageKind::Gate)));
    EXPECT_EQ(editor->page(), PageKind::Gate);
    // After a page switch, focusedControl is an index into the new page's control list.
    EXPECT_EQ(editor->focusedControl(), 0);
    activate(makeControl(ControlKind::openRackPanel));
    EXPECT_EQ(editor->overlay(), OverlayMode::Rack);
    // A page tab under the rack closes it first.
    activate(makeControl(ControlKind::selectPage, 0, static_cast<std::int32_t>(PageKind::Output)));
    EXPECT_EQ(editor->overlay(), OverlayMode::None);
    EXPECT_EQ(editor->page(), PageKind::Output);
    EXPECT_EQ(editor->focusedControl(), 2);
    activate(makeControl(ControlKind::selectMeterView, 0, kMeterLoudness));
    EXPECT_EQ(editor->state().meterView, kMeterLoudness);
    activate(makeControl(ControlKind::openAdvancedPanel));
    EXPECT_EQ(editor->overlay(), OverlayMode::Advanced);
    activate(makeControl(ControlKind::selectPage, 0, static_cast<std::int32_t>(PageKind::Multiband)));
    EXPECT_EQ(editor->focusedControl(), 0);
    activate(makeControl(ControlKind::selectMultibandBand, 0, 2));
    EXPECT_EQ(editor->state().selectedMultibandBand, 2);
    // The current value is taken first, so the check holds whichever way the trace starts.
    const bool input = editor->analyzer().showInputTrace;
    activate(makeControl(ControlKind::toggleSpectrumTrace, 0, 0));
    EXPECT_NE(editor->analyzer().showInputTrace, input);
    activate(makeControl(ControlKind::toggleBandDynamics, 0, 1));
    EXPECT_TRUE(editor->inspectorDynamicsShown());
    // The loudness reset shows at once.
    meterRunning(host);
    // One tick carries the running-meter telemetry into the editor before the reset is asked for.
    system.advance(40);
    activate(makeControl(ControlKind::resetLoudness));
    EXPECT_TRUE(editor->telemetry().loudness.resetPending);
    EXPECT_FALSE(editor->loudnessResetRefused());
    // From here the fake host refuses requests. The editor then reports the refusal instead of
    // showing a pending reset.
    host.accept = false;
    system.advance(40);  // the next tick shows the meter running again
    activate(makeControl(ControlKind::resetLoudness));
    EXPECT_TRUE(editor->loudnessResetRefused());
    // With requests still refused, the monitoring change fails and its message is shown.
    activate(makeControl(ControlKind::monitoringToggle, 0, 0));
    EXPECT_EQ(editor->wavMessage(), u"The host did not accept the monitoring change.");
}

TEST_F(TavroEditorActions, DisabledControlsDoNothingAndDoNotRepaint) {
    window->update();
    // Paint count taken after an update, so a later count equal to it means the activation asked
    // for no repaint.
    const int paints = system.paintCount(*window);
    host.missing.insert(25);  // "EQ Auto Gain" gone: its toggle is not live
    EXPECT_EQ(activate(makeControl(ControlKind::toggleParameter, 25)), Log{});
    window->update();
    EXPECT_EQ(system.paintCount(*window), paints);
}

TEST_F(TavroEditorActions, LoadOttWritesAll23ValuesOrNothing) {
    struct Plain {
        std::uint32_t id;
        double value;
    };
    const Plain preset[] = {{865, 65}, {866, 5},   {867, 60},  {868, 12}, {869, 18},  {880, 1},   {881, -40}, {882, 4},
                            {883, 1},  {884, -18}, {885, 4},   {888, 1},  {889, -42}, {890, 5},   {891, 1},   {892, -20},
                            {893, 6},  {896, 1},   {897, -44}, {898, 6},  {899, 1},   {900, -24}, {901, 8}};
    // Each of the 23 values whose normalized form already equals the parameter default is left
    // out. A changed one contributes begin, perform and end, in preset order.
    Log expected;
    for (const Plain& p : preset) {
        const double v = params::toNormalized(p.id, p.value);
        if (v == params::defaultNormalized(p.id)) continue;  // already there: nothing sent
        expected.push_back("begin " + std::to_string(p.id));
        expected.push_back("perform " + std::to_string(p.id) + " " + num(v));
        expected.push_back("end " + std::to_string(p.id));
    }
    EXPECT_EQ(activate(makeControl(ControlKind::loadOttPreset)), expected);
    // After the load, every one of the 23 reads back at its plain preset value within 1e-9,
    // including the skipped ones.
    for (const Plain& p : preset) EXPECT_NEAR(params::toPlain(p.id, editor->normalizedValue(p.id)), p.value, 1e-9);
    host.values.clear();
    // With one of the 23 parameters missing, the whole preset is refused: the log stays empty,
    // with no partial writes.
    host.missing.insert(893);
    EXPECT_EQ(activate(makeControl(ControlKind::loadOttPreset)), Log{});
}

TEST_F(TavroEditorActions, SteppingReversesGateHysteresisAndMovesHarmonicsByWholeSteps) {
    host.values[818] = 0.5;  // Gate Threshold
    host.values[824] = 0.5;  // Gate Hysteresis
    host.setPlain(962, 6);
    editor->stepParameter(818, 1, false);
    // A coarse step of +1 from 0.5 gives 0.51, so one step is 0.01 normalized.
    EXPECT_DOUBLE_EQ(host.values[818], 0.51);
    editor->stepParameter(818, -2, true);
    // The fine flag makes a step 0.0025: two of them down from 0.51 give 0.505.
    EXPECT_DOUBLE_EQ(host.values[818], 0.505);
    editor->stepParameter(824, 1, false);
    // Hysteresis steps the other way: +1 lowers 0.5 to 0.49.
    EXPECT_DOUBLE_EQ(host.values[824], 0.49);
    editor->stepParameter(962, 1, false);
    // Harmonics move by one whole plain step, 6 to 7, not by 0.01 normalized.
    EXPECT_DOUBLE_EQ(params::toPlain(962, host.values[962]), 7);
    // Stepping past the end clamps; at the end nothing is sent.
    host.values[818] = 1.0;
    host.log.clear();
    // From 1.0 a +1 step clamps back to 1.0, equal to the current value, so no edit is sent.
    editor->stepParameter(818, 1, false);
    EXPECT_EQ(host.log, Log{});
}

TEST_F(TavroEditorActions, TheMultiParameterGestureOpensAGroupAndRevertsMovedValues) {
    // The drag record is filled by hand: ids, start values and count, with the host values
    // matching the starts.
    ParameterDrag& d = editor->parameterDrag();
    d.ids[0] = 817;
    d.ids[1] = 818;
    d.startValues[0] = 0.2;
    d.startValues[1] = 0.3;
    d.count = 2;
    host.values[817] = 0.2;
    host.values[818] = 0.3;
    editor->beginParameterGesture();
    // Two parameters open a group before their begin calls, and the window takes pointer capture.
    EXPECT_EQ(host.log, (Log{"beginGroup", "begin 817", "begin 818"}));
    EXPECT_TRUE(window->hasCapture());
    // Only 817 moves; 818 stays at its start value.
    host.performEdit(817, 0.6);  // the drag moved one of them
    editor->parameterDrag().moved = true;
    host.log.clear();
    editor->endParameterGesture(true);
    // Reverting sends a perform only for a value that moved (817 back to 0.2), then closes each
    // parameter and the group, in that order.
    EXPECT_EQ(host.log, (Log{"perform 817 0.2", "end 817", "end 818", "endGroup"}));
    EXPECT_FALSE(window->hasCapture());
    // The drag record is emptied and capture released, so a new gesture starts from nothing.
    EXPECT_EQ(editor->parameterDrag().count, 0u);
    // One parameter: no group; no revert: only the ends.
    d.ids[0] = 817;
    d.startValues[0] = 0.2;
    d.count = 1;
    host.log.clear();
    editor->beginParameterGesture();
    host.performEdit(817, 0.9);
    editor->parameterDrag().moved = true;
    editor->endParameterGesture(false);
    // One parameter opens no group, and ending without revert keeps the moved 0.9.
    EXPECT_EQ(host.log, (Log{"begin 817", "perform 817 0.9", "end 817"}));
}

TEST_F(TavroEditorActions, RemovingTheSelectedRackNodeSelectsTheNextOfItsKind) {
    host.rackConnected = true;
    // Nodes 1 and 3 both carry 816; node 2 carries 20.
    host.rack = {{1, 816, 1, 0, 0}, {2, 20, 1, 0, 0}, {3, 816, 1, 0, 0}};
    Control tile = makeControl(ControlKind::selectModule);
    tile.nodeId = 1;
    tile.nodeEnableId = 816;
    activate(tile);
    // Selecting a tile also switches to the page of its stage, here Gate.
    EXPECT_EQ(editor->selectedRackNode(), 1u);
    EXPECT_EQ(editor->page(), PageKind::Gate);
    Control remove = makeControl(ControlKind::removeModule, 816);
    remove.nodeId = 1;
    remove.nodeEnableId = 816;
    // Node 1 goes, and the next node with the same 816 (node 3) is selected.
    EXPECT_EQ(activate(remove), (Log{"remove 1", "select 3"}));
    EXPECT_EQ(editor->selectedRackNode(), 3u);
    // The last Gate goes: the first remaining node.
    remove.nodeId = 3;
    // With no other 816 node left, the first remaining node (2) is selected and the page follows
    // it to Eq.
    EXPECT_EQ(activate(remove), (Log{"remove 3", "select 2"}));
    EXPECT_EQ(editor->page(), PageKind::Eq);
    // Nothing left: back to the home stage.
    remove.nodeId = 2;
    remove.parameterId = 20;
    // With nothing left, the request selects 0 and the selection is cleared.
    EXPECT_EQ(activate(remove), (Log{"remove 2", "select 0"}));
    EXPECT_EQ(editor->selectedRackNode(), 0u);
}

TEST_F(TavroEditorActions, AddBandTakesTheFirstFreeBandAt1kHz) {
    // Free bands 3 and 5: the first listed, 3, is the one taken.
    host.freeBands = {3, 5};
    system.advance(40);  // the tick sees a free band: the button is live
    // One request carries band 3, slot 3 at the normalized form of 1000, and slot 4 at the
    // normalized form of plain 0.
    EXPECT_EQ(activate(makeControl(ControlKind::addBand)), (Log{"addBand 3 " + num(params::toNormalized(bandId(3, 3), 1000)) +
                                                                 " " + num(params::toNormalized(bandId(3, 4), 0))}));
    EXPECT_EQ(editor->selectedBand(), 3);
    host.freeBands.clear();
    system.advance(40);
    // Without a free band the button is disabled, so activating it sends nothing.
    EXPECT_EQ(activate(makeControl(ControlKind::addBand)), Log{});  // no free band: not live
    editor->addBandAt(500, 3);  // a placement from elsewhere finds none either
    // A placement that finds no free band raises the bands-full notice instead of sending a
    // request.
    EXPECT_TRUE(editor->bandsFullNotice());
}

TEST_F(TavroEditorActions, TransportNeedsALoadedReferenceAndSeeksWithinIt) {
    host.telemetry.playback.flags[3] = true;  // a reference is loaded
    host.telemetry.playback.duration = 10;
    host.telemetry.playback.referenceRevision = 4;
    system.advance(40);
    // Play goes out as command 0 with position 0.
    EXPECT_EQ(activate(makeControl(ControlKind::transport, 0, kTransportPlay)), (Log{"transport 0 0"}));
    EXPECT_TRUE(editor->state().transportCommandOutstanding);
    host.log.clear();
    editor->sendTransportCommand(kTransportPause, 0);  // the first one still waits
    // While the play command is outstanding, a second command is held back and nothing reaches the
    // host.
    EXPECT_EQ(host.log, Log{});
    system.advance(kWavWaitMs + 40);
    // After kWavWaitMs with no answer, the outstanding flag clears and commands go out again.
    EXPECT_FALSE(editor->state().transportCommandOutstanding);
    host.log.clear();
    editor->sendTransportCommand(kTransportSeek, 25);
    // A seek to 25 in a 10-long reference is clamped to 10 and sent as command 3.
    EXPECT_EQ(host.log, (Log{"transport 3 10"}));
    system.advance(kWavWaitMs + 40);
    host.log.clear();
    editor->sendTransportCommand(kTransportSeek, -3);
    // A negative seek clamps to 0.
    EXPECT_EQ(host.log, (Log{"transport 3 0"}));
    system.advance(kWavWaitMs + 40);
    // A reference that changed since the last tick: the seek gives up.
    host.telemetry.playback.referenceRevision = 5;
    host.log.clear();
    editor->sendTransportCommand(kTransportSeek, 2);
    EXPECT_EQ(host.log, Log{});
    // The refusal reaches the editor on the next tick; the rewind then fails with the WAV message.
    host.accept = false;
    system.advance(40);
    editor->sendTransportCommand(kTransportRewind, 0);
    EXPECT_EQ(editor->wavMessage(), u"The host did not accept the WAV command.");
}

// A changed setting blanks the readouts computed with the old one, and only those.
TEST_F(TavroEditorActions, AChangedSettingBlanksItsStaleReadouts) {
    struct Case {
        std::uint32_t id;
        bool gate, track, deEsser, transient, multiband, clip, limiter, loudness;
    };
    // Each row lists, in struct order, which readout groups must be blank after that parameter
    // changes.
    const Case cases[] = {
        {16, true, true, true, true, true, true, true, false},    // Chain Bypass: all but loudness
        {818, true, false, false, false, false, false, false, false},
        {808, false, true, false, false, false, false, false, false},
        {801, false, false, false, false, false, false, false, false},  // Track threshold: the key stays
        {833, false, false, true, false, false, false, false, false},
        {850, false, false, false, true, false, false, false, false},
        {889, false, false, false, false, true, false, false, false},
        {894, false, false, false, false, false, false, false, false},  // 880..903 with id mod 8 above 5
        {916, false, false, false, false, false, true, false, false},
        {931, false, false, false, false, false, false, true, false},
        {928, false, false, false, false, false, false, false, true},
    };
    // Every readout is given a real value and loudness is active, so any blanking shows as NaN or
    // a -1 state.
    TelemetrySnapshot live;
    live.rate = 48000;
    live.channels = 2;
    live.gateReductionDb = 3;
    live.gateState = 2;
    live.trackDetectorDb = -20;
    live.trackKeyState = 1;
    live.deEsserReductionDb = 2;
    live.transientGainDb = 1;
    live.multibandGainDb = {1, 2, 3};
    live.clipInputPeakDb = -2;
    live.clipOutputPeakDb = -3;
    live.finishReductionDb = 4;
    live.loudness.active = true;
    live.loudness.values = {-14, -14, -14, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The live snapshot is reloaded and ticked in each case, so one case's blanking cannot
        // carry into the next.
        host.telemetry = live;
        system.advance(40);
        editor->invalidateParameterCaches(c.id);
        const TelemetrySnapshot& t = editor->telemetry();
        EXPECT_EQ(std::isnan(t.gateReductionDb) && t.gateState == -1, c.gate);
        EXPECT_EQ(std::isnan(t.trackDetectorDb) && t.trackKeyState == -1, c.track);
        EXPECT_EQ(std::isnan(t.deEsserReductionDb), c.deEsser);
        EXPECT_EQ(std::isnan(t.transientGainDb), c.transient);
        // Only the middle multiband gain is checked.
        EXPECT_EQ(std::isnan(t.multibandGainDb[1]), c.multiband);
        EXPECT_EQ(std::isnan(t.clipInputPeakDb) && std::isnan(t.clipOutputPeakDb), c.clip);
        EXPECT_EQ(std::isnan(t.finishReductionDb), c.limiter);
        EXPECT_EQ(std::isnan(t.loudness.values[0]) && !t.loudness.active, c.loudness);
    }
}

TEST_F(TavroEditorActions, OverlaysMoveTheKeyboardFocusAndTheRackScrolls) {
    editor->setOverlayMode(OverlayMode::Advanced);
    const std::int32_t first = editor->focusedControl();
    EXPECT_GE(first, 0);  // the row's first focusable control
    editor->setOverlayMode(OverlayMode::None);
    EXPECT_EQ(editor->focusedControl(), 1);  // back on "Advanced"
    editor->setOverlayMode(OverlayMode::Rack);
    editor->setOverlayMode(OverlayMode::None);
    EXPECT_EQ(editor->focusedControl(), 0);  // back on "Rack"
    // Without an advanced row (De-Hum) the Advanced overlay does not open.
    editor->showStage(PageKind::DeHum, false);
    editor->setOverlayMode(OverlayMode::Advanced);
    EXPECT_EQ(editor->overlay(), OverlayMode::None);

    host.rackConnected = true;
    // 14 rack entries with 10 shown allow offsets 0 to 4.
    for (std::int32_t i = 1; i <= 14; ++i) host.rack.push_back({i, 816, 1, 0, 0});
    // Returns true when the offset changed: 0 plus 3 gives 3.
    EXPECT_TRUE(editor->scrollRackStrip(3));
    EXPECT_EQ(editor->state().rackScrollOffset, 3);
    EXPECT_TRUE(editor->scrollRackStrip(5));
    EXPECT_EQ(editor->state().rackScrollOffset, 4);  // 14 entries, 10 shown
    // Already at the last offset, a further step changes nothing and returns false.
    EXPECT_FALSE(editor->scrollRackStrip(1));
    // 4 minus 9 clamps to 0.
    EXPECT_TRUE(editor->scrollRackStrip(-9));
    EXPECT_EQ(editor->state().rackScrollOffset, 0);
    // A zero step never moves the strip.
    EXPECT_FALSE(editor->scrollRackStrip(0));

    // A new rack module is selected and scrolled into view.
    host.nextNode = 15;
    host.rack.push_back({15, 848, 1, 0, 0});
    Control add = makeControl(ControlKind::addRackModule, 848);
    EXPECT_EQ(activate(add), (Log{"addStage 848", "select 15"}));
    EXPECT_EQ(editor->overlay(), OverlayMode::Rack);
    // With 15 entries and 10 shown, bringing node 15 into view takes offset 5.
    EXPECT_EQ(editor->state().rackScrollOffset, 5);
    // The page follows the new stage's parameter 848 to Transient.
    EXPECT_EQ(editor->page(), PageKind::Transient);
    EXPECT_TRUE(editor->pointerActivation());
}

}  // namespace
}  // namespace tavro::ui
