// The controller's side of edited Time previews (Delegate slots 12..17):
// one editor claim at a time submits an edited slice map against the plan
// the processor runs, keeps the processor's admission answer, and asks
// whether the admitted preview has landed. A submission is only sent
// against the NewFixed read reply whose "previewAdmission" stamp the Time
// state exchange holds; the processor answers inside the delivery (or a
// host that holds messages delivers the answer later), and a reply counts
// only while the claim, session and token it was sent under still stand.
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {


using vask::core::ClearOnExit;

// The fields of an edited plan the reply must echo unchanged.
bool samePreviewPlan(const lattis_new_time::Plan& a, const lattis_new_time::Plan& b) noexcept {
    return a.mapped == b.mapped && a.map.count == b.map.count && a.enabled == b.enabled && a.reverse == b.reverse &&
           a.passThrough == b.passThrough && a.onTrigger == b.onTrigger && a.targetSample == b.targetSample &&
           a.offset == b.offset && a.musical == b.musical && a.landing == b.landing && a.beats == b.beats &&
           a.sampleRate == b.sampleRate && a.tempo == b.tempo && a.map.slices == b.map.slices;
}

bool sameLeadingFields(const lattis_edited_preview::Completion& a, const lattis_edited_preview::Completion& b) noexcept {
    return a.authority == b.authority && a.admission == b.admission && a.completionSequence == b.completionSequence;
}

}  // namespace

// A zero owner or token never matches, so passing zeros cannot match an empty claim slot whose
// stored owner and token are both zero.
bool Controller::claimedBy(std::uint64_t owner, std::uint64_t token) const noexcept {
    return owner != 0 && token != 0 && owner == time_.claimOwner && token == time_.claimToken;
}

// Only one claim can exist at a time. Any nonzero stored owner or token refuses the claim, even a
// repeat of the same owner and token, until the claim is abandoned. A private session must also
// exist.
bool Controller::beginEditedTimePreview(std::uint64_t owner, std::uint64_t token) {
    if (!link_.callerOwns() || privateSession() == 0 || owner == 0 || token == 0) return false;
    if (time_.claimOwner != 0 || time_.claimToken != 0) return false;
    time_.claimOwner = owner;
    time_.claimToken = token;
    return true;
}

// Only the current claim holder can abandon. The preview state is reset before the restart is
// considered, so a false return during destruction still leaves it reset.
bool Controller::abandonEditedTimePreview(std::uint64_t owner, std::uint64_t token, bool restartChallenge) {
    if (!link_.callerOwns() || !claimedBy(owner, token)) return false;
    time_.resetPreview();
    if (!restartChallenge) return true;
    if (destroying_) return false;
    Lease lease(this);
    return beginPrivateChallenge();
}

bool Controller::sendEditedTimePreview(std::uint64_t owner, std::uint64_t token, lattis_fixed_control::Packet packet,
                                       lattis_new_time::Plan plan) {
    // This forwards with no checks of its own, so both entry points behave identically.
    return submitEditedPreviewForTest(owner, token, packet, plan);
}

bool Controller::submitEditedPreviewForTest(std::uint64_t owner, std::uint64_t token,
                                            const lattis_fixed_control::Packet& observed,
                                            const lattis_new_time::Plan& plan) {
    using namespace lattis_edited_preview;
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    // At most one submission is in flight. Sending, receiving or an unanswered submission all
    // refuse a new one.
    if (s == 0 || t.submitSending || t.submitReceiving || t.pendingSubmit) return false;
    // The kLast check keeps the edit sequence from wrapping when it is incremented below. A zero
    // stamp epoch or generation means no stamp is held yet.
    if (!claimedBy(owner, token) || t.editSequence == kLast || t.stampEpoch == 0 || t.stampGeneration == 0)
        return false;
    // The observed state is the read reply that delivered the stamp, and it
    // is still the current one.
    const lattis_fixed_control::Packet& now = t.timeState;
    // The observed packet must be the stamped read and must still match the current state in
    // sequence, revision, plan revision and processing epoch. For example, if the stamp came with
    // sequence 7 and a later read made the current sequence 8, the submission is refused.
    if (observed.sequence != t.stampSequence || observed.sequence != now.sequence ||
        observed.status != lattis_fixed_control::kRead || now.status != lattis_fixed_control::kRead ||
        observed.controllerSession != s || !challengeConfirmedFor(s) ||
        observed.processorSession != challenge_.processorSession || observed.challengeToken != challenge_.token ||
        observed.revision != now.revision || observed.planRevision == 0 || observed.planRevision != observed.revision ||
        observed.planRevision != now.planRevision || observed.processingEpoch != now.processingEpoch)
        return false;
    // A rejected plan returns before any state is touched.
    if (!validEdit(plan)) return false;

    t.submitSending = true;
    // This clears the sending flag on every exit, including a thrown exception. While the flag is
    // set, a nested submit made during the send fails the check above.
    ClearOnExit clearSending{t.submitSending};
    Packet submission;
    // The authority ties the edit to the session, challenge, claim, a fresh edit sequence and the
    // revision, epoch and stamp it was made against. The sequence stays consumed even if the send
    // fails.
    submission.authority = {s,
                            challenge_.processorSession,
                            challenge_.token,
                            token,
                            owner,
                            ++t.editSequence,
                            observed.revision,
                            observed.processingEpoch,
                            t.stampEpoch,
                            t.stampGeneration};
    submission.plan = plan;
    // The submission is recorded before sending because the processor may answer inside
    // link_.send, and a reply is only accepted while a submission is pending.
    t.pendingSubmit = submission;
    // Clearing the older receipt, completion read and completion keeps answers to an earlier
    // submission from being read as answers to this one.
    t.receipt.reset();
    t.pendingCompletionRead.reset();
    t.completion.reset();

    // This is rechecked before writing, after writing and after sending. Each of those steps may
    // run code that ends the session, the claim or the challenge.
    const auto stands = [&] {
        return !terminated_.load() && !destroying_ && link_.connectionSession() == s && claimedBy(owner, token) &&
               challenge_.token == submission.authority.challengeToken;
    };
    try {
        lattis_challenge::OwnedMessage message(link_.message(submitId));
        tresult sent = kResultFalse;
        // The send is skipped if the pending submission was replaced or consumed while the message
        // was being written.
        if (message.get() && stands() && write(message.get(), submission) && stands() && t.pendingSubmit &&
            t.pendingSubmit->authority == submission.authority)
            sent = link_.send(message.get());
        message.release();
        // If the reply arrived during the send, the pending submission has already been consumed
        // and the receipt set by this point.
        if (sent == kResultOk && stands()) return true;
    } catch (...) {
    }
    // Every failure path ends here. It also drops a receipt that arrived during the send when the
    // conditions no longer stand afterwards.
    t.pendingSubmit.reset();
    t.receipt.reset();
    return false;
}

tresult Controller::receiveEditedPreviewReply(IMessage* message) {
    using namespace lattis_edited_preview;
    if (destroying_) return kResultFalse;
    Lease lease(this);
    ControllerTimeState& t = time_;
    // The receiving flag refuses a nested delivery. A missing pending submission refuses late or
    // duplicate replies.
    if (!link_.callerOwns() || t.submitReceiving || !t.pendingSubmit || t.claimOwner == 0 || t.claimToken == 0 ||
        terminated_.load())
        return kResultFalse;
    t.submitReceiving = true;
    ClearOnExit clearReceiving{t.submitReceiving};
    // A copy is taken so that the checks below compare against the submission as sent. Afterwards
    // the live pending submission is checked again.
    const Packet submitted = *t.pendingSubmit;
    Packet r;
    if (!read(message, false, r)) return kResultFalse;
    // The reply must be an answer rather than a submission, and it must echo the authority and the
    // plan exactly.
    if (!t.pendingSubmit || !valid(submitted) || !valid(r) || submitted.status != kSubmit || r.status == kSubmit ||
        !(r.authority == submitted.authority) || !samePreviewPlan(r.plan, submitted.plan))
        return kResultFalse;
    // The echoed authority must also match the live connection, claim and challenge, not only the
    // submission.
    if (!(t.pendingSubmit->authority == submitted.authority) || r.authority.controllerSession != link_.connectionSession() ||
        r.authority.claimToken != t.claimToken || r.authority.claimOwner != t.claimOwner ||
        r.authority.challengeToken != challenge_.token || r.authority.processorSession != challenge_.processorSession ||
        terminated_.load() || destroying_)
        return kResultFalse;
    // Consuming the pending submission makes a second copy of the same reply fail the check above.
    t.pendingSubmit.reset();
    t.receipt = r;
    return kResultOk;
}

// The receipt is not cleared here. It is withheld while no claim is held or after the session or
// challenge token has changed.
std::optional<lattis_edited_preview::Packet> Controller::editedTimePreviewReceipt() {
    if (!link_.callerOwns()) return std::nullopt;
    const ControllerTimeState& t = time_;
    if (!t.receipt || t.claimOwner == 0 || t.claimToken == 0 || terminated_.load() || destroying_ ||
        t.receipt->authority.controllerSession != link_.connectionSession() ||
        t.receipt->authority.challengeToken != challenge_.token)
        return std::nullopt;
    return t.receipt;
}

bool Controller::readEditedTimePreviewCompletion(std::uint64_t owner, std::uint64_t token) {
    return readEditedPreviewCompletionForTest(owner, token);
}

bool Controller::readEditedPreviewCompletionForTest(std::uint64_t owner, std::uint64_t token) {
    using namespace lattis_edited_preview;
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::optional<Packet> receipt = editedTimePreviewReceipt();
    // Only the owner of an admitted receipt may ask whether the preview has landed.
    if (!receipt || receipt->status != kAdmitted || owner != receipt->authority.claimOwner ||
        token != receipt->authority.claimToken)
        return false;
    // Only one completion read can be outstanding. Polling may repeat while the last answer was
    // kNotLanded and stops after any other answer. kLast guards the sequence increment.
    if (t.pendingCompletionRead || t.completionSending || t.completionReceiving || t.completionSequence == kLast ||
        (t.completion && t.completion->status != kNotLanded))
        return false;

    t.completionSending = true;
    ClearOnExit clearSending{t.completionSending};
    Completion request;
    request.authority = receipt->authority;
    request.admission = receipt->admission;
    request.completionSequence = ++t.completionSequence;
    // The landing and status fields are placeholders for the processor to fill in. Replies are
    // matched only on authority, admission and sequence.
    request.landing = -1;
    request.status = 0;
    t.pendingCompletionRead = request;
    const auto stands = [&] {
        return !terminated_.load() && !destroying_ && link_.connectionSession() == request.authority.controllerSession &&
               challenge_.token == request.authority.challengeToken && claimedBy(owner, token);
    };
    try {
        lattis_challenge::OwnedMessage message(link_.message(completionReadId));
        tresult sent = kResultFalse;
        // As with a submission, the send is skipped if the pending read changed while the message
        // was written.
        if (message.get() && stands() && writeCompletion(message.get(), request) && stands() &&
            t.pendingCompletionRead && sameLeadingFields(*t.pendingCompletionRead, request))
            sent = link_.send(message.get());
        message.release();
        if (sent == kResultOk && stands()) return true;
    } catch (...) {
    }
    // The completion sequence stays incremented after a failed read, so a retry uses the next
    // number.
    t.pendingCompletionRead.reset();
    return false;
}

tresult Controller::receiveEditedPreviewCompletion(IMessage* message) {
    using namespace lattis_edited_preview;
    if (destroying_) return kResultFalse;
    Lease lease(this);
    ControllerTimeState& t = time_;
    // A missing pending read refuses unrequested or duplicate completion replies.
    if (!link_.callerOwns() || t.completionReceiving || !t.pendingCompletionRead || terminated_.load())
        return kResultFalse;
    t.completionReceiving = true;
    ClearOnExit clearReceiving{t.completionReceiving};
    Completion r;
    if (!readCompletion(message, false, r)) return kResultFalse;
    // Landing and status are taken from the reply as given. Only the leading fields and the live
    // authority are checked.
    if (!t.pendingCompletionRead || !sameLeadingFields(r, *t.pendingCompletionRead) ||
        r.authority.controllerSession != link_.connectionSession() || r.authority.claimToken != t.claimToken ||
        r.authority.claimOwner != t.claimOwner || r.authority.challengeToken != challenge_.token ||
        r.authority.processorSession != challenge_.processorSession || terminated_.load() || destroying_)
        return kResultFalse;
    // Clearing the pending read lets a kNotLanded answer be followed by another read.
    t.pendingCompletionRead.reset();
    t.completion = r;
    return kResultOk;
}

std::optional<lattis_edited_preview::Completion> Controller::editedTimePreviewCompletion() {
    if (!link_.callerOwns()) return std::nullopt;
    const ControllerTimeState& t = time_;
    // The same visibility rules as the receipt apply: the completion is hidden, not cleared, once
    // the claim, session or challenge changes.
    if (!t.completion || t.claimOwner == 0 || t.claimToken == 0 || terminated_.load() || destroying_ ||
        t.completion->authority.controllerSession != link_.connectionSession() ||
        t.completion->authority.challengeToken != challenge_.token)
        return std::nullopt;
    return t.completion;
}

}  // namespace lattismodule
