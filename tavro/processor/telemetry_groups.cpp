#include "tavro/processor/telemetry_groups.h"

#include <cmath>
#include <limits>

#include "tavro/processor/audio/true_peak_meter.h"
#include "tavro/processor/telemetry/attribute_io.h"

namespace tavro::vst3 {

namespace at = attributes;

bool writeFrameHead(Steinberg::Vst::IAttributeList& list, const FrameHead& h) {
    if (h.instanceKey != 0) {
        if (!at::setInt(list, "instance-process", h.processId)) return false;
        if (!at::setInt(list, "process-instance", static_cast<std::int64_t>(h.instanceKey))) return false;
    }
    return at::setInt(list, "ticket", h.ticket) && at::setInt(list, "channels", h.channels) &&
           at::setInt(list, "running", h.running ? 1 : 0);
}

LoudnessGroup composeLoudnessGroup(TruePeakMeter& meter, double sampleRate, int channels) {
    LoudnessGroup g;
    g.active = (meter.status() & 1u) != 0;
    g.resetPending = meter.resetPending();
    if (!g.active || g.resetPending) return g;
    const std::uint64_t status = meter.status();
    LoudnessReading reading;
    if (!meter.readLoudness(reading)) return g;
    if (meter.status() != status || meter.resetPending()) return g;
    if (meter.sampleRate() != sampleRate || meter.channels() != channels) return g;
    g.valuesPresent = true;
    g.values = {static_cast<float>(reading.momentaryLufs), static_cast<float>(reading.shortTermLufs),
                static_cast<float>(reading.integratedLufs), static_cast<float>(reading.truePeakDbtp)};
    g.seconds = reading.seconds;
    g.limitReached = reading.limitReached;
    g.observedRequest = static_cast<std::int64_t>(reading.observedRequest);
    return g;
}

bool writeLoudnessGroup(Steinberg::Vst::IAttributeList& list, const LoudnessGroup& g) {
    if (!at::setInt(list, "loudness-active", g.active ? 1 : 0)) return false;
    if (!at::setInt(list, "loudness-reset-pending", g.resetPending ? 1 : 0)) return false;
    if (!g.valuesPresent) return true;
    return at::setArray(list, "loudness-values", g.values) && at::setFloat(list, "loudness-seconds", g.seconds) &&
           at::setInt(list, "loudness-limit-reached", g.limitReached ? 1 : 0) &&
           at::setInt(list, "loudness-observed-request", g.observedRequest);
}

bool writeNoiseGroup(Steinberg::Vst::IAttributeList& list, const NoiseGroup& g) {
    if (g.curvePresent && !at::setArray(list, "noise-profile-db", g.curveDb)) return false;
    return at::setInt(list, "noise-profile", g.profile) &&
           at::setInt(list, "noise-action-pending", g.actionPending ? 1 : 0) &&
           at::setInt(list, "noise-capture-insufficient", g.captureInsufficient ? 1 : 0) &&
           at::setInt(list, "noise-capture-ready", g.captureReady ? 1 : 0) &&
           at::setInt(list, "noise-can-learn", g.canLearn ? 1 : 0);
}

bool writeNoiseNodeGroup(Steinberg::Vst::IAttributeList& list, const NoiseNodeGroup& g) {
    if (g.curvePresent && !at::setArray(list, "noise-node-profile-db", g.curveDb)) return false;
    return at::setInt(list, "noise-stage", g.stage) && at::setInt(list, "noise-node-status", g.status) &&
           at::setInt(list, "noise-node-latency", g.latency);
}

}  // namespace tavro::vst3
