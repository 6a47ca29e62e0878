// The controller's commands to the processor: rack node values, rack
// topologies, the latency options of the fixed chain and the loudness reset.
// Each sender takes what it needs and owned references to the peer and the
// host application under the controller mutex, and sends with the mutex free.
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/peer_message.h"

#include <new>
#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Values that change what the rack is built from: the processor takes them
// only as a new topology.
bool needsRebuild(params::ParameterId id) {
    // sendRackParameter sends these ids as a whole copied topology instead of a single value
    // message.
    return id == params::ids::kEqPhase || id == params::ids::kEqLinearResolution || id == params::ids::kEqLinearDynamics ||
           id == params::ids::kClipQuality;
}

}  // namespace

std::optional<RackGraph> Controller::rackGraph() const {
    std::lock_guard lock(mutex_);
    return rackGraph_;
}

std::uint64_t Controller::historySerial() const {
    std::lock_guard lock(mutex_);
    return historySerial_;
}

// The handler is taken under the mutex and used outside it; a host without IComponentHandler2 is
// skipped silently, and the reference that queryInterface adds is released after setDirty.
void Controller::markDirty() {
    IPtr<IComponentHandler> handler;
    try {
        std::lock_guard lock(mutex_);
        handler = componentHandler_;
    } catch (...) {
        return;
    }
    if (!handler) return;
    IComponentHandler2* handler2 = nullptr;
    if (handler->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&handler2)) != kResultOk || !handler2)
        return;
    handler2->setDirty(true);
    handler2->release();
}

bool Controller::sendRackParameter(std::int32_t nodeId, params::ParameterId id, double normalized) {
    const params::DenseIndex dense = params::indexOf(id);
    // Unknown ids and values outside [0, 1] are refused, NaN included, because the negated
    // comparison fails for it.
    if (dense < 0 || !(normalized >= 0.0 && normalized <= 1.0)) return false;
    // Snapping first lets the equality check below see the same value the node would store.
    const double value = params::snapNormalized(id, normalized);
    IPtr<Controller> keepAlive(this);
    std::optional<RackGraph> rebuilt;
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    params::RackParameterKey key = -1;
    try {
        std::lock_guard lock(mutex_);
        if (!rackGraph_) return false;
        const dsp::RackStageSettings* node = rackGraph_->find(nodeId);
        if (!node || node->kind < 0 || !params::stageOwns(static_cast<std::uint32_t>(node->kind), id)) return false;
        key = node->parameterKey(id);
        // A key of -1 means the node has no slot for this parameter.
        if (key == -1) return false;
        if (node->values[static_cast<std::size_t>(dense)] == value) return true;  // nothing to send
        if (needsRebuild(id)) {
            // The value is set on a copy of the graph taken under the mutex, and that copy is sent
            // through sendRackTopology, which installs it.
            rebuilt = *rackGraph_;
        } else {
            peer = peer_;
            host = hostApplication_;
        }
    } catch (...) {
        return false;  // a failed copy sends nothing
    }
    if (rebuilt) {
        if (!rebuilt->setNodeParameter(key, value).written) return false;
        return sendRackTopology(*rebuilt);
    }
    if (!peer || !host) return false;
    const RackParameterRequest request{static_cast<std::uint32_t>(nodeId), id, value};
    const tresult sent = sendToPeer(host.get(), peer.get(), message_ids::kRackParameter,
                                    [&](IAttributeList* list) { return writeRackParameter(list, request); });
    // The controller's graph changes only after the processor took the message, so a failed send
    // leaves the value as it was.
    if (sent != kResultOk) return false;
    try {
        std::lock_guard lock(mutex_);
        const bool written = rackGraph_ && rackGraph_->setNodeParameter(key, value).written;
        // The revision advances even when the key no longer writes (for example, when the topology
        // changed meanwhile); then false is returned and nothing is marked dirty.
        advanceParameterRevision();
        if (!written) return false;
    } catch (...) {
        return false;
    }
    markDirty();
    return true;
}

// Serialises the proposal, installs it before sending and numbers the install, so that a failed
// send can roll back.
bool Controller::sendRackTopology(const RackGraph& proposal) {
    IPtr<Controller> keepAlive(this);
    std::vector<std::uint8_t> blob;
    std::optional<RackGraph> previous;
    std::uint64_t serial = 0;
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    try {
        blob = writeRackGraph(proposal);
        // A blob outside the size limits is refused before anything changes.
        if (blob.size() < kMinTopologyBytes || blob.size() > kMaxTopologyBytes) return false;
        // The copy is made before locking, so a failed copy throws with the graph untouched.
        RackGraph installed = proposal;
        std::lock_guard lock(mutex_);
        previous = std::exchange(rackGraph_, std::move(installed));
        advanceParameterRevision();
        // Example: this install takes serial 7; if another edit installs 8 before this send fails,
        // historySerial_ is 8 and the rollback below is skipped.
        serial = ++historySerial_;
        peer = peer_;
        host = hostApplication_;
    } catch (...) {
        return false;  // nothing installed
    }
    tresult sent = kResultFalse;
    // With no peer or host, sent stays kResultFalse and the install is rolled back.
    if (peer && host)
        sent = sendToPeer(host.get(), peer.get(), message_ids::kRackTopology, [&](IAttributeList* list) {
            return writeRackTopology(list, blob.data(), static_cast<std::uint32_t>(blob.size()));
        });
    if (sent != kResultOk) {
        std::lock_guard lock(mutex_);
        // A topology installed meanwhile (a later edit) stays.
        if (historySerial_ == serial) {
            rackGraph_ = std::move(previous);
            advanceParameterRevision();
        }
        return false;
    }
    markDirty();
    return true;
}

void Controller::sendEqPhaseRequest(bool retry) {
    IPtr<Controller> keepAlive(this);
    std::uint8_t wanted = 0;
    bool rackInUse = false;
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    try {
        std::lock_guard lock(mutex_);
        rackInUse = rackGraph_.has_value();
        // The wanted flags come from the current parameter values.
        wanted = params::latencySettingsFlags(values_);
        // The rack's nodes own every option but the finish limiter.
        if (rackInUse) wanted &= params::latency::kFinishLimiter;
        // The wanted flags are recorded before mayRequest decides, so a refused or deferred
        // request still remembers them.
        latencyRequest_.want(wanted);
        const std::int64_t now = nowMs();
        if (!latencyRequest_.mayRequest(retry, now)) return;
        refreshPendingOptions(wanted);
        if (!peer_ || !hostApplication_) {
            // With no connection, the request is deferred at the current time and nothing is sent.
            latencyRequest_.defer(now);
            return;
        }
        // The request is marked sent before the message goes, and the send's result is ignored.
        latencyRequest_.sent(now);
        peer = peer_;
        host = hostApplication_;
    } catch (...) {
        return;
    }
    sendToPeer(host.get(), peer.get(), message_ids::kEqPhaseRequest,
               [&](IAttributeList* list) { return writeEqPhaseRequest(list, wanted, rackInUse); });
}

// With mark set, the reset is refused while output loudness is off; the message carries no
// attributes.
bool Controller::sendLoudnessReset(bool mark) {
    IPtr<Controller> keepAlive(this);
    IPtr<IConnectionPoint> peer;
    IPtr<IHostApplication> host;
    try {
        std::lock_guard lock(mutex_);
        if (mark && values_[static_cast<std::size_t>(params::indexOf(params::ids::kOutputLoudnessEnable))] == 0.0)
            return false;
        peer = peer_;
        host = hostApplication_;
    } catch (...) {
        return false;
    }
    if (!peer || !host) return false;
    const tresult sent =
        sendToPeer(host.get(), peer.get(), message_ids::kLoudnessReset, [](IAttributeList*) { return true; });
    if (sent != kResultOk) return false;
    if (mark) {
        try {
            std::lock_guard lock(mutex_);
            // The pending mark is shown only if the peer is still the one the message went to; a
            // failure here is swallowed, and the reset still counts as sent.
            if (peer_ == peer.get()) telemetry_.showLoudnessResetPending();
        } catch (...) {
        }
    }
    return true;
}

}  // namespace tavro::vst3
