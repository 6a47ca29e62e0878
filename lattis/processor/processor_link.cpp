// The processor's side of the private link: connect and disconnect, the
// admission and dispatch of incoming private messages to their handlers,
// the connection challenge, and the delivery of every reply.
//
// notify admits a message only on the thread that connected the link,
// while connected, and for the session it arrived on; anything else is
// refused unread. Every request is answered inside the same notify.
#include <cstring>

#include "foundation/clear_on_exit.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/challenge.h"
#include "lattis/processor/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

bool same(const char* a, const char* b) noexcept { return std::strcmp(a, b) == 0; }

}  // namespace

tresult PLUGIN_API Processor::connect(IConnectionPoint* other) {
    SelfLease lease(*this);
    if (terminated()) return kResultFalse;
    if (other == static_cast<IConnectionPoint*>(this)) return kInvalidArgument;
    const tresult result = link_.connect(other);
    if (terminated()) {
        link_.dropPeerAndHost();
        return kResultFalse;
    }
    return result;
}

tresult PLUGIN_API Processor::disconnect(IConnectionPoint* other) {
    // The link releases the old peer in here, and that release may drop
    // the last reference to this processor.
    SelfLease lease(*this);
    const tresult result = link_.disconnect(other);
    // Edited previews admitted over this connection no longer play.
    if (result == kResultOk) invalidateTimePreviews();
    return result;
}

tresult PLUGIN_API Processor::notify(IMessage* message) {
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();  // 0 unless owner thread, linked
    if (s == 0) return kResultFalse;
    if (terminated() || !message) return kResultFalse;
    try {
        const char* id = message->getMessageID();
        if (!id) return kResultFalse;
        if (terminated() || link_.connectionSession() != s) return kResultFalse;
        if (same(id, lattis_midi_control::readId)) return receiveMidiSource(message, false);
        if (same(id, lattis_midi_control::configureId)) return receiveMidiSource(message, true);
        if (same(id, lattis_fixed_trigger::readId)) return receiveNewFixedTrigger(message, false);
        if (same(id, lattis_fixed_trigger::submitId)) return receiveNewFixedTrigger(message, true);
        if (same(id, lattis_fixed_control::readId)) return receiveNewFixed(message, false, false, false);
        if (same(id, lattis_fixed_control::prepareId)) return receiveNewFixed(message, true, false, false);
        if (same(id, lattis_fixed_control::prepareActiveId)) return receiveNewFixed(message, true, true, false);
        if (same(id, lattis_fixed_control::stageArrangementId)) return receiveNewFixed(message, true, false, true);
        if (same(id, lattis_edited_preview::submitId)) return receiveEditedPreview(message);
        if (same(id, lattis_edited_preview::completionReadId)) return readEditedPreviewCompletion(message);
        for (std::uint32_t kind = 0; kind < 4; ++kind)
            if (same(id, lattis_legacy_telemetry::requestIds[kind])) return receivePrivateLegacyTelemetry(message, kind);
        if (same(id, lattis_active_depth::readId)) return receivePrivateActiveDepth(message, false);
        if (same(id, lattis_active_depth::submitId)) return receivePrivateActiveDepth(message, true);
        for (int band = 0; band < 3; ++band)
            if (same(id, lattis_private::stagedCurveIds[band])) return receivePrivateSubmission(message, false, false, 0, band);
        if (same(id, lattis_submit::returnFullBandId)) return receivePrivateSubmission(message, false, false, 1, -1);
        if (same(id, lattis_submit::cancelFullBandId)) return receivePrivateSubmission(message, false, false, 2, -1);
        if (same(id, lattis_submit::bandSetupId)) return receivePrivateSubmission(message, false, true, 0, -1);
        if (same(id, lattis_submit::nextActivationId)) return receivePrivateSubmission(message, true, false, 0, -1);
        if (same(id, lattis_submit::requestId)) return receivePrivateSubmission(message, false, false, 0, -1);
        if (same(id, lattis_snapshot::requestId)) return receivePrivateSnapshotRequest(message);
        return answerChallenge(message, s);
    } catch (...) {
        return kResultFalse;
    }
}

tresult Processor::answerChallenge(IMessage* message, std::uint64_t s) {
    if (terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    vask::core::ClearOnExit clearBusy{handlerBusy_};

    lattis_challenge::Packet request;
    if (!lattis_challenge::read(message, lattis_challenge::requestId, request)) return kResultFalse;
    if (request.session != 0 || request.count != 0) return kResultFalse;
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    lattis_challenge::OwnedMessage reply(link_.message(lattis_challenge::replyId));
    if (!reply.get()) return kResultFalse;

    // A new correlation: edited previews of the previous one no longer play,
    // and requests of the old one no longer match.
    invalidateTimePreviews();
    time_.lastEditSequence = 0;
    time_.lastCompletionSequence = 0;
    time_.previewAuthority = {};
    time_.previewAdmission = 0;
    time_.previewAuthorityPresent = false;
    challenge_ = ChallengeRecord{request.tokenA, request.tokenB, s, 0, 0};

    const lattis_challenge::Packet answer{request.tokenA, request.tokenB, s, settingsRevision_};
    if (!lattis_challenge::write(reply.get(), answer)) return kResultFalse;
    return deliverReply(reply, s);
}

tresult Processor::deliverReply(lattis_challenge::OwnedMessage& reply, std::uint64_t s) noexcept {
    if (!reply.get() || terminated() || link_.connectionSession() != s) return kResultFalse;
    const tresult delivered = link_.send(reply.get());
    reply.release();
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    return delivered;
}

}  // namespace lattismodule
