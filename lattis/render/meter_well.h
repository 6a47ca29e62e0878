#pragma once
// The well of a level meter in the control rail (x = 887.5 for "In",
// 952.5 for "Out"; the well is {x, 675, 26, 72}): its base and the warning
// mark drawn over it at -3 dBFS and above.
#include "lattis/render/history_frame.h"
#include "lattis/render/ocean_water.h"

namespace vask::lattisrender {

inline constexpr float meterWellTop = 675;
inline constexpr float meterWellWidth = 26;
inline constexpr float meterWellHeight = 72;
// The left edge of meter 0 (In) or 1 (Out).
constexpr float meterWellX(int meter) noexcept { return 855.0f + 65.0f * (static_cast<float>(meter) + 0.5f); }

// The newest scope points a meter's recent peak reads.
inline constexpr std::uint32_t recentPeakPoints = 24;

// The recent peak of meter 0 (In) or 1 (Out): over the last 24 points (at
// most) the largest magnitude of the meter's two values; 0 for no points.
float recentPeak(const foundation::ScopeSnapshot& scope, int meter) noexcept;

// A vertical gradient from `surface` darkened by 40 to darkened by 15, with
// corner radius 4, and its outline darkened by 38.
void renderMeterWellBase(Canvas& canvas, float x, Colour surface);
// One 2.4-unit line across the top of the well.
void renderMeterWarningMark(Canvas& canvas, float x, Colour colour);
// The water of meter `meter`'s well at display level `level` (which
// replaces the state's), in the meter colour.
void renderWaterWell(Canvas& canvas, int meter, float level, ocean::State state, Colour colour, ocean::Geometry& geometry);

// The rectangles a half-step repaints: a water well, a material well.
constexpr Rect waterRepaintRect(int meter) noexcept { return {meterWellX(meter) - 2, 674, 30, 75}; }
constexpr Rect materialRepaintRect(int meter) noexcept { return {meterWellX(meter) - 2, 674, 45, 78}; }

}  // namespace vask::lattisrender
