#pragma once
// The feeder of one water well: it turns the polled display data (the
// scope's points, or a multiband processor's block meter readings) into
// fixed 1/120 s steps of the well's `ocean::State`, smoothing the level
// (6 ms rising, 65 ms falling). A stall, a counter that went backwards or
// missed points restart the water from the newest reading without
// animation; frozen or stale data lets it settle and rest.
#include <cstdint>

#include "foundation/scope_snapshot.h"
#include "lattis/render/ocean_water.h"

namespace vask::ocean {

struct TickWater {
    State state{};
    std::uint64_t lastIndex = 0;  // point index taken last (block meter: its counter)
    std::uint64_t lastFrame = 0;
    double lastTime = 0;          // seconds
    double accumulator = 0;       // seconds not yet stepped
    float smoothed = 0;           // display level
    bool observed = false;
    bool resting = true;

    // `channel` 3 feeds from the input range of each point, 5 from the
    // output range; `now` in seconds.
    void observe(const foundation::ScopeSnapshot& scope, double sampleRate, double now, bool frozen, bool stale,
                 int channel);
    void observeBlock(float peak, std::uint64_t counter, double rate, double now, bool frozen, bool stale);
};

// The larger magnitude of a point's two values of `channel` (3 input, 5 output).
float channelPeak(const foundation::ScopePoint& point, int channel) noexcept;

}  // namespace vask::ocean
