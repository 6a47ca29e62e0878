#include "tavro/processor/telemetry_groups.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "tavro/processor/audio/true_peak_meter.h"
#include "tavro/processor/telemetry/attribute_io.h"

namespace tavro::vst3 {

namespace at = attributes;

std::int64_t hostProcessId() noexcept {
    // A process that forks runs no plug-in code in the child before exec.
    static const std::int64_t id = static_cast<std::int64_t>(::getpid());
    return id;
}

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

// ---- the controller's side ------------------------------------------------------------------

namespace {

using at::Block;

bool isZeroOrOne(std::optional<std::int64_t> v) noexcept { return v && (*v == 0 || *v == 1); }

}  // namespace

bool readFrameHead(Steinberg::Vst::IAttributeList& list, FrameHead& out) {
    FrameHead h;
    const auto process = at::getInt(list, "instance-process");
    const auto key = at::getInt(list, "process-instance");
    if (process.has_value() != key.has_value()) return false;
    if (key) {
        if (*key < 1) return false;
        h.instanceKey = static_cast<std::uint64_t>(*key);
        h.processId = *process;
    }
    const auto ticket = at::getInt(list, "ticket");
    const auto channels = at::getInt(list, "channels");
    const auto running = at::getInt(list, "running");
    if (!ticket || *ticket < 1 || !channels || (*channels != 1 && *channels != 2) || !isZeroOrOne(running)) return false;
    h.ticket = *ticket;
    h.channels = *channels;
    h.running = *running == 1;
    out = h;
    return true;
}

bool readLoudnessGroup(Steinberg::Vst::IAttributeList& list, LoudnessGroup& out) {
    LoudnessGroup g;
    const auto active = at::getInt(list, "loudness-active");
    const auto pending = at::getInt(list, "loudness-reset-pending");
    if (!isZeroOrOne(active) || !isZeroOrOne(pending)) return false;
    g.active = *active == 1;
    g.resetPending = *pending == 1;
    const Block values = at::getArray(list, "loudness-values", g.values);
    const auto seconds = at::getFloat(list, "loudness-seconds");
    const auto limit = at::getInt(list, "loudness-limit-reached");
    const auto observed = at::getInt(list, "loudness-observed-request");
    const bool any = values != Block::Absent || seconds || limit || observed;
    if (any) {
        // The four keys travel together, and only while measuring without a reset pending.
        if (values != Block::Present || !seconds || !isZeroOrOne(limit) || !observed || !g.active || g.resetPending)
            return false;
        if (!std::isfinite(*seconds) || *seconds < 0.0 || *observed < 0) return false;
        g.valuesPresent = true;
        g.seconds = *seconds;
        g.limitReached = *limit == 1;
        g.observedRequest = *observed;
    }
    out = g;
    return true;
}

bool readNoiseGroup(Steinberg::Vst::IAttributeList& list, NoiseGroup& out) {
    NoiseGroup g;
    const Block curve = at::getArray(list, "noise-profile-db", g.curveDb);
    if (curve == Block::Malformed) return false;
    const auto profile = at::getInt(list, "noise-profile");
    const auto pending = at::getInt(list, "noise-action-pending");
    const auto insufficient = at::getInt(list, "noise-capture-insufficient");
    const auto ready = at::getInt(list, "noise-capture-ready");
    const auto canLearn = at::getInt(list, "noise-can-learn");
    if (!profile || *profile < -1 || *profile > 3) return false;
    if (!isZeroOrOne(pending) || !isZeroOrOne(insufficient) || !isZeroOrOne(ready) || !isZeroOrOne(canLearn)) return false;
    g.curvePresent = curve == Block::Present;
    if (!g.curvePresent) g.curveDb.fill(std::numeric_limits<float>::quiet_NaN());
    g.profile = *profile;
    g.actionPending = *pending == 1;
    g.captureInsufficient = *insufficient == 1;
    g.captureReady = *ready == 1;
    g.canLearn = *canLearn == 1;
    out = g;
    return true;
}

bool readNoiseNodeGroup(Steinberg::Vst::IAttributeList& list, NoiseNodeGroup& out, bool& present) {
    NoiseNodeGroup g;
    const auto stage = at::getInt(list, "noise-stage");
    present = stage.has_value();
    if (!present) return false;
    const Block curve = at::getArray(list, "noise-node-profile-db", g.curveDb);
    const auto status = at::getInt(list, "noise-node-status");
    const auto latency = at::getInt(list, "noise-node-latency");
    if (curve == Block::Malformed || *stage < 1 || *stage > 0xFFFFFFFFll) return false;
    if (!status || *status < 0 || *status > 0x1FF || !latency || *latency < 0) return false;
    g.curvePresent = curve == Block::Present;
    if (!g.curvePresent) g.curveDb.fill(std::numeric_limits<float>::quiet_NaN());
    g.stage = *stage;
    g.status = *status;
    g.latency = *latency;
    out = g;
    return true;
}

}  // namespace tavro::vst3
