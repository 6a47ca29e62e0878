// The dynamics pages' test fixture, and the Glue history's kept pixels
// against a layer drawn afresh as a function of the frame scales it runs
// (tavro_page_painters_tests runs 1x, the slow tavro_glue_history_rows_tests
// 1.5x: each scale makes hundreds of layers, seconds under the sanitizers).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/dsp/stage_settings.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/glue_history_layer.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/page_area_shot.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace sid = dsp::stage_ids;
using testing::PaintFixture;

struct DynamicsFixture : PaintFixture {
    DynamicsFixture() {
        telemetry.valid = true;
        host.setPlain(sid::kGateEnable, 1);
        host.setPlain(sid::kTrackEnable, 1);
    }
    DynamicsPageContext page() {
        DynamicsPageContext c = pageContextOver<DynamicsPageContext>();
        c.hoveredParameter = hovered;
        c.handleGestureParameter = dragged;
        return c;
    }
    std::vector<std::string> recordGate() { return testing::recordPagePainter(paintGatePage, page()); }
    std::vector<std::string> recordTrack() { return testing::recordPagePainter(paintTrackCompPage, page()); }
    std::uint32_t hovered = 0;
    std::uint32_t dragged = 0;
};

// A history as the tick writes it: one sample per call, the ring advancing.
void pushGlue(GlueHistory& h, std::uint64_t time, float reductionDb) {
    h.samples[h.writeIndex] = {time, reductionDb};
    h.writeIndex = (h.writeIndex + 1) % kGlueHistorySize;
    h.lastSampleMs = time;
}

// The Glue page at a window scale, as the editor draws it, the history
// through `layer`.
vp::Image glueFrame(DynamicsFixture& f, const GlueHistory& h, GlueHistoryLayer& layer, float scale) {
    return testing::pageFrameAtScale(scale, [&](const Canvas& page) { paintGluePage(page, f.page(), h, &layer); });
}

bool samePixels(const vp::ImageView& a, const vp::ImageView& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width) * 4) != 0) return false;
    return true;
}

// The history's kept pixels, moved on (the ring of columns turned) and
// redrawn where figures changed at every new sample, read in device order
// and blended onto the page, against the layer drawn whole afresh from the same
// history: the same pixels at every tick, and the same page frames, over
// runs, gaps, held values (flat runs), the clamp at 24 dB, the top edge and
// samples falling out of the three seconds, at each of `scales` (1.5x: where the
// graph's edges cut pixels and points sit on other fractions of a pixel).
inline void keptHistoryAtScales(std::initializer_list<float> scales) {
    DynamicsFixture f;
    f.host.setPlain(sid::kGlueEnable, 1);
    f.telemetry.scalars[4] = 4.0f;
    const RectF g = layout::glueGraph;
    for (const float scale : scales) {
        SCOPED_TRACE(scale);
        vp::Image target = vp::Image::create(static_cast<int>(1120 * scale), static_cast<int>(680 * scale));
        vp::RasterCanvas raster(target);
        raster.scale(scale, scale);
        raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
        raster.scale(layout::pageScaleX, layout::pageScaleY);
        const Canvas canvas{&raster, layout::pageScaleY, nullptr};
        GlueHistory h;
        GlueHistoryLayer kept;
        std::uint64_t t = 987654;
        std::uint32_t seed = 12345;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        float level = 3;
        constexpr int kTicks = 220;
        // The two layers' pictures, made once for every tick.
        vp::Image keptPicture, freshPicture;
        for (int tick = 0; tick < kTicks; ++tick) {
            t += 30 + next() % 12;          // the tick's 30 ms and its lateness
            if (tick % 57 == 40) t += 180;  // a pause breaks the line
            if (tick % 23 >= 6)             // else a held value: a flat run
                level = std::clamp(level + static_cast<float>(static_cast<int>(next() % 9) - 4), 0.0f, 30.0f);
            float r = level;
            if (tick % 31 == 17) r = kUnavailable;  // stage off for a sample
            if (tick % 71 == 50) r = 0;             // on the top edge
            pushGlue(h, t, r);
            GlueHistoryLayer fresh;
            const GlueHistoryShape shape = glueHistoryShape(h, g, raster.transform());
            ASSERT_TRUE(kept.paint(canvas, shape, g));
            ASSERT_TRUE(fresh.paint(canvas, shape, g));
            ASSERT_EQ(fresh.wholeDraws(), 1u);
            ASSERT_EQ(kept.box(), fresh.box());
            kept.picture(keptPicture);
            fresh.picture(freshPicture);
            ASSERT_TRUE(samePixels(keptPicture.view(), freshPicture.view())) << "tick " << tick;
            if (tick % 40 == 39) {
                GlueHistoryLayer freshForFrame;
                EXPECT_TRUE(samePixels(glueFrame(f, h, kept, scale).view(), glueFrame(f, h, freshForFrame, scale).view()))
                    << "tick " << tick;
            }
        }
        // Nearly every tick moved the kept pixels on (not a whole redraw each time).
        EXPECT_GE(kept.scrolls(), static_cast<std::uint64_t>(kTicks - 10));
    }
}

}  // namespace
}  // namespace tavro::ui
