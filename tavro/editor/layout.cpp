/*
 * Computes the rectangles painters and hit tests share. controlDisplayRect maps a control's bounds
 * into window space; controlValueRect picks the value box by inspector flag, style and parameter
 * id.
 */
#include "tavro/editor/layout.h"

namespace tavro::ui {

RectF controlDisplayRect(const Control& control, bool overlayOpen) noexcept {
    const RectF& b = control.bounds;
    if (control.pageSpace)
        return {1.0f + (b.x - 1.0f) * layout::pageScaleX, 62.0f + (b.y - 96.0f) * layout::pageScaleY,
                b.width * layout::pageScaleX, b.height * layout::pageScaleY};
    // Only x and width are compressed; y and height stay in window units.
    if (overlayOpen) return {1.0f + (b.x - 1.0f) * layout::pageScaleX, b.y, b.width * layout::pageScaleX, b.height};
    return b;
}

RectF controlValueRect(const Control& control) noexcept {
    const float x = control.bounds.x, y = control.bounds.y, w = control.bounds.width, h = control.bounds.height;
    const std::uint32_t id = control.parameterId;
    // Inspector controls get an inset box whatever their style.
    if (control.inspector) return {x + 8, y + 14, w - 16, h - 16};
    switch (control.style) {
        case 1: return {x + w - 112, y + 9, 102, 31};
        case 3: return control.bounds;
        case 5: return {x + 9, y + 18, w - 18, 25};
        case 4: return {x + 10, y + h - 45, w - 20, 31};
        case 6: return {x + 95, y + 33, w - 105, 30};
        case 2:
            if (id == 950 || id == 945) return {x + 6, y + h - 41, w - 12, 31};
            return {x + 5, y + (h - 27) / 2, 132, 27};
        default: break;
    }
    // Styles other than 1 to 6 fall through to these id checks and then to the general box.
    if (id == 977 || id == 785 || id == 786) return {x + 126, y + h / 2, w - 135, 31};
    if (control.pageSpace && (id == 849 || id == 850)) return {x + 6, y + h - 27, w - 12, 25};
    return {x + 67, y + h * 0.54f - 2, w - 76, 31};
}

bool hasWideValueBox(std::uint32_t parameterId) noexcept {
    switch (parameterId) {
        case 769: case 770: case 785: case 786: case 801: case 802:
        case 806: case 807: case 820: case 835: case 837:
            return true;
        default:
            return false;
    }
}

}  // namespace tavro::ui
