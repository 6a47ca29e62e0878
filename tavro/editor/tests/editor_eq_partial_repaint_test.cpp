// What the user does to the EQ graph redraws layers the graph keeps as
// pictures (the grid with its axis, gain labels and piano ruler; the
// composite of the other bands' curves). After each action the window is
// repainted in parts, as on every tick; it must then hold the frame a whole
// repaint of the same state draws: byte for byte after zoom, pan, another
// display range and the piano ruler, and after a band held in solo and let
// go (pieces around the open band inspector, several areas at once).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/page_menus.h"
#include "tavro/editor/spectrum_menus.h"
#include "tavro/editor/tests/eq_demo_host.h"
#include "testsupport/test_paths.h"

namespace vp = vask::platform;
using namespace tavro::ui;
namespace demo = tavro::ui::testing;

namespace {

class TavroEqActionRepaint : public ::testing::Test {
protected:
    void SetUp() override {
        demo::setUpDemoEq(host);
        host.values[tavro::params::ids::kEqStage] = 1.0;
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                            {1120, 680}, &host, u"0.5.0", {});
        ASSERT_TRUE(window);
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->page(), PageKind::Eq);
        system.menuResponder = [this](const vp::Menu&, vp::Window&) { return menuAnswer; };
        system.advance(200);
        wholeRepaint();
    }
    void TearDown() override {
        if (window && window->alive()) window->destroy();
    }
    void wholeRepaint() {
        editor->forgetShownFrame();
        window->invalidate();
        window->update();
    }
    // The window point of a page point.
    static vp::PointF windowOf(vp::PointF q) {
        return {1 + (q.x - 1) * layout::pageScaleX, 62 + (q.y - 96) * layout::pageScaleY};
    }
    // Chooses `command` from the menu of the first control of `kind`.
    void choose(ControlKind kind, int command) {
        menuAnswer = command;
        bool found = false;
        for (const Control& c : editor->currentControls())
            if (c.kind == kind) {
                editor->activateControl(c, false);
                found = true;
                break;
            }
        menuAnswer = 0;
        ASSERT_TRUE(found) << static_cast<int>(kind);
    }
    // The window-space centre of the first current control `match` takes.
    std::optional<vp::PointF> centreOf(const std::function<bool(const Control&)>& match) {
        for (const Control& c : editor->currentControls())
            if (match(c)) {
                const RectF r = controlDisplayRect(c, false);
                return vp::PointF{r.x + r.width / 2, r.y + r.height / 2};
            }
        return std::nullopt;
    }
    // The tick and the paint after an action, drawn in parts, against the
    // whole frame of the same state.
    void expectPartsEqualWhole(const std::string& name) {
        const std::uint64_t partial = editor->partialPaints();
        system.advance(40);
        EXPECT_EQ(editor->partialPaints(), partial + 1) << name << ": not repainted in parts";
        const vp::Image inParts = vp::copyImage(window->backBuffer().view());
        wholeRepaint();
        const vp::Image& whole = window->backBuffer();
        ASSERT_EQ(inParts.width(), whole.width());
        long differing = 0;
        vp::IRect where;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                if (inParts.pixel(x, y) == whole.pixel(x, y)) continue;
                ++differing;
                where = vp::unite(where, {x, y, 1, 1});
            }
        EXPECT_EQ(differing, 0) << name << ": in " << where.x << "," << where.y << " " << where.width << "x" << where.height;
        if (differing != 0) {
            const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
            std::filesystem::create_directories(folder);
            vp::savePng(inParts.view(), (folder / ("eq-action-" + name + "-parts.png")).string());
            vp::savePng(whole.view(), (folder / ("eq-action-" + name + "-whole.png")).string());
        }
    }

    vp::HeadlessWindowSystem system;
    demo::FakeHost host;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
    int menuAnswer = 0;
};

TEST_F(TavroEqActionRepaint, ZoomPanRangeAndRulerRedrawTheGridWhereTheFrameShowsIt) {
    // The wheel over empty graph zooms about the pointer.
    ASSERT_TRUE(editor->eqWheel(windowOf({560, 440}), 120, false, false).value_or(false));
    ASSERT_LT(editor->eqPageState().viewSpan, 1.0);
    expectPartsEqualWhole("zoom");
    ASSERT_TRUE(editor->eqWheel(windowOf({300, 440}), 240, false, false).value_or(false));
    expectPartsEqualWhole("zoom-more");

    // The middle button pans the zoomed view.
    const double start = editor->eqPageState().viewStart;
    const vp::PointF from = windowOf({600, 440}), to = windowOf({470, 440});
    system.pointerDown(*window, from.x, from.y, vp::MouseButton::Middle);
    system.pointerMove(*window, to.x, to.y);
    system.pointerUp(*window, to.x, to.y, vp::MouseButton::Middle);
    ASSERT_NE(editor->eqPageState().viewStart, start);
    expectPartsEqualWhole("pan");

    // A display range of 6 dB from the analyzer menu.
    choose(ControlKind::analyzerMenu, kAnalyzerRangeFirst + 1);
    ASSERT_EQ(editor->eqPageState().displayRange, 6);
    expectPartsEqualWhole("range-6");

    // The piano ruler from the view menu, at full range and zoomed.
    choose(ControlKind::displayRangeMenu, kViewPianoRuler);
    ASSERT_TRUE(editor->eqPageState().pianoRulerShown);
    expectPartsEqualWhole("ruler-zoomed");
    choose(ControlKind::displayRangeMenu, kViewFullRange);
    ASSERT_EQ(editor->eqPageState().viewSpan, 1.0);
    expectPartsEqualWhole("ruler-full");
    choose(ControlKind::displayRangeMenu, kViewPianoRuler);
    ASSERT_FALSE(editor->eqPageState().pianoRulerShown);
    expectPartsEqualWhole("ruler-off");
}

TEST_F(TavroEqActionRepaint, HoldSoloDimsAndRestoresTheOtherBandsCurves) {
    // A click on band 4's handle selects it and shows its inspector.
    const vp::PointF handle = windowOf(editor->eqPage().bandHandlePosition(3));
    system.manualClock().advanceMs(600);
    system.pointerDown(*window, handle.x, handle.y);
    system.pointerUp(*window, handle.x, handle.y);
    ASSERT_EQ(editor->selectedBand(), 3);
    ASSERT_TRUE(editor->eqPageState().inspectorShown);
    system.advance(40);
    wholeRepaint();

    // The inspector is an opaque panel over the dimmed curves: the repaint
    // draws the pieces around it, several areas in one pass.
    const std::optional<vp::PointF> solo = centreOf([](const Control& c) { return c.kind == ControlKind::holdSolo; });
    ASSERT_TRUE(solo);
    system.manualClock().advanceMs(600);
    system.pointerDown(*window, solo->x, solo->y);
    ASSERT_EQ(editor->auditionedBand(), 3);
    expectPartsEqualWhole("solo-held");
    system.pointerUp(*window, solo->x, solo->y);
    ASSERT_EQ(editor->auditionedBand(), -1);
    expectPartsEqualWhole("solo-released");
}

// The other bands' curves are drawn once into a picture at the window's
// device size; a window made larger draws them again at the new size
// rather than stretching the old picture.
TEST_F(TavroEqActionRepaint, TheOtherBandsCurvesAreDrawnAgainAtANewWindowSize) {
    const auto compositeWidth = [this] {
        const BandCurveCache* cache = editor->eqGraph().bandCurves.get();
        return cache && cache->composite ? cache->composite->width() : 0;
    };
    EXPECT_EQ(compositeWidth(), static_cast<int>(std::ceil(layout::pageScaleX * layout::eqGraph.width)));
    system.resizeFromOutside(*window, {1680, 1020});
    system.advance(40);
    wholeRepaint();
    EXPECT_EQ(compositeWidth(), static_cast<int>(std::ceil(layout::pageScaleX * layout::eqGraph.width * 1.5f)));
}

}  // namespace
