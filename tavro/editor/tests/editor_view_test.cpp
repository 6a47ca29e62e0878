// The real editor window in TAVRO's plug-in view on the headless window
// system: opened at the host's content scale, letterboxed at the sizes the
// host gives, F11 into the fullscreen window and back, the size menu through
// the host's frame. Each frame is kept as a PNG in the build tree
// (tavro/editor-shots) to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hosting/plug_frame.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/plug_view.h"
#include "platform/tests/testkit.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/view.h"
#include "tavro/editor/editor_window.h"
#include "testsupport/test_paths.h"

namespace {

using namespace Steinberg;
namespace vp = vask::platform;
using tavro::ui::EditorWindow;
using tavro::ui::kLetterboxColour;

void* hostWindow() { return reinterpret_cast<void*>(vp::HeadlessWindowSystem::kHostWindow); }

struct TavroEditorInView : ::testing::Test {
    TavroEditorInView() {
        controller = new tavro::vst3::Controller();
        provider = std::make_shared<vp::HeadlessViewProvider>();
        view = new tavro::vst3::View(*controller, provider);
        frame = vask::hosting::PlugFrame::create();
        view->setFrame(frame.get());
    }
    ~TavroEditorInView() override {
        if (view) {
            view->removed();
            view->release();
        }
        if (controller) controller->release();
    }
    vp::Window& editorWindow() const { return *view->editorWindow(); }
    // Paints the editor and keeps the frame as <name>.png.
    const vp::Image& shot(const std::string& name) {
        vp::Window& w = editorWindow();
        w.invalidate();
        w.update();
        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        vp::savePng(w.backBuffer().view(), (folder / (name + ".png")).string());
        return w.backBuffer();
    }

    tavro::vst3::Controller* controller = nullptr;
    std::shared_ptr<vp::HeadlessViewProvider> provider;
    tavro::vst3::View* view = nullptr;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame;
};

TEST_F(TavroEditorInView, OpensAtTheContentScaleAndLetterboxesAtTheHostsSizes) {
    ASSERT_EQ(view->setContentScaleFactor(1.5f), kResultOk);
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    ASSERT_NE(EditorWindow::of(editorWindow()), nullptr);
    EXPECT_EQ(editorWindow().size().width, 1680);
    EXPECT_EQ(editorWindow().size().height, 1020);
    EXPECT_NEAR(EditorWindow::of(editorWindow())->viewTransform().scale, 1.5f, 1e-6);
    // The first band with a Frequency parameter starts selected.
    EXPECT_EQ(EditorWindow::of(editorWindow())->selectedBand(), 0);
    EXPECT_EQ(EditorWindow::of(editorWindow())->bandSelectionMask(), 1u);
    const vp::Image& big = shot("tavro-editor-1680x1020-scale1.5");
    EXPECT_FALSE(vp::testing::near(vp::testing::colourAt(big, 5, 500), kLetterboxColour, 3));

    // At 144 dpi the smallest width is 1260 pixels.
    const struct { int w, h; bool sideBands; } sizes[] = {{1260, 765, false}, {2000, 900, true}, {1400, 1200, false}};
    for (const auto& s : sizes) {
        ViewRect r(0, 0, s.w, s.h);
        ASSERT_EQ(view->onSize(&r), kResultOk);
        ASSERT_EQ(editorWindow().size().width, s.w);
        const vp::Image& image = shot("tavro-editor-" + std::to_string(s.w) + "x" + std::to_string(s.h));
        const tavro::ui::ViewTransform t = EditorWindow::of(editorWindow())->viewTransform();
        if (s.sideBands) {
            EXPECT_GT(t.offsetX, 1);
            EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(image, 2, s.h / 2), kLetterboxColour, 1));
        } else if (t.offsetY > 1) {
            EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(image, s.w / 2, 2), kLetterboxColour, 1));
        }
    }
}

TEST_F(TavroEditorInView, F11EntersAndLeavesTheFullscreenWindow) {
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    vp::HeadlessWindowSystem& system = *provider->last;
    EXPECT_TRUE(system.keyDown(editorWindow(), vp::Key::F11));
    ASSERT_TRUE(view->isFullscreen());
    ASSERT_NE(view->fullscreenWindow(), nullptr);
    EXPECT_EQ(editorWindow().size().width, view->fullscreenWindow()->size().width);
    const vp::Image& full = shot("tavro-editor-fullscreen");
    const tavro::ui::ViewTransform t = EditorWindow::of(editorWindow())->viewTransform();
    EXPECT_GT(t.offsetX, 1);  // a 16:9 screen: bands left and right
    EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(full, 1, full.height() / 2), kLetterboxColour, 1));
    // The size menu's percentages are grayed while fullscreen.
    const vp::Menu menu = EditorWindow::of(editorWindow())->sizeMenu();
    EXPECT_FALSE(menu.items[2].enabled);
    EXPECT_EQ(menu.items.back().text, "Exit fullscreen   F11");
    system.keyDown(editorWindow(), vp::Key::F11, 0, {}, true);  // auto-repeat: stays
    EXPECT_TRUE(view->isFullscreen());
    EXPECT_TRUE(system.keyDown(editorWindow(), vp::Key::F11));
    EXPECT_FALSE(view->isFullscreen());
    EXPECT_EQ(editorWindow().size().width, 1120);
}

TEST_F(TavroEditorInView, SizeMenuResizesThroughTheHostsFrame) {
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    vp::HeadlessWindowSystem& system = *provider->last;
    system.menuResponder = [](const vp::Menu&, vp::Window&) { return 125; };
    system.pointerDown(editorWindow(), 1100, 660, vp::MouseButton::Right);
    EXPECT_EQ(editorWindow().size().width, 1400);
    EXPECT_EQ(editorWindow().size().height, 850);
    shot("tavro-editor-125-percent");
}

// The host closes the plug-in window while the editor's size menu is open
// (removed and released from inside the menu's loop): the loop, the editor's
// right-click handler and the window system's event delivery all return
// into a live window system, which goes at the next view operation.
TEST_F(TavroEditorInView, AHostClosingTheViewFromInsideTheSizeMenuLeavesTheMenuALiveSystem) {
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    vp::HeadlessWindowSystem& system = *provider->last;
    std::weak_ptr<int> systemAlive;
    bool systemWentInsideLoop = true;
    int menusShown = 0;
    {
        auto token = std::make_shared<int>(0);  // goes with the system's script, so with the system
        systemAlive = token;
        system.modalScript = [token, this, alive = &systemAlive, went = &systemWentInsideLoop,
                              shown = &menusShown](vp::HeadlessWindowSystem&) {
            // Copied out first: nothing of this closure is read after the host's calls.
            tavro::vst3::View** held = &view;
            std::weak_ptr<int>* systemToken = alive;
            bool* wentOut = went;
            ++*shown;
            (*held)->removed();
            (*held)->release();
            *held = nullptr;
            *wentOut = systemToken->expired();
        };
    }
    system.pointerDown(editorWindow(), 1100, 660, vp::MouseButton::Right);
    ASSERT_EQ(menusShown, 1);
    EXPECT_EQ(view, nullptr);
    EXPECT_FALSE(systemWentInsideLoop);
    EXPECT_FALSE(system.inModalLoop());
    EXPECT_EQ(vp::PlugViewBase::orphanedWindowSystems(), 1u);
    EXPECT_FALSE(systemAlive.expired());
    // A new view (the host opens the editor again) lets the old system go and works.
    view = new tavro::vst3::View(*controller, provider);
    view->setFrame(frame.get());
    EXPECT_TRUE(systemAlive.expired());
    EXPECT_EQ(vp::PlugViewBase::orphanedWindowSystems(), 0u);
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    EXPECT_TRUE(EditorWindow::of(editorWindow()));
}

// Every page with its controls in the real editor, and the advanced row
// open over it where the page has one (frames kept to be looked at).
TEST_F(TavroEditorInView, PagesAndTheAdvancedRowShowTheirControls) {
    ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk);
    EditorWindow& editor = *EditorWindow::of(editorWindow());
    const char* names[] = {"de-hum", "noise", "eq", "gate", "track-comp", "de-esser", "multiband",
                           "glue", "smooth", "transient", "clip", "output", "utility"};
    for (std::int32_t page = 0; page < tavro::ui::kPageKindCount; ++page) {
        editor.showStage(static_cast<tavro::ui::PageKind>(page), true);
        ASSERT_EQ(static_cast<std::int32_t>(editor.page()), page) << names[page];
        shot(std::string("tavro-editor-page-") + names[page]);
        editor.setOverlayMode(tavro::ui::OverlayMode::Advanced);
        if (editor.overlay() != tavro::ui::OverlayMode::Advanced) continue;  // no advanced row here
        const vp::Image& image = shot(std::string("tavro-editor-page-") + names[page] + "-advanced");
        // The raised panel under the row's first control, where the page's own background was.
        EXPECT_TRUE(vp::testing::near(vp::testing::colourAt(image, 3, 499), 0xFF28292A, 6)) << names[page];
        editor.setOverlayMode(tavro::ui::OverlayMode::None);
    }
}

}  // namespace
