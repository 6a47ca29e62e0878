#pragma once
// Frames of a page as paintAll draws it, for the page painters' tests: the
// page space stretched into the 1120 x 680 frame, the page's painter, then
// (for the kept shots) the page's controls over it, kept as a PNG in
// build/tavro/editor-shots.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// Pixels where two frames of one size differ.
inline long differingPixels(const vask::platform::Image& a, const vask::platform::Image& b) {
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.view().at(x, y) != b.view().at(x, y);
    return n;
}

// Pixels of `repainted` that are not `after` inside `areas` (pixel centres)
// and `before` outside them: what a repaint of those areas over `before` got
// wrong.
inline long pixelsOffTheRepaint(const vask::platform::Image& repainted, std::span<const vask::platform::RectF> areas,
                                const vask::platform::Image& after, const vask::platform::Image& before) {
    long wrong = 0;
    for (int y = 0; y < repainted.height(); ++y)
        for (int x = 0; x < repainted.width(); ++x) {
            bool inside = false;
            for (const vask::platform::RectF& area : areas) inside = inside || area.contains(x + 0.5f, y + 0.5f);
            wrong += repainted.view().at(x, y) != (inside ? after : before).view().at(x, y);
        }
    return wrong;
}

// Clips `raster` to repaint rectangles (device units before its scale), as
// a partial repaint does: one rectangle as a rectangle, several as a path.
inline void clipToRepaint(vask::platform::RasterCanvas& raster, const std::vector<vask::platform::RectF>& clip) {
    if (clip.empty()) return;
    if (clip.size() == 1) {
        raster.clipRect(clip[0]);
        return;
    }
    vask::platform::Path rects;
    rects.setFillRule(vask::platform::FillRule::Winding);
    for (const vask::platform::RectF& r : clip) rects.addRect(r);
    raster.clipPath(rects);
}

}  // namespace tavro::ui::testing
