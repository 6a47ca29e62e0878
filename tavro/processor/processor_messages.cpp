#include "tavro/processor/processor_component.h"
#include "tavro/processor/peer_message.h"

namespace tavro::vst3::component {

// The latency options request; no other controller message is understood yet.
tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    const char* id = message->getMessageID();
    if (!id) return kResultFalse;
    if (std::strcmp(id, kEqPhaseRequestId) == 0) return handleEqPhaseRequest(message);
    return kResultFalse;
}

// The requested options word takes the request's options (the value
// generation above them stays); the answer is sent in any case.
tresult Processor::handleEqPhaseRequest(IMessage* message) {
    IAttributeList* list = message->getAttributes();
    if (!list) return kInvalidArgument;
    try {
        std::lock_guard lock(rackMutex_);
        const std::uint64_t word = latencyRequest_.load(std::memory_order_acquire);
        auto flags = static_cast<std::uint8_t>(word & 0xFFu);
        if (!applyEqPhaseRequest(list, audio_.rack().hasGraph(), flags)) return kInvalidArgument;
        latencyRequest_.exchange((word & ~std::uint64_t{0xFF}) | flags);
    } catch (...) {
        return kInternalError;
    }
    sendEqPhaseStatus();
    return kResultOk;
}

// "EqPhase.Status": the phase group, then the rack group. Sent only while
// a peer and the host application are known; no lock is held while the
// host or the peer is called.
void Processor::sendEqPhaseStatus() {
    IConnectionPoint* peer = nullptr;
    IHostApplication* host = nullptr;
    try {
        std::lock_guard lock(connectionMutex_);
        if (!peer_ || !hostApplication_) return;
        peer = peer_;
        host = hostApplication_;
        peer->addRef();
        host->addRef();
    } catch (...) {
        return;
    }
    sendToPeer(host, peer, kEqPhaseStatusId, [&](IAttributeList* list) {
        PhaseStatus phase;
        phase.requested = static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu);
        phase.effective = audio_.effectiveFlags();
        phase.active = active_.load(std::memory_order_acquire);
        phase.sampleRate = sampleRate_.load(std::memory_order_acquire);
        phase.dither = audio_.publishedDither();
        const RackMailbox& rack = audio_.rack();
        RackStatus status;
        status.graphInUse = rack.hasGraph();
        status.active = phase.active;
        status.requestedGeneration = rack.requestedGeneration();
        status.appliedGeneration = rack.appliedGeneration();
        status.requestedLatency = rack.requestedLatency();
        status.runningLatency = rack.activeLatency();
        status.requestedFlags = phase.requested;
        status.effectiveFlags = phase.effective;
        status.sampleRate = phase.sampleRate;
        status.routesRead = rack.readRoutes(status.routes);
        return writePhaseGroup(list, phase) && writeRackGroup(list, status);
    });
    peer->release();
    host->release();
}

}  // namespace tavro::vst3::component
