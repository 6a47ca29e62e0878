// The Glue and De-Hum pages in the editor window while readings move every
// tick: each window paint draws and shows only what changed (the Glue
// history through its kept pixels moved on, the De-Hum spectrum over its
// kept still pixels), and the window then holds the frame a whole repaint
// draws.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/headless_window_system.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/eq_demo_host.h"

namespace vp = vask::platform;
using namespace tavro::ui;
using tavro::ui::testing::FakeHost;
namespace demo = tavro::ui::testing;

namespace {

struct LiveCase {
    const char* name;
    PageKind page;
    vp::ISize size;
    int ticks;
};

class TavroEditorLivePages : public ::testing::TestWithParam<LiveCase> {
protected:
    void TearDown() override {
        if (window && window->alive()) window->destroy();
    }
    FakeHost host;
    vp::HeadlessWindowSystem system;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
};

// Pixels that differ between two frames.
long framesApart(const vp::Image& a, const vp::Image& b) {
    long apart = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(a.width()) * a.height(); ++p) apart += a.pixels()[p] != b.pixels()[p];
    return apart;
}

TEST_P(TavroEditorLivePages, EachTickShowsOnlyWhatMovedAndTheWindowHoldsAWholeFrame) {
    const LiveCase c = GetParam();
    demo::setUpDemoEq(host);
    for (const std::uint32_t enable : kStageEnableIds) host.setPlain(enable, 1);
    window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow, c.size, &host,
                                                        u"0.5.0", {});
    ASSERT_TRUE(window);
    editor = EditorWindow::of(*window);
    ASSERT_NE(editor, nullptr);
    system.advance(200);
    editor->showStage(c.page, true);
    system.advance(200);
    window->invalidate();
    window->update();
    const std::uint64_t partial = editor->partialPaints();
    for (int i = 1; i <= c.ticks; ++i) {
        // A gain reduction that swings (the Glue history moves on), a new spectrum.
        host.telemetry.scalars[4] = static_cast<float>(6.0 + 5.0 * std::sin(i * 0.4));
        demo::fillDemoSpectrum(host.telemetry.pre, 3.0 * std::sin(i * 0.9));
        ++host.telemetry.sequence;
        system.advance(kTickPeriodMs + i % 5);
        const vp::IRect shown = system.lastPresentedArea(*window);
        EXPECT_LT(shown.width * shown.height, c.size.width * c.size.height) << c.name << " tick " << i;
        if (i % 8 != 0 && i != c.ticks) continue;
        const vp::Image inParts = vp::copyImage(window->backBuffer().view());
        editor->forgetShownFrame();
        window->invalidate();
        window->update();
        EXPECT_EQ(framesApart(inParts, window->backBuffer()), 0) << c.name << " tick " << i;
    }
    EXPECT_GE(editor->partialPaints(), partial + static_cast<std::uint64_t>(c.ticks / 2)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pages, TavroEditorLivePages,
                         ::testing::Values(LiveCase{"glue", PageKind::Glue, {1120, 680}, 120},
                                           LiveCase{"glue150", PageKind::Glue, {1680, 1020}, 40},
                                           LiveCase{"dehum", PageKind::DeHum, {1120, 680}, 16},
                                           LiveCase{"dehum150", PageKind::DeHum, {1680, 1020}, 16}),
                         [](const ::testing::TestParamInfo<LiveCase>& p) { return std::string(p.param.name); });

}  // namespace
