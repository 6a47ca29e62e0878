// The one value LATTIS's editor takes as typed text, reached with the
// mouse as a user does: the theme dialog's backdrop opacity. A whole
// instance with its real editor in an X11 child window of a private Xvfb
// with a window manager (openbox, which maps and focuses the dialog's
// top-level window itself), real pointer and key events through the server
// (xdotool): the settings button, "Theme…", "Advanced colors…", a click into
// the opacity field, the new value typed, Enter. The dialog has the
// keyboard focus when the typing starts, and Enter applies the typed value.
// (The knobs' own menus offer steps and resets, no typed entry.) Skipped
// when Xvfb, openbox or xdotool is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosting/plug_frame.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/rack_windows_view.h"
#include "platform/x11_window_system.h"
#include "testsupport/pixel_oracle.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#undef None

namespace {

namespace vp = vask::platform;
using vask::testing::OracleDisplay;

class LattisTypedValue : public ::testing::Test {
public:
    void SetUp() override {
        // Applied themes are stored in a private data folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "lattis-typed-XXXXXX").string();
        dataFolder = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
        std::string why;
        if (!display.start(1120, 776, why)) GTEST_SKIP() << "no private display with a window manager: " << why;
        if (!OracleDisplay::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        lattismodule::installEditorViewFactory(&vask::lattiseditor::createEditorView);
        linked = std::make_unique<lattis_test::LinkedInstance>();
        view = linked->controller().createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(frame.get()), Steinberg::kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(display.hostWindow())), "X11EmbedWindowID"),
                  Steinberg::kResultOk);
        run(300);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        linked.reset();
        lattismodule::installEditorViewFactory(nullptr);
        if (x) XCloseDisplay(x);
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        if (!dataFolder.empty()) std::filesystem::remove_all(dataFolder, ignored);
    }

    vask::lattiseditor::RackWindowsView& editor() { return *static_cast<vask::lattiseditor::RackWindowsView*>(view); }
    void run(int ms) { frame->runLoop().runFor(static_cast<std::uint64_t>(ms)); }
    // The deadline is generous (a loaded machine may take long); a passing wait ends at once.
    bool runUntil(const std::function<bool()>& done, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            run(20);
        }
        return true;
    }
    // A click at a point of `window` (the editor's, by default).
    void click(int px, int py, unsigned long window = 0) {
        if (!window) window = vp::X11WindowSystem::windowId(*editor().window());
        ASSERT_TRUE(OracleDisplay::xdotool({"mousemove", "--window", std::to_string(window), std::to_string(px),
                                            std::to_string(py), "click", "1"}));
        run(200);
    }
    // The window of ours that the server gives the keyboard to, or 0.
    unsigned long focusedDialog() {
        vp::Window* focused = editor().window()->system().focusWindow();
        if (!focused || !focused->isTopLevel()) return 0;
        const ::Window id = vp::X11WindowSystem::windowId(*focused);
        ::Window server = 0;
        int revert = 0;
        XGetInputFocus(x, &server, &revert);
        XWindowAttributes a{};
        return server == id && XGetWindowAttributes(x, id, &a) && a.map_state == IsViewable ? id : 0;
    }

    OracleDisplay display;
    Display* x = nullptr;
    std::string dataFolder;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    std::unique_ptr<lattis_test::LinkedInstance> linked;
    Steinberg::IPlugView* view = nullptr;
};

TEST_F(LattisTypedValue, TheThemeDialogsOpacityTypedAfterAClickIsAppliedByEnter) {
    ASSERT_EQ(editor().window()->size().width, 1120);  // one pixel a design unit
    click(1067, 35);   // the settings button
    click(900, 451);   // "Theme…"
    click(981, 346);   // "Advanced colors…"
    unsigned long dialog = 0;
    ASSERT_TRUE(runUntil([&] { return editor().themeDialogOpen() && (dialog = focusedDialog()) != 0; }))
        << "no theme dialog with the keyboard focus";
    // The opacity field sits at (290, 171), 49 x 24, in the dialog.
    click(314, 183, dialog);
    EXPECT_EQ(focusedDialog(), dialog);
    ASSERT_TRUE(OracleDisplay::xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace"}));
    ASSERT_TRUE(OracleDisplay::xdotool({"type", "--delay", "40", "35"}));
    ASSERT_TRUE(OracleDisplay::xdotool({"key", "Return"}));
    EXPECT_TRUE(runUntil([&] { return !editor().themeDialogOpen(); })) << "Enter did not close the dialog";
    EXPECT_TRUE(editor().appearanceLoaded());
    EXPECT_EQ(editor().appliedRecipe().opacity, 35u);
}

}  // namespace
