// The processor's side of the private messages: notify decides by
// identifier, checks the attributes, changes what the audio thread reads
// at its next block, and answers from inside the request's notify.

#include <memory>
#include <string>

#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/peer_message.h"
#include "tavro/processor/processor_component.h"
#include "tavro/processor/telemetry/attribute_io.h"
#include "tavro/processor/telemetry/meter_block.h"
#include "tavro/processor/telemetry/reference_group.h"
#include "tavro/processor/telemetry_groups.h"

namespace tavro::vst3::component {

namespace ids = message_ids;

namespace {

// Exact, case-sensitive comparison of two NUL-terminated identifiers; notify checks that the
// message's id is not null before any call, and the known ids are compile-time names.
bool is(const char* id, const char* known) { return std::strcmp(id, known) == 0; }

}  // namespace

// The first matching identifier wins, and each handler's result becomes notify's result. A null
// message, a null id or an unknown id gives kResultFalse. Any exception thrown by a handler is
// caught here and turned into kInternalError, so none leaves notify.
tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (!message) return kResultFalse;
    const char* id = message->getMessageID();
    if (!id) return kResultFalse;
    try {
        // This handler gets the whole message rather than its attribute list because it fetches
        // the list itself and sends an answer of its own.
        if (is(id, ids::kEqPhaseRequest)) return handleEqPhaseRequest(message);
        if (is(id, ids::kRackTopology)) return handleRackTopology(message->getAttributes());
        if (is(id, ids::kRackParameter)) return handleRackParameter(message->getAttributes());
        if (is(id, ids::kBandAudition)) return handleBandAudition(message->getAttributes());
        // The reset needs no attributes and is accepted in any state. It is only requested here,
        // so this branch always answers kResultOk.
        if (is(id, ids::kLoudnessReset)) {
            audio_.loudnessMeter().requestReset();
            return kResultOk;
        }
        if (is(id, ids::kNoiseLearn)) return handleNoiseLearn(message->getAttributes());
        if (is(id, ids::kPlaybackMonitor)) return handleMonitorSettings(message->getAttributes());
        if (is(id, ids::kPlaybackLoad)) return handleReferenceLoad(message->getAttributes());
        if (is(id, ids::kPlaybackTransport)) return handleReferenceTransport(message->getAttributes());
        if (is(id, ids::kTelemetryRequest)) return handleTelemetryRequest(message->getAttributes());
    } catch (...) {
        return kInternalError;
    }
    return kResultFalse;
}

// ---- latency options ---------------------------------------------------------------------------

// The requested options word takes the request's options (the value
// generation above them stays); the answer is sent in any case.
tresult Processor::handleEqPhaseRequest(IMessage* message) {
    IAttributeList* list = message->getAttributes();
    // Without an attribute list nothing is read or changed, and no answer is sent.
    if (!list) return kInvalidArgument;
    {
        // rackMutex_ covers the load, the edit and the store, so two concurrent requests cannot
        // both start from the same word and lose one edit. The answer is sent only after the lock
        // is released.
        std::lock_guard lock(rackMutex_);
        const std::uint64_t word = latencyRequest_.load(std::memory_order_acquire);
        // Only the low 8 bits are the options; the upper 56 bits are carried over unchanged. For
        // example, word 0x0305 gives flags 0x05; if the request turns them into 0x07, the stored
        // word is 0x0307.
        auto flags = static_cast<std::uint8_t>(word & 0xFFu);
        // The flags are edited in place, with the rack state passed in. When the request is
        // refused, nothing is stored and no answer is sent.
        if (!applyEqPhaseRequest(list, audio_.rack().hasGraph(), flags)) return kInvalidArgument;
        latencyRequest_.exchange((word & ~std::uint64_t{0xFF}) | flags);
    }
    // The answer carries both the phase group and the rack group, so the controller sees the new
    // requested flags next to the rack's latency state.
    answerPeer(ids::kEqPhaseStatus, [this](IAttributeList& answer) {
        return writePhaseGroup(&answer, phaseStatus()) && writeRackGroup(&answer, rackStatus());
    });
    return kResultOk;
}

// Each field is a separate atomic read, so the snapshot is not taken at one single moment; the
// requested flags are the low byte of the options word.
PhaseStatus Processor::phaseStatus() const {
    PhaseStatus phase;
    phase.requested = static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu);
    phase.effective = audio_.effectiveFlags();
    phase.active = active_.load(std::memory_order_acquire);
    phase.sampleRate = sampleRate_.load(std::memory_order_acquire);
    phase.dither = audio_.publishedDither();
    return phase;
}

// Like phaseStatus, this is a field-by-field snapshot. readRoutes fills status.routes, and its
// result is kept in routesRead.
RackStatus Processor::rackStatus() const {
    const RackMailbox& rack = audio_.rack();
    RackStatus status;
    status.graphInUse = rack.hasGraph();
    status.active = active_.load(std::memory_order_acquire);
    status.requestedGeneration = rack.requestedGeneration();
    status.appliedGeneration = rack.appliedGeneration();
    status.requestedLatency = rack.requestedLatency();
    status.runningLatency = rack.activeLatency();
    status.requestedFlags = static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu);
    status.effectiveFlags = audio_.effectiveFlags();
    status.sampleRate = sampleRate_.load(std::memory_order_acquire);
    status.routesRead = rack.readRoutes(status.routes);
    return status;
}

// ---- the rack -------------------------------------------------------------------------------------

// A new rack graph: the blob checked whole (kInvalidArgument), then handed
// over (kResultFalse when no runtime can be built). Taken over, it stops any
// band audition and is answered with "Rack.Status.1".
tresult Processor::handleRackTopology(IAttributeList* list) {
    RackTopologyRequest request;
    // The blob is parsed and checked before any state is read or any lock is taken, so a malformed
    // request costs nothing.
    if (!readRackTopology(list, request)) return kInvalidArgument;
    RackContext context;
    // The runtime context is read from the atomics before the lock is taken. The graph is built
    // against these values even if they change while the lock is being acquired.
    context.sampleRate = sampleRate_.load(std::memory_order_acquire);
    context.channels = mainChannels_.load(std::memory_order_acquire);
    context.offline = offline_.load(std::memory_order_acquire);
    context.active = active_.load(std::memory_order_acquire);
    RackTopologyResult result = RackTopologyResult::Refused;
    {
        std::lock_guard lock(rackMutex_);
        result = audio_.applyRackTopology(std::span<const std::uint8_t>(request.blob, request.size), context);
    }
    // The result maps to the answer as follows: Invalid gives kInvalidArgument and Refused gives
    // kResultFalse. In either case the audition is kept and no status is sent.
    if (result == RackTopologyResult::Invalid) return kInvalidArgument;
    if (result == RackTopologyResult::Refused) return kResultFalse;
    // The audition word names a stage and slot of the previous graph, so it is cleared once a new
    // graph has been taken over.
    audio_.auditionWord().store(0, std::memory_order_release);
    answerPeer(ids::kRackStatus, [this](IAttributeList& answer) { return writeRackGroup(&answer, rackStatus()); });
    return kResultOk;
}

// One node value of the rack graph in use, without a rebuild.
tresult Processor::handleRackParameter(IAttributeList* list) {
    RackParameterRequest request;
    if (!readRackParameter(list, request)) return kInvalidArgument;
    // The lock is held over both the check and the change, so the graph cannot be replaced between
    // them. Without a graph the request is refused, not treated as invalid.
    std::lock_guard lock(rackMutex_);
    if (!audio_.rack().hasGraph()) return kResultFalse;
    return audio_.applyRackParameter(static_cast<std::int32_t>(request.stage),
                                     static_cast<params::ParameterId>(request.parameter), request.value)
               ? kResultOk
               : kResultFalse;
}

// ---- band audition, noise learning --------------------------------------------------------------

// Band -1 stops soloing at any time; a band is soloed only while active,
// processing, real time, and on the EQ that runs (a node id exactly when a
// rack graph is in use).
tresult Processor::handleBandAudition(IAttributeList* list) {
    BandAuditionRequest request;
    if (!readBandAudition(list, request)) return kInvalidArgument;
    // A negative slot clears the audition whatever the processor's state is.
    if (request.slot < 0) {
        audio_.auditionWord().store(0, std::memory_order_release);
        return kResultOk;
    }
    const bool rackInUse = audio_.rack().hasGraph();
    // A nonzero stage is accepted only while a rack graph is in use, and stage 0 only while none
    // is. For example, with a graph in use and stage 0, false != true holds and the request is
    // refused.
    if (!active_.load(std::memory_order_acquire) || !processing_.load(std::memory_order_acquire) ||
        offline_.load(std::memory_order_acquire) || (request.stage != 0) != rackInUse)
        return kResultFalse;
    // The value 0 means off, so the encoding adds 1. For example, stage 2 and slot 3 give 2*25+3+1
    // = 54. Each (stage, slot) pair gets its own value only while slots stay below 25.
    audio_.auditionWord().store(request.stage * 25u + static_cast<std::uint32_t>(request.slot) + 1u,
                                std::memory_order_release);
    return kResultOk;
}

tresult Processor::handleNoiseLearn(IAttributeList* list) {
    NoiseLearnRequest request;
    if (!readNoiseLearn(list, request)) return kInvalidArgument;
    // Learning is posted only while the processor is both active and processing, on either path.
    const bool running = active_.load(std::memory_order_acquire) && processing_.load(std::memory_order_acquire);
    if (request.hasStage) {
        std::lock_guard lock(rackMutex_);
        const RackMailbox& rack = audio_.rack();
        // A noise node of the rack is used only when no rebuild is pending, meaning the requested
        // and applied generations are equal. The node is looked up and posted to under the same
        // lock.
        if (!running || !rack.hasGraph() || rack.requestedGeneration() != rack.appliedGeneration())
            return kResultFalse;
        RackNoiseNode* node = rackNoiseNode(request.stage);
        return node != nullptr && node->post(request.action) ? kResultOk : kResultFalse;
    }
    // The generation is read once, so the same value is both compared and passed with the action.
    // Fixed learning is refused while a rack graph is in use.
    const std::uint64_t generation = audio_.incomingGeneration();
    if (!running || audio_.rack().hasGraph() || audio_.appliedGeneration() != generation) return kResultFalse;
    return audio_.noiseLearning().post(request.action, generation) ? kResultOk : kResultFalse;
}

// A noise node of the built rack (under the rack mutex).
RackNoiseNode* Processor::rackNoiseNode(std::uint32_t nodeId) { return audio_.rack().noiseNode(nodeId); }

// ---- reference tracks ---------------------------------------------------------------------------

tresult Processor::handleMonitorSettings(IAttributeList* list) {
    std::uint32_t settings = 0;
    if (!readMonitorSettings(list, settings)) return kInvalidArgument;
    // Only the low four bits are passed on; any higher bits are dropped without an error.
    audio_.referencePlayer().setMonitorSettings(settings & 15u);
    return kResultOk;
}

// A file is opened only for a connected controller, and only a local
// regular file (the loader's worker refuses symbolic links, devices,
// folders and network file systems when it opens the path).
tresult Processor::handleReferenceLoad(IAttributeList* list) {
    std::u16string path;
    if (!readReferencePath(list, path)) return kInvalidArgument;
    // A path that reads correctly is still refused with kResultFalse when no controller is
    // connected or the current sample rate is not supported. The loader's queue has the last word.
    if (!peerConnected()) return kResultFalse;
    const double rate = sampleRate_.load(std::memory_order_acquire);
    if (!sampleRateSupported(rate)) return kResultFalse;
    return referenceLoader_.queue(path, rate) ? kResultOk : kResultFalse;
}

tresult Processor::handleReferenceTransport(IAttributeList* list) {
    TransportRequest request;
    if (!readTransport(list, request)) return kInvalidArgument;
    // The transport works on a snapshot of activity, offline mode and sample rate, taken once
    // before the request is carried out.
    ReferenceRunState state;
    state.active = active_.load(std::memory_order_acquire);
    state.offline = offline_.load(std::memory_order_acquire);
    state.sampleRate = sampleRate_.load(std::memory_order_acquire);
    return carryOutTransport(referenceLoader_, audio_.referencePlayer(), request, state) ? kResultOk : kResultFalse;
}

bool Processor::peerConnected() {
    // peer_ is read under connectionMutex_, the same lock under which it is read for sending.
    std::lock_guard lock(connectionMutex_);
    return peer_ != nullptr;
}

// ---- telemetry ------------------------------------------------------------------------------------

tresult Processor::handleTelemetryRequest(IAttributeList* list) {
    TelemetryRequest request;
    if (!readTelemetryRequest(list, request)) return kInvalidArgument;
    IConnectionPoint* peer = nullptr;
    IHostApplication* host = nullptr;
    std::uint64_t connection = 0;
    {
        std::lock_guard lock(connectionMutex_);
        // Without both a peer and the host application no frame can be created, so the request is
        // refused before any state changes.
        if (!peer_ || !hostApplication_) return kResultFalse;
        connection = connectionGeneration_.load(std::memory_order_acquire);
        // Only a ticket higher than any seen so far replaces the selection, so a late or repeated
        // request cannot roll it back, but it is still answered with a frame. The sources go in
        // the upper 32 bits and the meter stage in the lower 32. For example, sources 5 and stage
        // 2 give 0x0000000500000002.
        if (static_cast<std::uint64_t>(request.ticket) > highestTicket_.load(std::memory_order_acquire)) {
            telemetryRequest_.store((std::uint64_t{request.sources} << 32) | request.meterStage,
                                    std::memory_order_release);
            highestTicket_.store(static_cast<std::uint64_t>(request.ticket), std::memory_order_release);
        }
        peer = peer_;
        host = hostApplication_;
        // The references keep both objects alive after the lock is dropped, because the frame is
        // sent without holding connectionMutex_. They are released after sending on every path.
        peer->addRef();
        host->addRef();
    }
    {
        std::lock_guard lock(rackMutex_);
        // Retired rack objects are reclaimed under the rack mutex on this message thread before
        // the frame is composed.
        audio_.rack().reclaimRetired();
    }
    // The connection generation read under the lock is passed along, so the kept message can tell
    // frames of an earlier connection from the current one.
    const tresult result = sendTelemetryFrame(host, peer, connection, request);
    peer->release();
    host->release();
    return result;
}

// The frame is written into the processor's own record and sent in a kept
// host message, which then needs only the values that changed since the
// frame it last carried (idle, nearly all of them stay). A second sender
// meanwhile (another thread, or a peer answering from inside notify)
// writes a whole message of its own.
tresult Processor::sendTelemetryFrame(IHostApplication* host, IConnectionPoint* peer, std::uint64_t connection,
                                      const TelemetryRequest& request) {
    // The exchange both claims the shared record and reports whether it was already claimed. A
    // sender that loses builds a complete message through sendToPeer instead.
    if (frameWriterBusy_.exchange(true, std::memory_order_acquire)) {
        return sendToPeer(host, peer, ids::kTelemetryFrame,
                          [&](IAttributeList* frame) { return frame != nullptr && writeFrame(*frame, request); });
    }
    // The guard clears the busy flag on every return path, including early failures and exceptions
    // thrown by writeFrame.
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false, std::memory_order_release); }
    } release{frameWriterBusy_};
    // The record is cleared each time, so keys that the current request does not write, such as an
    // earlier noise-node group, do not linger.
    frameRecord_.clear();
    if (!writeFrame(frameRecord_, request)) return kResultFalse;
    return keptFrames_.send(host, peer, connection, ids::kTelemetryFrame, frameRecord_);
}

// The sample rate and channel count are read once, so every group in the frame uses the same
// values. The first writer that fails makes the whole frame fail.
bool Processor::writeFrame(IAttributeList& list, const TelemetryRequest& request) {
    const double rate = sampleRate_.load(std::memory_order_acquire);
    const int channels = mainChannels_.load(std::memory_order_acquire);
    FrameHead head;
    head.instanceKey = session_.key();
    head.processId = hostProcessId();
    head.ticket = request.ticket;
    head.channels = channels;
    head.running = processing_.load(std::memory_order_acquire);
    if (!writeFrameHead(list, head)) return false;
    if (!writePhaseGroup(&list, phaseStatus())) return false;
    if (!writeLoudnessGroup(list, composeLoudnessGroup(audio_.loudnessMeter(), rate, channels))) return false;
    if (!writeNoiseGroup(list, composeNoiseGroup(rate))) return false;
    if (request.hasNoiseStage && !writeNoiseNodeGroup(list, composeNoiseNodeGroup(request.noiseStage, rate)))
        return false;
    if (!writeReferenceGroup(list, composeReferenceGroup(referenceLoader_, audio_.referencePlayer(), rate)))
        return false;
    if (!writeRackGroup(&list, rackStatus())) return false;
    // Only while processing is the reader's meter frame consumed. When one is consumed, the frame
    // ends with the meter block and gets no "rate" key; otherwise it ends with "rate".
    if (head.running) {
        // The meter block straight from the reader's frame: no frame of our own per request.
        bool written = false;
        // Source bit value 4 selects the first option, and the second is true only when none of
        // the kSourcesWithoutChainSpectra bits are set.
        if (audio_.telemetry().consume((request.sources & 4u) != 0,
                                       (request.sources & kSourcesWithoutChainSpectra) == 0,
                                       [&](const TelemetryFrame& frame) { written = writeMeterBlock(list, frame); }))
            return written;
    }
    return attributes::setFloat(list, "rate", rate);
}

NoiseGroup Processor::composeNoiseGroup(double rate) {
    const FixedNoiseLearning& learning = audio_.noiseLearning();
    const std::uint32_t s = learning.status();
    NoiseGroup g;
    // The state bits are shifted down by one, so a state of 0 is reported as -1.
    g.profile = static_cast<std::int64_t>(s & fixed_noise::kStateMask) - 1;
    g.actionPending = learning.commandPending();
    g.captureInsufficient = (s & fixed_noise::kCaptureFailed) != 0;
    g.captureReady = (s & fixed_noise::kCaptureReady) != 0;
    // Learning is offered only when the applied generation equals the incoming generation, the
    // same condition handleNoiseLearn checks before posting.
    g.canLearn = (s & fixed_noise::kCanLearn) != 0 && audio_.appliedGeneration() == audio_.incomingGeneration();
    // The curve is composed only when status bit value 2 or 4 is set. The cached curve shares
    // rackMutex_ with the rack's noise nodes.
    if ((s & 6u) != 0) {
        std::lock_guard lock(rackMutex_);
        const std::uint64_t revision = learning.profileRevision();
        if (!fixedNoiseCurve_.isCurrent(revision)) {
            auto profile = std::make_unique<NoiseProfile>();
            std::uint64_t read = 0;
            // The cache is refreshed only when the profile's revision equals the one read before
            // it, so a profile that changed during the read is not cached. The next frame tries
            // again.
            if (learning.readProfile(*profile, read) && read == revision) fixedNoiseCurve_.refresh(read, *profile);
        }
        if (fixedNoiseCurve_.isCurrent(revision))
            g.curvePresent = fixedNoiseCurve_.publish(rate, g.curveDb.data());
    }
    return g;
}

NoiseNodeGroup Processor::composeNoiseNodeGroup(std::uint32_t stage, double rate) {
    NoiseNodeGroup g;
    g.stage = stage;
    std::lock_guard lock(rackMutex_);
    RackNoiseNode* node = rackNoiseNode(stage);
    // Without such a node, the group carries only its stage.
    if (node == nullptr) return g;
    const RackMailbox& rack = audio_.rack();
    // There are three cases. While inactive, the stored profile status is used. While active with
    // no rebuild pending, the published status is used if its state bits are set, along with the
    // FFT-size latency. While a rebuild is pending, the profile status is used with bit 256 added.
    if (!active_.load(std::memory_order_acquire)) {
        g.status = node->profileStatus();
    } else if (rack.requestedGeneration() == rack.appliedGeneration()) {
        const std::uint32_t published = node->status();
        g.status = (published & node_noise::kStateMask) != 0 ? published : node->profileStatus();
        g.latency = dsp::noiseFftSize(rate);
    } else {
        g.status = node->profileStatus() | 256u;
    }
    if ((g.status & 6) != 0) {
        dsp::NoiseProfileCurve& curve = node->curve();
        auto profile = std::make_unique<NoiseProfile>();
        std::uint64_t revision = 0;
        // The curve is refreshed only when the profile can be read and its revision differs from
        // the cached one. It is then published only if it matches that revision.
        if (node->readProfile(*profile, revision) && !curve.isCurrent(revision)) curve.refresh(revision, *profile);
        if (curve.isCurrent(revision)) g.curvePresent = curve.publish(rate, g.curveDb.data());
    }
    return g;
}

// ---- sending ----------------------------------------------------------------------------------------

// Sent only while a peer and the host application are known; no lock is
// held while the host or the peer is called, and a frame whose keys cannot
// all be set is not sent.
template <typename Fill>
void Processor::answerPeer(const char* id, Fill fill) {
    IConnectionPoint* peer = nullptr;
    IHostApplication* host = nullptr;
    {
        std::lock_guard lock(connectionMutex_);
        if (!peer_ || !hostApplication_) return;
        peer = peer_;
        host = hostApplication_;
        peer->addRef();
        host->addRef();
    }
    sendToPeer(host, peer, id, [&](IAttributeList* list) { return list != nullptr && fill(*list); });
    peer->release();
    host->release();
}

}  // namespace tavro::vst3::component
