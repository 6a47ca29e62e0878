#pragma once
// Frames of a page as paintAll draws it, for the page painters' tests: the
// page space stretched into the 1120 x 680 frame, the page's painter, then
// (for the kept shots) the page's controls over it, kept as a PNG in
// build/tavro/editor-shots.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/tests/control_fixture.h"
#include "testsupport/test_paths.h"

namespace tavro::ui::testing {

// A frame of 1120 x 680 at a window scale with `page` painted into its page
// area as the editor draws it (the page space stretched into the frame).
inline vask::platform::Image pageFrameAtScale(float scale, const std::function<void(const Canvas&)>& page) {
    vask::platform::Image image =
        vask::platform::Image::create(static_cast<int>(1120 * scale), static_cast<int>(680 * scale));
    image.fill(palette::windowBackground);
    vask::platform::RasterCanvas raster(image);
    raster.scale(scale, scale);
    raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    raster.scale(layout::pageScaleX, layout::pageScaleY);
    raster.clipRect(layout::pageSpace);
    page(Canvas{&raster, layout::pageScaleY, nullptr});
    raster.flush();
    return image;
}

// Paints `page` and then `f`'s page controls (not interactive) into the page
// area of a frame and keeps it as build/tavro/editor-shots/<file>.png.
inline void shootPageArea(const std::string& file, PaintFixture& f, const std::function<void(const Canvas&)>& page) {
    vask::platform::Image image = vask::platform::Image::create(1120, 680);
    ASSERT_TRUE(image.valid());
    image.fill(palette::windowBackground);
    vask::platform::RasterCanvas raster(image);
    raster.setAntialias(true);
    raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    raster.scale(layout::pageScaleX, layout::pageScaleY);
    raster.clipRect(layout::pageSpace);
    const Canvas canvas{&raster, layout::pageScaleY, nullptr};
    page(canvas);
    paintControlList(f.context, canvas, f.model().layoutPageControls(), ControlPass::pageSpace, false);
    raster.flush();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(vask::platform::savePng(image.view(), (folder / (file + ".png")).string())) << file;
}

}  // namespace tavro::ui::testing
