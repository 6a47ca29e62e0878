// The EQ graph in the editor window: the response sampled before an EQ
// frame, the graph drawn through the curve layer on window paints and again
// by the canvas when the layer fails, and frames of the EQ page with several
// bands kept in build/tavro/editor-shots (tavro-editor-eq-*.png).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/curve_device.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/eq_demo_host.h"
#include "testsupport/test_paths.h"

namespace vp = vask::platform;
using namespace tavro::ui;
using tavro::ui::testing::FakeHost;
namespace demo = tavro::ui::testing;

namespace {

class TavroEditorEqGraph : public ::testing::Test {
protected:
    void open(vp::ISize size) {
        demo::setUpDemoEq(host);
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow, size,
                                                            &host, u"0.5.0", {});
        ASSERT_TRUE(window);
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
        system.advance(200);
    }
    void TearDown() override {
        if (window && window->alive()) window->destroy();
    }
    void repaint() {
        window->invalidate();
        window->update();
    }
    void save(const std::string& name) {
        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(vp::savePng(window->backBuffer().view(), (folder / (name + ".png")).string()));
    }

    vp::HeadlessWindowSystem system;
    FakeHost host;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
};

TEST_F(TavroEditorEqGraph, TheResponseIsSampledBeforeTheFrameAndDrawnThroughTheCurveLayer) {
    open({1120, 680});
    ASSERT_EQ(editor->page(), PageKind::Eq);
    repaint();
    EXPECT_TRUE(editor->eqGraph().response.valid);
    EXPECT_FALSE(editor->eqResponseDirty());
    ASSERT_NE(editor->eqGraph().gpu, nullptr);
    EXPECT_EQ(editor->eqGraph().gpu->retryAfter(), 0u);
    const int calls = host.stageCurveCalls;
    repaint();
    EXPECT_EQ(host.stageCurveCalls, calls) << "nothing changed: the response is kept";

    // A band moved by the host: the tick marks the response, the next frame samples it.
    host.setPlain(demo::demoBandId(3, 4), -2.0);
    system.advance(40);
    repaint();
    EXPECT_EQ(host.stageCurveCalls, calls + 1);
    save("tavro-editor-eq-bands");
}

TEST_F(TavroEditorEqGraph, AFailingCurveLayerCostsACanvasRedrawInTheSameFrame) {
    open({1120, 680});
    repaint();
    const vp::Image expected = vp::copyImage(window->backBuffer().view());
    auto device = std::make_unique<vp::FaultyCurveDevice>();
    device->faults.geometry = 1;
    vp::FaultyCurveDevice* faulty = device.get();
    editor->useCurveLayer(std::make_unique<GpuCurveLayer>(std::move(device)));
    repaint();
    EXPECT_EQ(faulty->calls().dropDevice, 1);
    EXPECT_EQ(editor->eqGraph().gpu->retryAfter(), editor->nowMs() + kCurveLayerDropBackoffMs);
    long differing = 0;
    const vp::Image& frame = window->backBuffer();
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (!vp::testing::near(vp::testing::colourAt(frame, x, y), vp::testing::colourAt(expected, x, y), 24))
                ++differing;
    // The same curves, drawn by the canvas instead of the layer (antialiasing may differ at a few pixels).
    EXPECT_LT(differing, 60);
}

// New spectra on every tick: each window paint draws and shows only what
// moved (the traces, the meters), and the window then holds the whole frame
// that a window paint draws (a few gradient pixels a level apart). The curves come from the canvas
// (a curve layer that cannot make its targets): the layer's own pictures
// differ in the last bit between curves drawn and curves copied from its
// kept pixels, in whole frames as in parts.
TEST_F(TavroEditorEqGraph, NewSpectraRedrawOnlyWhatMovedAndTheWindowHoldsAWholeFrame) {
    // (With the curve layer refusing: a working one draws a repeated group
    // from its kept pixels, a little apart from the group drawn in place.)
    {
        open({1120, 680});
        auto device = std::make_unique<vp::FaultyCurveDevice>();
        device->faults.createTargets = 1000000;
        editor->useCurveLayer(std::make_unique<GpuCurveLayer>(std::move(device)));
        repaint();
        const std::uint64_t partial = editor->partialPaints();
        const std::uint64_t overBuilds = editor->eqGraph().overTraces.builds;
        for (int i = 1; i <= 3; ++i) {
            demo::fillDemoSpectrum(host.telemetry.pre, 0.75 * i);
            demo::fillDemoSpectrum(host.telemetry.post, 2.0 - 0.5 * i);
            host.telemetry.scalars[0] = static_cast<float>(-14 + i);
            system.advance(40);
            const vp::IRect shown = system.lastPresentedArea(*window);
            EXPECT_FALSE(shown.empty()) << i;
            EXPECT_LT(shown.width * shown.height, 1120 * 680) << i;
            // What lies over the traces came from its kept pixels.
            EXPECT_EQ(editor->eqGraph().overTraces.builds, overBuilds) << i;
            const vp::Image inParts = vp::copyImage(window->backBuffer().view());
            editor->forgetShownFrame();
            repaint();
            EXPECT_EQ(system.lastPresentedArea(*window), (vp::IRect{0, 0, 1120, 680}));
            // Pixman steps a gradient along each span from where the span
            // starts, so a span cut at a piece's edge may end a gradient's
            // pixels one level apart; nothing else may differ.
            long apart = 0, lastBit = 0;
            const vp::Image& whole = window->backBuffer();
            for (int p = 0; p < 1120 * 680; ++p) {
                if (inParts.pixels()[p] == whole.pixels()[p]) continue;
                if (vp::testing::near(inParts.pixels()[p], whole.pixels()[p], 1)) ++lastBit;
                else ++apart;
            }
            EXPECT_EQ(apart, 0) << i;
            EXPECT_LT(lastBit, 100) << i;
        }
        EXPECT_EQ(editor->partialPaints(), partial + 3);
        // An edit draws it anew.
        host.setPlain(demo::demoBandId(3, 4), 5.5);
        system.advance(40);
        EXPECT_EQ(editor->eqGraph().overTraces.builds, overBuilds + 1);
    }
}

TEST_F(TavroEditorEqGraph, FramesOfTheEqPageWithASelectedDynamicBand) {
    open({1680, 1020});
    EqPageModel eq = editor->eqPage();
    eq.selectBand(2, false, false);
    eq.setBandSelection((1u << 2) | (1u << 3), 2);
    repaint();
    save("tavro-editor-eq-selected-150");
}

}  // namespace
