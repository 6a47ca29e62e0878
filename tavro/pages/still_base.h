#pragma once
// The still pixels under a live graph, kept. A page whose graph moves with
// every reading (the De-Hum input spectrum, the Glue history) but whose
// backgrounds, grid and scale lines under it do not, draws those still parts
// once into a picture of the graph's device pixels; every frame then draws
// them around those pixels as usual and copies the picture 1:1 under the
// moving parts. The gradients and lines under a moving trace cost more to
// redraw than the trace itself.
#include <cstdint>
#include <functional>

#include "platform/image.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

struct StillBase {
    vask::platform::Image pixels;
    vask::platform::IRect box;  // device pixels
    vask::platform::Matrix transform{};
    std::uint64_t key = 0;  // what else the still parts depend on (the caller's choice)
    int builds = 0;         // times drawn (tests)
};

// Draws `still` on `page`: outside the device pixels covering `area` (page
// space) as usual, over them from `base`, drawn anew when the transform or
// `key` changed. False, with nothing drawn, when `page` is not a raster
// canvas with an axis-aligned transform or the pixels cannot be had (the
// caller then draws `still` itself). `still` must draw the same for the
// same key and cover the area's pixels with opaque paint.
bool paintStillOverBase(const Canvas& page, StillBase& base, const RectF& area, std::uint64_t key,
                        const std::function<void(const Canvas&)>& still);

}  // namespace tavro::ui
