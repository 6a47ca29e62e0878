// The editor window headless: the letterbox transform at odd sizes, the
// width limits at two DPIs, the frame's letterbox, the resize grip, the size
// menu, the fullscreen key and the editor outliving its window in a menu.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/headless_window_system.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/pages/palette.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

// The design surface is 1120x680. The scale is the smaller ratio w/1120 or h/680, never below
// 0.01, and the offsets centre what is left. For 2240x680: scale 1, offsetX (2240 - 1120) / 2 =
// 560. For 1x1 the 0.01 floor makes the surface 11.2x6.8, so both offsets are negative.
TEST(TavroLetterbox, ScaleAndOffsetsAtOddWindowSizes) {
    const struct { int w, h; float scale, ox, oy; } cases[] = {
        {1120, 680, 1.0f, 0, 0},
        {2240, 680, 1.0f, 560, 0},
        {1120, 1000, 1.0f, 0, 160},
        {1, 1, 0.01f, (1 - 11.2f) / 2, (1 - 6.8f) / 2},
        {1001, 777, 1001.0f / 1120, 0, (777 - 680 * (1001.0f / 1120)) / 2},
        {1683, 1021, 1021.0f / 680, (1683 - 1120 * (1021.0f / 680)) / 2, 0},
        {841, 511, 841.0f / 1120, 0, (511 - 680 * (841.0f / 1120)) / 2},
        {0, 0, 0.01f, -5.6f, -3.4f},
    };
    for (const auto& c : cases) {
        const ViewTransform t = letterboxTransform(c.w, c.h);
        EXPECT_NEAR(t.scale, c.scale, 1e-5) << c.w << "x" << c.h;
        EXPECT_NEAR(t.offsetX, c.ox, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(t.offsetY, c.oy, 1e-3) << c.w << "x" << c.h;
        // The design surface's corners land inside the client area, centred.
        const vp::PointF br = t.toClient({1120, 680});
        if (c.w > 20) {
            EXPECT_NEAR(t.offsetX + br.x, static_cast<float>(c.w), 1e-2);
            EXPECT_NEAR(t.offsetY + br.y, static_cast<float>(c.h), 1e-2);
        }
        // toDesign must undo toClient at every case, even where the 0.01 floor applies.
        const vp::PointF back = t.toDesign(t.toClient({1081, 635}));
        EXPECT_NEAR(back.x, 1081, 1e-2);
        EXPECT_NEAR(back.y, 635, 1e-2);
    }
}

// At 96 dpi the limits are 75 % and 150 % of 1120 (840 and 1680), and other DPIs scale them by dpi
// / 96, so 144 dpi gives 1260 and 2520. Height keeps 1120:680, so 1400 gives 1400 * 680 / 1120 =
// 850.
TEST(TavroEditorSize, WidthLimitsAndPercentagesFollowTheDpi) {
    EXPECT_EQ(minimumEditorWidth(96), 840);
    EXPECT_EQ(maximumEditorWidth(96), 1680);
    EXPECT_EQ(widthForPercent(100, 96), 1120);
    EXPECT_EQ(minimumEditorWidth(144), 1260);
    EXPECT_EQ(maximumEditorWidth(144), 2520);
    EXPECT_EQ(widthForPercent(100, 144), 1680);
    EXPECT_EQ(widthForPercent(100, 0), 1120);  // unknown DPI: 96
    EXPECT_EQ(widthForPercent(75, 96), 840);
    EXPECT_EQ(clampEditorWidth(5000, 96), 1680);
    EXPECT_EQ(clampEditorWidth(10, 96), 840);
    EXPECT_EQ(clampEditorWidth(1000, 96), 1000);
    EXPECT_EQ(heightForWidth(1120), 680);
    EXPECT_EQ(heightForWidth(1400), 850);
}

// Plays the view: applies the sizes the editor asks for, keeps the
// fullscreen flag.
struct FakeView {
    vp::Window* window = nullptr;
    // Every size the editor asked for, in order, so tests can read the last one.
    std::vector<vp::ISize> requests;
    bool fullscreen = false;
    int toggles = 0;

    // The lambdas capture nothing and reach the FakeView through cb.view, so the FakeView has to
    // stay at this address while the editor holds these callbacks.
    ViewCallbacks callbacks() {
        ViewCallbacks cb;
        cb.view = this;
        cb.resize = [](void* v, int w, int h) {
            auto* self = static_cast<FakeView*>(v);
            self->requests.push_back({w, h});
            if (self->window) self->window->setSize({w, h});
            return true;
        };
        cb.toggleFullscreen = [](void* v) {
            auto* self = static_cast<FakeView*>(v);
            ++self->toggles;
            self->fullscreen = !self->fullscreen;
            return true;
        };
        cb.isFullscreen = [](void* v) { return static_cast<FakeView*>(v)->fullscreen; };
        return cb;
    }
};

class TavroEditorWindow : public ::testing::Test {
protected:
    // host may be null, and most tests open without one. view.window is set only after creation,
    // so a resize asked for while the window is being made is recorded but not applied.
    void open(vp::ISize size, Host* host = nullptr) {
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow, size,
                                                            host, u"0.5.0", view.callbacks());
        ASSERT_TRUE(window);
        view.window = window.get();
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override {
        // The window may already be gone when a test destroyed it itself. Either way,
        // EditorWindow::of must no longer find an editor.
        if (window && window->alive()) window->destroy();
        EXPECT_EQ(window ? EditorWindow::of(*window) : nullptr, nullptr);  // the editor went with its window
    }
    // Forces a full repaint first, so the sample reflects the latest size and state.
    vp::Argb pixel(int x, int y) {
        window->invalidate();
        window->update();
        return vp::testing::colourAt(window->backBuffer(), x, y);
    }

    vp::HeadlessWindowSystem system;
    FakeView view;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
};

TEST_F(TavroEditorWindow, FramePaintsTheDesignSurfaceAndTheLetterboxBands) {
    open({1120, 680});
    EXPECT_TRUE(vp::testing::near(pixel(560, 350), 0xFF171818, 4));  // the EQ graph background's middle
    EXPECT_GT(editor->framesPainted(), 0u);
    EXPECT_TRUE(editor->headerLayerBuilt());  // the EQ page's header goes through its layer
    // At 680 high the scale stays 1, so the bands are (1500 - 1120) / 2 = 190 wide on each side.
    window->setSize({1500, 680});
    EXPECT_FALSE(editor->headerLayerBuilt());  // dropped with the old scale
    EXPECT_NEAR(editor->viewTransform().offsetX, 190, 1e-3);
    // x 100 falls in the left band (0 to 190) and x 1400 in the right band (1310 to 1500); x 750
    // lies on the design surface.
    EXPECT_TRUE(vp::testing::near(pixel(100, 300), kLetterboxColour, 1));
    EXPECT_TRUE(vp::testing::near(pixel(1400, 300), kLetterboxColour, 1));
    EXPECT_FALSE(vp::testing::near(pixel(750, 300), kLetterboxColour, 3));
    // Scale 900 / 1120 ≈ 0.80 makes the surface about 546 high, leaving bands of about 177 above
    // and below, which hold y 20 and y 880.
    window->setSize({900, 900});
    EXPECT_TRUE(vp::testing::near(pixel(450, 20), kLetterboxColour, 1));
    EXPECT_TRUE(vp::testing::near(pixel(450, 880), kLetterboxColour, 1));
}

TEST_F(TavroEditorWindow, GripDragKeepsTheAspectAndUsesTheLargerMove) {
    open({1120, 680});
    // At scale 1 client and design coordinates agree, so 1100,660 hits the grip.
    system.pointerDown(*window, 1100, 660);
    EXPECT_TRUE(editor->gripDragging());
    EXPECT_EQ(window->cursor(), vp::Cursor::ResizeNWSE);
    // Width becomes 1120 + 100 = 1220, and the height follows heightForWidth.
    system.pointerMove(*window, 1200, 670);  // 100 right, 10 down: the horizontal move wins
    ASSERT_FALSE(view.requests.empty());
    EXPECT_EQ(view.requests.back().width, 1220);
    EXPECT_EQ(view.requests.back().height, heightForWidth(1220));
    // 68 * 1120 / 680 = 112, giving 1232 rather than 1220 + 112. The growth is measured from the
    // press point, not from the previous move.
    system.pointerMove(*window, 1100, 728);  // straight down 68 pixels: 112 pixels of width
    EXPECT_EQ(view.requests.back().width, 1232);
    // Clamped to the 96 dpi maximum.
    system.pointerMove(*window, 5000, 660);  // beyond the maximum
    EXPECT_EQ(view.requests.back().width, 1680);
    system.pointerUp(*window, 5000, 660);
    EXPECT_FALSE(editor->gripDragging());
    // A double click in the grip goes back to 100 %.
    view.requests.clear();
    // After the drag the window is 1680 wide, so the grip has to be mapped to client pixels again.
    const vp::PointF grip = editor->viewTransform().toClient({1100, 660});
    // Two clicks at the same point make the double click.
    system.click(*window, grip.x, grip.y);
    system.click(*window, grip.x, grip.y);
    ASSERT_FALSE(view.requests.empty());
    EXPECT_EQ(view.requests.back().width, 1120);
    // The fake view applied the request, so the window itself is back at 1120x680.
    EXPECT_EQ(window->size().height, 680);
}

TEST_F(TavroEditorWindow, SizeMenuChecksTheCurrentSizeAndGraysWhileFullscreen) {
    // 1400 is 125 % of 1120, which is why item 3 gets the check mark.
    open({1400, 850});
    vp::Menu shown;
    system.menuResponder = [&](const vp::Menu& m, vp::Window&) {
        shown = m;
        // The responder chooses command 75, which resizes the window to 840.
        return 75;
    };
    system.pointerDown(*window, 1380, 840, vp::MouseButton::Right);
    ASSERT_EQ(shown.items.size(), 7u);
    EXPECT_EQ(shown.items[0].text, "75%");
    EXPECT_EQ(shown.items[3].text, "125%");
    EXPECT_TRUE(shown.items[3].checked);
    EXPECT_FALSE(shown.items[2].checked);
    EXPECT_EQ(shown.items[6].text, "Fullscreen   F11");
    EXPECT_EQ(window->size().width, 840);  // 75 % chosen
    // Set on the fake directly: sizeMenu learns the fullscreen state only through the isFullscreen
    // callback.
    view.fullscreen = true;
    const vp::Menu full = editor->sizeMenu();
    EXPECT_FALSE(full.items[0].enabled);
    EXPECT_EQ(full.items[6].text, "Exit fullscreen   F11");
    // Command 300 toggles fullscreen.
    system.menuResponder = [&](const vp::Menu&, vp::Window&) { return kFullscreenCommand; };
    // The window is now 840 wide, so the grip's client position is mapped anew.
    const vp::PointF grip = editor->viewTransform().toClient({1100, 660});
    system.pointerDown(*window, grip.x, grip.y, vp::MouseButton::Right);
    EXPECT_EQ(view.toggles, 1);
}

TEST_F(TavroEditorWindow, F11TogglesFullscreenOncePerPress) {
    open({1120, 680});
    EXPECT_TRUE(system.keyDown(*window, vp::Key::F11));
    // Auto-repeated presses do nothing, so a held key toggles only once.
    system.keyDown(*window, vp::Key::F11, 0, {}, true);
    system.keyDown(*window, vp::Key::F11, 0, {}, true);
    EXPECT_EQ(view.toggles, 1);
    // A key the editor does not handle returns false, which leaves it to the host.
    EXPECT_FALSE(system.keyDown(*window, vp::Key::F10));
}

TEST_F(TavroEditorWindow, ClosingDuringTheSizeMenuKeepsTheEditorUntilTheMenuReturns) {
    open({1120, 680});
    // The window is destroyed inside the menu loop. The 100 % choice must then be ignored, so no
    // resize request follows.
    system.menuResponder = [&](const vp::Menu&, vp::Window&) {
        window->destroy();  // the host closes the editor while the menu is open
        return 100;
    };
    system.pointerDown(*window, 1100, 660, vp::MouseButton::Right);
    EXPECT_FALSE(window->alive());
    EXPECT_TRUE(view.requests.empty());  // nothing done after the menu once closing
}

TEST_F(TavroEditorWindow, CancelInteractionEndsTheGripDrag) {
    open({1120, 680});
    system.pointerDown(*window, 1100, 660);
    ASSERT_TRUE(editor->gripDragging());
    // Ends the drag and also releases the pointer capture that the press took.
    editorWindowServices()->sendCancelInteraction(*window);
    EXPECT_FALSE(editor->gripDragging());
    EXPECT_FALSE(window->hasCapture());
    // A false return means the wheel was not consumed.
    EXPECT_FALSE(editorWindowServices()->sendWheelToEditor(*window, 120));  // the host keeps the wheel
}

// The controls are drawn from the window's own state: switching the key
// trace on lights its toggle in the key colour in the next frame.
// Each dynamics page draws its painter inside the page transform, and only
// while it is shown.
TEST_F(TavroEditorWindow, DynamicsPagesPaintTheirOwnPainter) {
    // The host is a local here, so the window is destroyed at the end while the host still exists.
    testing::FakeHost host;  // every parameter present: every stage page can be shown
    open({1120, 680}, &host);
    // Paints one frame at scale 1 into a recording canvas and searches its log for the given text.
    const auto frameHas = [&](std::string_view text) {
        vp::RecordingCanvas rec;
        Canvas canvas{&rec, 1.0f, nullptr};
        editor->paintAll(canvas);
        return !rec.find(text).empty();
    };
    const std::pair<PageKind, std::string_view> pages[] = {{PageKind::Gate, "drawText \"Input detector\""},
                                                           {PageKind::TrackComp, "drawText \"Key level"},
                                                           {PageKind::DeEsser, "drawText \"Sibilance detector\""},
                                                           {PageKind::Glue, "drawText \"Gain reduction history\""}};
    for (const auto& [page, title] : pages) {
        // The title is absent before its page is shown and present after. Each round goes back to
        // Eq, so the next page starts from the same state.
        EXPECT_FALSE(frameHas(title));
        editor->showStage(page, false);
        EXPECT_TRUE(frameHas(title)) << static_cast<int>(page);
        editor->showStage(PageKind::Eq, false);
    }
    window->destroy();  // before the Host goes
}

TEST_F(TavroEditorWindow, ControlsAreDrawnFromTheWindowsState) {
    open({1120, 680});
    auto frameLog = [&] {
        vp::RecordingCanvas rec;
        Canvas canvas{&rec, 1.0f, nullptr};
        editor->paintAll(canvas);
        return rec.log();
    };
    // Counts filled ellipses drawn in the key colour.
    auto keyDots = [](const std::vector<std::string>& log) {
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("fillEllipse", 0) == 0 && line.find("#FFDE9BDB") != std::string::npos;
        });
    };
    EXPECT_EQ(keyDots(frameLog()), 0);
    // The key trace's toggle is the spectrum-trace toggle whose argument is 2.
    const std::vector<Control> list = editor->currentControls();
    const auto key = std::find_if(list.begin(), list.end(), [](const Control& c) {
        return c.kind == ControlKind::toggleSpectrumTrace && c.argument == 2;
    });
    ASSERT_NE(key, list.end());
    editor->activateControl(*key, false);
    // Exactly one dot in the key colour appears in the next frame, with no host involved.
    EXPECT_EQ(keyDots(frameLog()), 1);
}

}  // namespace
}  // namespace tavro::ui
