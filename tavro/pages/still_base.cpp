// Still parts under a live graph through kept pixels.
#include "tavro/pages/still_base.h"

#include <utility>

#include "platform/path.h"
#include "platform/raster_canvas.h"

namespace tavro::ui {

namespace vp = vask::platform;

bool paintStillOverBase(const Canvas& page, StillBase& base, const RectF& area, std::uint64_t key,
                        const std::function<void(const Canvas&)>& still) {
    // Only a raster canvas can hold kept pixels; any other canvas returns false with nothing
    // drawn, and the caller draws `still` itself.
    if (!page.graphics || !dynamic_cast<vp::RasterCanvas*>(page.graphics)) return false;
    const vp::Matrix m = page.graphics->transform();
    // Only a pure positive scale plus translation is accepted, because the box below maps x and y
    // with m11 and m22 alone; rotation, shear or a flipped axis returns false.
    if (m.m12 != 0.0 || m.m21 != 0.0 || !(m.m11 > 0.0) || !(m.m22 > 0.0)) return false;
    // The area in device space is x*m11+dx and y*m22+dy, with the width and height scaled. For
    // example, x 10 and width 20 at m11 1.5 and dx 4 span 19..49, and coveringPixels takes the
    // whole pixels over that span.
    const vp::IRect box = vp::coveringPixels(RectF{static_cast<float>(area.x * m.m11 + m.dx),
                                                   static_cast<float>(area.y * m.m22 + m.dy),
                                                   static_cast<float>(area.width * m.m11),
                                                   static_cast<float>(area.height * m.m22)});
    if (box.empty()) return false;
    // The picture is redrawn when any of the four inputs differs: no pixels yet, another box,
    // another transform, or another caller key. Otherwise the kept pixels are reused as they are.
    if (!base.pixels.valid() || base.box != box || base.transform != m || base.key != key) {
        base.pixels = vp::Image::create(box.width, box.height);
        if (!base.pixels.valid()) return false;
        // The canvas origin is placed at the box corner, so drawing with the page's full transform
        // puts device pixel box.x at image column 0.
        vp::RasterCanvas c(base.pixels.view(), {box.x, box.y});
        if (!c.valid()) return false;
        c.setTransform(m);
        still(Canvas{&c, page.yScale, page.fontCache});
        // Flushed before the pixels are copied out below.
        c.flush();
        base.box = box;
        base.transform = m;
        base.key = key;
        // Counts rebuilds only, not frames.
        ++base.builds;
    }
    const RectF inside{static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                       static_cast<float>(box.height)};
    // Everywhere but the box: the still parts drawn, unless nothing of it
    // is to be shown (a repaint of the graph alone: its piece's margins
    // around the box are never copied).
    page.graphics->save();
    // With the transform reset, the strips and rects below are in device pixels, like the box.
    page.graphics->resetTransform();
    constexpr float kFar = 1e5f;
    // These are the four strips around the box, each kFar deep. When none of them is visible in
    // the current clip, the still parts are not drawn outside the box at all.
    const bool aroundShown =
        page.graphics->isVisible({inside.x - kFar, inside.y - kFar, inside.width + 2 * kFar, kFar}) ||
        page.graphics->isVisible({inside.x - kFar, inside.bottom(), inside.width + 2 * kFar, kFar}) ||
        page.graphics->isVisible({inside.x - kFar, inside.y, kFar, inside.height}) ||
        page.graphics->isVisible({inside.right(), inside.y, kFar, inside.height});
    if (aroundShown) {
        vp::Path around;
        // The even-odd rule with the outer rect and the box leaves a ring. Clipping to it keeps
        // `still` from painting over the box that the copy fills.
        around.setFillRule(vp::FillRule::EvenOdd);
        around.addRect({inside.x - kFar, inside.y - kFar, inside.width + 2 * kFar, inside.height + 2 * kFar});
        around.addRect(inside);
        page.graphics->clipPath(around);
        // The page transform is set again inside the ring clip, since it was reset for the
        // device-space rects.
        page.graphics->setTransform(m);
        still(page);
    }
    page.graphics->restore();
    // In it: the kept pixels, 1:1.
    vp::ImageDrawOptions copy;
    // Nearest sampling with an identity transform and a source the size of the box copies each
    // kept pixel onto its own device pixel.
    copy.interpolation = vp::Interpolation::Nearest;
    page.graphics->save();
    page.graphics->resetTransform();
    page.graphics->drawImage(std::as_const(base.pixels).view(), inside,
                             RectF{0, 0, static_cast<float>(box.width), static_cast<float>(box.height)}, copy);
    page.graphics->restore();
    return true;
}

}  // namespace tavro::ui
