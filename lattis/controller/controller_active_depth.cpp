// The controller's side of the active-depth exchange: reading and changing
// the depth of one SYNC band while the processor runs the three SYNC bands.
// A submit must echo a fresh read reply unchanged, so it is always based on
// the revision and activation the processor reported; the reply is matched
// to the request in every identity field.
#include <cmath>
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

namespace editor = vask::lattiseditor;
using DepthPacket = lattis_active_depth::Packet;

using vask::core::ClearOnExit;

}  // namespace

editor::ActiveDepthState Controller::observePrivateActiveDepth() {
    const std::uint64_t s = privateSession();
    const DepthPacket& p = activeDepth_.packet;
    if (s == 0 || p.tokenA != s || p.tokenA != challenge_.session || p.tokenB != challenge_.token ||
        p.session != challenge_.processorSession)
        return {};
    return activeDepth_;
}

bool Controller::readPrivateActiveDepth(int band) { return sendPrivateActiveDepth(nullptr, band, 0.0f); }

bool Controller::submitPrivateActiveDepth(DepthPacket packet, float depth) {
    // Bands above 2 are refused before the band is cast to int, so only 0..2 reach
    // sendPrivateActiveDepth from a submit.
    if (packet.band > 2) return false;
    return sendPrivateActiveDepth(&packet, static_cast<int>(packet.band), depth);
}

bool Controller::sendPrivateActiveDepth(const DepthPacket* packet, int band, float depth) {
    if (destroying_) return false;
    // destroying_ is checked before the lease is taken. The lease then holds the controller while
    // link_.send may deliver the reply re-entrantly.
    Lease lease(this);
    const std::uint64_t s = privateSession();
    // A new request goes out only when no depth exchange or challenge is running, the challenge is
    // confirmed for this session and the counter is below kLast, so ++activeDepthCount_ cannot
    // wrap. The band must be 0..2 and the depth finite within 0..36; a read passes 0.
    if (s == 0 || activeDepthSending_ || activeDepthReceiving_ || challenge_.sending || challenge_.receiving ||
        !challengeConfirmedFor(s) || activeDepthCount_ == kLast || band < 0 || band > 2 || !std::isfinite(depth) ||
        depth < 0.0f || depth > 36.0f)
        return false;
    if (packet) {
        // A submit answers the read reply the editor was shown.
        const editor::ActiveDepthState seen = observePrivateActiveDepth();
        // A submit must repeat, field for field, the editable kRead reply that
        // observePrivateActiveDepth shows right now. A pending, applied or refused record, or an
        // edited packet, is not sent.
        if (!seen.replied || !seen.packet.editable || seen.packet.status != lattis_active_depth::kRead ||
            !(seen.packet == *packet))
            return false;
    }
    activeDepthSending_ = true;
    // The sending flag is cleared on every return, including the early ones after the message is
    // built.
    ClearOnExit clear{activeDepthSending_};
    activeDepthSubmit_ = packet != nullptr;
    ++activeDepthCount_;
    DepthPacket request;
    request.tokenA = s;
    request.tokenB = challenge_.token;
    request.request = activeDepthCount_;
    request.session = challenge_.processorSession;
    request.revision = packet ? packet->processorRevision : 0;
    request.epoch = packet ? packet->epoch : 0;
    request.band = static_cast<std::uint64_t>(band);
    request.depth = depth;
    // The request is kept for matching the reply. The visible state turns kPending with replied
    // false, which is also the condition receivePrivateActiveDepthResult needs.
    activeDepthRequest_ = request;
    activeDepth_.packet = request;
    activeDepth_.packet.status = lattis_active_depth::kPending;
    activeDepth_.replied = false;

    lattis_challenge::OwnedMessage message(
        link_.message(packet ? lattis_active_depth::submitId : lattis_active_depth::readId));
    if (!message.get() || !lattis_active_depth::write(message.get(), request)) return false;
    if (terminated_.load() || link_.connectionSession() != s) return false;
    const tresult sent = link_.send(message.get());
    message.release();
    // Succeeds only when the send returned kResultOk and the connection session is still s
    // afterwards, because the host may reconnect during the delivery.
    return sent == kResultOk && link_.connectionSession() == s;
}

tresult Controller::receivePrivateActiveDepthResult(IMessage* message) {
    const std::uint64_t s = privateSession();
    if (s == 0 || activeDepthReceiving_ || activeDepth_.packet.status != lattis_active_depth::kPending)
        return kResultFalse;
    activeDepthReceiving_ = true;
    ClearOnExit clear{activeDepthReceiving_};
    DepthPacket reply;
    if (!lattis_active_depth::read(message, lattis_active_depth::replyId, reply)) return kResultFalse;
    const DepthPacket& request = activeDepthRequest_;
    // The reply must match the stored request in each identity field and the current challenge.
    // Anything else, such as an answer to an older request number, is dropped and the state stays
    // pending.
    if (terminated_.load() || destroying_ || link_.connectionSession() != s ||
        activeDepth_.packet.status != lattis_active_depth::kPending || reply.tokenA != s ||
        reply.tokenA != request.tokenA || reply.tokenB != request.tokenB || reply.request != request.request ||
        reply.session != request.session || reply.revision != request.revision || reply.band != request.band ||
        s != challenge_.session || reply.tokenB != challenge_.token || reply.session != challenge_.processorSession)
        return kResultFalse;
    if (activeDepthSubmit_) {
        if (reply.epoch != request.epoch) return kResultFalse;
        if (reply.status == lattis_active_depth::kApplied) {
            // An applied submit must move the revision by exactly one: for a request at revision
            // 7, the reply needs processorRevision 8 and the same depth. The kLast check keeps
            // revision + 1 from overflowing.
            if (request.revision == kLast || reply.processorRevision != request.revision + 1 ||
                !(reply.depth == request.depth) || reply.processorEpoch != reply.epoch)
                return kResultFalse;
        } else if (reply.status != lattis_active_depth::kRefused) {
            return kResultFalse;
        }
    } else if (reply.status != lattis_active_depth::kRead || reply.processorEpoch != reply.epoch) {
        return kResultFalse;
    }
    // A reply whose processor revision is behind its applied revision is refused. So is an
    // editable reply with a zero epoch.
    if (reply.processorRevision < reply.appliedRevision || (reply.editable && reply.processorEpoch == 0))
        return kResultFalse;
    // Storing the reply ends the pending status, so a repeated delivery fails the kPending check.
    activeDepth_ = {reply, true};
    if (reply.status == lattis_active_depth::kApplied) {
        dirtyPending_ = true;
        flushPrivateDirty();
    }
    return kResultOk;
}

}  // namespace lattismodule
