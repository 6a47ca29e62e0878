// The editor's commands to the processor and its session-browser queries:
// loudness reset, noise learning, the A/B monitor switches, reference
// loading and transport, band solo, the analyzer sources and the modeled
// EQ curve. Each command checks its argument first and is refused (false,
// nothing sent) when it is out of range, when no processor is connected,
// when the message cannot be made or when the processor does not answer
// kResultOk. Messages are sent with the controller mutex free.
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/peer_message.h"

#include <cmath>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The home EQ node that a band solo targets when a rack graph exists but no rack node is selected
// (selectedNode_ is 0).
constexpr std::int32_t kCommandHomeEqNode = 3;
constexpr std::int32_t kCommandEqKind = static_cast<std::int32_t>(params::StageKind::Eq);
constexpr std::int32_t kCommandNoiseKind = static_cast<std::int32_t>(params::StageKind::NoiseReduction);
// loadReference refuses paths longer than this many UTF-16 units before it copies or sends
// anything.
constexpr std::size_t kMaxReferencePathUnits = 32767;
// Index into NoiseNodeStatusRecord::flags. learnNoise reads it to refuse a second command for the
// same node, and sets it once a command has been sent.
constexpr std::size_t kNodePendingFlag = 1;  // bit 7 of the node status word: a command is pending

}  // namespace

// Both pointers are copied into IPtrs while the mutex is held, and the lock is released before
// returning. Callers can then send without holding the mutex. The outputs are filled even when the
// result is false.
bool Controller::processorAndHost(IPtr<IConnectionPoint>& peer, IPtr<IHostApplication>& host) const {
    {
        std::lock_guard lock(mutex_);
        peer = peer_;
        host = hostApplication_;
    }
    return peer && host;
}

bool Controller::sendToProcessor(const char* id, const std::function<bool(IAttributeList*)>& fill) {
    // Holds a reference to the controller for the whole send, so a release made by the host or
    // peer during the call cannot destroy the object midway.
    IPtr<Controller> keepAlive(this);
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    if (!processorAndHost(peer, host)) return false;
    return sendToPeer(host, peer, id, fill) == kResultOk;
}

bool Controller::sendReferenceTransport(std::int32_t action, double seconds, std::uint64_t revision) {
    TransportRequest request;
    request.action = action;
    // Only a seek carries the position and the reference revision. Every other action sends the
    // action alone, and `seconds` is ignored.
    if (action == kTransportSeek) {
        request.seconds = seconds;
        request.hasRevision = true;
        request.revision = revision;
    }
    return sendToProcessor(message_ids::kPlaybackTransport,
                           [&](IAttributeList* list) { return writeTransport(list, request); });
}

bool Controller::sendReferenceLoad(const std::u16string& path) {
    return sendToProcessor(message_ids::kPlaybackLoad,
                           [&](IAttributeList* list) { return writeReferencePath(list, path); });
}

// Stage 0 addresses no rack node. auditionEqBand uses it when there is no rack graph, or for band
// -1.
bool Controller::sendBandAudition(std::int32_t band, std::uint32_t stage) {
    BandAuditionRequest request;
    request.slot = band;
    request.stage = stage;
    return sendToProcessor(message_ids::kBandAudition,
                           [&](IAttributeList* list) { return writeBandAudition(list, request); });
}

bool Controller::sendMonitorSettings(std::uint32_t settings) {
    return sendToProcessor(message_ids::kPlaybackMonitor,
                           [&](IAttributeList* list) { return writeMonitorSettings(list, settings); });
}

// ---- Commands --------------------------------------------------------------------------

bool Controller::resetLoudness() { return sendLoudnessReset(true); }

bool Controller::setMonitoring(ui::MonitorSettings settings) {
    // bSource must be exactly 0 or 1. The bits are then packed: for example, comparison on,
    // listenB off, bSource 1 and fourthSwitch off give 1|4 = 5.
    if (settings.bSource != 0 && settings.bSource != 1) return false;
    const std::uint32_t bits = (settings.comparison != 0 ? 1u : 0u) | (settings.listenB != 0 ? 2u : 0u) |
                               (settings.bSource == 1 ? 4u : 0u) | (settings.fourthSwitch != 0 ? 8u : 0u);
    return sendMonitorSettings(bits);
}

bool Controller::loadReference(ui::WideView path) {
    // An empty path, an overlong one, or one with an embedded NUL is refused. Any exception while
    // copying or sending is reported as false.
    if (path.empty() || path.size() > kMaxReferencePathUnits || path.find(u'\0') != ui::WideView::npos) return false;
    try {
        return sendReferenceLoad(std::u16string(path));
    } catch (...) {
        return false;
    }
}

bool Controller::controlReference(std::uint32_t action, double seconds) {
    // The action is unsigned, so this one bound rejects everything past kTransportUnload.
    if (action > static_cast<std::uint32_t>(kTransportUnload)) return false;
    std::uint64_t revision = 0;
    if (action == static_cast<std::uint32_t>(kTransportSeek)) {
        // A seek needs a finite, non-negative time and a non-zero reference revision. The revision
        // is read under the mutex and sent after the mutex is released.
        if (!std::isfinite(seconds) || seconds < 0.0) return false;
        {
            std::lock_guard lock(mutex_);
            revision = telemetry_.playback.referenceRevision;
        }
        if (revision == 0) return false;  // no track loaded
    }
    return sendReferenceTransport(static_cast<std::int32_t>(action), seconds, revision);
}

bool Controller::auditionEqBand(std::int32_t band) {
    // Band -1 passes the range check and skips the rack lookup, so it goes out with stage 0.
    if (band < -1 || band >= static_cast<std::int32_t>(params::kBandCount)) return false;
    std::uint32_t stage = 0;
    if (band >= 0) {
        std::lock_guard lock(mutex_);
        if (rackGraph_) {
            // With a rack graph, the solo goes to the selected node, or to node 3 when none is
            // selected. It is refused unless that node exists, is an EQ and is not bypassed.
            const std::int32_t node = selectedNode_ != 0 ? selectedNode_ : kCommandHomeEqNode;
            const dsp::RackStageSettings* entry = rackGraph_->find(node);
            if (!entry || entry->kind != kCommandEqKind || entry->bypassed) return false;
            stage = static_cast<std::uint32_t>(node);
        }
    }
    if (!sendBandAudition(band, stage)) return false;
    // This is recorded only after the processor accepted the message, so a refused send leaves the
    // previous solo node in place.
    auditionNode_ = static_cast<std::int32_t>(stage);
    return true;
}

bool Controller::learnNoise(std::int32_t action) {
    // Only actions from kNoiseStart through kNoiseClear are accepted.
    if (action < kNoiseStart || action > kNoiseClear) return false;
    NoiseLearnRequest request;
    request.action = action;
    IPtr<IConnectionPoint> peer;
    {
        std::lock_guard lock(mutex_);
        // With a rack graph, the command needs a selected noise-reduction node whose status is not
        // already pending. Without a rack graph, it is refused while the global noise action is
        // pending.
        if (rackGraph_) {
            const dsp::RackStageSettings* entry = rackGraph_->find(selectedNode_);
            if (selectedNode_ == 0 || !entry || entry->kind != kCommandNoiseKind) return false;
            const auto stage = static_cast<std::uint32_t>(selectedNode_);
            const NoiseNodeStatusRecord& status = telemetry_.noiseNode;
            if (status.nodeId == stage && status.flags[kNodePendingFlag]) return false;
            request.hasStage = true;
            request.stage = stage;
        } else if (telemetry_.noise.actionPending) {
            return false;
        }
        // The peer seen before sending is remembered. A different peer afterwards means the
        // connection changed during the send, so no pending mark is set and false is returned.
        peer = peer_;
    }
    if (!sendToProcessor(message_ids::kNoiseLearn, [&](IAttributeList* list) { return writeNoiseLearn(list, request); }))
        return false;
    {
        std::lock_guard lock(mutex_);
        if (peer_ != peer) return false;
        if (!request.hasStage) {
            telemetry_.noise.actionPending = true;
        } else if (rackGraph_ && selectedNode_ == static_cast<std::int32_t>(request.stage)) {
            if (telemetry_.noiseNode.nodeId != request.stage) telemetry_.noiseNode = NoiseNodeStatusRecord{};
            telemetry_.noiseNode.nodeId = request.stage;
            telemetry_.noiseNode.flags[kNodePendingFlag] = true;
        }
        // Frames answering earlier requests no longer update the noise status.
        telemetry_.stampGroup(StampGroup::NoiseReadout, telemetry_.nextStamp());
        // The applied reduction reads as unavailable until a frame stamped after this command
        // arrives.
        telemetry_.snapshot.noise.appliedReductionDb = kUnavailable;
    }
    // Only finish and clear mark the project dirty. markDirty runs with the mutex free.
    if (action == kNoiseFinish || action == kNoiseClear) markDirty();
    return true;
}

void Controller::setAnalyzerSources(std::uint32_t mask) {
    static_assert(ui::kAnalyzerWithoutChainSpectra == kSourcesWithoutChainSpectra);
    // Only four source bits are kept. XOR finds the switched ones: for example, old 1 and new 2
    // give changed 3, and both stamps are renewed.
    mask &= 15u;
    std::lock_guard lock(mutex_);
    const std::uint32_t changed = mask ^ telemetry_.analyzerSources;
    if (changed == 0) return;
    telemetry_.analyzerSources = mask;
    // A source switched on or off: its spectra count only from frames that
    // answer a request sent from now on.
    const std::uint64_t stamp = telemetry_.nextStamp();
    // Bit 0 governs the EQ spectra and bit 1 the sidechain. Bits 2 and 3 are stored but invalidate
    // nothing here.
    if (changed & 1u) {
        telemetry_.snapshot.eqSpectraValid = false;
        telemetry_.analyzerSourceStamps[0] = stamp;
    }
    if (changed & 2u) {
        telemetry_.snapshot.sidechainValid = false;
        telemetry_.analyzerSourceStamps[1] = stamp;
    }
}

// ---- The modeled curve ----------------------------------------------------------------------

bool Controller::computeStageCurve(const double frequencies[256], float response[512]) {
    // Both buffers are required: 256 frequencies in, and 512 floats out, two per frequency.
    if (!frequencies || !response) return false;
    StageCurveSource source;
    {
        std::lock_guard lock(mutex_);
        const TelemetrySnapshot& snapshot = telemetry_.snapshot;
        source.sampleRate = snapshot.rate;
        // Any channel count other than 1 is modeled as stereo.
        source.channels = snapshot.channels == 1 ? 1 : 2;
        source.linearPhase = snapshot.phaseEffective;
        source.resolution = snapshot.resolutionEffective;
        // The values are copied so the curve can be computed after the mutex is released.
        source.values = values_;
        if (rackGraph_) {
            const std::int32_t node = curveEqNodeLocked();
            // For a rack EQ node, the node's own values replace the home values, and its latency
            // mode and resolution replace the snapshot's. A node id of 0, or a node that is not
            // found, keeps the home values.
            if (const dsp::RackStageSettings* entry = node != 0 ? rackGraph_->find(node) : nullptr) {
                const auto bypass = static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass));
                const double chainBypass = values_[bypass];
                source.values = entry->values;
                source.values[bypass] = chainBypass;  // the bypass is global
                source.linearPhase = effectiveLatencyModeLocked(*entry);
                source.resolution = effectiveLinearResolutionLocked(*entry);
                // A latency mode of -1 (unknown) refuses the curve rather than modeling a guessed
                // phase.
                if (source.linearPhase < 0) return false;
            }
        }
    }
    // stageCurve_ runs without the mutex, on the copied source only.
    return stageCurve_.compute(source, std::span<const double, kCurvePoints>(frequencies, kCurvePoints),
                               std::span<float, 2 * kCurvePoints>(response, 2 * kCurvePoints));
}

// ---- Session browser ----------------------------------------------------------------------------

bool Controller::isSessionBrowserAvailable() { return true; }

ui::SessionKey Controller::sessionKey() {
    // The telemetry request comes first, so a later frame can bring or refresh the key. The
    // returned key is whatever the last frame stored, 0 when none has arrived yet.
    requestTelemetry();
    std::lock_guard lock(mutex_);
    return telemetry_.registryKey;
}

std::vector<ui::SessionInstance> Controller::sessionInstances(ui::SessionKey key) {
    try {
        // A list is given only for this instance's own non-zero key. An exception from the
        // registry yields an empty list.
        if (key == 0 || key != sessionKey()) return {};
        return native::sessionRegistry().listInstances(key);
    } catch (...) {
        return {};
    }
}

ui::SessionComparison Controller::compareWithInstance(ui::SessionKey other) {
    const ui::SessionKey own = sessionKey();
    // Without an own key, the default comparison is returned and the registry is not asked.
    if (own == 0) return {};
    return native::sessionRegistry().compare(own, other);
}

bool Controller::setSessionAlias(ui::SessionKey key, ui::WideView alias) {
    // Aliases longer than native::kMaxAliasUnits are refused, as is any alias while this instance
    // has no session key yet.
    if (alias.size() > native::kMaxAliasUnits || sessionKey() == 0) return false;
    try {
        return native::sessionRegistry().setAlias(key, std::u16string(alias));
    } catch (...) {
        return false;
    }
}

}  // namespace tavro::vst3
