#include "lattis/render/meter_well.h"

#include <algorithm>
#include <cmath>

namespace vask::lattisrender {

float recentPeak(const foundation::ScopeSnapshot& scope, int meter) noexcept {
    const std::uint32_t count = std::min(scope.count, foundation::ScopeSnapshot::kMaxPoints);
    float level = 0;
    for (std::uint32_t i = count - std::min(recentPeakPoints, count); i < count; ++i) {
        const foundation::ScopePoint& p = scope.points[i];
        const float a = meter == 0 ? p.inputMin : p.outputMin, b = meter == 0 ? p.inputMax : p.outputMax;
        for (const float v : {a, b})
            if (std::isfinite(v)) level = std::max(level, std::fabs(v));
    }
    return level;
}

void renderMeterWellBase(Canvas& canvas, float x, Colour surface) {
    const Rect well{x, meterWellTop, meterWellWidth, meterWellHeight};
    canvas.gradient(well, shade(surface, -40), shade(surface, -15), 4, false);
    canvas.stroke(well, shade(surface, -38), 0.8f, 4);
}

void renderWaterWell(Canvas& canvas, int meter, float level, ocean::State state, Colour colour, ocean::Geometry& geometry) {
    state.level = level;
    ocean::draw(canvas, {meterWellX(meter) + 2, 680, 22, 66.2f}, state, colour, geometry);
}

void renderMeterWarningMark(Canvas& canvas, float x, Colour colour) { canvas.line(x + 2, 677, x + 24, 677, colour, 2.4f); }

}  // namespace vask::lattisrender
