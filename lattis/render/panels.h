#pragma once
// The choice panels of the editor, drawn over the history frame and
// hit-tested here: the history, segment, detector, division, envelope, grid
// and window size panels and the "Input & key" routing guide. Each has a
// State record that frame composition fills from the view, a render over
// the shared canvas, its layout constants and, where it has one, a target
// (the row or close box under a point). Renderers only draw.
#include <array>
#include <cstdint>

#include "lattis/editor/shared_canvas.h"
#include "lattis/render/palette.h"
#include "lattis/render/rect.h"

namespace vask::lattispanels {

using Canvas = lattiseditor::SharedGdiCanvas;
using lattisrender::Rect;

// x <= px < x + width and y <= py < y + height.
constexpr bool contains(const Rect& r, float x, float y) noexcept {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Where a panel sits against its anchor: side 1 below, 2 above, 3 right, 4 left.
struct Placement {
    float x = 0, y = 0, width = 0, height = 0;
    int side = 0;
    float pointerX = 0, pointerY = 0;
    bool operator==(const Placement&) const = default;
};
// A 520 x 340 panel placed beside the anchor inside x 40..1080, y 132..614
// (gap 8); all zero for an unusable anchor.
Placement placeBeside(const Rect& anchor) noexcept;

}  // namespace vask::lattispanels

namespace vask::historypanel {
struct State {
    std::int32_t span = 2000;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    bool frozen = false;
    bool canFreeze = false;
    bool freezeRow = false;
    bool savedSpan = false;
};
inline constexpr lattisrender::Rect panel{436, 404, 288, 218};
lattisrender::Rect row(int k) noexcept;  // (440, 448 + 42k, 280, 42)
inline constexpr int closeIndex = 4;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
// 4 on the close box or the "History" tab of the rail; a row 0..3; else -1.
int target(float x, float y) noexcept;
}  // namespace vask::historypanel

namespace vask::segmentpanel {
struct State {
    std::int32_t kind = 0;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    std::int32_t point = 0;
    bool hasOutgoing = true;
};
inline constexpr lattisrender::Rect panel{560, 328, 520, 286};
inline constexpr lattisrender::Rect close{1040, 340, 24, 24};
inline constexpr lattisrender::Rect closeHit{1032, 332, 40, 40};
lattisrender::Rect row(int k) noexcept;
inline constexpr int closeIndex = 3;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
int target(float x, float y) noexcept;
}  // namespace vask::segmentpanel

namespace vask::detectorpanel {
struct State {
    std::int32_t detector = 0;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
};
inline constexpr lattisrender::Rect panel{355, 132, 129, 144};
// The header button above the panel (the "Curve" control) closes it.
inline constexpr lattisrender::Rect closeArea{355, 70, 129, 62};
lattisrender::Rect row(int k) noexcept;  // (355, 132 + 48k, 129, 48)
inline constexpr std::array<const char*, 3> names{"PEAK", "ISP", "RMS"};
inline constexpr std::array<const char*, 3> help{"PEAK: Instantaneous key magnitude",
                                                 "ISP (experimental): Interpolated key-level estimate",
                                                 "RMS: Running key-energy measure"};
inline constexpr int closeIndex = 3;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
}  // namespace vask::detectorpanel

namespace vask::divisionpanel {
struct State {
    std::int32_t division = 1;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    bool available = true;
};
inline constexpr lattisrender::Rect anchor{588, 140, 252, 36};
const lattispanels::Placement& placement() noexcept;
lattisrender::Rect panel() noexcept;
lattisrender::Rect close() noexcept;
lattisrender::Rect closeHit() noexcept;
lattisrender::Rect row(int k) noexcept;
// What of the settings panel shows under an open division panel.
lattisrender::Rect parentClip() noexcept;
inline constexpr std::array<const char*, 4> names{"1/8 note", "1/4 note", "1/2 note", "Bar"};
inline constexpr int closeIndex = 4;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
int target(float x, float y) noexcept;
}  // namespace vask::divisionpanel

namespace vask::envelopepanel {
struct State {
    bool editable = false;
    bool multiPoint = false;
    bool canInsert = false;
    bool canRemove = false;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
};
inline constexpr lattisrender::Rect panel{436, 328, 424, 286};
inline constexpr lattisrender::Rect close{820, 340, 24, 24};
inline constexpr lattisrender::Rect closeHit{812, 332, 40, 40};
lattisrender::Rect row(int k) noexcept;
inline constexpr int closeIndex = 4;
// The state of the values and the selected point (hover -1, focus 1 for a
// multi-point curve, else 0).
State fromValues(const std::array<float, 59>& values, int selectedPoint);
// Row 4 always; rows 0 and 1 when editable; row 2 when a point can be
// inserted, row 3 when the selected point can be removed.
bool enabled(const State& state, int row) noexcept;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
int target(float x, float y) noexcept;
}  // namespace vask::envelopepanel

namespace vask::gridpanel {
struct State {
    std::int32_t grid = 0;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    bool multiPoint = false;
};
inline constexpr lattisrender::Rect panel{344, 352, 424, 244};
inline constexpr lattisrender::Rect closeHit{720, 356, 40, 40};
lattisrender::Rect row(int k) noexcept;  // (360, 398 + 38k, 392, 36)
inline constexpr std::array<std::int32_t, 4> envelopeGrids{0, 4, 8, 16};
inline constexpr std::array<std::int32_t, 4> multiPointGrids{0, 8, 16, 32};
inline constexpr int closeIndex = 4;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
}  // namespace vask::gridpanel

namespace vask::resizepanel {
struct State {
    std::int32_t width = 1120;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
};
inline constexpr lattisrender::Rect panel{344, 254, 432, 374};
inline constexpr lattisrender::Rect closeHit{728, 258, 40, 40};
lattisrender::Rect row(int k) noexcept;  // (360, 310 + 40k, 400, 38)
inline constexpr std::array<std::int32_t, 6> widths{560, 840, 952, 1120, 1400, 1680};
inline constexpr std::array<std::int32_t, 6> percents{50, 75, 85, 100, 125, 150};
inline constexpr int closeIndex = 6;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
}  // namespace vask::resizepanel

namespace vask::inputpanel {
struct State {
    std::int32_t tab = 0;     // 0 "Signal path", 1 "FL Studio routing", 2 "Other host routing"
    std::int32_t engine = 0;  // 0 SYNC, 1 KICK, 2 LIVE
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    bool fresh = false;
    float programLevel = 0;
    float keyLevel = 0;
};
inline constexpr lattisrender::Rect panel{178, 154, 764, 438};
inline constexpr std::array<lattisrender::Rect, 3> tabs{{{202, 224, 224, 42}, {426, 224, 224, 42}, {650, 224, 268, 42}}};
inline constexpr lattisrender::Rect closeHit{887, 169, 40, 40};
inline constexpr int closeIndex = 3;
void render(lattispanels::Canvas& canvas, const State& state, const appearance::Palette& palette);
// 3 on the close box, a tab 0..2, else -1.
int target(float x, float y) noexcept;
}  // namespace vask::inputpanel
