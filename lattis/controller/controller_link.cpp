// The controller's side of the private link: connect, disconnect, the
// dispatch of the processor's replies to their exchanges, and the
// connection challenge.
//
// The processor answers from within its notify, so with most hosts a reply
// arrives inside the controller's own send; a host that holds messages
// delivers it after send returned. A challenge reply counts while its
// challenge is still the one awaited (same session, same token, nothing
// newer begun); one for another session, from another thread, with
// another token or for no awaited challenge is refused.
#include <cstring>
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {


bool same(const char* a, const char* b) noexcept { return std::strcmp(a, b) == 0; }

}  // namespace

tresult PLUGIN_API Controller::connect(IConnectionPoint* other) {
    if (destroying_) return kResultFalse;
    Lease lease(this);
    if (terminated_.load() || destroying_) return kResultFalse;
    if (other == static_cast<IConnectionPoint*>(this)) return kInvalidArgument;
    return link_.connect(other);
}

tresult PLUGIN_API Controller::disconnect(IConnectionPoint* other) {
    Lease lease(destroying_ ? nullptr : this);
    // First, whatever the link answers: an edited-preview claim and its
    // records belong to the connection, and a display reply still to come
    // would be the old connection's. Both are the owner thread's.
    if (link_.callerOwns()) {
        time_.resetPreview();
        pendingId_ = 0;
        pendingKind_ = -1;
    }
    return link_.disconnect(other);
}

bool Controller::challengeConfirmed() const noexcept {
    const std::uint64_t s = link_.connectionSession();
    return s != 0 && challengeConfirmedFor(s);
}

bool Controller::challengeConfirmedFor(std::uint64_t s) const noexcept {
    return challenge_.session == s && challenge_.pending == 0 && challenge_.processorSession != 0 &&
           challenge_.token != 0;
}

std::uint64_t Controller::privateSession() const noexcept {
    if (terminated_.load() || destroying_) return 0;
    return link_.connectionSession();  // 0 unless owner thread, linked
}

bool Controller::beginPrivateChallenge() {
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = link_.connectionSession();  // 0 unless owner thread, linked
    if (s == 0 || terminated_.load() || challenge_.sending || challenge_.receiving || challenge_.count == kLast)
        return false;

    challenge_.sending = true;
    vask::core::ClearOnExit clearSending{challenge_.sending};

    ++challenge_.count;
    challenge_.session = s;
    challenge_.pending = challenge_.count;
    challenge_.processorSession = 0;
    challenge_.token = 0;
    // The settings snapshot held for band edits and a pending settings
    // submission belong to the old correlation. The submission may still
    // have reached the processor and been applied (a host that delivers
    // later hands its answer over after this request): no new one waits
    // for it, but its answer, matching it in every identity field, still
    // counts when it arrives.
    settingsSnapshot_ = {};
    if (submission_.status == lattis_submit::kPending) {
        submission_.status = lattis_submit::kStale;
        submissionAnswerable_ = true;
    }

    const auto abandon = [&] {
        if (challenge_.session == s) {
            challenge_.pending = 0;
            challenge_.processorSession = 0;
        }
        return false;
    };
    try {
        lattis_challenge::OwnedMessage message(link_.message(lattis_challenge::requestId));
        if (!message.get()) return false;
        const lattis_challenge::Packet request{s, challenge_.pending, 0, 0};
        if (!lattis_challenge::write(message.get(), request) || terminated_.load() || link_.connectionSession() != s)
            return abandon();
        const tresult delivered = link_.send(message.get());
        message.release();
        if (delivered != kResultOk || terminated_.load() || link_.connectionSession() != s) return abandon();
        // Answered inside the delivery (pending is 0 now), or held by a host
        // that delivers later: the challenge then stays pending until its
        // reply arrives.
        return true;
    } catch (...) {
        return abandon();
    }
}

tresult PLUGIN_API Controller::notify(IMessage* message) {
    if (!link_.callerOwns()) return kResultFalse;
    Lease lease(destroying_ ? nullptr : this);
    if (terminated_.load() || destroying_ || link_.closed()) return kResultFalse;
    const std::uint64_t g = link_.connectionSession();
    if (g == 0 || !message) return kResultFalse;
    try {
        const char* id = message->getMessageID();
        if (!id || terminated_.load() || link_.connectionSession() != g) return kResultFalse;
        if (same(id, lattis_midi_control::replyId)) return receiveMidiSourceReply(message);
        if (same(id, lattis_fixed_control::replyId)) return receiveNewFixedReply(message);
        if (same(id, lattis_fixed_trigger::replyId)) return receiveNewFixedTriggerReply(message);
        if (same(id, lattis_edited_preview::replyId)) return receiveEditedPreviewReply(message);
        if (same(id, lattis_edited_preview::completionReplyId)) return receiveEditedPreviewCompletion(message);
        for (std::uint32_t kind = 0; kind < 4; ++kind)
            if (same(id, lattis_legacy_telemetry::replyIds[kind])) return receivePrivateLegacyReply(message, kind);
        if (same(id, lattis_active_depth::replyId)) return receivePrivateActiveDepthResult(message);
        if (same(id, lattis_submit::replyId)) return receivePrivateSubmissionResult(message);
        if (same(id, lattis_snapshot::replyId)) return receivePrivateSnapshotResult(message);
        return receiveChallengeReply(message, g);
    } catch (...) {
        return kResultFalse;
    }
}

tresult Controller::receiveChallengeReply(IMessage* message, std::uint64_t g) {
    if (challenge_.receiving || challenge_.pending == 0) return kResultFalse;
    challenge_.receiving = true;
    vask::core::ClearOnExit clearReceiving{challenge_.receiving};

    lattis_challenge::Packet reply;
    if (!lattis_challenge::read(message, lattis_challenge::replyId, reply) || reply.session == 0) return kResultFalse;
    if (terminated_.load() || destroying_ || link_.connectionSession() != g || g != challenge_.session ||
        reply.tokenA != g || reply.tokenB != challenge_.pending)
        return kResultFalse;
    challenge_.processorSession = reply.session;
    challenge_.lastProcessorRevision = reply.count;
    challenge_.token = reply.tokenB;
    challenge_.pending = 0;
    return kResultOk;
}

}  // namespace lattismodule
