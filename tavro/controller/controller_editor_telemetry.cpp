// What the editor's refresh tick reads: the periodic telemetry request (at
// most one per 32 ms however often the editor reads) and the controller's
// newest display data, merged from the telemetry snapshot and the status
// records beside it. A snapshot without a frame for 300 ms reads as
// unavailable (NaN, -1), never as zeros.
#include "tavro/controller/controller.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/params/settings_hash.h"

#include <cmath>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr std::int64_t kRequestIntervalMs = 32;
constexpr std::int64_t kStaleAfterMs = 300;
constexpr std::int32_t kTelemetryEqKind = static_cast<std::int32_t>(params::StageKind::Eq);
constexpr std::int32_t kTelemetryNoiseKind = static_cast<std::int32_t>(params::StageKind::NoiseReduction);
constexpr std::int32_t kMultibandKind = static_cast<std::int32_t>(params::StageKind::Multiband);
constexpr std::int32_t kClipKind = static_cast<std::int32_t>(params::StageKind::Clip);
constexpr std::uint32_t kRouteNodeMask = 0xFFFFFu;
constexpr std::uint32_t kRouteModeBit = 1u << 20;
constexpr std::uint32_t kRouteResolutionShift = 21;
constexpr std::uint32_t kRouteLinearDynamicsBit = 1u << 23;

double valueOf(const params::ParameterValues& values, params::ParameterId id) {
    return values[static_cast<std::size_t>(params::indexOf(id))];
}

// The route word of a node in the running rack, or nothing.
std::optional<std::uint32_t> routeOf(const RouteWords& routes, std::int32_t node) {
    for (std::uint32_t word : routes)
        if (word != 0 && static_cast<std::int32_t>(word & kRouteNodeMask) == node) return word;
    return std::nullopt;
}

// The node's noise status in the fixed chain's layout.
NoiseStatusRecord noiseStatusOfNode(const NoiseNodeStatusRecord& node) {
    NoiseStatusRecord status;
    status.profileState = node.profileState;
    status.actionPending = node.flags[1];
    status.captureInsufficient = node.flags[2];
    status.captureReady = node.flags[3];
    status.canLearn = node.flags[4];
    status.profileDb = node.profileDb;
    return status;
}

// The Noise Reduction option of a rack node, from the node's status word as
// the noise node record keeps it: bit 3 (kept as `captureReady`, -1 when the
// processor found no such node) tells whether the running rack has the node
// active; bit 8 (flags[0]) that the rack the node belongs to is still on its
// way to the audio thread, so what runs is not known yet. Nothing runs
// while the processor reports no active rack.
NoiseOptionStatus noiseOptionOfNode(const NoiseNodeStatusRecord& node, const RackStatusRecord& rack, bool wantedOn) {
    NoiseOptionStatus option;
    const bool inFlight = node.flags[0];
    option.effective = !rack.rackActive || inFlight || node.captureReady < 0 ? -1 : node.captureReady;
    option.latency = static_cast<std::int32_t>(node.latency);
    option.pending =
        inFlight || (rack.latencyChangePending && option.effective >= 0 && (option.effective == 1) != wantedOn);
    return option;
}

}  // namespace

std::int32_t Controller::effectiveLatencyModeLocked(const dsp::RackStageSettings& entry) const {
    const RackStatusRecord& rack = telemetry_.rack;
    if (!rack.rackActive) return -1;
    if (rack.lastApplied != 0) {
        const std::optional<std::uint32_t> route = routeOf(rack.routes, entry.nodeId);
        return route ? ((*route & kRouteModeBit) != 0 ? 1 : 0) : -1;
    }
    if (entry.nodeId != entry.kind + 1) return -1;  // an extra node: not running yet
    const TelemetrySnapshot& s = telemetry_.snapshot;
    switch (entry.kind) {
    case kTelemetryEqKind: return s.phaseEffective;
    case kMultibandKind: return s.multibandEffective;
    case kClipKind: return s.clipQualityEffective;
    default: return -1;
    }
}

std::int32_t Controller::effectiveLinearResolutionLocked(const dsp::RackStageSettings& entry) const {
    const RackStatusRecord& rack = telemetry_.rack;
    if (!rack.rackActive) return -1;
    if (rack.lastApplied != 0) {
        const std::optional<std::uint32_t> route = routeOf(rack.routes, entry.nodeId);
        return route ? static_cast<std::int32_t>((*route >> kRouteResolutionShift) & 3u) : -1;
    }
    if (entry.nodeId != entry.kind + 1) return -1;
    return telemetry_.snapshot.resolutionEffective;
}

bool Controller::noiseCommandStalledLocked(bool commandPending) const {
    if (!commandPending) return false;
    // In a rack the command waits for the rack change the host did not restart for.
    if (rackGraph_) return telemetry_.rack.stalled;
    // The fixed chain's waits for latency options the processor does not run yet,
    // and nothing more will be asked for them.
    const LatencyRequestRecord& r = latencyRequest_;
    if (!r.outstanding()) return false;
    const std::int64_t now = nowMs();
    const bool noWayToAsk = !peer_ || !hostApplication_ || !componentHandler_;
    return (r.restartAttempts() >= LatencyRequestRecord::kMaxRestarts && now >= r.nextRestartMs()) ||
           (r.restartAttempts() < LatencyRequestRecord::kMaxRestarts && r.sendCount() >= LatencyRequestRecord::kMaxSends &&
            now >= r.nextSendMs()) ||
           (noWayToAsk && now >= r.nextSendMs());
}

void Controller::requestTelemetry() {
    TelemetryRequest request;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = nowMs();
        if (!peer_ || (telemetry_.lastRequestMs != 0 && now - telemetry_.lastRequestMs < kRequestIntervalMs)) return;
        telemetry_.lastRequestMs = now;
        request.ticket = static_cast<std::int64_t>(++telemetry_.lastSentTicket);
        request.meterStage = rackGraph_ ? static_cast<std::uint32_t>(selectedNode_) : 0u;
        if (rackGraph_) {
            const dsp::RackStageSettings* entry = rackGraph_->find(selectedNode_);
            if (selectedNode_ != 0 && entry && entry->kind == kTelemetryNoiseKind) {
                request.hasNoiseStage = true;
                request.noiseStage = static_cast<std::uint32_t>(selectedNode_);
            }
        }
        request.sources = telemetry_.analyzerSources;
    }
    if (sendTelemetryRequest(request)) sendEqPhaseRequest(true);
}

// The request goes in a kept message: nothing but the ticket changes from
// one request to the next, and a kept message takes only that.
bool Controller::sendTelemetryRequest(const TelemetryRequest& request) {
    const auto write = [&](IAttributeList* list) { return writeTelemetryRequest(list, request); };
    if (requestSenderBusy_.exchange(true, std::memory_order_acquire))
        return sendToProcessor(message_ids::kTelemetryRequest, write);
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false, std::memory_order_release); }
    } release{requestSenderBusy_};
    IPtr<Controller> keepAlive(this);
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    if (!processorAndHost(peer, host)) return false;
    requestRecord_.clear();
    if (!write(&requestRecord_)) return false;
    return keptRequests_.send(host, peer, 0, message_ids::kTelemetryRequest, requestRecord_) == kResultOk;
}

void Controller::readTelemetry(ui::TelemetrySnapshot& result) {
    requestTelemetry();
    TelemetrySnapshot& out = result;
    std::lock_guard lock(mutex_);
    const ControllerTelemetry& t = telemetry_;
    const TelemetrySnapshot& held = t.snapshot;
    const bool fresh = t.lastMeterBlockMs != 0 && nowMs() - t.lastMeterBlockMs <= kStaleAfterMs;
    if (fresh) {
        copySnapshot(out, held);
    } else {
        // Unavailable values; the format and the latency-mode status stay.
        out = TelemetrySnapshot{};
        out.rate = held.rate;
        out.channels = held.channels;
        out.phaseEffective = held.phaseEffective;
        out.phasePending = held.phasePending;
        out.multibandEffective = held.multibandEffective;
        out.multibandPending = held.multibandPending;
        out.clipQualityEffective = held.clipQualityEffective;
        out.clipQualityPending = held.clipQualityPending;
        out.finishLimiterEffective = held.finishLimiterEffective;
        out.finishLimiterPending = held.finishLimiterPending;
        out.finishLimiterAvailable = held.finishLimiterAvailable;
        out.finishLatency = held.finishLatency;
        out.ditherEffective = held.ditherEffective;
        out.noiseOption = held.noiseOption;
        out.resolutionEffective = held.resolutionEffective;
        out.resolutionPending = held.resolutionPending;
        out.linearDynamicsEffective = held.linearDynamicsEffective;
        out.linearDynamicsPending = held.linearDynamicsPending;
    }
    const bool chainBypass = valueOf(values_, params::ids::kChainBypass) != 0.0;
    const dsp::RackStageSettings* selected = rackGraph_ && selectedNode_ != 0 ? rackGraph_->find(selectedNode_) : nullptr;

    // The noise readout belongs to one stage: hidden unless that stage is shown and running.
    const bool readoutShown =
        rackGraph_ ? selected && !selected->bypassed && selected->kind == kTelemetryNoiseKind &&
                         static_cast<std::uint32_t>(selected->nodeId) == t.rackMeterStage && !chainBypass
                   : t.rackMeterStage == 0;
    float applied = out.noise.appliedReductionDb;
    if (!readoutShown) applied = kUnavailable;

    if ((!rackGraph_ && valueOf(values_, params::ids::kEqStage) == 0.0) || chainBypass) out.eqSpectraValid = false;
    out.loudness = t.loudness;

    // Noise status of the stage the editor shows.
    if (rackGraph_) {
        out.noise = selected && selected->kind == kTelemetryNoiseKind && t.noiseNode.nodeId == static_cast<std::uint32_t>(selected->nodeId)
                        ? noiseStatusOfNode(t.noiseNode)
                        : NoiseStatusRecord{};
    } else {
        out.noise = t.noise;
    }
    out.noise.commandStalled = noiseCommandStalledLocked(out.noise.actionPending);
    // The applied reduction stands only with a matching profile in effect,
    // nothing pending, the chain running and the frame measured with the
    // noise settings shown now.
    const params::ParameterValues& noiseValues = selected && rackGraph_ ? selected->values : values_;
    const bool appliedValid = std::isfinite(applied) && out.noise.profileState == 2 && !out.noise.actionPending &&
                              !chainBypass && params::settingsHash(noiseValues, params::hash_ids::kNoiseReduction) == t.noiseAppliedHash;
    out.noise.appliedReductionDb = appliedValid ? applied : kUnavailable;

    out.playback = t.playback;

    // With a rack graph the fixed chain's Noise Reduction does not run: the
    // option shown is the selected Noise Reduction node's, else unknown.
    if (rackGraph_) {
        const bool nodeShown = selected && selected->kind == kTelemetryNoiseKind &&
                               t.noiseNode.nodeId == static_cast<std::uint32_t>(selected->nodeId);
        out.noiseOption = nodeShown ? noiseOptionOfNode(t.noiseNode, t.rack, !selected->bypassed)
                                    : NoiseOptionStatus{};
    }

    // The latency modes of the selected rack node replace the fixed chain's.
    if (selected) {
        const bool pending = t.rack.latencyChangePending;
        const std::int32_t mode = effectiveLatencyModeLocked(*selected);
        const params::ParameterValues& v = selected->values;
        if (selected->kind == kTelemetryEqKind) {
            const std::int32_t resolution = effectiveLinearResolutionLocked(*selected);
            out.phaseEffective = mode;
            out.phasePending = pending && mode != (valueOf(v, params::ids::kEqPhase) != 0.0 ? 1 : 0);
            out.resolutionEffective = resolution;
            out.resolutionPending =
                pending && resolution != static_cast<std::int32_t>(valueOf(v, params::ids::kEqLinearResolution) * 2.0);
            std::int32_t dynamics = -1;
            if (t.rack.rackActive) {
                if (selected->nodeId != selected->kind + 1) {
                    const std::optional<std::uint32_t> route = routeOf(t.rack.routes, selected->nodeId);
                    dynamics = route ? ((*route & kRouteLinearDynamicsBit) != 0 ? 1 : 0) : -1;
                } else {
                    dynamics = t.snapshot.linearDynamicsEffective;
                }
            }
            out.linearDynamicsEffective = dynamics;
            out.linearDynamicsPending =
                pending && dynamics != (valueOf(v, params::ids::kEqLinearDynamics) != 0.0 ? 1 : 0);
        } else if (selected->kind == kMultibandKind) {
            out.multibandEffective = mode;
            out.multibandPending = pending && mode != (selected->bypassed ? 0 : 1);
        } else if (selected->kind == kClipKind) {
            out.clipQualityEffective = mode;
            out.clipQualityPending = pending && mode != (valueOf(v, params::ids::kClipQuality) != 0.0 ? 1 : 0);
        }
    }
}

}  // namespace tavro::vst3
