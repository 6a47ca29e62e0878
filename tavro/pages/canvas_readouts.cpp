// The Output page's readout pieces of the toolkit: the page well, a value
// with its unit, and the triangle marker of a bar.
#include <algorithm>
#include <array>

#include "tavro/pages/canvas.h"

namespace tavro::ui {

void Canvas::drawPageWell(const RectF& r) const {
    fillGradientRoundRect(r, 0, 0xFF1F1E1D, 0xFF151616, palette::none, 0);
    drawLine({r.x, r.y + 1}, {r.x + r.width, r.y + 1}, 0x12DDDDDB, 1);
}

void Canvas::drawValueWithUnit(const RectF& r, std::u16string_view text, float numberSize, float unitSize,
                               Argb colour) const {
    if (!graphics) return;
    const std::size_t space = text.find(u' ');
    float measured = -1;
    if (space != std::u16string_view::npos && space > 0) {
        const vask::platform::Font font = makeFont(u"Bahnschrift", numberSize, kFontRegular);
        measured = graphics->measureText(text.substr(0, space), font).width;
    }
    if (!(measured > 0)) {
        drawText(r, text, numberSize, colour, kAlignLeft, kFontRegular, u"Bahnschrift");
        return;
    }
    const float room = r.width - 4 * unitSize;
    const float width = std::min(measured + 0.32f * unitSize, room);
    // The number keeps all the room up to the unit's limit: drawn at the
    // device scale, the text may run a little wider than measured, and a
    // left-aligned number does not move when its box is wider.
    drawText({r.x, r.y, std::max(width, room), r.height}, text.substr(0, space), numberSize, colour, kAlignLeft,
             kFontRegular, u"Bahnschrift");
    drawText({r.x + width, r.y + 0.46f * r.height, 4 * unitSize, 0.32f * r.height}, text.substr(space + 1), unitSize,
             palette::textSecondary, kAlignLeft, kFontRegular, u"Bahnschrift");
}

void Canvas::drawTriangleMarker(float x, bool pointingDown, Argb colour, float baselineY) const {
    if (!graphics || !isVisibleColour(colour)) return;
    const float tip = pointingDown ? baselineY - 2 : baselineY + 2;
    const float base = pointingDown ? baselineY - 16 : baselineY + 16;
    const std::array<PointF, 3> triangle{PointF{x, tip}, PointF{x - 7, base}, PointF{x + 7, base}};
    graphics->fillPolygon(triangle, vask::platform::Brush(colour));
    drawLine({x - 8, base}, {x + 8, base}, colour, 1.2f);
}

}  // namespace tavro::ui
