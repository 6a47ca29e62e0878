#include "platform/canvas.h"

#include "foundation/vst_strings.h"

namespace vask::platform {

void Canvas::drawText(std::u16string_view utf16, const RectF& box, const Font& font, Argb colour, const TextFormat& format) {
    drawText(std::string_view(vask::core::toUtf8(utf16)), box, font, colour, format);
}

SizeF Canvas::measureText(std::u16string_view utf16, const Font& font) {
    return measureText(std::string_view(vask::core::toUtf8(utf16)), font);
}

}  // namespace vask::platform
