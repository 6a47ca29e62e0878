// The EQ view, EQ phase, bands and B source menus: which items each offers,
// checks and grays in which state (tables over the builders), what the EQ
// phase choices write, and each menu's commands through a headless editor
// window against the fake Host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tavro/editor/context_menus.h"
#include "tavro/editor/page_menus.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/processor/latency_rules.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace pid = params::ids;
using testing::FakeHost;

// An id the menu does not contain reads as not enabled, so an "off" expectation also holds when
// the builder leaves the item out; presence is pinned by the id-order checks instead.
bool pageMenuEnabled(const vp::Menu& m, int id) { return m.find(id) && m.find(id)->enabled; }
// Same rule for the tick: a missing id reads as unchecked.
bool pageMenuChecked(const vp::Menu& m, int id) { return m.find(id) && m.find(id)->checked; }
// The ids in order, -1 for a separator.
std::vector<int> pageMenuIds(const vp::Menu& m) {
    std::vector<int> ids;
    // Separators are recorded as -1 whatever id they carry, so one expected list fixes both the
    // order and where the groups break.
    for (const vp::MenuItem& item : m.items) ids.push_back(item.separator ? -1 : item.id);
    return ids;
}

// Maps a zero-based band index and a per-band slot to its parameter id; here slot 0 is used as the
// band's on switch and slot 3 as its frequency.
std::uint32_t bandParameter(std::int32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// Each case names the ids that must be enabled, grayed, ticked and unticked; ids in no list go
// unchecked for that case. By these cases and the window steps below, 1 is Full range, 2 Focus
// band, 3 Zoom in, 4 Zoom out, and 5 and 6 the ruler and hints toggles.
TEST(TavroEqViewMenu, ChecksAndGrayingFollowTheView) {
    struct Case {
        const char* name;
        std::function<void(EqPageState&)> setup;
        bool focusable;
        std::vector<int> on, off, ticked, unticked;
    };
    // A default state is the full range, which ticks 1 and grays only Zoom out; at one octave span
    // Zoom in grays, and with no focusable band Focus band grays.
    const std::vector<Case> cases = {
        {"full range", {}, true, {1, 2, 3, 5, 6}, {4}, {1}, {5, 6}},
        {"one octave, no band", [](EqPageState& s) { s.viewSpan = layout::octaveSpan; }, false, {1, 4}, {2, 3}, {},
         {1}},
        {"zoomed in a little", [](EqPageState& s) { s.viewSpan = 0.5; }, true, {3, 4}, {}, {}, {1}},
        {"ruler and hints on", [](EqPageState& s) { s.pianoRulerShown = s.hintsShown = true; }, true, {}, {}, {5, 6},
         {}},
    };
    for (const Case& c : cases) {
        EqPageState s;
        // The default case has an empty setup, leaving the state default-constructed.
        if (c.setup) c.setup(s);
        const vp::Menu m = buildEqViewMenu(s, c.focusable);
        for (int id : c.on) EXPECT_TRUE(pageMenuEnabled(m, id)) << c.name << " id " << id;
        for (int id : c.off) EXPECT_FALSE(pageMenuEnabled(m, id)) << c.name << " id " << id;
        for (int id : c.ticked) EXPECT_TRUE(pageMenuChecked(m, id)) << c.name << " id " << id;
        for (int id : c.unticked) EXPECT_FALSE(pageMenuChecked(m, id)) << c.name << " id " << id;
    }
    const vp::Menu m = buildEqViewMenu({}, true);
    EXPECT_EQ(pageMenuIds(m), (std::vector<int>{1, 2, -1, 3, 4, -1, 5, 6}));
    EXPECT_EQ(m.find(kViewHints)->text, "EQ help hints\tF1");
    // Two octaves centred on 1 kHz: u(1000) = ln 50 / ln 1000.
    EXPECT_NEAR(focusedViewStart(1000), std::log(50.0) / std::log(1000.0) - layout::octaveSpan, 1e-12);
    EXPECT_DOUBLE_EQ(kFocusedViewSpan, 2 * layout::octaveSpan);
}

struct PhaseCase {
    const char* name;
    std::function<void(FakeHost&)> setup;
    double rate;
    std::vector<int> ids;     // the menu's ids in order, -1 separators
    std::vector<int> ticked;  // every checked id
};

// Ids by these cases: 1 Minimum, 7 Natural, 2 Linear, 3 to 5 the resolutions (plain 2 ticks 5), 6
// Linear Dynamics, 0 the grayed note. Natural drops out without its parameter; resolution and
// dynamics appear only while the phase is linear, and the separator before them only when a
// resolution exists.
TEST(TavroEqPhaseMenu, ItemsFollowThePhaseParameters) {
    const std::vector<PhaseCase> cases = {
        {"minimum", {}, 48000, {1, 7, 2, -1, 0}, {1}},
        {"no natural phase parameter", [](FakeHost& h) { h.missing.insert(pid::kEqNaturalPhase); }, 48000,
         {1, 2, -1, 0}, {1}},
        {"natural", [](FakeHost& h) { h.setPlain(pid::kEqNaturalPhase, 1); }, 48000, {1, 7, 2, -1, 0}, {7}},
        {"linear, long, linear dynamics on", [](FakeHost& h) {
             h.setPlain(pid::kEqNaturalPhase, 1);  // linear wins: natural is not checked
             // Phase plain 1 is linear, which brings in the resolution and dynamics items.
             h.setPlain(pid::kEqPhase, 1);
             h.setPlain(pid::kEqLinearResolution, 2);
             h.setPlain(pid::kEqLinearDynamics, 1);
         }, 48000, {1, 7, 2, -1, 3, 4, 5, 6, -1, 0}, {2, 5, 6}},
        {"linear without resolution", [](FakeHost& h) {
             h.setPlain(pid::kEqPhase, 1);
             // Without a resolution, items 3 to 5 and their separator go, leaving Linear Dynamics
             // right after Linear.
             h.missing.insert(pid::kEqLinearResolution);
         }, 48000, {1, 7, 2, 6, -1, 0}, {2}},
        {"linear without linear dynamics", [](FakeHost& h) {
             h.setPlain(pid::kEqPhase, 1);
             // The default resolution ticks Standard, id 4.
             h.missing.insert(pid::kEqLinearDynamics);
         }, 48000, {1, 7, 2, -1, 3, 4, 5, -1, 0}, {2, 4}},
    };
    for (const PhaseCase& c : cases) {
        FakeHost host;
        TelemetrySnapshot telemetry;
        ControlState state;
        if (c.setup) c.setup(host);
        // The model wraps the host with empty telemetry; the rate is what the dynamics item's
        // latency text is computed from.
        const vp::Menu m = buildEqPhaseMenu(ControlModel(host, telemetry, state), host, c.rate);
        EXPECT_EQ(pageMenuIds(m), c.ids) << c.name;
        // Ticks are gathered in menu order, so each case also fixes which ticks coexist, such as
        // Linear, Long and Dynamics together.
        std::vector<int> ticked;
        for (const vp::MenuItem& item : m.items)
            if (item.checked) ticked.push_back(item.id);
        EXPECT_EQ(ticked, c.ticked) << c.name;
        EXPECT_FALSE(m.items.back().enabled) << c.name;
        EXPECT_EQ(m.items.back().text, "Linear changes apply on host reactivation") << c.name;
    }
    EXPECT_EQ(linearResolutionItemText(0), "Short \u00B7 640 samples");
    EXPECT_EQ(linearResolutionItemText(1), "Standard \u00B7 2176 samples");
    EXPECT_EQ(linearResolutionItemText(2), "Long \u00B7 4224 samples");
    // The Linear Dynamics item names what switching it on adds to the
    // latency the processor reports: at 48 kHz Standard goes from 2176 to 3456.
    EXPECT_EQ(linearDynamicsItemText(48000), "Linear Dynamics \u00B7 +1280 samples");
    EXPECT_EQ(linearDynamicsItemText(96000), "Linear Dynamics \u00B7 +2560 samples");
    EXPECT_EQ(linearDynamicsItemText(0), "Linear Dynamics");
    EXPECT_EQ(linearDynamicsItemText(NAN), "Linear Dynamics");
    // Two parameter sets differing only in Linear Dynamics, both linear with every other value at
    // its default, so their latency difference is what dynamics adds at the default resolution.
    params::ParameterValues off = params::defaultValues();
    off[static_cast<std::size_t>(params::indexOf(pid::kEqPhase))] = 1.0;
    params::ParameterValues on = off;
    on[static_cast<std::size_t>(params::indexOf(pid::kEqLinearDynamics))] = 1.0;
    // Ties the label to the processor's latency rule across rates from 8 kHz to 384 kHz, so the
    // menu text cannot drift from the reported latency.
    for (double rate : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 192000.0, 384000.0}) {
        const std::uint32_t added = vst3::linearEqLatency(on, rate) - vst3::linearEqLatency(off, rate);
        EXPECT_EQ(linearDynamicsItemText(rate), "Linear Dynamics \u00B7 +" + std::to_string(added) + " samples") << rate;
    }
}

// By these traces 27 is the natural flag, 22 the phase (1 linear), 23 the resolution and 28 linear
// dynamics. Natural from linear writes the flag before leaving linear; Minimum writes the flag off
// and the phase only when it is not minimum; resolution and dynamics write nothing while minimum.
TEST(TavroEqPhaseMenu, ChoicesWriteThePhaseParametersInOrder) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> setup;
        int id;
        std::vector<std::string> writes;  // "id=plain"
        int closeAfter = 0;               // the editor closes after this many writes (0 never)
    };
    const auto linear = [](FakeHost& h) { h.setPlain(pid::kEqPhase, 1); };
    const std::vector<Case> cases = {
        {"natural from linear", linear, 7, {"27=1", "22=0"}},
        {"minimum from minimum", {}, 1, {"27=0"}},
        {"minimum without natural", [&](FakeHost& h) { linear(h); h.missing.insert(pid::kEqNaturalPhase); }, 1,
         {"22=0"}},
        {"natural, closed after the first write", linear, 7, {"27=1"}, 1},
        {"linear", {}, 2, {"22=1"}},
        {"resolution Standard", linear, 4, {"23=1"}},
        {"resolution while minimum", {}, 5, {}},
        {"linear dynamics on", linear, 6, {"28=1"}},
        {"linear dynamics off", [&](FakeHost& h) { linear(h); h.setPlain(pid::kEqLinearDynamics, 1); }, 6, {"28=0"}},
        {"linear dynamics while minimum", {}, 6, {}},
        {"the note", linear, 0, {}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        TelemetrySnapshot telemetry;
        ControlState state;
        if (c.setup) c.setup(host);
        std::vector<std::string> writes;
        // The writer records id=plain, mirrors the write into the host so the command's next read
        // sees it, and returns whether the editor stays open; false stops the sequence, as the
        // closed case keeps only 27=1.
        runEqPhaseCommand(c.id, ControlModel(host, telemetry, state), host, [&](std::uint32_t id, double plain) {
            writes.push_back(std::to_string(id) + "=" + std::to_string(static_cast<int>(plain)));
            host.setPlain(id, plain);
            return c.closeAfter == 0 || static_cast<int>(writes.size()) < c.closeAfter;
        });
        EXPECT_EQ(writes, c.writes) << c.name;
    }
}

// Four bands exist, band index 2 is on and indices 1 and 2 are selected; the menu's shared
// commands, per-band items and graying are checked over that state.
TEST(TavroBandsMenu, SharedCommandsThenOneItemPerBand) {
    FakeHost host;
    TelemetrySnapshot telemetry;
    ControlState context;
    EqPageState state;
    struct Effects final : EqPageEffects {};
    Effects effects;
    // A band counts as present by its slot-3 parameter; indices run 0 to 23.
    for (std::int32_t b = 4; b < 24; ++b) host.missing.insert(bandParameter(b, 3));  // bands 1..4 exist
    host.setPlain(bandParameter(2, 0), 1);  // band 3 on
    // A nonzero preset node enables the preset library item; 0 grays it, as checked further down.
    host.eqPresetNode = 7;
    host.eqUndo = true;
    state.selectedBand = 1;
    // The selection is a bitmask over band indices, and the menu's ticks follow it rather than
    // selectedBand.
    state.bandSelection = (1u << 1) | (1u << 2);
    const EqPageModel eq(host, telemetry, context, state, effects);

    // The pair holds both conditions paste needs; with the second false, paste stays grayed here.
    vp::Menu m = buildBandsMenu(host, eq, state, {true, false});
    // Ten shared command ids 100 to 109 in separated groups, then one item per present band with
    // id = index + 1.
    EXPECT_EQ(pageMenuIds(m),
              (std::vector<int>{109, 107, 108, -1, 105, 106, -1, 100, 101, 102, -1, 103, 104, -1, 1, 2, 3, 4}));
    EXPECT_EQ(m.find(3)->text, "Band 3   \u00B7   On");
    EXPECT_EQ(m.find(1)->text, "Band 1");
    for (int id : {2, 3}) EXPECT_TRUE(pageMenuChecked(m, id)) << id;
    for (int id : {1, 4}) EXPECT_FALSE(pageMenuChecked(m, id)) << id;
    for (int id : {109, 105, 100, 101, 103, 104}) EXPECT_TRUE(pageMenuEnabled(m, id)) << id;
    for (int id : {106, 102}) EXPECT_FALSE(pageMenuEnabled(m, id)) << id;
    // Paste needs the band format on the clipboard and a component handler; copy an active selected band.
    EXPECT_TRUE(pageMenuEnabled(buildBandsMenu(host, eq, state, {true, true}), kMenuPasteBands));
    EXPECT_FALSE(pageMenuEnabled(buildBandsMenu(host, eq, state, {false, true}), kMenuPasteBands));
    // Smart placement, like copy, grays when the selection holds no active band.
    state.bandSelection = 1u << 1;  // band 2 is off
    m = buildBandsMenu(host, eq, state, {false, false});
    EXPECT_FALSE(pageMenuEnabled(m, kMenuCopyBands));
    EXPECT_FALSE(pageMenuEnabled(m, kMenuSmartPlacement));
    host.eqPresetNode = 0;
    EXPECT_FALSE(pageMenuEnabled(buildBandsMenu(host, eq, state, {}), kMenuEqPresetLibrary));
    // Band items map back to id - 1; command ids and 0 map to -1, so they are never taken for
    // bands.
    EXPECT_EQ(bandOfBandsMenuId(24), 23);
    EXPECT_EQ(bandOfBandsMenuId(100), -1);
    EXPECT_EQ(bandOfBandsMenuId(0), -1);

    // The argument is the source in effect: 0 ticks Raw input, 1 ticks WAV reference.
    EXPECT_TRUE(pageMenuChecked(buildBSourceMenu(0), kBSourceRaw));
    EXPECT_FALSE(pageMenuChecked(buildBSourceMenu(0), kBSourceWav));
    EXPECT_TRUE(pageMenuChecked(buildBSourceMenu(1), kBSourceWav));
    EXPECT_EQ(buildBSourceMenu(1).find(kBSourceRaw)->text, "Raw input");
    EXPECT_EQ(buildBSourceMenu(1).find(kBSourceWav)->text, "WAV reference");
}

// ---- the commands in a headless editor ----------------------------------------------------------

class TavroPageMenuWindow : public testing::HeadlessEditorTest {
protected:
    // The band is set before openEditor, so the opened editor already has a selected band with a
    // frequency to focus on.
    void SetUp() override {
        host.telemetry.valid = true;
        host.setPlain(bandParameter(0, 3), 1000);  // band 1 at 1 kHz, on
        host.setPlain(bandParameter(0, 0), 1);
        openEditor();
        // Every menu shown is recorded and answered with answer as the chosen id; an answer of 0
        // leads to no edit in the B source steps.
        system.menuResponder = [this](const vp::Menu& m, vp::Window&) {
            shown.push_back(m);
            return answer;
        };
    }
    // First control of that kind in the current list; a missing one fails the test and yields a
    // default Control.
    Control pageControlOf(ControlKind kind) {
        for (const Control& c : editor->currentControls())
            if (c.kind == kind) return c;
        ADD_FAILURE() << "no control of kind " << static_cast<int>(kind);
        return {};
    }
    // The reply is set before activation because the menu is shown and answered inside
    // activateControl.
    void choose(ControlKind kind, int id) {
        answer = id;
        editor->activateControl(pageControlOf(kind), false);
    }
    // Keeps only parameter performs and monitoring requests; rfind at position 0 is a prefix test.
    std::vector<std::string> edits() {
        std::vector<std::string> out;
        for (const std::string& line : host.log)
            if (line.rfind("perform ", 0) == 0 || line.rfind("monitor ", 0) == 0) out.push_back(line);
        return out;
    }
    int answer = 0;
    std::vector<vp::Menu> shown;
};

TEST_F(TavroPageMenuWindow, EqViewMenuMovesTheViewAndTogglesTheRulerAndHints) {
    // A reference, so each read sees the state after the latest command.
    const EqPageState& s = editor->eqPageState();
    ASSERT_EQ(s.selectedBand, 0);
    struct Step {
        int id;
        double span;   // NaN: not checked
        double start;  // NaN: not checked
    };
    const double focus = focusedViewStart(1000);
    // Zoom in scales the span by 0.72 about the centre: 1 becomes 0.72 from (1 - 0.72) / 2 = 0.14,
    // then 0.5184 from 0.14 + (0.72 - 0.5184) / 2 = 0.2408. Zoom out undoes one step; Focus band
    // gives two octave spans around 1 kHz.
    for (const Step step : {Step{kViewZoomIn, 0.72, 0.14}, Step{kViewZoomIn, 0.72 * 0.72, 0.14 + 0.1008},
                            Step{kViewZoomOut, 0.72, 0.14}, Step{kViewFullRange, 1, 0},
                            Step{kViewFocusBand, 2 * layout::octaveSpan, focus}, Step{kViewFullRange, 1, 0}}) {
        choose(ControlKind::displayRangeMenu, step.id);
        EXPECT_NEAR(s.viewSpan, step.span, 1e-9) << step.id;
        EXPECT_NEAR(s.viewStart, step.start, 1e-9) << step.id;
    }
    // The first menu came up on the full range: checked, no zooming out; the focused view's menu could.
    EXPECT_TRUE(pageMenuChecked(shown[0], kViewFullRange));
    EXPECT_FALSE(pageMenuEnabled(shown[0], kViewZoomOut));
    EXPECT_FALSE(pageMenuChecked(shown.back(), kViewFullRange));
    EXPECT_TRUE(pageMenuEnabled(shown.back(), kViewZoomOut));

    // Showing the ruler resets the hovered note to none, -1.
    choose(ControlKind::displayRangeMenu, kViewPianoRuler);
    EXPECT_TRUE(s.pianoRulerShown);
    EXPECT_EQ(s.hoveredNote, -1);
    choose(ControlKind::displayRangeMenu, kViewHints);
    EXPECT_TRUE(s.hintsShown);
    EXPECT_EQ(s.hintText, std::u16string_view(u"Hover an EQ control for its shortcut"));
    // This third menu was built with both toggles on; choosing hints again switches them off and
    // clears the hint text.
    choose(ControlKind::displayRangeMenu, kViewHints);
    EXPECT_TRUE(pageMenuChecked(shown.back(), kViewPianoRuler));
    EXPECT_TRUE(pageMenuChecked(shown.back(), kViewHints));
    EXPECT_FALSE(s.hintsShown);
    EXPECT_TRUE(s.hintText.empty());

    // Without a selected band's Frequency, focusing is grayed and does nothing.
    host.missing.insert(bandParameter(0, 3));
    // The view is still full range, so a span of 1 shows the command did nothing.
    choose(ControlKind::displayRangeMenu, kViewFocusBand);
    EXPECT_FALSE(pageMenuEnabled(shown.back(), kViewFocusBand));
    EXPECT_DOUBLE_EQ(s.viewSpan, 1.0);
}

TEST_F(TavroPageMenuWindow, PhaseBandsAndBSourceMenusRunTheirCommands) {
    // EQ phase: linear, then natural (which leaves linear first).
    choose(ControlKind::eqPhaseMenu, kPhaseLinear);
    choose(ControlKind::eqPhaseMenu, kPhaseNatural);
    EXPECT_EQ(edits(), (std::vector<std::string>{"perform 22 1", "perform 27 1", "perform 22 0"}));
    // The menu behind the second choice was built while linear was in effect.
    EXPECT_TRUE(pageMenuChecked(shown.back(), kPhaseLinear));

    // Bands: a band item selects that band alone; the shared commands run as in the graph's menu.
    host.setPlain(bandParameter(3, 3), 4000);
    // Item 4 is band index 3, whose frequency was just set though it stays off; choosing it
    // replaces the whole selection.
    choose(ControlKind::bandsMenu, 4);
    EXPECT_EQ(editor->eqPageState().selectedBand, 3);
    EXPECT_EQ(editor->eqPageState().bandSelection, 1u << 3);
    // The menu behind that choice was built while band index 0 was selected.
    EXPECT_TRUE(pageMenuChecked(shown.back(), 1));
    choose(ControlKind::bandsMenu, kMenuSelectActiveBands);
    EXPECT_EQ(editor->eqPageState().bandSelection, 1u << 0);  // band 1 is the one that is on
    // Each choice flips the tool mode between 1 and 0.
    choose(ControlKind::bandsMenu, kMenuSmartPlacement);
    EXPECT_EQ(editor->eqPageState().eqToolMode, 1);
    choose(ControlKind::bandsMenu, kMenuSmartPlacement);
    EXPECT_EQ(editor->eqPageState().eqToolMode, 0);

    // B source: the request goes out with the other settings kept; the menu then checks the request.
    Control bSource;
    // Built directly with the button's bounds in page space rather than looked up among the
    // current controls.
    bSource.kind = ControlKind::bSourceMenu;
    bSource.bounds = layout::bSourceButton;
    bSource.pageSpace = true;
    // Index i of monitor is bit 1 << i of the request; index 2 is the WAV source.
    host.telemetry.playback.monitor = {true, false, false, true};  // comparison and gain match on
    // The tick takes in the new telemetry; clearing the log leaves only the requests that follow.
    editor->onTick();
    host.log.clear();
    answer = kBSourceWav;
    editor->activateControl(bSource, false);
    // This menu came up from telemetry, still Raw, before WAV was chosen.
    EXPECT_TRUE(pageMenuChecked(shown.back(), kBSourceRaw));
    EXPECT_EQ(edits(), (std::vector<std::string>{"monitor 13"}));  // 1 compare + 4 WAV + 8 gain match
    answer = 0;
    editor->activateControl(bSource, false);
    EXPECT_TRUE(pageMenuChecked(shown.back(), kBSourceWav));
    answer = kBSourceRaw;
    editor->activateControl(bSource, false);
    // Back to Raw drops the WAV bit: 13 - 4 = 9, compare and gain match kept.
    EXPECT_EQ(edits(), (std::vector<std::string>{"monitor 13", "monitor 9"}));
}

}  // namespace
}  // namespace tavro::ui
