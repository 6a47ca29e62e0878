#pragma once
// Two small overlays of the editor. The factory preset browser ("Factory
// presets") drops down from the header's preset control and lists the 26
// factory presets in four categories, in fixed colours independent of the
// theme. The SYNC waveform source panel chooses which signal traces the SYNC
// phase display draws. Each has its State record (filled by the view), its
// layout and keys, and a render that only draws.
#include <array>
#include <cstdint>

#include "lattis/editor/shared_canvas.h"
#include "lattis/render/palette.h"
#include "lattis/render/rect.h"

namespace vask::compactpresets {

struct State {
    std::int32_t current = -1;  // the preset equal to the sound, -1 none
    std::int32_t focus = 0;     // a preset 0..25, 26 the close control, 27..30 the category tabs
    std::int32_t category = 0;  // 0..3
    std::int32_t hover = -1;    // as focus, -1 none
};

inline constexpr std::int32_t closeControl = 26;
inline constexpr std::int32_t firstTab = 27;
inline constexpr std::array<std::int32_t, 4> first{0, 10, 16, 20};
inline constexpr std::array<std::int32_t, 4> counts{10, 6, 7, 3};
// The presets of each category in order (unused cells 0).
inline constexpr std::array<std::array<std::int32_t, 10>, 4> entries{{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {10, 11, 12, 13, 14, 15, 0, 0, 0, 0},
    {16, 17, 18, 19, 23, 24, 25, 0, 0, 0},
    {20, 21, 22, 0, 0, 0, 0, 0, 0, 0},
}};
inline constexpr std::array<const char*, 4> tabNames{"Basics", "Genre", "Effects", "LIVE"};
inline constexpr std::array<lattisrender::Rect, 4> tabs{
    {{430, 114, 89, 44}, {519, 114, 89, 44}, {608, 114, 89, 44}, {697, 114, 89, 44}}};
// Preset row j of the shown category.
constexpr lattisrender::Rect row(int j) noexcept { return {430, 158 + 42.0f * static_cast<float>(j), 356, 42}; }
lattisrender::Rect panel(int category) noexcept;

// The category a preset belongs to (0 for an unknown index).
int categoryOf(int preset) noexcept;

// The keys the view maps to the browser.
enum Key : std::int32_t { up, down, left, right, home, end, tab, enter, space, escape, other };

// Moves the focus and the category; returns a preset to load, -2 to close
// the browser, else -1.
int key(State& state, int key, bool shift) noexcept;
// 26 on the header and close zones, 27..30 a tab, a preset of the shown
// category on its row, else -1.
int target(const State& state, float x, float y) noexcept;
void render(lattiseditor::SharedGdiCanvas& canvas, const State& state);

}  // namespace vask::compactpresets

namespace vask::wavesourcepanel {

struct State {
    std::int32_t selected = 0;  // the source recorded when the panel opened
    std::int32_t focus = 0;     // 0..6 a row, 7 the close box
    std::int32_t hover = -1;
};

inline constexpr std::int32_t closeIndex = 7;
inline constexpr std::array<const char*, 7> names{"Off",         "Program In", "Key input", "In + Key",
                                                  "Program Out", "In + Out",   "Out + Key"};
constexpr lattisrender::Rect rows(int i) noexcept { return {316, 246 + 38.0f * static_cast<float>(i), 488, 36}; }
inline constexpr lattisrender::Rect panel{300, 182, 520, 414};
inline constexpr lattisrender::Rect closeHit{772, 186, 40, 40};

// 7 on the close box, a row 0..6, else -1.
int target(float x, float y) noexcept;
void render(lattiseditor::SharedGdiCanvas& canvas, const State& state, const appearance::Palette& palette);

}  // namespace vask::wavesourcepanel
