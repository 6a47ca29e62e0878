#include "lattis/editor/control_rail.h"

namespace vask::concept04 {

const std::array<Control, 15> controls = {{
    {sync, {0, 70, 134, 62}, "SYNC", "Use host-cycle timing"},
    {kick, {134, 70, 110, 62}, "KICK", "Use incoming key triggers"},
    {live, {244, 70, 111, 62}, "LIVE", "Follow actual key level"},
    {curve, {355, 70, 129, 62}, "Curve", "Edit the next-trigger target"},
    {follow, {484, 70, 128, 62}, "Follow", "Use read-only gated recovery"},
    {inputSetup, {902, 70, 218, 62}, "Input setup", "Show host-owned external-key routing help"},
    {points, {436, 622, 96, 154}, "Points", "Edit envelope points"},
    {grid, {532, 622, 96, 154}, "Grid", "Select point snap spacing"},
    {segment, {628, 622, 96, 154}, "Segment", "Select the next segment shape"},
    {undo, {724, 622, 72, 154}, "Undo", "Undo the last editor change"},
    {redo, {796, 622, 72, 154}, "Redo", "Redo the last editor change"},
    {zoomIn, {716, 632, 48, 108}, "Zoom in", "Increase display zoom"},
    {zoomOut, {768, 632, 48, 108}, "Zoom out", "Decrease display zoom"},
    {theme, {820, 632, 48, 108}, "Theme", "Switch light and dark appearance"},
    {actualGain, {998, 622, 122, 154}, "Actual gain", "Show trustworthy measured gain only"},
}};

float knobCentreX(int index) noexcept {
    if (index < 0) return (knobEdges[0] + knobEdges[1]) / 2;
    if (index >= 4) return knobEdges[4];
    return (knobEdges[static_cast<std::size_t>(index)] + knobEdges[static_cast<std::size_t>(index) + 1]) / 2;
}

bool knobHit(float cx, float x, float y) noexcept {
    return (x >= cx - 36 && x < cx + 36 && y >= 652 && y < 724) || (x >= cx - 43 && x < cx + 43 && y >= 721 && y < 742);
}

}  // namespace vask::concept04
