#pragma once
// The fifteen controls of the mode strip (0..5, y 70..132) and the bottom
// rail (6..14, y 622..776): action, rectangle in logical units, label and
// help text; and the edges of the knob cells of the rail.
#include <array>

#include "lattis/render/rect.h"

namespace vask::concept04 {

enum Action : int {
    sync = 0, kick, live, curve, follow, inputSetup, points, grid, segment, undo, redo, zoomIn, zoomOut, theme, actualGain
};

struct Control {
    int action;
    lattisrender::Rect rect;
    const char* label;
    const char* help;
};

extern const std::array<Control, 15> controls;

// Knob i of the rail is centred between edges i and i + 1 (i up to 3) and
// at 436 beyond.
inline constexpr std::array<float, 5> knobEdges = {0, 112, 220, 328, 436};
inline constexpr float knobRowY = 688;
inline constexpr float knobRadius = 22;

float knobCentreX(int index) noexcept;

// The dial [cx - 36, cx + 36) x [652, 724) or the label strip
// [cx - 43, cx + 43) x [721, 742).
bool knobHit(float cx, float x, float y) noexcept;

}  // namespace vask::concept04
