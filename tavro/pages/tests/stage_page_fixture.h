#pragma once
// What the Transient, Smooth and Utility page tests share: the control
// painter's fixture with a page context over it, the page's drawing calls
// as a log, and frames of a page as paintAll draws it (page space stretched
// into the frame, the page's controls over the painter) kept as PNGs in
// build/tavro/editor-shots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "testsupport/test_paths.h"

namespace tavro::ui::testing {

using StagePagePainter = std::function<void(const Canvas&, const DynamicsPageContext&)>;

struct StagePageFixture : PaintFixture {
    StagePageFixture() {
        telemetry.valid = true;
        telemetry.rate = 48000;
        telemetry.channels = 2;
    }
    DynamicsPageContext page() {
        DynamicsPageContext c;
        c.host = &host;
        c.telemetry = &telemetry;
        c.state = &state;
        c.gestureParameter = gesture;
        return c;
    }
    std::vector<std::string> record(const StagePagePainter& painter) {
        vask::platform::RecordingCanvas rec;
        painter(Canvas{&rec, layout::pageScaleY, nullptr}, page());
        return rec.log();
    }
    // The page area of a frame with `painter` and the page's controls; kept as page-<name>.png.
    void shoot(const std::string& name, PageKind kind, const StagePagePainter& painter) {
        state.page = kind;
        vask::platform::Image image = vask::platform::Image::create(1120, 680);
        ASSERT_TRUE(image.valid());
        image.fill(palette::windowBackground);
        vask::platform::RasterCanvas raster(image);
        raster.setAntialias(true);
        raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
        raster.scale(layout::pageScaleX, layout::pageScaleY);
        raster.clipRect(layout::pageSpace);
        const Canvas canvas{&raster, layout::pageScaleY, nullptr};
        painter(canvas, page());
        paintControlList(context, canvas, model().layoutPageControls(), ControlPass::pageSpace, false);
        raster.flush();
        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(vask::platform::savePng(image.view(), (folder / ("page-" + name + ".png")).string())) << name;
    }
    std::uint32_t gesture = 0;
};

// A number as the recording canvas prints it (a float's %g).
inline std::string stagePageNumber(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(static_cast<float>(v)));
    return b;
}

// "x y" of a text box at (x, y) in page space as the page canvas hands it on
// (text undoes the page's vertical stretch, so its box y is scaled).
inline std::string stagePageTextAt(double x, double y) {
    return stagePageNumber(x) + " " + stagePageNumber(static_cast<float>(y) * layout::pageScaleY);
}

}  // namespace tavro::ui::testing
