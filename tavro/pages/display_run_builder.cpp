// Runs of a display's points (the De-Hum input spectrum, the noise profile):
// a missing value ends a run; a lone point is a dot, a longer run a smooth
// stroke figure and a fill figure down to the display's bottom edge.
#include "tavro/pages/restoration_page_painting.h"

namespace tavro::ui {

DisplayRunBuilder::DisplayRunBuilder(const Canvas& page, const RectF& display, Argb dotColour)
    : canvas(page), rect(display), colour(dotColour) {
    points.reserve(64);
}

void DisplayRunBuilder::flush() {
    if (points.size() == 1) {
        canvas.drawCircle(points.front(), 2.1f, colour, palette::none, 0);
    } else if (points.size() >= 2) {
        addMonotoneCurve(stroke, points, scratch);
        addMonotoneCurve(fill, points, scratch);
        const float bottom = rect.y + rect.height;
        fill.lineTo(points.back().x, bottom);
        fill.lineTo(points.front().x, bottom);
        fill.closeFigure();
        filled = true;
    }
    points.clear();
}

}  // namespace tavro::ui
