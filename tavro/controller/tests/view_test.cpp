// TAVRO's plug-in view on the headless window system, with a stand-in
// editor window: sizes and their limits, the editor's size requests through
// the host's frame, wheel and focus, attach and remove, the fullscreen
// window, and the controller kept alive by the editor window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "hosting/plug_frame.h"
#include "platform/headless_window_system.h"
#include "platform/plug_view.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/tests/stand_in_editor.h"
#include "tavro/controller/view.h"

using namespace Steinberg;
using tavro::vst3::Controller;
using tavro::vst3::View;
using vask::platform::HeadlessWindowSystem;
using vask::platform::Window;
using tavro::vst3::testing::StandInEditor;

namespace {

void* hostWindow() { return reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow); }

struct ViewFixture : ::testing::Test {
    ViewFixture() {
        controller = new Controller();
        provider = std::make_shared<vask::platform::HeadlessViewProvider>();
        view = new View(*controller, provider, &editor);
        frame = vask::hosting::PlugFrame::create();
        view->setFrame(frame.get());
    }
    ~ViewFixture() override {
        if (view) view->release();
        if (controller) controller->release();
    }
    ViewRect size() const {
        ViewRect r;
        view->getSize(&r);
        return r;
    }
    void attach() { ASSERT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultOk); }
    HeadlessWindowSystem& system() const { return *provider->last; }

    StandInEditor editor;
    Controller* controller = nullptr;
    std::shared_ptr<vask::platform::HeadlessViewProvider> provider;
    View* view = nullptr;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame;
};

TEST(ViewSizes, ConstrainedToTheEditorsLimits) {
    const struct {
        int width, height, dpi, expectedWidth, expectedHeight;
    } cases[] = {
        {100, 100, 96, 840, 510},          {20000, 20000, 96, 16384, 16384}, {1000, 1000, 96, 1000, 1000},
        {100, 100, 144, 1260, 765},        {0, -5, 96, 840, 510},
    };
    for (const auto& c : cases) {
        const ViewRect r = tavro::vst3::constrainViewSize(ViewRect(0, 0, c.width, c.height), c.dpi);
        EXPECT_EQ(r.getWidth(), c.expectedWidth) << c.width << "x" << c.height << "@" << c.dpi;
        EXPECT_EQ(r.getHeight(), c.expectedHeight) << c.width << "x" << c.height << "@" << c.dpi;
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
    }
}

TEST(ViewSizes, EditorRequestsKeepTheProportions) {
    const struct {
        int width, dpi, expectedWidth, expectedHeight;
    } cases[] = {
        {2000, 96, 1680, 1020}, {500, 96, 840, 510}, {1000, 96, 1000, 607}, {1120, 96, 1120, 680}, {3000, 144, 2520, 1530},
    };
    for (const auto& c : cases) {
        const ViewRect r = tavro::vst3::editorRequestSize(c.width, c.dpi);
        EXPECT_EQ(r.getWidth(), c.expectedWidth) << c.width << "@" << c.dpi;
        EXPECT_EQ(r.getHeight(), c.expectedHeight) << c.width << "@" << c.dpi;
    }
}

TEST_F(ViewFixture, AnswersItsInterfacesAndPlatformType) {
    void* obj = nullptr;
    EXPECT_EQ(view->queryInterface(IPlugView::iid, &obj), kResultOk);
    static_cast<IPlugView*>(obj)->release();
    EXPECT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, &obj), kResultOk);
    static_cast<IPlugViewContentScaleSupport*>(obj)->release();
    EXPECT_EQ(view->queryInterface(IPlugFrame::iid, &obj), kNoInterface);
    EXPECT_EQ(view->queryInterface(IPlugView::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultOk);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultOk);
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
}

TEST_F(ViewFixture, AttachMakesTheEditorWindowOnce) {
    EXPECT_EQ(size().getWidth(), 1120);
    EXPECT_EQ(size().getHeight(), 680);
    EXPECT_EQ(view->attached(hostWindow(), "HWND"), kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kInvalidArgument);
    attach();
    ASSERT_TRUE(view->editorWindow());
    EXPECT_EQ(editor.host, static_cast<tavro::ui::Host*>(controller));
    EXPECT_EQ(editor.version, u"0.5.0");
    EXPECT_EQ(view->editorWindow()->size(), (vask::platform::ISize{1120, 680}));
    EXPECT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kInvalidArgument);  // attached already
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(view->editorWindow());
    EXPECT_EQ(editor.destroyedWindows, 1);
    attach();  // again after removed
    EXPECT_TRUE(view->editorWindow());
    EXPECT_EQ(view->removed(), kResultOk);
    editor.refuse = true;
    EXPECT_EQ(view->attached(hostWindow(), "X11EmbedWindowID"), kResultFalse);
    EXPECT_FALSE(view->editorWindow());
}

TEST_F(ViewFixture, TheHostsScaleSetsTheDpi) {
    ASSERT_EQ(view->setContentScaleFactor(1.5f), kResultOk);
    attach();
    EXPECT_EQ(view->dpi(), 144);
    EXPECT_EQ(size().getWidth(), 1680);
    EXPECT_EQ(size().getHeight(), 1020);
    ViewRect small(0, 0, 100, 100);
    EXPECT_EQ(view->checkSizeConstraint(&small), kResultOk);
    EXPECT_EQ(small.getWidth(), 1260);
    // The size is remembered in logical units for the next view.
    ViewRect r(0, 0, 1440, 874);
    ASSERT_EQ(view->onSize(&r), kResultOk);
    EXPECT_EQ(view->editorWindow()->size(), (vask::platform::ISize{1440, 874}));
    EXPECT_EQ(controller->editorSize(), (std::pair<std::int32_t, std::int32_t>{960, 583}));
    auto* next = new View(*controller, provider, &editor);
    ViewRect nextSize;
    next->getSize(&nextSize);
    EXPECT_EQ(nextSize.getWidth(), 960);
    next->release();
}

TEST_F(ViewFixture, ASizeBeforeAttachingIsKept) {
    ViewRect r(0, 0, 900, 300);
    ASSERT_EQ(view->onSize(&r), kResultOk);
    EXPECT_EQ(size().getWidth(), 900);
    EXPECT_EQ(size().getHeight(), 510);  // constrained
    EXPECT_EQ(controller->editorSize(), (std::pair<std::int32_t, std::int32_t>{900, 510}));
    ViewRect large(0, 0, 2000, 1300);
    ASSERT_EQ(view->onSize(&large), kResultOk);
    ASSERT_EQ(view->setContentScaleFactor(2.0f), kResultOk);
    attach();  // a size the host chose is not scaled to the new DPI
    EXPECT_EQ(size().getWidth(), 2000);
    EXPECT_EQ(size().getHeight(), 1300);
    EXPECT_EQ(controller->editorSize(), (std::pair<std::int32_t, std::int32_t>{1000, 650}));
}

TEST_F(ViewFixture, EditorSizeRequestsGoThroughTheHost) {
    attach();
    EXPECT_TRUE(editor.resize(2000, 100));
    ASSERT_EQ(frame->requests().size(), 1u);
    EXPECT_EQ(frame->requests()[0].getWidth(), 1680);
    EXPECT_EQ(frame->requests()[0].getHeight(), 1020);
    EXPECT_EQ(view->editorWindow()->size(), (vask::platform::ISize{1680, 1020}));
    EXPECT_TRUE(editor.resize(1680, 1));  // the size it has: nothing asked
    EXPECT_EQ(frame->requests().size(), 1u);
    EXPECT_FALSE(editor.resize(0, 500));

    frame->policy = [](const ViewRect&) { return std::optional<ViewRect>(); };  // the host refuses
    EXPECT_FALSE(editor.resize(1000, 600));
    EXPECT_EQ(size().getWidth(), 1680);
    frame->policy = nullptr;
    frame->setCallOnSize(false);  // agrees but never resizes
    EXPECT_FALSE(editor.resize(1000, 600));
    frame->setCallOnSize(true);

    view->setFrame(nullptr);  // no frame: nobody to ask
    EXPECT_FALSE(editor.resize(1000, 600));
    view->setFrame(frame.get());
    ASSERT_TRUE(editor.toggleFullscreen());
    EXPECT_FALSE(editor.resize(1000, 600));  // not while fullscreen
}

TEST_F(ViewFixture, WheelAndFocusReachTheEditor) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);  // no editor yet
    attach();
    const struct {
        float distance;
        tresult result;
        int delta;  // 0: nothing sent
    } cases[] = {
        {1.0f, kResultOk, 120},    {-0.5f, kResultOk, -60},     {1000.0f, kResultOk, 32767},
        {-1000.0f, kResultOk, -32767}, {0.004f, kResultFalse, 0}, {0.0f, kResultFalse, 0},
        {nan, kResultFalse, 0},    {INFINITY, kResultFalse, 0},
    };
    for (const auto& c : cases) {
        editor.wheels.clear();
        EXPECT_EQ(view->onWheel(c.distance), c.result) << c.distance;
        if (c.delta == 0) {
            EXPECT_TRUE(editor.wheels.empty()) << c.distance;
        } else {
            ASSERT_EQ(editor.wheels.size(), 1u) << c.distance;
            EXPECT_EQ(editor.wheels[0], c.delta) << c.distance;
        }
    }
    editor.handlesWheel = false;
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);

    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_TRUE(view->editorWindow()->hasFocus());
    EXPECT_EQ(view->onFocus(false), kResultOk);
    EXPECT_EQ(editor.cancels, 1);
}

TEST_F(ViewFixture, FullscreenAndBack) {
    attach();
    system().setScreenSize({2560, 1440});
    Window* editorWindow = view->editorWindow();
    ASSERT_TRUE(editor.toggleFullscreen());
    ASSERT_TRUE(view->isFullscreen());
    Window* full = view->fullscreenWindow();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title(), "TAVRO Fullscreen");
    EXPECT_EQ(full->kind(), vask::platform::TopLevelKind::Fullscreen);
    EXPECT_EQ(editorWindow->parentWindow(), full);
    EXPECT_EQ(editorWindow->size(), (vask::platform::ISize{2560, 1440}));
    EXPECT_TRUE(editorWindow->hasFocus());
    EXPECT_EQ(size().getWidth(), 1120);  // the view's own size is unchanged
    ViewRect hostSize(0, 0, 1300, 800);  // the host resizes meanwhile
    ASSERT_EQ(view->onSize(&hostSize), kResultOk);
    EXPECT_EQ(editorWindow->size(), (vask::platform::ISize{2560, 1440}));

    // Alt+F4 brings the editor back instead of closing it.
    system().closeFromOutside(*full);
    EXPECT_FALSE(view->isFullscreen());
    ASSERT_EQ(view->editorWindow(), editorWindow);
    EXPECT_EQ(editorWindow->parentWindow(), nullptr);
    EXPECT_EQ(editorWindow->size(), (vask::platform::ISize{1300, 800}));

    ASSERT_TRUE(editor.toggleFullscreen());
    EXPECT_TRUE(editor.toggleFullscreen());  // toggled back
    EXPECT_FALSE(view->isFullscreen());
    EXPECT_EQ(editorWindow->parentWindow(), nullptr);
    EXPECT_EQ(editor.destroyedWindows, 0);

    // Removed while fullscreen: both windows go.
    ASSERT_TRUE(editor.toggleFullscreen());
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(view->isFullscreen());
    EXPECT_EQ(editor.destroyedWindows, 1);
    EXPECT_FALSE(editor.toggleFullscreen());  // no editor
}

TEST_F(ViewFixture, TheDesktopDestroyingTheFullscreenWindowTakesTheEditorWithIt) {
    attach();
    ASSERT_TRUE(editor.toggleFullscreen());
    system().destroyFromOutside(*view->fullscreenWindow());
    EXPECT_FALSE(view->isFullscreen());
    EXPECT_FALSE(view->editorWindow());
    EXPECT_EQ(editor.destroyedWindows, 1);
    attach();  // a new attachment works
    EXPECT_TRUE(view->editorWindow());
}

// The editor holds a plain pointer to the controller's host interface: the
// controller stays while the editor window exists.
TEST_F(ViewFixture, TheEditorWindowKeepsTheControllerAlive) {
    auto references = [&] {
        controller->addRef();
        return controller->release();
    };
    EXPECT_EQ(references(), 2u);  // the test's and the view's
    attach();
    EXPECT_EQ(references(), 3u);  // and the editor window's
    controller->release();
    controller = nullptr;
    view->release();  // the view goes, the window with it
    view = nullptr;
    EXPECT_EQ(editor.destroyedWindows, 1);

    // A window destroyed by the host gives its reference back as well.
    controller = new Controller();
    view = new View(*controller, provider, &editor);
    attach();
    EXPECT_EQ(references(), 3u);
    system().destroyFromOutside(*view->editorWindow());
    EXPECT_EQ(references(), 2u);
    EXPECT_EQ(editor.destroyedWindows, 2);
    EXPECT_FALSE(view->editorWindow());
}

// The host closes the plug-in window from inside a menu of the editor
// window (the menu's loop runs in the view's window system): the editor
// window goes at once, but the window system stays until the loop has
// returned, whether the view stays (a later attach lets the old system go)
// or is released too (the next view operation does).
TEST_F(ViewFixture, AHostRemovingTheViewInsideAMenuLoopLeavesTheLoopALiveSystem) {
    for (const bool alsoReleased : {false, true}) {
        SCOPED_TRACE(alsoReleased ? "removed and released" : "removed");
        attach();
        HeadlessWindowSystem& loopSystem = system();
        // The system's script goes with the system, and the token with it.
        std::weak_ptr<int> systemAlive;
        bool systemWentInsideLoop = true;
        bool windowWentInsideLoop = false;
        {
            auto token = std::make_shared<int>(0);
            systemAlive = token;
            loopSystem.modalScript = [token, this, alsoReleased, alive = &systemAlive, went = &systemWentInsideLoop,
                                      windowWent = &windowWentInsideLoop](HeadlessWindowSystem&) {
                // Copied out first: nothing of this closure is read after the
                // host's calls (it would be gone with a deleted system).
                View** held = &view;
                int* destroyed = &editor.destroyedWindows;
                const int destroyedBefore = *destroyed;
                const bool release = alsoReleased;
                std::weak_ptr<int>* systemToken = alive;
                bool* wentOut = went;
                bool* windowWentOut = windowWent;
                (*held)->removed();
                if (release) {
                    (*held)->release();
                    *held = nullptr;
                }
                *wentOut = systemToken->expired();
                *windowWentOut = *destroyed == destroyedBefore + 1;
            };
        }
        vask::platform::Menu menu;
        menu.add(1, "One");
        menu.add(2, "Two");
        EXPECT_EQ(loopSystem.showMenu(*view->editorWindow(), menu, {10, 10}), 0);  // dismissed with its window
        EXPECT_FALSE(systemWentInsideLoop);
        EXPECT_TRUE(windowWentInsideLoop);
        EXPECT_FALSE(loopSystem.inModalLoop());
        if (!alsoReleased) {
            EXPECT_FALSE(view->editorWindow());
            EXPECT_FALSE(systemAlive.expired());  // kept by the view until its next window operation
            attach();
            EXPECT_TRUE(systemAlive.expired());
            EXPECT_EQ(view->removed(), kResultOk);
        } else {
            ASSERT_EQ(view, nullptr);
            EXPECT_EQ(vask::platform::PlugViewBase::orphanedWindowSystems(), 1u);
            EXPECT_FALSE(systemAlive.expired());
            view = new View(*controller, provider, &editor);  // the next view operation lets it go
            EXPECT_EQ(vask::platform::PlugViewBase::orphanedWindowSystems(), 0u);
            EXPECT_TRUE(systemAlive.expired());
            view->setFrame(frame.get());
        }
    }
    EXPECT_EQ(editor.destroyedWindows, 3);
}

}  // namespace
