#pragma once
// What the Transient, Smooth and Utility page tests share: the control
// painter's fixture with a page context over it, the page's drawing calls
// as a log, and frames of a page as paintAll draws it (page space stretched
// into the frame, the page's controls over the painter) kept as PNGs in
// build/tavro/editor-shots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/recording_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/page_area_shot.h"

namespace tavro::ui::testing {

using StagePagePainter = std::function<void(const Canvas&, const DynamicsPageContext&)>;

struct StagePageFixture : PaintFixture {
    StagePageFixture() {
        telemetry.valid = true;
        telemetry.rate = 48000;
        telemetry.channels = 2;
    }
    DynamicsPageContext page() {
        DynamicsPageContext c = pageContextOver<DynamicsPageContext>();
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
        shootPageArea("page-" + name, *this, [&](const Canvas& canvas) { painter(canvas, page()); });
    }
    std::uint32_t gesture = 0;
};

// "x y" of a text box at (x, y) in page space as the page canvas hands it on
// (text undoes the page's vertical stretch, so its box y is scaled).
inline std::string stagePageTextAt(double x, double y) {
    return logNumber(x) + " " + logNumber(static_cast<float>(y) * layout::pageScaleY);
}

}  // namespace tavro::ui::testing
