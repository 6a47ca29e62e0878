#pragma once
// The "water" meter style: an animated body of water that fills a meter
// well to the meter level, sloshes when the level jumps, throws drops and
// carries bubbles. `State` is the water of one well (a plain value the
// frame copies), `advance` its simulation, `surface` its top edge and
// `draw` the picture, through a `Geometry` whose point list is reserved
// once and reused for every polygon and line.
#include <array>
#include <cstdint>
#include <vector>

#include "lattis/editor/shared_canvas.h"
#include "lattis/render/rect.h"
#include "platform/geometry.h"

namespace vask::ocean {

using Canvas = lattiseditor::SharedGdiCanvas;
using Colour = std::uint32_t;
using lattisrender::Rect;

// The display level of a linear peak on the meters' 72 dB scale: 0 dBFS at
// 1, -72 dBFS and below (and anything not above 0) at 0.
float displayLevel(float linearPeak) noexcept;

struct Drop {
    float x = 0, y = 0;    // fractions of the water area, y from its top
    float vx = 0, vy = 0;  // per second
    float age = 9;         // seconds; 1 and above: not alive (9 marks a dead drop)
    friend bool operator==(const Drop&, const Drop&) = default;
};

// The water of one well. Default-constructed it is at rest.
struct State {
    float level = 0;          // 0..1, the display level the water stands at
    float previousLevel = 0;  // the level at the last step
    float slosh = 0, sloshVelocity = 0;  // first surface mode, within +-0.13
    float tilt = 0, tiltVelocity = 0;    // second surface mode, within +-0.08
    float foam = 0;                      // 0..1: grows on jumps, decays
    float clock = 0;                     // seconds, wraps at 120
    bool started = false;
    std::uint32_t meter = 1;  // 1 input, 2 output: phases the bubbles
    std::array<Drop, 3> drops{};

    // One step of `dt` seconds towards `level` (0..1). The first call only
    // takes the level; a step without animation, or with dt not in
    // (0, 0.25], settles the water at once.
    void advance(float level, float dt, bool animate) noexcept;
    friend bool operator==(const State&, const State&) = default;
};

inline constexpr int surfaceSamples = 33;
// The top edge at u = i / 32, as fractions of the area's height from the
// top: never above the top or below the bottom, waves at most 0.12 high.
std::array<float, surfaceSamples> surface(const State& state) noexcept;

// The reusable point list of one well's drawing.
struct Geometry {
    std::vector<platform::PointF> points;
    bool ready = false;
    // Reserves the 35 points one well needs (once).
    void makeReady();
};

// The water in `area` (logical units) in the meter colour.
void draw(Canvas& canvas, Rect area, const State& state, Colour colour, Geometry& geometry);

}  // namespace vask::ocean
