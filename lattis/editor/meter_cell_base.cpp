// The meter cell's kept pixels: the cell drawn once without its readings
// after a whole frame, copied under every new reading that follows. The
// readings are everything the cell draws from display data: the meters'
// bars, peak mark and "!", and the actual cut's value ("No data" too). New
// display data changes nothing in the cell but them where no block meter,
// live material or water well shows; and where nothing the frame draws
// after the readings reaches them (a layer over the frame or the focus ring
// kept clear of the cell), the base with the readings drawn over it is the
// whole frame's cell.
#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/frame_regions.h"
#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

bool RackWindowsView::meterReadingsApart(const lattisrender::Snapshot& snapshot, const OverlayDigest& overlay) const {
    if (snapshot.blockMeterMode) return false;
    // A layer over the frame (a panel, the Time workspace, the material
    // banner) only where every drawing of it keeps clear of the cell.
    const platform::IRect cell =
        lattisrender::deviceRect(lattisrender::meterPart, viewRect().getWidth(), viewRect().getHeight());
    const platform::IRect near{cell.x - 2, cell.y - 2, cell.width + 4, cell.height + 4};
    for (const platform::DigestCanvas::Call& call : overlay.calls)
        if (!platform::intersect(call.bounds, near).empty()) return false;
    // The focus ring (a 2-unit stroke, drawn after the meters) only where
    // it keeps clear of the meter cell (a few units more than it reaches).
    if (snapshot.focusVisible) {
        const lattisrender::Rect& f = snapshot.focusRect;
        const lattisrender::Rect& m = lattisrender::meterPart;
        constexpr float clear = 6;
        if (!(f.x + f.width + clear <= m.x || m.x + m.width <= f.x - clear || f.y + f.height + clear <= m.y ||
              m.y + m.height <= f.y - clear))
            return false;
    }
    if (materials_.slots[0].live || materials_.slots[1].live) return false;
    if (snapshot.customPalette && (snapshot.recipe.input_meter.style == appearance::recipe::water ||
                                   snapshot.recipe.output_meter.style == appearance::recipe::water))
        return false;
    return true;
}

bool RackWindowsView::keepMeterBase(const platform::IRect& area, const std::function<void(platform::Canvas&)>& drawBase) {
    if (paint_.meterBaseValid && paint_.meterBaseArea == area && paint_.meterBase.width() == area.width &&
        paint_.meterBase.height() == area.height)
        return true;
    paint_.meterBaseValid = false;
    if (paint_.meterBase.width() != area.width || paint_.meterBase.height() != area.height)
        paint_.meterBase = platform::Image::create(area.width, area.height);
    if (!paint_.meterBase.valid()) return false;
    platform::RasterCanvas piece(paint_.meterBase.view(), {area.x, area.y});
    drawBase(piece);
    piece.flush();
    paint_.meterBaseArea = area;
    paint_.meterBaseValid = true;
    ++paint_.meterBaseDraws;
    return true;
}

}  // namespace vask::lattiseditor
