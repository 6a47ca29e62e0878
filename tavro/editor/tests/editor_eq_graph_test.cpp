// The EQ graph in the editor window: the response sampled before an EQ
// frame, the graph drawn through the curve layer on window paints and again
// by the canvas when the layer fails, and frames of the EQ page with several
// bands kept in build/tavro/editor-shots (tavro-editor-eq-*.png).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <filesystem>
#include <vector>

#include "platform/curve_device.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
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

// The curve layer meets the same groups of curves again and again (the
// traces while the spectra stay, the response whenever what lies over the
// traces is drawn anew): whichever way it shows a group it has met before,
// the frame is the one an editor draws when it meets them the first time,
// byte for byte, at 1x and 1.5x.
TEST_F(TavroEditorEqGraph, CurvesTheLayerHasMetBeforeGiveTheFrameDrawnTheFirstTime) {
    for (const vp::ISize size : {vp::ISize{1120, 680}, vp::ISize{1680, 1020}}) {
        SCOPED_TRACE(size.width);
        if (window && window->alive()) window->destroy();
        open(size);
        // Another editor of the same state, looked at once: every group drawn for the first time.
        vp::Image first = vp::Image::create(size.width, size.height);
        {
            std::unique_ptr<vp::Window> other = editorWindowServices()->createEditorWindow(
                system, vp::HeadlessWindowSystem::kHostWindow, size, &host, u"0.5.0", {});
            ASSERT_TRUE(other);
            EditorWindow* fresh = EditorWindow::of(*other);
            ASSERT_NE(fresh, nullptr);
            fresh->timer(*other, kTickTimerId);
            vp::RasterCanvas canvas(first);
            fresh->paint(*other, canvas, {0, 0, size.width, size.height});
            canvas.flush();
            other->destroy();
        }
        const auto expectFirst = [&](const vp::Image& frame, const std::string& name) {
            long differing = 0;
            vp::IRect where;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    if (frame.pixel(x, y) != first.pixel(x, y)) {
                        ++differing;
                        where = vp::unite(where, {x, y, 1, 1});
                    }
            EXPECT_EQ(differing, 0) << name << " in " << where.x << "," << where.y << " " << where.width << "x"
                                    << where.height;
            if (differing != 0) {
                const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
                std::filesystem::create_directories(folder);
                const std::string stem = "eq-met-before-" + std::to_string(size.width) + "-";
                vp::savePng(first.view(), (folder / (stem + "first.png")).string());
                vp::savePng(frame.view(), (folder / (stem + name + ".png")).string());
            }
        };
        const auto wholeRepaint = [&](const std::string& name) {
            editor->forgetShownFrame();
            repaint();
            expectFirst(window->backBuffer(), name);
        };

        // The same state drawn whole again, in the window and as a look at it.
        wholeRepaint("whole-again");
        vp::Image looked = vp::Image::create(size.width, size.height);
        {
            vp::RasterCanvas canvas(looked);
            editor->paint(*window, canvas, {0, 0, size.width, size.height});
            canvas.flush();
        }
        expectFirst(looked, "looked-at");

        // Another band selected and the first one again: what lies over the
        // traces is drawn anew twice, with a response the layer met before.
        const std::uint64_t overBuilds = editor->eqGraph().overTraces.builds;
        const std::int32_t selected = editor->selectedBand();
        ASSERT_GE(selected, 0);
        editor->eqPage().selectBand(selected == 2 ? 4 : 2, false, false);
        repaint();
        editor->eqPage().selectBand(selected, false, false);
        repaint();
        ASSERT_EQ(editor->eqGraph().overTraces.builds, overBuilds + 2);
        wholeRepaint("reselected");

        // Other spectra for a tick and the first ones again.
        const auto spectra = host.telemetry;
        demo::fillDemoSpectrum(host.telemetry.pre, -6.0);
        demo::fillDemoSpectrum(host.telemetry.post, -3.0);
        system.advance(40);
        host.telemetry = spectra;
        system.advance(40);
        wholeRepaint("spectra-back");
    }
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
    // The same curves, drawn by the canvas instead of the layer: the same pixels.
    long differing = 0;
    const vp::Image& frame = window->backBuffer();
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixel(x, y) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

// New spectra on every tick: each window paint draws and shows only what
// moved (the traces, the meters), and the window then holds the whole frame
// that a window paint draws, byte for byte.
TEST_F(TavroEditorEqGraph, NewSpectraRedrawOnlyWhatMovedAndTheWindowHoldsAWholeFrame) {
    {
        open({1120, 680});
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
            // Byte for byte.
            long apart = 0;
            const vp::Image& whole = window->backBuffer();
            for (int p = 0; p < 1120 * 680; ++p) apart += inParts.pixels()[p] != whole.pixels()[p];
            EXPECT_EQ(apart, 0) << i;
        }
        EXPECT_EQ(editor->partialPaints(), partial + 3);
        // An edit draws it anew.
        host.setPlain(demo::demoBandId(3, 4), 5.5);
        system.advance(40);
        EXPECT_EQ(editor->eqGraph().overTraces.builds, overBuilds + 1);
    }
}

// The rack strip, the add-module popup and the advanced row are opaque
// panels over the EQ page: new spectra that move the traces under one
// repaint and show only what lies outside the panel (the panel is not drawn
// again), and the window still holds the whole frame.
TEST_F(TavroEditorEqGraph, NewSpectraUnderAnOpenOverlayRepaintOnlyOutsideItsPanel) {
    open({1120, 680});
    // New spectra, noisy as real audio makes them (every part of the
    // traces moves, over most of the graph's height), and new levels on the
    // output meter (its bars and the readouts under them change too).
    const auto spectra = [&](double offsetDb) {
        demo::fillDemoSpectrum(host.telemetry.pre, offsetDb);
        demo::fillDemoSpectrum(host.telemetry.post, offsetDb + 1.5);
        std::uint32_t noise = static_cast<std::uint32_t>(1000 - offsetDb * 10);
        for (std::size_t b = 0; b < host.telemetry.post.size(); ++b) {
            noise = noise * 1664525u + 1013904223u;
            const float swing = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 50.0f - 25.0f;
            host.telemetry.pre[b] += swing;
            host.telemetry.post[b] -= swing;
        }
        for (int c = 0; c < 4; ++c) host.telemetry.scalars[static_cast<std::size_t>(c)] = static_cast<float>(offsetDb / 4 - c);
    };
    // A window-space rectangle as the overlays draw it (compressed like the
    // page), less `inset` on every side, in whole pixels.
    const auto inside = [](const vp::RectF& r, float inset) {
        const auto x = [](float v) { return 1 + (v - 1) * layout::pageScaleX; };
        const int x0 = static_cast<int>(std::ceil(x(r.x) + inset)), x1 = static_cast<int>(std::floor(x(r.right()) - inset));
        const int y0 = static_cast<int>(std::ceil(r.y + inset)), y1 = static_cast<int>(std::floor(r.bottom() - inset));
        return vp::IRect{x0, y0, x1 - x0, y1 - y0};
    };
    for (const OverlayMode overlay : {OverlayMode::Rack, OverlayMode::AddModule, OverlayMode::Advanced}) {
        SCOPED_TRACE(static_cast<int>(overlay));
        editor->setOverlayMode(OverlayMode::None);
        spectra(-40);
        system.advance(40);
        editor->forgetShownFrame();
        repaint();
        const vp::Image closedBefore = vp::copyImage(window->backBuffer().view());
        editor->setOverlayMode(overlay);
        ASSERT_EQ(editor->overlay(), overlay);
        const ControlModel model = editor->model();
        vp::IRect panel;
        if (overlay == OverlayMode::Rack) {
            panel = inside(layout::rackStrip, 2);
        } else if (overlay == OverlayMode::AddModule) {
            panel = inside(model.addModulePopupBounds(), 5);
        } else {
            const std::vector<Control> row = model.layoutStageControls();
            ASSERT_FALSE(row.empty());
            const vp::RectF& last = row.back().bounds;
            panel = inside({layout::advancedRow.x, layout::advancedRow.y, last.right() - 1, layout::advancedRow.height}, 2);
        }
        ASSERT_GT(panel.width * panel.height, 20000);
        system.advance(40);
        repaint();

        for (int i = 1; i <= 2; ++i) {
            spectra(-40 - 2.5 * i);
            system.advance(40);
            const std::vector<vp::IRect> parts = system.lastPresentedParts(*window);
            const vp::IRect shown = system.lastPresentedArea(*window);
            EXPECT_FALSE(shown.empty()) << i;
            long underPanel = 0;
            for (const vp::IRect& part : parts.empty() ? std::vector<vp::IRect>{shown} : parts) {
                const vp::IRect cut = vp::intersect(part, panel);
                underPanel += static_cast<long>(cut.width) * cut.height;
            }
            // (Nothing of it but a sliver that a changed area next to it takes in.)
            EXPECT_LT(underPanel, 2500) << i;
            const vp::Image inParts = vp::copyImage(window->backBuffer().view());
            editor->forgetShownFrame();
            repaint();
            // Byte for byte, the edges the changed areas cut included.
            long apart = 0;
            const vp::Image& whole = window->backBuffer();
            for (int p = 0; p < 1120 * 680; ++p) apart += inParts.pixels()[p] != whole.pixels()[p];
            EXPECT_EQ(apart, 0) << i;
        }
        // The traces did move under the panel: with the overlay closed, the
        // frames of the first and last spectra differ there.
        editor->setOverlayMode(OverlayMode::None);
        system.advance(40);
        editor->forgetShownFrame();
        repaint();
        long under = 0;
        const vp::Image& closedAfter = window->backBuffer();
        for (int y = panel.y; y < panel.bottom(); ++y)
            for (int x = panel.x; x < panel.right(); ++x)
                if (vp::testing::colourAt(closedBefore, x, y) != vp::testing::colourAt(closedAfter, x, y)) ++under;
        EXPECT_GT(under, 200);
    }
}

// The grid layer replaces every whole device pixel of the EQ page: the page
// background's gradient is drawn only around them (four bands reaching the
// page's edges, none over the graph), at 1x and 1.5x. (The frames are the
// same pixels as with the background drawn whole: the partial-equals-whole
// tests above and the page's frames, compared byte for byte.)
TEST_F(TavroEditorEqGraph, ThePageBackgroundIsDrawnOnlyAroundTheGridLayer) {
    for (const vp::ISize size : {vp::ISize{1120, 680}, vp::ISize{1680, 1020}}) {
        SCOPED_TRACE(size.width);
        if (window && window->alive()) window->destroy();
        open(size);
        vp::RecordingCanvas recording(size);
        editor->paintEditor(recording);
        int bands = 0;
        vp::RectF reach;
        for (const std::string& line : recording.log()) {
            if (line.rfind("fillPath 4 points", 0) != 0 || line.find("#FF232425") == std::string::npos) continue;
            float x0, y0, x1, y1, x2, y2, x3, y3;
            ASSERT_EQ(std::sscanf(line.c_str(), "fillPath 4 points %f,%f %f,%f %f,%f %f,%f", &x0, &y0, &x1, &y1, &x2,
                                  &y2, &x3, &y3),
                      8);
            const vp::RectF band{std::min(x0, x2), std::min(y0, y2), std::fabs(x2 - x0), std::fabs(y2 - y0)};
            EXPECT_FALSE(band.x < 520 && band.right() > 520 && band.y < 340 && band.bottom() > 340)
                << "a band over the graph: " << line;
            reach = bands == 0 ? band
                               : vp::RectF{std::min(reach.x, band.x), std::min(reach.y, band.y),
                                           std::max(reach.right(), band.right()) - std::min(reach.x, band.x),
                                           std::max(reach.bottom(), band.bottom()) - std::min(reach.y, band.y)};
            ++bands;
        }
        EXPECT_EQ(bands, 4);
        EXPECT_NEAR(reach.x, 1, 1e-3);
        EXPECT_NEAR(reach.y, 62, 1e-3);
        EXPECT_NEAR(reach.right(), 1 + 1118 * layout::pageScaleX, 1e-3);
        EXPECT_NEAR(reach.bottom(), 635, 1e-3);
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
