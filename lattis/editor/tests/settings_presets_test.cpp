// The settings panel, the factory preset browser and the SYNC waveform
// source panel on the headless window system against a real controller and
// processor: the settings rows' enabling and ticks as a table, each panel
// the settings panel opens, a theme tried and applied through the
// appearance files, every factory preset loaded from the browser, the
// browser's keys and its cancelled selection, the waveform sources; and
// the editor's smaller rules around them: Escape from the division panel
// back to the settings panel, the detector rows' hints, the wheel and Tab
// in the band area, the KICK MIDI source section reached from the settings
// panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hosting/plug_frame.h"
#include "lattis/controller/factory_presets.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/theme_dialog.h"

namespace {

using namespace lattis_editor_test;
using vask::lattiseditor::PanelKind;
using vask::lattiseditor::ParameterValues;
using vask::platform::MouseButton;
namespace sp = vask::settingspanel;
namespace cp = vask::compactpresets;
namespace ws = vask::wavesourcepanel;
namespace vk = vask::lattiseditor::vk;

std::vector<int> enabledRows(const sp::State& s) {
    std::vector<int> rows;
    for (const int code : sp::order)
        if (code != sp::close && sp::enabled(s, code)) rows.push_back(code);
    std::sort(rows.begin(), rows.end());
    return rows;
}
std::vector<int> tickedRows(const sp::State& s) {
    std::vector<int> rows;
    for (int code = 0; code < 31; ++code)
        if ((s.ticked >> code) & 1u) rows.push_back(code);
    return rows;
}

struct Settings : ViewTest {
    Steinberg::IPtr<vask::hosting::PlugFrame> hostFrame = vask::hosting::PlugFrame::create();
    void SetUp() override {
        view = make();
        ASSERT_EQ(view->setFrame(hostFrame.get()), kResultOk);
        attach();
        sys().advance(700);
    }
    void TearDown() override {
        if (view) view->setFrame(nullptr);
        ViewTest::TearDown();
    }
    void press(const vask::lattisrender::Rect& r, MouseButton button = MouseButton::Left) {
        sys().advance(700);
        sys().click(win(), r.x + r.width / 2, r.y + r.height / 2, button);
    }
    void openSettings() {
        press({1014, 0, 106, 70});
        ASSERT_EQ(view->openPanel(), PanelKind::settings);
    }
    void pressRow(int code) { press(sp::row(code)); }
    std::string notice() {
        auto s = std::make_unique<vask::lattisrender::Snapshot>();
        view->composeSnapshot(*s, values());
        return s->notice;
    }
    vask::appearance::Palette shownPalette() {
        auto s = std::make_unique<vask::lattisrender::Snapshot>();
        view->composeSnapshot(*s, values());
        return s->palette;
    }
};

// ------------------------------------------------------------ settings panel

TEST_F(Settings, RowsEnabledAndTickedByTheSound) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> set;  // parameter, plain
        std::vector<int> enabled, ticked;
    } cases[] = {
        {"SYNC, default shape", {}, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 30}, {2, 14}},
        {"LIVE", {{model::kLiveDucking, 1}}, {10, 11, 12, 14, 16, 17, 18, 30}, {2, 14}},
        {"multi-point", {{model::kPatternEnabled, 1}}, {0, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 30}, {2, 14}},
        {"KICK Curve", {{model::kMode, 1}, {model::kKickBehavior, 1}}, {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 14, 15, 16, 17, 18, 30},
         {2, 14}},
        {"custom, inverted, extra node",
         {{model::kCustomShape, 1}, {model::kSyncInvert, 1}, {model::kSyncNodeEnabled, 1}},
         {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 30},
         {4, 5, 6, 14}},
    };
    for (const Case& c : cases) {
        ParameterValues v = values();
        for (auto [index, plain] : c.set) v[static_cast<std::size_t>(index)] = Parameters::normalized(index, plain);
        const sp::State s = view->settingsState(v, false);
        EXPECT_EQ(enabledRows(s), c.enabled) << c.what;
        EXPECT_EQ(tickedRows(s), c.ticked) << c.what;
    }
    // A shape value of 0.25 rounds up to "Smooth"; the A/B flag ticks row 8.
    ParameterValues v = values();
    v[model::kShape] = 0.25f;
    EXPECT_EQ(tickedRows(view->settingsState(v, true)), (std::vector<int>{2, 8, 14}));
    v[model::kShape] = 0.24f;
    EXPECT_EQ(tickedRows(view->settingsState(v, false)), (std::vector<int>{1, 14}));
    // Focus skips disabled rows both ways and wraps through the close box.
    setValue(model::kLiveDucking, 1);
    openSettings();
    EXPECT_EQ(view->panelFocus(), sp::inputKey) << "the first enabled entry";
    view->keyDown(vk::tab, true);
    EXPECT_EQ(view->panelFocus(), sp::close);
    view->keyDown(vk::tab, true);
    EXPECT_EQ(view->panelFocus(), sp::resize);
    view->keyDown(vk::down, false);
    view->keyDown(vk::down, false);
    EXPECT_EQ(view->panelFocus(), sp::inputKey);
}

TEST_F(Settings, OpensEachPanelAndChangesTheSound) {
    struct Case {
        int code;
        PanelKind opens;
    } cases[] = {{sp::division, PanelKind::division},     {sp::waveform, PanelKind::waveSource},
                 {sp::historySpan, PanelKind::history},   {sp::resize, PanelKind::resize},
                 {sp::inputKey, PanelKind::routing}};
    for (const Case& c : cases) {
        openSettings();
        pressRow(c.code);
        EXPECT_EQ(view->openPanel(), c.opens) << c.code;
        if (c.opens == PanelKind::history) {
            EXPECT_TRUE(view->historyPanelState().savedSpan) << "SYNC opens the saved span";
        }
        view->closePanels();
    }
    // "Time editor..." opens the Time workspace; the row then reads "Time controls...".
    openSettings();
    pressRow(sp::timeEditor);
    EXPECT_TRUE(view->timeWorkspaceOpen());
    openSettings();
    EXPECT_TRUE(view->settingsPanelState().timeOpen);
    view->keyDown(vk::escape, false);
    view->timeAction(-2, false);
    ASSERT_FALSE(view->timeWorkspaceOpen());
    // Shape rows: one undoable edit; custom envelope and invert toggles.
    openSettings();
    pressRow(sp::shapeLong);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(Parameters::plain(model::kShape, values()[model::kShape]), 2.0f);
    EXPECT_EQ(view->undoList().size(), 1u);
    openSettings();
    pressRow(sp::invertEnvelope);
    EXPECT_TRUE(vask::lattiseditor::on(values()[model::kSyncInvert]));
    EXPECT_TRUE(vask::lattiseditor::on(values()[model::kCustomShape]));
    // Display rows: the history style, peak marks (the panel stays), the A/B reference.
    openSettings();
    pressRow(sp::audioEnvelope);
    EXPECT_EQ(view->historyDisplay(), 2);
    openSettings();
    pressRow(sp::peakMarks);
    EXPECT_TRUE(view->peakMarks());
    EXPECT_EQ(view->openPanel(), PanelKind::settings);
    EXPECT_EQ(view->panelFocus(), sp::peakMarks);
    pressRow(sp::abReference);
    EXPECT_EQ(view->settings().showReference, 1);
    // A value changed by the host while it was open: a row only closes the panel.
    openSettings();
    setValue(model::kDepth, 20);
    pressRow(sp::shapeTight);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(Parameters::plain(model::kShape, values()[model::kShape]), 2.0f);
    // A secondary press inside keeps it; a press outside closes it.
    openSettings();
    press(sp::row(sp::shapeTight), MouseButton::Right);
    EXPECT_EQ(view->openPanel(), PanelKind::settings);
    press({100, 300, 10, 10});
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

TEST_F(Settings, ThemeTriedThenAppliedThroughTheAppearanceFiles) {
    openSettings();
    pressRow(sp::theme);
    ASSERT_EQ(view->openPanel(), PanelKind::settings);
    sp::State s = view->settingsPanelState();
    ASSERT_TRUE(s.themePage);
    EXPECT_FALSE(sp::enabled(s, sp::apply)) << "nothing to apply before a trial";
    view->keyDown(vk::end, false);
    view->keyDown(vk::tab, true);
    EXPECT_EQ(view->panelFocus(), sp::cancel) << "Apply is skipped";
    // Beach tried: the editor shows it, nothing is written.
    pressRow(sp::cardBeach);
    s = view->settingsPanelState();
    EXPECT_EQ(s.trialTheme, sp::cardBeach);
    EXPECT_FALSE(sp::enabled(s, sp::advancedColors));
    EXPECT_EQ(shownPalette(), vask::appearance::presetRecipe(2).palette);
    vask::appearance::recipe::Data stored{};
    EXPECT_FALSE(vask::appearance::files::load(stored));
    // Apply: stored, applied and current.
    pressRow(sp::apply);
    ASSERT_TRUE(vask::appearance::files::load(stored));
    EXPECT_EQ(stored, vask::appearance::presetRecipe(2));
    EXPECT_EQ(view->appliedRecipe(), vask::appearance::presetRecipe(2));
    EXPECT_EQ(view->panelFocus(), sp::cardBeach);
    EXPECT_EQ(view->settingsPanelState().currentTheme, sp::cardBeach);
    EXPECT_FALSE(view->themeTrialRunning());
    // Graphite tried, Cancel: back to the main page on "Theme...", Beach still shown.
    pressRow(sp::cardGraphite);
    EXPECT_EQ(shownPalette(), vask::appearance::presetRecipe(1).palette);
    pressRow(sp::cancel);
    EXPECT_FALSE(view->settingsPanelState().themePage);
    EXPECT_EQ(view->panelFocus(), sp::theme);
    EXPECT_EQ(shownPalette(), vask::appearance::presetRecipe(2).palette);
    // A store that fails keeps the trial and says so.
    pressRow(sp::theme);
    pressRow(sp::cardGraphite);
    ::setenv("XDG_DATA_HOME", "relative/folder", 1);
    pressRow(sp::apply);
    ::setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    s = view->settingsPanelState();
    EXPECT_TRUE(s.saveFailed);
    EXPECT_TRUE(view->themeTrialRunning());
    EXPECT_EQ(view->panelFocus(), sp::apply);
    EXPECT_EQ(view->appliedRecipe(), vask::appearance::presetRecipe(2));
    // A meter material ends the trial, leaves the page and shows its
    // preview banner; Escape cancels it, the meter goes back to its style.
    pressRow(sp::steamIn);
    EXPECT_FALSE(view->settingsPanelState().materialUnavailable);
    EXPECT_FALSE(view->themeTrialRunning());
    EXPECT_EQ(view->meterMaterial(0), vask::materialtrial::steam);
    EXPECT_TRUE(view->materialPreviewOpen());
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_FALSE(view->materialPreviewOpen());
    EXPECT_EQ(view->meterMaterial(0), vask::materialtrial::off);
    EXPECT_FALSE(view->themeTrialRunning());
    // "Advanced colors..." opens the theme dialog; the theme page comes back after it.
    openSettings();
    pressRow(sp::theme);
    bool dialogShown = false;
    sys().modalScript = [&](HeadlessWindowSystem& system) {
        dialogShown = view->themeDialogOpen();
        system.clickControl(*system.activeDialog(), vask::appearance::themedialog::cancelButton);
    };
    pressRow(sp::advancedColors);
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(view->openPanel(), PanelKind::settings);
    EXPECT_EQ(view->panelFocus(), sp::advancedColors);
}

TEST_F(Settings, EscapeFromTheDivisionPanelReturnsToSettings) {
    openSettings();
    pressRow(sp::division);
    ASSERT_EQ(view->openPanel(), PanelKind::division);
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::settings);
    EXPECT_EQ(view->panelFocus(), sp::division);
    // The held key repeats: swallowed until it is released.
    sys().keyDown(win(), vask::platform::Key::Escape, 0, {}, true);
    EXPECT_EQ(view->openPanel(), PanelKind::settings);
    sys().keyUp(win(), vask::platform::Key::Escape);
    sys().keyDown(win(), vask::platform::Key::Escape);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    // The sound changed meanwhile: Escape only closes.
    openSettings();
    pressRow(sp::division);
    setValue(model::kDepth, 12);
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

// ------------------------------------------------------------ preset browser

TEST_F(Settings, BrowserLoadsEachFactoryPreset) {
    for (int preset = 0; preset < vask::lattiscompat::kFactoryPresetCount; ++preset) {
        setValue(model::kDepth, 7.5f);  // a sound that is no preset
        press({426, 0, 364, 70});
        ASSERT_EQ(view->openPanel(), PanelKind::presets) << preset;
        const int category = cp::categoryOf(preset);
        press(cp::tabs[static_cast<std::size_t>(category)]);
        int row = 0;
        while (cp::entries[static_cast<std::size_t>(category)][static_cast<std::size_t>(row)] != preset) ++row;
        press(cp::row(row));
        EXPECT_EQ(view->openPanel(), PanelKind::none);
        ParameterValues expected = values();
        ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(preset, expected));
        EXPECT_TRUE(vask::lattiseditor::sameValues(values(), expected)) << preset;
        EXPECT_EQ(vask::lattiseditor::matchingFactoryPreset(values()), preset) << preset;
        // The host saw the edits the processor is given.
        const auto id = vask::lattislab::HostParameters::ids[model::kDepth];
        EXPECT_EQ(linked.handler().lastPerformed(id), expected[model::kDepth]) << preset;
    }
}

TEST_F(Settings, BrowserFocusKeysAndCancelledSelection) {
    ParameterValues swell = values();
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(17, swell));
    for (int i = 0; i < 59; ++i)
        if (i != model::kLabBypass) setValue(i, Parameters::plain(i, swell[static_cast<std::size_t>(i)]));
    press({426, 0, 364, 70});
    ASSERT_EQ(view->openPanel(), PanelKind::presets);
    EXPECT_EQ(view->presetCategory(), 2) << "Effects";
    EXPECT_EQ(view->panelFocus(), 17);
    EXPECT_EQ(view->presetPanelState(values()).current, 17);
    EXPECT_EQ(view->railFocus(), 50);
    // Keys: Right from LIVE is Basics; Up on the first preset is the last.
    view->keyDown(vk::left, false);
    view->keyDown(vk::left, false);
    view->keyDown(vk::left, false);
    EXPECT_EQ(view->panelFocus(), cp::firstTab + 3);
    view->keyDown(vk::right, false);
    EXPECT_EQ(view->presetCategory(), 0);
    view->keyDown(vk::down, false);
    EXPECT_EQ(view->panelFocus(), 0);
    view->keyDown(vk::up, false);
    EXPECT_EQ(view->panelFocus(), 9) << "Kick Curve Long";
    view->keyDown(vk::tab, false);
    EXPECT_EQ(view->panelFocus(), cp::closeControl);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(vask::lattiseditor::matchingFactoryPreset(values()), 17) << "nothing loaded";
    // A value changed by the host while it was open: nothing loads, the hint line says why.
    press({426, 0, 364, 70});
    setValue(model::kDepth, 3);
    view->keyDown(vk::down, false);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(Parameters::plain(model::kDepth, values()[model::kDepth]), 3.0f);
    EXPECT_EQ(notice(), "Preset selection canceled: sound or session changed. Open the list again.");
    // A sound that is no preset: "Gentle Quarter" in Basics has the focus; reopening clears the notice.
    press({426, 0, 364, 70});
    EXPECT_EQ(view->presetPanelState(values()).current, -1);
    EXPECT_EQ(view->panelFocus(), 0);
    EXPECT_EQ(view->presetCategory(), 0);
    EXPECT_TRUE(view->statusNotice().empty());
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

// ----------------------------------------------------- waveform source panel

TEST_F(Settings, WaveSourcePanelChoices) {
    for (int source = 0; source < 7; ++source) {
        view->openWaveSourcePanel();
        ASSERT_EQ(view->openPanel(), PanelKind::waveSource) << source;
        press(ws::rows(source));
        EXPECT_EQ(view->openPanel(), PanelKind::none);
        EXPECT_EQ(view->settings().waveform, source);
    }
    // Keys: the focus starts on the current source; Escape changes nothing.
    view->openWaveSourcePanel();
    EXPECT_EQ(view->panelFocus(), 6);
    view->keyDown(vk::tab, false);
    EXPECT_EQ(view->panelFocus(), ws::closeIndex);
    view->keyDown(vk::home, false);
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(view->settings().waveform, 6);
    view->openWaveSourcePanel();
    view->keyDown(vk::home, false);
    view->keyDown(vk::space, false);
    EXPECT_EQ(view->settings().waveform, 0);
    // An A/B switch while open drops the choice; KICK and LIVE do not open it.
    view->openWaveSourcePanel();
    view->selectSlot(1);
    press(ws::rows(3));
    EXPECT_EQ(view->settings().waveform, 0);
    setValue(model::kMode, 1);
    view->openWaveSourcePanel();
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    setValue(model::kMode, 0);
    setValue(model::kLiveDucking, 1);
    view->openWaveSourcePanel();
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

// ------------------------------------------------ detector hints, wheel, Tab

TEST_F(Settings, DetectorRowsExplainThemselvesInTheHintLine) {
    setValue(model::kLiveDucking, 1);
    view->refresh();
    view->openDetectorPanel();
    ASSERT_EQ(view->openPanel(), PanelKind::detector);
    const int focus = view->panelFocus();
    EXPECT_EQ(notice(), vask::detectorpanel::help[static_cast<std::size_t>(focus)]) << "the focused row";
    const auto r = vask::detectorpanel::row(2);
    sys().pointerMove(win(), r.x + 10, r.y + 10);
    EXPECT_EQ(notice(), "RMS: Running key-energy measure") << "the hovered row";
    view->keyDown(vk::end, false);
    sys().pointerMove(win(), 10, 700);
    EXPECT_EQ(notice().find("PEAK"), std::string::npos) << "the close index has no hint";
}

TEST_F(Settings, BandViewRefusesTheWheelAndKeepsTabInItsArea) {
    const float depth = Parameters::plain(model::kDepth, values()[model::kDepth]);
    sys().wheel(win(), 56, 688, 120);
    const float stepped = Parameters::plain(model::kDepth, values()[model::kDepth]);
    EXPECT_NE(stepped, depth) << "the Depth knob takes the wheel";
    sys().advance(700);
    sys().click(win(), 1010, 100);  // the band view's toggle
    ASSERT_TRUE(view->bandEditor().bandView);
    sys().wheel(win(), 56, 688, 120);
    EXPECT_EQ(Parameters::plain(model::kDepth, values()[model::kDepth]), stepped) << "the band view refuses it";
    // Tab: the band area (toggle 0, depth 2, band selector 1) keeps it while it has a next position.
    ASSERT_TRUE(view->bandReadout().bandFocus);
    ASSERT_EQ(view->bandEditor().focusTarget, 0);
    EXPECT_TRUE(view->wantsConceptTab(false));
    EXPECT_FALSE(view->wantsConceptTab(true));
    EXPECT_TRUE(view->keyDown(vk::tab, false));
    EXPECT_EQ(view->bandEditor().focusTarget, 2);
    EXPECT_TRUE(view->wantsConceptTab(true));
    EXPECT_TRUE(view->keyDown(vk::tab, false));
    EXPECT_EQ(view->bandEditor().focusTarget, 1);
    EXPECT_FALSE(view->wantsConceptTab(false));
    EXPECT_FALSE(view->keyDown(vk::tab, false)) << "leaves the editor, not to the rail";
    EXPECT_EQ(view->railFocus(), -1);
}

// ------------------------------------------------- KICK MIDI source section

TEST_F(Settings, MidiSourceReachedFromSettingsAndReset) {
    setValue(model::kMode, 1);
    setValue(model::kKickBehavior, 1);
    view->refresh();
    openSettings();
    pressRow(sp::inputKey);
    ASSERT_TRUE(view->midiPanel());
    // Hidden while the theme page's material preview runs.
    view->keyDown(vk::escape, false);
    openSettings();
    pressRow(sp::theme);
    pressRow(sp::steamIn);
    ASSERT_TRUE(view->materialPreviewOpen());
    view->openInputRoutingGuide();
    EXPECT_FALSE(view->midiPanel());
    view->endMaterialPreview(false);
    ASSERT_TRUE(view->midiPanel());
    // Other tabs: four focus positions.
    view->keyDown(vk::right, false);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->routingTab(), 1);
    sys().keyUp(win(), vask::platform::Key::Return);
    for (int i = 0; i < 3; ++i) view->keyDown(vk::tab, false);
    EXPECT_EQ(view->panelFocus(), 0) << "wraps over 4 positions";
    view->keyDown(vk::enter, false);
    sys().keyUp(win(), vask::platform::Key::Return);
    EXPECT_EQ(view->routingTab(), 0);
    // A read, then the window re-attached: the source is unknown until read again.
    press(vask::midikickui::button(0));
    for (int i = 0; i < 20 && view->midiKick().pending; ++i) sys().advance(34);
    EXPECT_EQ(view->midiKick().status(), "Configured | Inactive at last read");
    view->removed();
    attach();
    sys().advance(100);
    EXPECT_EQ(view->midiKick().status(), "Source unknown | Read explicitly");
}

}  // namespace
