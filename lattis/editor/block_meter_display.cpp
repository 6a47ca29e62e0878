#include "lattis/editor/block_meter_display.h"

#include <algorithm>
#include <cmath>

namespace vask::lattiseditor {

namespace {

bool sameRoute(const PrivateTelemetryRoute& a, const PrivateTelemetryRoute& b) noexcept {
    return a.processorSession == b.processorSession && a.processorGeneration == b.processorGeneration &&
           a.runtimeMode == b.runtimeMode;
}

}  // namespace

bool BlockMeterDisplay::accept(const PrivateBlockMeter& meter, const PrivateTelemetryRoute& route, std::uint64_t nowMs) {
    const bool usable = meter.valid && route.valid && route.active && !route.live && sameRoute(route, meter.route) &&
                        route.runtimeMode >= 1 && route.runtimeMode <= 3 && meter.blockSize >= 1 &&
                        meter.totalSamples >= static_cast<std::uint64_t>(meter.blockSize) &&
                        (meter.channels == 1 || meter.channels == 2) && std::isfinite(meter.sampleRate) &&
                        meter.sampleRate > 0.0f;
    if (!usable) {
        meter_ = {};
        return false;
    }
    if (hasValue_ && sameRoute(route_, route)) {
        if (meter.totalSamples < counter_) {
            meter_ = {};
            return false;
        }
        if (meter.totalSamples == counter_) return false;
    }
    meter_ = meter;
    route_ = route;
    counter_ = meter.totalSamples;
    tickMs_ = nowMs;
    hasValue_ = true;
    return true;
}

bool BlockMeterDisplay::available(int side) const noexcept {
    if ((side != 0 && side != 1) || !meter_.valid) return false;
    const bool measured = side == 0 ? meter_.inputMeasured : meter_.outputMeasured;
    const int bits = side == 0 ? 0x3 : 0xC;
    if (!measured || (meter_.nonFiniteMask & bits) != 0) return false;
    const auto& peaks = side == 0 ? meter_.inputPeaks : meter_.outputPeaks;
    return std::isfinite(peaks[0]) && std::isfinite(peaks[1]) && peaks[0] >= 0.0f && peaks[1] >= 0.0f;
}

float BlockMeterDisplay::peak(int side) const noexcept {
    if (!available(side)) return 0.0f;
    const auto& peaks = side == 0 ? meter_.inputPeaks : meter_.outputPeaks;
    return std::max(peaks[0], peaks[1]);
}

}  // namespace vask::lattiseditor
