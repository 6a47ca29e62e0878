#pragma once
// The fixture the editor's headless input, action, tick and entry tests
// share: a TAVRO editor window on the headless window system over a fake
// Host that reports a stereo 48 kHz stream; the window goes at the end of
// each test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"

namespace tavro::ui::testing {

class HeadlessEditorTest : public ::testing::Test {
protected:
    HeadlessEditorTest() {
        host.telemetry.rate = 48000;
        host.telemetry.channels = 2;
    }
    // Opens the editor at `size` client pixels with `callbacks`; fails the
    // test when no window or editor is made.
    void openEditor(vask::platform::ISize size = {1120, 680}, const ViewCallbacks& callbacks = {}) {
        window = editorWindowServices()->createEditorWindow(system, vask::platform::HeadlessWindowSystem::kHostWindow,
                                                            size, &host, u"0.5.0", callbacks);
        ASSERT_TRUE(window);
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override {
        if (window && window->alive()) window->destroy();
    }

    // Shows stage page `page`; a fatal failure when the editor stays elsewhere.
    void show(PageKind page) {
        editor->showStage(page, false);
        ASSERT_EQ(editor->page(), page);
    }
    // The window-space centre of where `c` is drawn now.
    vask::platform::PointF displayCentre(const Control& c) const {
        const RectF r = controlDisplayRect(c, editor->overlay() != OverlayMode::None);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    // The window-space centre of the first current control `match` takes; a
    // test failure `missing` and the origin when there is none.
    vask::platform::PointF centreOfControl(const std::function<bool(const Control&)>& match, const std::string& missing) {
        for (const Control& c : editor->currentControls())
            if (match(c)) return displayCentre(c);
        ADD_FAILURE() << missing;
        return {};
    }
    // The window-space centre of the knob of parameter `id`.
    vask::platform::PointF knobCentre(std::uint32_t id) {
        return centreOfControl([id](const Control& c) { return c.parameterId == id && c.kind == ControlKind::knob; },
                               "no knob " + std::to_string(id));
    }
    // A press at window point `p`, never the second press of a double-click.
    void press(vask::platform::PointF p) {
        system.manualClock().advanceMs(600);
        system.pointerDown(*window, p.x, p.y);
    }
    // A press and a release at window point `p` (no move between).
    void pressRelease(vask::platform::PointF p) {
        press(p);
        system.pointerUp(*window, p.x, p.y);
    }
    // Press at `from`, move to `to`, release there.
    void dragPointer(vask::platform::PointF from, vask::platform::PointF to) {
        press(from);
        system.pointerMove(*window, to.x, to.y);
        system.pointerUp(*window, to.x, to.y);
    }

    vask::platform::HeadlessWindowSystem system;
    FakeHost host;
    std::unique_ptr<vask::platform::Window> window;
    EditorWindow* editor = nullptr;
};

// The window point of a page-space point at scale 1.
inline vask::platform::PointF windowPointOfPage(vask::platform::PointF page) {
    return {1 + (page.x - 1) * layout::pageScaleX, 62 + (page.y - 96) * layout::pageScaleY};
}

}  // namespace tavro::ui::testing
