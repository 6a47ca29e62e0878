#include "lattis/render/meter_well.h"

namespace vask::lattisrender {

void renderMeterWellBase(Canvas& canvas, float x, Colour surface) {
    const Rect well{x, meterWellTop, meterWellWidth, meterWellHeight};
    canvas.gradient(well, shade(surface, -40), shade(surface, -15), 4, false);
    canvas.stroke(well, shade(surface, -38), 0.8f, 4);
}

void renderMeterWarningMark(Canvas& canvas, float x, Colour colour) { canvas.line(x + 2, 677, x + 24, 677, colour, 2.4f); }

}  // namespace vask::lattisrender
