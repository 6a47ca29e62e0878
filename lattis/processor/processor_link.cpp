// The processor's side of the private link: connect and disconnect, the
// admission and dispatch of incoming private messages, and the one message
// answered here, the connection challenge.
//
// notify admits a message only on the thread that connected the link,
// while connected, and for the session it arrived on; anything else is
// refused unread. Every request is answered inside the same notify.
#include <cstring>

#include "lattis/controller/messages/catalogue.h"
#include "lattis/controller/messages/challenge.h"
#include "lattis/processor/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

// Request IDs with a handler of their own. Their exchanges (MIDI source,
// Time, edited previews, telemetry, active depth, settings) are not part of
// this processor yet; a request for one is refused without a reply.
constexpr const char* kHandledRequests[] = {
    lattis_midi_control::readId,
    lattis_midi_control::configureId,
    lattis_fixed_trigger::readId,
    lattis_fixed_trigger::submitId,
    lattis_fixed_control::readId,
    lattis_fixed_control::prepareId,
    lattis_fixed_control::prepareActiveId,
    lattis_fixed_control::stageArrangementId,
    lattis_edited_preview::submitId,
    lattis_edited_preview::completionReadId,
    lattis_legacy_telemetry::requestIds[0],
    lattis_legacy_telemetry::requestIds[1],
    lattis_legacy_telemetry::requestIds[2],
    lattis_legacy_telemetry::requestIds[3],
    lattis_active_depth::readId,
    lattis_active_depth::submitId,
    lattis_private::stagedCurveIds[0],
    lattis_private::stagedCurveIds[1],
    lattis_private::stagedCurveIds[2],
    lattis_submit::returnFullBandId,
    lattis_submit::cancelFullBandId,
    lattis_submit::bandSetupId,
    lattis_submit::nextActivationId,
    lattis_submit::requestId,
    lattis_snapshot::requestId,
};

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
    // Time previews admitted over this connection are invalidated here once
    // the Time feature exists.
    return link_.disconnect(other);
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
        for (const char* handled : kHandledRequests)
            if (std::strcmp(id, handled) == 0) return kResultFalse;
        return answerChallenge(message, s);
    } catch (...) {
        return kResultFalse;
    }
}

tresult Processor::answerChallenge(IMessage* message, std::uint64_t s) {
    if (terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    struct ClearBusy {
        bool& flag;
        ~ClearBusy() { flag = false; }
    } clearBusy{handlerBusy_};

    lattis_challenge::Packet request;
    if (!lattis_challenge::read(message, lattis_challenge::requestId, request)) return kResultFalse;
    if (request.session != 0 || request.count != 0) return kResultFalse;
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    lattis_challenge::OwnedMessage reply(link_.message(lattis_challenge::replyId));
    if (!reply.get()) return kResultFalse;

    // A new correlation: Time previews of the previous one are dropped here
    // once the Time feature exists; requests of the old one no longer match.
    challenge_ = ChallengeRecord{request.tokenA, request.tokenB, s, 0, 0};

    const lattis_challenge::Packet answer{request.tokenA, request.tokenB, s, settingsRevision_};
    if (!lattis_challenge::write(reply.get(), answer)) return kResultFalse;
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    const tresult delivered = link_.send(reply.get());
    reply.release();
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    return delivered;
}

}  // namespace lattismodule
