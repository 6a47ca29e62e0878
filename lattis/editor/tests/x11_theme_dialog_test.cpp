// The theme dialog as a top-level X11 window over the editor under a
// private Xvfb: opened from the editor while audio runs, photographed with
// the screen's own capture, and closed with a click on Cancel (xdotool), which
// leaves the editor's appearance and files as they were; and its colour
// picker closed by the desktop, which is a cancelled pick. Skipped when
// Xvfb, xdotool or ImageMagick's import is missing. The picture lands in
// <build>/lattis-editor-shots/x11-theme-dialog.png.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/tests/x11_session.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/theme_dialog.h"
#include "platform/image_codec.h"
#include "platform/picker_process.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
using lattis_editor_test::X11Session;

// Runs a shell command on the private display; its standard output.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

// The theme dialog's X window id once it shows (up to 30 s), or "".
std::string themeDialogWindow() {
    const std::string id =
        output("timeout 30 xdotool search --sync --onlyvisible --name 'LATTIS .* Theme' 2>/dev/null | head -n 1");
    return id.substr(0, id.find('\n'));
}

TEST(LattisEditorX11, TheThemeDialogOpensOverTheEditorAndCancelLeavesItAsItWas) {
    lattis_editor_test::DataFolder data;  // the appearance files stay private
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    if (!X11Session::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    if (output("command -v import").empty()) GTEST_SKIP() << "ImageMagick's import is not installed";
    auto& view = session.view();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, X11Session::kPatienceMs));

    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    const fs::path shot = shots / "x11-theme-dialog.png";
    fs::remove(shot);

    // The user's side, while the dialog's own loop runs on this thread:
    // find the dialog, photograph the screen, press Cancel.
    std::atomic<bool> found{false}, cancelled{false};
    std::thread user([&] {
        const std::string window = themeDialogWindow();
        if (window.empty()) return;
        found = true;
        // Give the dialog a moment to draw its controls, then capture.
        for (int i = 0; i < 50 && !fs::exists(shot); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (i >= 5) std::system(("import -window root " + shot.string() + " 2>/dev/null").c_str());
        }
        // Cancel sits at 268, 289 (94 x 32) in the dialog.
        cancelled = X11Session::xdotool({"mousemove", "--window", window, "315", "305", "click", "1"});
    });
    const bool applied = view.openCustomColors();
    user.join();
    ASSERT_TRUE(found) << "the dialog window did not appear";
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(view.themeDialogOpen());
    EXPECT_FALSE(view.dialogPreview());
    EXPECT_FALSE(view.appearanceLoaded());
    EXPECT_FALSE(fs::exists(vask::appearance::files::settingsPath(false, 3)));
    ASSERT_TRUE(fs::exists(shot));
    // The editor goes on after the dialog.
    EXPECT_TRUE(session.runUntil([&] { return view.frameValid(); }, X11Session::kPatienceMs));
}

// A stand-in for zenity in the build tree: each start appends its process
// id to "pids" and waits until the test ends it, as the desktop ends a
// program (SIGTERM at logout, SIGKILL from a task manager).
class WaitingColourPicker {
public:
    WaitingColourPicker() : folder_(vask::testing::buildPath("lattis-colour-picker-" + std::to_string(::getpid()))) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::create_directories(folder_);
        std::ofstream script(folder_ / "zenity");
        script << "#!/bin/sh\n"
                  "echo $$ >> \"$(dirname \"$0\")/pids\"\n"
                  "exec sleep 120\n";
        script.close();
        fs::permissions(folder_ / "zenity", fs::perms::owner_all);
        vask::platform::pickers::standIn(vask::platform::pickers::Tool::Zenity, (folder_ / "zenity").string());
    }
    ~WaitingColourPicker() {
        vask::platform::pickers::standIn(vask::platform::pickers::Tool::None, {});
        for (const pid_t pid : started()) ::kill(pid, SIGKILL);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // The process ids of the pickers started so far.
    std::vector<pid_t> started() const {
        std::vector<pid_t> pids;
        std::ifstream in(folder_ / "pids");
        long pid = 0;
        while (in >> pid)
            if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }
    // Waits (with a deadline) until `count` pickers have started.
    bool waitForStarts(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (started().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits (with a deadline) until the editor has seen picker `pid` end:
    // it has reaped the process, so the pick has returned.
    static bool waitForReaped(pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::kill(pid, 0) == 0 || errno != ESRCH) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    fs::path folder_;
};

// "Choose color..." whose picker the desktop ends (SIGTERM, SIGKILL) is a
// cancelled pick: no "could not be opened" box comes up, and the next click
// opens the picker again at once. (A box there was modal to the dialog: the
// next clicks did nothing until it was answered.)
TEST(LattisEditorX11, AColourPickerEndedByTheDesktopIsACancelledPick) {
    lattis_editor_test::DataFolder data;
    X11Session session;
    std::string why;
    if (!session.start(why, false)) GTEST_SKIP() << "no private X display: " << why;
    if (!X11Session::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    auto& view = session.view();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, 30000));
    WaitingColourPicker picker;

    std::atomic<bool> found{false};
    std::atomic<int> opened{0};
    std::atomic<bool> boxShown{false};
    std::thread user([&] {
        const std::string window = themeDialogWindow();
        if (window.empty()) return;
        found = true;
        // "Choose color..." sits at 16, 82 (150 x 32) in the dialog.
        const int signals[] = {SIGTERM, SIGKILL, SIGTERM};
        for (std::size_t k = 0; k < std::size(signals); ++k) {
            X11Session::xdotool({"mousemove", "--window", window, "91", "98", "click", "1"});
            if (!picker.waitForStarts(k + 1)) break;
            opened = static_cast<int>(k + 1);
            ::kill(picker.started()[k], signals[k]);
            // The next click once the pick has returned: a click that came
            // while the picker still ran was rightly dropped (input waits
            // while a picker is open), however long a loaded machine took.
            if (!WaitingColourPicker::waitForReaped(picker.started()[k])) break;
        }
        // Then the dialog is closed: no picker left to end, and a box an
        // ending brought up ("LATTIS", modal over the dialog) answered first.
        for (const pid_t pid : picker.started()) ::kill(pid, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!output("xdotool search --onlyvisible --name 'LATTIS .* Theme' 2>/dev/null").empty() &&
               std::chrono::steady_clock::now() < end) {
            const std::string box = output("xdotool search --onlyvisible --name '^LATTIS$' 2>/dev/null | head -n 1");
            if (!box.empty()) {
                boxShown = true;
                X11Session::xdotool({"key", "--window", box.substr(0, box.find('\n')), "Return"});
            }
            // Cancel sits at 268, 289 (94 x 32).
            X11Session::xdotool({"mousemove", "--window", window, "315", "305", "click", "1"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const bool applied = view.openCustomColors();
    user.join();
    ASSERT_TRUE(found) << "the dialog window did not appear";
    EXPECT_EQ(opened, 3) << "a click on Choose color... after a picker ended opened no picker";
    EXPECT_FALSE(boxShown);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(view.themeDialogOpen());
    EXPECT_FALSE(view.appearanceLoaded());
}

}  // namespace
