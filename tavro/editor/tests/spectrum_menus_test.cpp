// The analyzer menu and the choice menus: which items are checked and grayed
// in which state (table-driven), and what the analyzer commands change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/headless_window_system.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/spectrum_menus.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/pages/spectrum_match.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;

struct MenuFixture {
    FakeHost host;
    TelemetrySnapshot telemetry;
    ControlState context;
    EqPageState eqState;
    struct Effects final : EqPageEffects {};
    Effects effects;
    AnalyzerState analyzer;
    EqPageModel eq() { return EqPageModel(host, telemetry, context, eqState, effects); }
};

bool enabled(const vp::Menu& m, int id) { return m.find(id) && m.find(id)->enabled; }
bool checked(const vp::Menu& m, int id) { return m.find(id) && m.find(id)->checked; }

TEST(TavroAnalyzerMenu, ItemsAreCheckedAndGrayedByTheAnalyzerState) {
    struct Case {
        const char* name;
        std::function<void(AnalyzerState&, AnalyzerMenuFacts&)> setup;
        std::vector<int> on, off, ticked;
    };
    const std::vector<Case> cases = {
        {"idle, nothing live", {}, {20, 21, 22, 54, 30, 40, 12}, {23, 24, 50, 51, 52, 53, 55}, {20, 30, 40, 12}},
        {"live, match allowed", [](auto&, auto& f) { f.hasToFreeze = f.matchAllowed = true; },
         {23, 24, 50}, {51, 52, 53, 55}, {}},
        {"target captured, key shown, proposals", [](auto& a, auto& f) {
             f.matchAllowed = f.canApply = true;
             a.matchState.targetCaptured = true;
             a.showKeyTrace = true;
         }, {51, 52, 53}, {55}, {22}},
        {"pass running", [](auto& a, auto& f) {
             f.hasToFreeze = true;
             a.matchState.phase = kMatchTargetPass;
         }, {23, 55, 54}, {24, 50, 51, 52, 53}, {}},
        {"frozen with candidates, tilt -3, 1024, range 30", [](auto& a, auto& f) {
             a.spectrumFrozen = true;
             a.grabCandidates = {{1000, -20}};
             a.analyzerFft1024 = true;
             a.analyzerOnSelectedEq = true;
             f.displayTilt = -3;
             f.displayRange = 30;
         }, {23, 24}, {}, {21, 23, 24, 32, 41, 14}},
    };
    for (const Case& c : cases) {
        AnalyzerState a;
        AnalyzerMenuFacts f;
        if (c.setup) c.setup(a, f);
        const vp::Menu m = buildAnalyzerMenu(a, f);
        for (int id : c.on) EXPECT_TRUE(enabled(m, id)) << c.name << " id " << id;
        for (int id : c.off) EXPECT_FALSE(enabled(m, id)) << c.name << " id " << id;
        for (int id : c.ticked) EXPECT_TRUE(checked(m, id)) << c.name << " id " << id;
    }
    const vp::Menu m = buildAnalyzerMenu({}, {});
    EXPECT_EQ(m.find(32)->text, "Display tilt \u22123 dB/oct");
    EXPECT_EQ(m.find(10)->text, "Display range \u00B13 dB");
    EXPECT_EQ(m.find(41)->text, "FFT resolution \u00B7 1024 samples");
}

TEST(TavroAnalyzerMenu, CommandsChangeTheViewFreezeAndMatchAsChosen) {
    MenuFixture f;
    f.context.page = PageKind::Eq;
    f.telemetry.valid = true;
    f.telemetry.rate = 48000;
    f.telemetry.sequence = 40;
    AnalyzerState& a = f.analyzer;
    auto run = [&](int id) {
        EqPageModel eq = f.eq();
        return runAnalyzerCommand(id, a, f.eqState, eq, f.host, f.telemetry, 1000);
    };
    // Range and tilt.
    EXPECT_TRUE(run(13).dropGridLayer);
    EXPECT_EQ(f.eqState.displayRange, 24);
    run(32);
    EXPECT_EQ(f.eqState.displayTilt, -3);
    // Freeze, then a source change unfreezes and runs the tick.
    EXPECT_TRUE(run(23).runTick);
    EXPECT_TRUE(a.spectrumFrozen);
    EXPECT_TRUE(run(21).runTick);
    EXPECT_FALSE(a.spectrumFrozen);
    EXPECT_TRUE(a.analyzerOnSelectedEq);
    // The resolution already active changes nothing.
    a.spectrumFrozen = true;
    EXPECT_FALSE(run(40).runTick);
    EXPECT_TRUE(a.spectrumFrozen);
    EXPECT_TRUE(run(41).runTick);
    EXPECT_FALSE(a.spectrumFrozen);
    // A pass starts from the current sequence with a 6.5 s deadline; cancel keeps the target, clear drops it.
    a.matchState.targetCaptured = true;
    run(51);
    EXPECT_EQ(a.matchState.phase, kMatchProgramPass);
    EXPECT_EQ(a.matchState.lastSequence, 40u);
    EXPECT_EQ(a.matchDeadline, 7500u);
    run(55);
    EXPECT_EQ(a.matchState.phase, kMatchIdle);
    EXPECT_TRUE(a.matchState.targetCaptured);
    run(54);
    EXPECT_FALSE(a.matchState.targetCaptured);
    // Apply: refused without free bands (message), written and reset when accepted.
    a.matchState.proposals[0] = {1000, 3};
    a.matchState.proposalCount = 1;
    a.matchState.result = kMatchProposalsReady;
    EXPECT_FALSE(run(53).responseDirty);
    EXPECT_TRUE(a.matchStatusText == u"Apply unavailable \u00B7 Check free band slots");
    f.host.freeBands = {5};
    f.host.applyAccept = true;
    EXPECT_TRUE(run(53).responseDirty);
    EXPECT_TRUE(a.matchStatusText == u"Matched bands applied");
    EXPECT_EQ(a.matchState.proposalCount, 0u);
    EXPECT_EQ(f.host.appliedBands.at(0).band, 5);
}

TEST(TavroChoiceMenus, ChoicesCheckTheCurrentValueAndAllPassIsInactiveInLinear) {
    MenuFixture f;
    const std::uint32_t shape = static_cast<std::uint32_t>(params::bandParameterId(2, 1));
    f.host.setPlain(shape, 8);
    Control c;
    c.kind = ControlKind::bandShapeMenu;
    c.parameterId = shape;
    const ControlModel model(f.host, f.telemetry, f.context);
    vp::Menu m = buildChoiceMenu(c, model, f.telemetry);
    ASSERT_EQ(m.items.size(), 9u);
    EXPECT_TRUE(checked(m, 9));
    EXPECT_EQ(choiceMenuValue(c, 9, f.telemetry), 8.0);
    f.telemetry.phaseEffective = 1;
    m = buildChoiceMenu(c, model, f.telemetry);
    EXPECT_EQ(m.find(9)->text, "All Pass \u00B7 inactive in Linear");
    EXPECT_FALSE(m.find(9)->enabled);
    EXPECT_TRUE(m.find(9)->checked);
    EXPECT_TRUE(std::isnan(choiceMenuValue(c, 9, f.telemetry)));
    EXPECT_EQ(choiceMenuValue(c, 2, f.telemetry), 1.0);
    EXPECT_TRUE(std::isnan(choiceMenuValue(c, 10, f.telemetry)));

    c.kind = ControlKind::clipQualityMenu;
    c.parameterId = params::ids::kClipQuality;
    f.host.values[params::ids::kClipQuality] = 1.0;
    m = buildChoiceMenu(c, model, f.telemetry);
    EXPECT_TRUE(checked(m, 2));
    EXPECT_FALSE(checked(m, 1));
    EXPECT_EQ(m.find(2)->text, "4\u00D7 \u00B7 95 samples");
}

// ---- in a headless editor window -------------------------------------------------------------

TEST(TavroSpectrumMenuWindow, AnalyzerMenuOpensAboveTheBarAndItsCommandsReachTheView) {
    vp::HeadlessWindowSystem system;
    FakeHost host;
    host.telemetry.rate = 48000;
    host.telemetry.valid = true;
    auto window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                             {1120, 680}, &host, u"0.5.0", {});
    ASSERT_TRUE(window);
    EditorWindow* editor = EditorWindow::of(*window);
    ASSERT_NE(editor, nullptr);
    std::vector<vp::Menu> shown;
    int answer = 0;
    system.menuResponder = [&](const vp::Menu& m, vp::Window&) {
        shown.push_back(m);
        return answer;
    };
    const Control* analyzer = nullptr;
    const std::vector<Control> list = editor->currentControls();
    for (const Control& c : list)
        if (c.kind == ControlKind::analyzerMenu) analyzer = &c;
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->bounds.y, layout::bottomBar.y);

    answer = kAnalyzerKey;
    editor->activateControl(*analyzer, false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(editor->analyzer().showKeyTrace);
    answer = kAnalyzerRangeFirst + 4;
    editor->activateControl(*analyzer, false);
    EXPECT_EQ(editor->eqPageState().displayRange, 30);
    EXPECT_TRUE(checked(shown.back(), kAnalyzerKey));
    // Capture a target: the pass runs in the analyzer state, the tick forces the sources.
    answer = kMatchCaptureTarget;
    host.values[params::ids::kEqStage] = 1.0;
    editor->activateControl(*analyzer, false);
    EXPECT_EQ(editor->analyzer().matchState.phase, kMatchTargetPass);
    answer = 0;  // dismissed: nothing changes
    editor->activateControl(*analyzer, false);
    EXPECT_EQ(editor->eqPageState().displayRange, 30);
    window->destroy();
}

// A press on a Spectrum Grab target adds a -3 dB bell at its frequency, ends the grab and swallows the
// double-click that follows; while targets are shown, a press elsewhere in the graph does nothing.
TEST(TavroSpectrumMenuWindow, APressOnAGrabTargetAddsACutThereAndSwallowsTheDoubleClick) {
    vp::HeadlessWindowSystem system;
    FakeHost host;
    host.telemetry.rate = 48000;
    host.telemetry.channels = 2;
    host.telemetry.valid = true;
    host.telemetry.spectrumFftSize = 2048;
    host.telemetry.pre.fill(-90.0f);
    host.telemetry.post.fill(-90.0f);
    host.telemetry.post[43] = -20.0f;  // one peak near 1 kHz (43 x 48000 / 2048 = 1008 Hz)
    for (std::int32_t b = 0; b < 24; ++b) host.freeBands.insert(b);
    auto window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                             {1120, 680}, &host, u"0.5.0", {});
    ASSERT_TRUE(window);
    EditorWindow* editor = EditorWindow::of(*window);
    ASSERT_NE(editor, nullptr);
    system.advance(100);
    system.menuResponder = [](const vp::Menu&, vp::Window&) { return static_cast<int>(kAnalyzerGrab); };
    const std::vector<Control> list = editor->currentControls();
    const auto analyzer = std::find_if(list.begin(), list.end(),
                                       [](const Control& c) { return c.kind == ControlKind::analyzerMenu; });
    ASSERT_NE(analyzer, list.end());
    const auto toWindow = [](PointF q) {
        return PointF{1 + (q.x - 1) * layout::pageScaleX, 62 + (q.y - 96) * layout::pageScaleY};
    };

    editor->activateControl(*analyzer, false);
    ASSERT_EQ(editor->analyzer().grabCandidates.size(), 1u);
    const SpectrumPoint target = editor->analyzer().grabCandidates[0];
    EXPECT_NEAR(target.frequencyHz, 1008.0, 12.0);
    const PointF at = spectrumPointToView(editor->eqPage(), editor->eqPageState().displayTilt, target);

    const auto addBandCalls = [&] {
        std::vector<std::string> calls;
        for (const std::string& line : host.log)
            if (line.rfind("addBand ", 0) == 0) calls.push_back(line);
        return calls;
    };

    // Empty graph space: nothing is added and the targets stay.
    host.log.clear();
    const PointF away = toWindow({at.x + 200, at.y});
    system.click(*window, away.x, away.y);
    EXPECT_EQ(editor->analyzer().grabCandidates.size(), 1u);
    EXPECT_TRUE(addBandCalls().empty());

    // On the target: one -3 dB bell at its frequency (band 0), the grab over.
    system.advance(600);
    const PointF on = toWindow({at.x + 5, at.y - 5});
    system.click(*window, on.x, on.y);
    EXPECT_TRUE(editor->analyzer().grabCandidates.empty());
    const std::vector<std::string> calls = addBandCalls();
    ASSERT_EQ(calls.size(), 1u);
    double band = -1, frequency = -1, gain = -1;
    ASSERT_EQ(std::sscanf(calls[0].c_str(), "addBand %lf %lf %lf", &band, &frequency, &gain), 3);
    EXPECT_EQ(band, 0);
    const auto id = [](std::uint32_t slot) { return static_cast<std::uint32_t>(params::bandParameterId(0, slot)); };
    EXPECT_NEAR(frequency, params::toNormalized(id(3), target.frequencyHz), 1e-4);
    EXPECT_NEAR(gain, params::toNormalized(id(4), -3.0), 1e-4);
    // The second press of the double-click adds nothing more.
    system.click(*window, on.x, on.y);
    EXPECT_EQ(addBandCalls().size(), 1u);
    window->destroy();
}

// ---- one analyzer state: the menu, the trace buttons, the grab press, the tick and page changes --------

class TavroAnalyzerStateWindow : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        host.telemetry.valid = true;
        host.telemetry.eqSpectraValid = true;
        host.telemetry.spectrumFftSize = 2048;
        host.telemetry.eqPre.fill(-90.0f);
        host.telemetry.eqPost.fill(-90.0f);
        host.telemetry.eqPost[43] = -20.0f;  // one peak near 1 kHz
        for (std::int32_t b = 0; b < 24; ++b) host.freeBands.insert(b);
        openEditor();
        system.advance(100);
        system.menuResponder = [this](const vp::Menu&, vp::Window&) { return answer; };
    }
    Control controlOf(ControlKind kind, std::int32_t argument = 0) {
        for (const Control& c : editor->currentControls())
            if (c.kind == kind && c.argument == argument) return c;
        ADD_FAILURE() << "no control of kind " << static_cast<int>(kind);
        return {};
    }
    void choose(int id) {
        answer = id;
        editor->activateControl(controlOf(ControlKind::analyzerMenu), false);
    }
    std::u16string traceLabel(std::int32_t argument) {
        return std::u16string(controlOf(ControlKind::toggleSpectrumTrace, argument).label);
    }
    int answer = 0;
};

// The selected-EQ source chosen in the menu is what the tick asks for and what the trace buttons read;
// the grab's freeze ends with the press on a target, and the tick asks for the live source again (with
// a second copy of the flags the tick kept seeing a frozen spectrum and asked for nothing).
TEST_F(TavroAnalyzerStateWindow, OneStateFeedsTheTickTheButtonsAndTheGraph) {
    choose(kAnalyzerSelectedEq);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, 1u);
    EXPECT_EQ(traceLabel(0), u"EQ In");
    EXPECT_EQ(traceLabel(1), u"EQ Out");

    choose(kAnalyzerGrab);
    ASSERT_EQ(editor->analyzer().grabCandidates.size(), 1u);
    EXPECT_TRUE(editor->analyzer().spectrumFrozen);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, 0u);  // frozen: no live traces wanted
    const PointF at = spectrumPointToView(editor->eqPage(), editor->eqPageState().displayTilt,
                                          editor->analyzer().grabCandidates[0]);
    const PointF on = testing::windowPointOfPage(at);
    system.click(*window, on.x, on.y);
    EXPECT_TRUE(editor->analyzer().grabCandidates.empty());
    EXPECT_FALSE(editor->analyzer().spectrumFrozen);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, 1u);

    // The key-trace button turns the key on in the same state (and the tick asks for it).
    editor->activateControl(controlOf(ControlKind::toggleSpectrumTrace, 2), false);
    EXPECT_TRUE(editor->analyzer().showKeyTrace);
    EXPECT_EQ(host.analyzerSources, 3u);
    choose(kAnalyzerChain);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, 2u);
    EXPECT_EQ(traceLabel(0), u"Input");
}

// A trace button ends a running grab (and its freeze); leaving the EQ page drops the match, the grab and
// the freeze; coming back asks for the sources again.
TEST_F(TavroAnalyzerStateWindow, TraceButtonsEndTheGrabAndPageChangesResetTheAnalyzer) {
    choose(kAnalyzerSelectedEq);
    choose(kAnalyzerGrab);
    ASSERT_FALSE(editor->analyzer().grabCandidates.empty());
    editor->activateControl(controlOf(ControlKind::toggleSpectrumTrace, 0), false);
    EXPECT_TRUE(editor->analyzer().grabCandidates.empty());
    EXPECT_FALSE(editor->analyzer().spectrumFrozen);
    EXPECT_FALSE(editor->analyzer().showInputTrace);
    // So does an EQ tool turned on (G: smart placement).
    choose(kAnalyzerGrab);
    ASSERT_FALSE(editor->analyzer().grabCandidates.empty());
    system.keyDown(*window, vp::Key::Character, U'g');
    EXPECT_EQ(editor->eqPageState().eqToolMode, kEqToolSmartPlacement);
    EXPECT_TRUE(editor->analyzer().grabCandidates.empty());
    EXPECT_FALSE(editor->analyzer().spectrumFrozen);

    host.values[params::ids::kEqStage] = 1.0;
    choose(kAnalyzerFreeze);
    choose(kMatchCaptureTarget);
    ASSERT_EQ(editor->analyzer().matchState.phase, kMatchTargetPass);
    ASSERT_TRUE(editor->analyzer().spectrumFrozen);
    editor->showStage(PageKind::Gate, false);
    EXPECT_EQ(editor->analyzer().matchState.phase, kMatchIdle);
    EXPECT_FALSE(editor->analyzer().spectrumFrozen);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, kAnalyzerWithoutChainSpectra);  // not on the EQ page: no spectra at all
    editor->showStage(PageKind::Eq, false);
    editor->onTick();
    EXPECT_EQ(host.analyzerSources, 1u);  // the chosen source stays
}

// Esc ends a grab (unfreezing what the grab froze); with no grab it stops a running match pass and
// keeps the captured target.
TEST_F(TavroAnalyzerStateWindow, EscEndsTheGrabOrTheMatchPass) {
    choose(kAnalyzerSelectedEq);
    choose(kAnalyzerGrab);
    ASSERT_FALSE(editor->analyzer().grabCandidates.empty());
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_TRUE(editor->analyzer().grabCandidates.empty());
    EXPECT_FALSE(editor->analyzer().spectrumFrozen);

    host.values[params::ids::kEqStage] = 1.0;
    choose(kMatchCaptureTarget);
    for (int i = 0; i < 16; ++i) {  // 16 new frames complete the target pass
        ++host.telemetry.sequence;
        editor->onTick();
    }
    ASSERT_TRUE(editor->analyzer().matchState.targetCaptured);
    choose(kMatchCompareProgram);
    ASSERT_EQ(editor->analyzer().matchState.phase, kMatchProgramPass);
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(editor->analyzer().matchState.phase, kMatchIdle);
    EXPECT_TRUE(editor->analyzer().matchState.targetCaptured);
    EXPECT_TRUE(editor->analyzer().matchStatusText.empty());
}

}  // namespace
}  // namespace tavro::ui
