// The editor's EQ preset commands end to end on the headless window
// system: which dialog each command opens, what reaches the host, the
// status texts, the stale-EQ refusal, cancel as a silent no-op, the re-entry
// guard, and the editor closing while its dialog is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/vst_strings.h"
#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/eq_preset_library.h"
#include "tavro/editor/session_browser.h"
#include "tavro/editor/tests/dialog_host.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::DialogHost;

struct PresetCommandFixture : ::testing::Test {
    PresetCommandFixture() {
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                            {1120, 680}, &host, u"0.5.0", ViewCallbacks{});
        editor = window ? EditorWindow::of(*window) : nullptr;
    }
    // Destroys the window only if it is still alive, because one test destroys it from outside and
    // another destroys it itself. Without the check the destructor would destroy a dead window a
    // second time.
    ~PresetCommandFixture() override {
        if (window && window->alive()) window->destroy();
    }
    // Scripts the headless picker so that every request it gets returns this status and path. Both
    // values are captured by copy, so the responder stays valid after this call returns.
    void answer(vp::PickStatus status, std::string path = {}) {
        system.pickerResponder = [status, path](const vp::PickRequest&) { return vp::PickResult{status, path, 0}; };
    }
    // Converts the status line to UTF-8 so it can be compared with narrow literals. If window
    // creation failed, it returns a marker text instead of dereferencing a null editor.
    std::string status() const { return editor ? vask::core::toUtf8(editor->statusLine().text) : "<no editor>"; }

    vp::HeadlessWindowSystem system;
    DialogHost host;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
};

// Each row pairs a picker outcome with the host's answer. The picker opens exactly once in every
// row, but the host is called only when the pick is Ok. For example, Ok with a refusing host still
// records one load, yet the status reads "Could not load EQ preset". Unavailable and Failed both
// report the picker text, and Cancelled leaves the status empty with no host call.
TEST_F(PresetCommandFixture, LoadAndSaveReachTheHostAndReportTheirOutcome) {
    ASSERT_NE(editor, nullptr);
    const struct {
        bool save;
        vp::PickStatus pick;
        bool hostAccepts;
        const char* status;
        std::size_t saved, loaded;
    } cases[] = {
        {false, vp::PickStatus::Ok, true, "EQ preset loaded", 0, 1},
        {false, vp::PickStatus::Ok, false, "Could not load EQ preset", 0, 1},
        {true, vp::PickStatus::Ok, true, "EQ preset saved", 1, 0},
        {true, vp::PickStatus::Ok, false, "Could not save EQ preset", 1, 0},
        {false, vp::PickStatus::Unavailable, true, "Could not open the EQ preset picker", 0, 0},
        {true, vp::PickStatus::Failed, true, "Could not open the EQ preset picker", 0, 0},
        {false, vp::PickStatus::Cancelled, true, "", 0, 0},
        {true, vp::PickStatus::Cancelled, true, "", 0, 0},
    };
    // Host records, picks and status are reset on every pass, so each count and text comes from
    // that row's command alone.
    for (const auto& c : cases) {
        host.saved.clear();
        host.loaded.clear();
        system.picks.clear();
        host.presetAccepted = c.hostAccepts;
        // The status is blanked first, so the Cancelled rows prove the command itself writes no
        // text.
        editor->setStatusText(u"");
        answer(c.pick, "/presets/Warm.tavro-eq");
        editor->runPresetCommand(c.save, false);
        ASSERT_EQ(system.picks.size(), 1u) << c.status;
        EXPECT_EQ(system.picks[0].kind, c.save ? vp::PickKind::SaveFile : vp::PickKind::OpenFile);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(host.saved.size(), c.saved) << c.status;
        EXPECT_EQ(host.loaded.size(), c.loaded) << c.status;
        for (const auto& path : host.saved) EXPECT_EQ(path, u"/presets/Warm.tavro-eq");
        for (const auto& path : host.loaded) EXPECT_EQ(path, u"/presets/Warm.tavro-eq");
        EXPECT_FALSE(editor->fileDialogOpen());
    }

    // No EQ selected: the commands do nothing.
    host.context.node = 0;
    // With no EQ in the context, none of the three commands (load, save, library) opens a picker
    // at all.
    system.picks.clear();
    editor->runPresetCommand(false, false);
    editor->runPresetCommand(true, false);
    editor->runPresetCommand(false, true);
    EXPECT_TRUE(system.picks.empty());
}

// Node 3 is in the rack, node 9 is not. A load selects the context's EQ first only while no rack
// node is selected and that EQ is in the rack. A save never selects anything.
TEST_F(PresetCommandFixture, ALoadWithoutASelectedRackNodeSelectsTheContextsEqFirst) {
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->selectedRackNode(), 0u);
    host.rack = {{5, kStageEnableIds[0], 1, 0, 0}, {3, kStageEnableIds[2], 1, 0, 0}};
    answer(vp::PickStatus::Ok, "/p/x.tavro-eq");
    editor->runPresetCommand(true, false);  // a save selects nothing
    EXPECT_TRUE(host.selectedNodes.empty());
    host.context.node = 9;  // an EQ that is not in the rack: loaded without a selection
    editor->runPresetCommand(false, false);
    EXPECT_TRUE(host.selectedNodes.empty());
    host.context.node = 3;
    editor->runPresetCommand(false, false);
    EXPECT_EQ(host.selectedNodes, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(editor->selectedRackNode(), 3u);
    editor->runPresetCommand(false, false);  // a node is selected now
    EXPECT_EQ(host.selectedNodes.size(), 1u);
    // Three loads reach the host: node 9 without a selection, node 3 with one, and node 3 again
    // without a new selection.
    EXPECT_EQ(host.loaded.size(), 3u);
}

// Each pass changes one context field from inside the picker, while the dialog is open. The editor
// checks the context after the pick, so the save is refused with "The selected EQ changed". The
// changes add up across passes, but each one happens after that pass's command started.
TEST_F(PresetCommandFixture, AnEqEditedWhileTheDialogIsOpenRefusesTheCommand) {
    ASSERT_NE(editor, nullptr);
    for (int field = 0; field < 3; ++field) {
        system.pickerResponder = [this, field](const vp::PickRequest&) {
            if (field == 0) ++host.context.stateGeneration;
            if (field == 1) ++host.context.historySerial;
            if (field == 2) host.context.node = 7;
            return vp::PickResult{vp::PickStatus::Ok, "/p/x.tavro-eq", 0};
        };
        editor->runPresetCommand(true, false);
        EXPECT_EQ(status(), "The selected EQ changed") << field;
        EXPECT_TRUE(host.saved.empty());
    }
}

TEST_F(PresetCommandFixture, ASecondCommandDuringTheDialogAndTheEditorClosingAreHandled) {
    ASSERT_NE(editor, nullptr);
    // Re-entry while the picker is open (the UI thread keeps dispatching events).
    system.pickerResponder = [this](const vp::PickRequest&) {
        EXPECT_TRUE(editor->fileDialogOpen());
        editor->runPresetCommand(true, false);
        editor->runPresetCommand(false, true);
        return vp::PickResult{vp::PickStatus::Ok, "/p/x.tavro-eq", 0};
    };
    editor->runPresetCommand(false, false);
    EXPECT_EQ(system.picks.size(), 1u);
    EXPECT_EQ(host.loaded.size(), 1u);
    EXPECT_TRUE(host.saved.empty());

    // The host closes the editor while the picker is open; the user then chose a file.
    system.pickerResponder = [this](const vp::PickRequest&) {
        system.destroyFromOutside(*window);
        return vp::PickResult{vp::PickStatus::Ok, "/p/y.tavro-eq", 0};
    };
    window->setVisible(true);
    EditorWindow* const closing = editor;
    // The command runs from inside an event, as a menu command does: the
    // editor outlives its window until that event returns.
    host.loaded.clear();
    closing->runPresetCommand(false, false);
    // The window died during the pick, so the chosen file is dropped instead of being loaded.
    EXPECT_TRUE(host.loaded.empty());
    EXPECT_FALSE(window->alive());
}

// No browser is created while the host reports none available. Once one exists, opening again
// returns the same browser. Closing it clears its dialog but keeps the browser, which can open the
// dialog again.
TEST_F(PresetCommandFixture, TheSessionButtonOpensOneBrowserThatGoesWithTheEditor) {
    ASSERT_NE(editor, nullptr);
    host.browserAvailable = false;
    editor->openSessionBrowser();
    EXPECT_EQ(editor->sessionBrowser(), nullptr);

    host.browserAvailable = true;
    host.key = 5;
    host.instances = {{5, u"Master", u"", 0}};
    editor->openSessionBrowser();
    session_browser::Browser* browser = editor->sessionBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->dialog(), nullptr);
    // The row is marked as this instance because its key, 5, equals the host's key.
    EXPECT_EQ(browser->dialog()->itemText(session_browser::kInstanceList, 0), "Master  (this instance)");
    editor->openSessionBrowser();  // brought forward, not made again
    EXPECT_EQ(editor->sessionBrowser(), browser);
    browser->close();
    EXPECT_EQ(browser->dialog(), nullptr);
    editor->openSessionBrowser();
    ASSERT_NE(browser->dialog(), nullptr);
    window->destroy();  // the editor closes with the dialog open
    // Advancing the clock after the window is gone runs any pending timers without the editor.
    system.advance(300);
}

// Creates a unique temporary folder holding one preset file. mkdtemp replaces the X characters of
// the pattern in place, so the buffer of the string is passed to it.
struct LibraryCommandFixture : PresetCommandFixture {
    LibraryCommandFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavro-library-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        std::ofstream(folder + "/Warm.tavro-eq") << "VASK-TAVRO-EQ 1\ntags bass\n17 0 0.5\n";
    }
    // An error_code overload is used so that cleanup in the destructor does not throw.
    ~LibraryCommandFixture() override {
        std::error_code e;
        std::filesystem::remove_all(folder, e);
    }
    std::string folder;
};

// The library command first asks for a folder, then runs a modal list of that folder's presets.
// modalScript drives that list while it is open, and the load button hands the chosen file's full
// path to the host.
TEST_F(LibraryCommandFixture, TheLibraryPicksAFolderThenLoadsTheChosenPreset) {
    ASSERT_NE(editor, nullptr);
    answer(vp::PickStatus::Ok, folder);
    system.modalScript = [](vp::HeadlessWindowSystem& s) {
        vp::Dialog* d = s.activeDialog();
        ASSERT_NE(d, nullptr);
        // The list holds one item, since the fixture wrote a single preset file.
        EXPECT_EQ(d->itemCount(preset_library::kPresetList), 1);
        s.clickControl(*d, preset_library::kLoadButton);
    };
    editor->runPresetCommand(false, true);
    ASSERT_EQ(system.picks.size(), 1u);
    EXPECT_EQ(system.picks[0].kind, vp::PickKind::Folder);
    ASSERT_EQ(host.loaded.size(), 1u);
    EXPECT_EQ(vask::core::toUtf8(host.loaded[0]), folder + "/Warm.tavro-eq");
    EXPECT_EQ(status(), "EQ preset loaded");
    editor->setStatusText(u"");

    // Cancelling the library after choosing a folder reports nothing.
    system.modalScript = [](vp::HeadlessWindowSystem& s) { s.clickControl(*s.activeDialog(), preset_library::kCancelButton); };
    // Cancelling the list after a folder was chosen loads nothing more and leaves the status
    // blanked above.
    editor->runPresetCommand(false, true);
    EXPECT_EQ(host.loaded.size(), 1u);
    EXPECT_EQ(status(), "");

    // No folder picker: the library's failure text.
    answer(vp::PickStatus::Unavailable);
    // When the folder picker is unavailable, the status uses the library's own text, not the load
    // and save picker text.
    editor->runPresetCommand(false, true);
    EXPECT_EQ(status(), "Could not open the EQ preset library");
}

}  // namespace
}  // namespace tavro::ui
