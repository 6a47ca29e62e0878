/*
 * Adapts text and filled-area calls for subclasses: the UTF-16 overloads convert to UTF-8 and
 * forward to the virtual UTF-8 forms, and the two area fills are rebuilt as a polygon or a closed
 * path for fillPolygon and fillPath.
 */
#include "platform/canvas.h"

#include "foundation/vst_strings.h"

#include <vector>

namespace vask::platform {

void Canvas::drawText(std::u16string_view utf16, const RectF& box, const Font& font, Argb colour, const TextFormat& format) {
    drawText(std::string_view(vask::core::toUtf8(utf16)), box, font, colour, format);
}

SizeF Canvas::measureText(std::u16string_view utf16, const Font& font) {
    return measureText(std::string_view(vask::core::toUtf8(utf16)), font);
}

void Canvas::fillBetweenPolylines(std::span<const PointF> upper, std::span<const PointF> lower, Argb colour) {
    std::vector<PointF> outline;
    outline.reserve(upper.size() + lower.size());
    outline.insert(outline.end(), upper.begin(), upper.end());
    // Appending `lower` backwards walks the outline right along the top and back left along the
    // bottom, so the two polylines form one ring.
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    // Fewer than three points enclose no area, so nothing is drawn.
    if (outline.size() >= 3) fillPolygon(outline, Brush(colour), FillRule::EvenOdd);
}

void Canvas::fillBelowCurve(const Path& curve, float floorY, const Brush& brush) {
    const auto points = curve.points();
    const auto types = curve.types();
    Path closed;
    closed.setFillRule(FillRule::Winding);
    PointF first{}, last{};
    bool open = false;
    // Drops from the figure's last point to the floor, runs back to its first point's x and
    // closes; points (0,5),(10,2) with floorY 20 become (0,5),(10,2),(10,20),(0,20).
    auto close = [&] {
        if (!open) return;
        closed.lineTo(last.x, floorY);
        closed.lineTo(first.x, floorY);
        closed.closeFigure();
        open = false;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Only the low three bits choose the step; any other type is skipped.
        const int type = types[i] & 0x07;
        if (type == 0) {
            close();
            closed.startFigure();
            closed.moveTo(points[i].x, points[i].y);
            first = last = points[i];
            open = true;
        } else if (type == 1) {
            closed.lineTo(points[i].x, points[i].y);
            last = points[i];
        } else if (type == 3 && i + 2 < points.size()) {
            closed.bezierTo(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x, points[i + 2].y);
            last = points[i + 2];
            i += 2;
        }
    }
    // Closes the final figure, which no later start point closes.
    close();
    if (!closed.empty()) fillPath(closed, brush);
}

}  // namespace vask::platform
