// The theme dialog as a top-level X11 window over the editor under a
// private Xvfb: opened from the editor while audio runs, photographed with
// the screen's own capture, and closed with a click on Cancel (xdotool), which
// leaves the editor's appearance and files as they were. Skipped when Xvfb,
// xdotool or ImageMagick's import is missing. The picture lands in
// <build>/lattis-editor-shots/x11-theme-dialog.png.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/tests/x11_session.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/theme_dialog.h"
#include "platform/image_codec.h"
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

TEST(LattisEditorX11, TheThemeDialogOpensOverTheEditorAndCancelLeavesItAsItWas) {
    lattis_editor_test::DataFolder data;  // the appearance files stay private
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    if (!X11Session::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    if (output("command -v import").empty()) GTEST_SKIP() << "ImageMagick's import is not installed";
    auto& view = session.view();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, 5000));

    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    const fs::path shot = shots / "x11-theme-dialog.png";
    fs::remove(shot);

    // The user's side, while the dialog's own loop runs on this thread:
    // find the dialog, photograph the screen, press Cancel.
    std::atomic<bool> found{false}, cancelled{false};
    std::thread user([&] {
        const std::string id =
            output("timeout 30 xdotool search --sync --onlyvisible --name 'LATTIS .* Theme' 2>/dev/null | head -n 1");
        if (id.empty()) return;
        found = true;
        const std::string window = id.substr(0, id.find('\n'));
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
    EXPECT_TRUE(session.runUntil([&] { return view.frameValid(); }, 5000));
}

}  // namespace
