// The controller's side of the Time exchanges the editor drives (Delegate
// slots 5..11 and 18): the processor's Time state (read, prepare while
// stopped or running, stage an arrangement) and the Time trigger (read,
// submit). Each request is recorded before it is sent; the processor
// answers inside the delivery (a host that holds messages delivers the
// answer later), and a reply counts only while it matches the request on
// record (session, tokens, sequence). The editor sees the last accepted
// reply, the request on record marked pending (status 4 or 9), or the
// default record.
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/time/plan_rules.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {


using vask::core::ClearOnExit;

// A plan as it travels in a "fixed" record: onTrigger and targetSample are
// not carried.
lattis_new_time::Plan travelling(lattis_new_time::Plan plan) noexcept {
    plan.onTrigger = 0;
    plan.targetSample = 0;
    return plan;
}

bool samePlanForStage(const lattis_new_time::Plan& a, const lattis_new_time::Plan& b) noexcept {
    if (!lattis_fixed_control::validPlan(a) || !lattis_fixed_control::validPlan(b)) return false;
    if (!a.mapped || !b.mapped || !a.enabled || !b.enabled) return false;
    return a.reverse == b.reverse && a.passThrough == b.passThrough && a.onTrigger == b.onTrigger &&
           a.landing == b.landing && a.offset == b.offset && a.beats == b.beats && a.sampleRate == b.sampleRate &&
           a.tempo == b.tempo && a.map.count == b.map.count && a.map.slices == b.map.slices;
}

}  // namespace

// --- Time state (NewFixed) ---------------------------------------------------------------

bool Controller::sendNewFixed(bool change, const lattis_fixed_control::Packet& observed,
                              const lattis_new_time::Plan& plan, lattis_fixed_control::Arrangement arrangement) {
    using namespace lattis_fixed_control;
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    if (s == 0 || t.timeSending || t.timeReceiving || t.timeSequence == kLast ||
        (change && t.timeState.status == kInFlight))
        return false;
    if (!challengeConfirmedFor(s)) return false;
    if (change) {
        const Packet& now = t.timeState;
        if (observed.controllerSession != s || observed.processorSession != challenge_.processorSession ||
            observed.challengeToken != challenge_.token || observed.sequence != now.sequence ||
            observed.revision != now.revision || observed.inactive != now.inactive)
            return false;
        if (arrangement == 0 && !observed.inactive &&
            (observed.processingEpoch == 0 || observed.processingEpoch != now.processingEpoch))
            return false;
        if (now.status != kRead && now.status != kInstalled) return false;
        if (!validPlan(plan)) return false;
    }

    t.timeSending = true;
    ClearOnExit clearSending{t.timeSending};
    Packet request;
    request.controllerSession = s;
    request.processorSession = challenge_.processorSession;
    request.challengeToken = challenge_.token;
    request.sequence = ++t.timeSequence;
    request.plan = travelling(plan);
    const char* id = readId;
    if (!change) {
        if (arrangement != 0) return false;
    } else if (arrangement == 0) {
        request.baseRevision = observed.revision;
        if (observed.inactive) {
            id = prepareId;
        } else {
            id = prepareActiveId;
            request.processingEpoch = observed.processingEpoch;
        }
    } else {
        if (observed.arrangement == 0 || observed.arrangementRevision != t.timeState.arrangementRevision ||
            !lattis_authored_time::arrangementPlan(plan))
            return false;
        request.baseRevision = observed.revision;
        request.arrangement = arrangement;
        request.arrangementRevision = observed.arrangementRevision;
        request.inactive = observed.inactive;
        id = stageArrangementId;
    }
    t.timeRequestChanges = change;
    t.timeState = request;
    t.timeState.status = kInFlight;
    if (change) t.timeChange = t.timeState;

    try {
        lattis_challenge::OwnedMessage message(link_.message(id));
        tresult sent = kResultFalse;
        if (message.get() && write(message.get(), request) && !terminated_.load() && !destroying_ &&
            link_.connectionSession() == s)
            sent = link_.send(message.get());
        message.release();
        if (sent == kResultOk && !terminated_.load() && !destroying_ && link_.connectionSession() == s) return true;
    } catch (...) {
    }
    t.timeState = {};
    if (t.timeChange.sequence == request.sequence) t.timeChange = {};
    return false;
}

bool Controller::readNewFixed() { return sendNewFixed(false, {}, lattis_new_time::Plan{}, 0); }

tresult Controller::receiveNewFixedReply(IMessage* message) {
    using namespace lattis_fixed_control;
    if (!link_.callerOwns() || destroying_) return kResultFalse;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    const bool inFlight = t.timeState.status == kInFlight;
    if (s == 0 || t.timeReceiving || (!inFlight && t.timeChange.sequence == 0)) return kResultFalse;
    t.timeReceiving = true;
    ClearOnExit clearReceiving{t.timeReceiving};

    Packet r;
    if (!read(message, replyId, r)) return kResultFalse;
    // The request it answers: the one the cache holds in flight, or the
    // change whose answer is still to come.
    const bool forCache = inFlight && r.sequence == t.timeState.sequence;
    const bool forChange = t.timeChange.sequence != 0 && r.sequence == t.timeChange.sequence;
    if (!forCache && !forChange) return kResultFalse;
    const Packet sent = forChange ? t.timeChange : t.timeState;
    const bool changes = forChange || t.timeRequestChanges;
    // The request on record and the connection still hold; a read's answer
    // counts only under the correlation it was asked in, a change's tells
    // of what the processor did whatever began since.
    const auto stillCurrent = [&] {
        const bool recorded = forChange ? t.timeChange.sequence == sent.sequence
                                        : t.timeState.status == kInFlight && t.timeState.sequence == sent.sequence &&
                                              t.timeRequestChanges == changes;
        return !terminated_.load() && !destroying_ && link_.connectionSession() == s && recorded &&
               (changes || (challenge_.token == sent.challengeToken &&
                            challenge_.processorSession == sent.processorSession));
    };
    if (!stillCurrent() || sent.controllerSession != s || r.controllerSession != s ||
        r.processorSession != sent.processorSession || r.challengeToken != sent.challengeToken ||
        r.sequence != sent.sequence || r.baseRevision != sent.baseRevision || r.revision < r.planRevision)
        return kResultFalse;
    // What the answer of a change leaves: the cache takes it while it still
    // holds the request (observe hides it under another correlation).
    const auto take = [&] {
        if (forCache) t.timeState = r;
        t.timeChange = {};
    };

    if (!changes) {
        // A read.
        if (r.status != kRead || sent.arrangement != 0) return kResultFalse;
        std::pair<std::uint64_t, std::uint64_t> stamp{0, 0};
        if (r.processingEpoch != 0 && r.planRevision != 0 && r.planRevision == r.revision)
            stamp = lattis_edited_preview::readStamp(message);
        if (!stillCurrent()) return kResultFalse;
        t.stampEpoch = stamp.first;
        t.stampGeneration = stamp.second;
        t.stampSequence = stamp.second != 0 ? r.sequence : 0;
        t.timeState = r;
        return kResultOk;
    }
    if (sent.arrangement == 0) {
        // A prepare, while stopped or while running.
        if (r.status != kInstalled && r.status != kRefused && r.status != kAccepted) return kResultFalse;
        if (!stillCurrent()) return kResultFalse;
        t.stampEpoch = t.stampGeneration = t.stampSequence = 0;
        take();
        return kResultOk;
    }
    // A stage request.
    if (r.arrangement == 0 || (r.status != kRefused && r.status != kAccepted)) return kResultFalse;
    if (r.status == kRefused) {
        take();
        return kResultOk;
    }
    if (!r.staged || r.arrangement != sent.arrangement || sent.arrangementRevision == kLast ||
        r.arrangementRevision != sent.arrangementRevision + 1 || r.revision != sent.baseRevision ||
        !samePlanForStage(r.plan, sent.plan))
        return kResultFalse;
    take();
    // The staged arrangement is part of the plug-in's state now.
    dirtyPending_ = true;
    flushPrivateDirty();
    return kResultOk;
}

lattis_fixed_control::Packet Controller::observePrivateFixedTime() {
    if (!link_.callerOwns()) return {};
    const ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    if (t.awaitingChallenge) {
        lattis_fixed_control::Packet waiting;
        if (awaitedChallengeLive(s) && (challenge_.pending == t.awaitToken ||
                                        (challenge_.pending == 0 && challenge_.token == t.awaitToken)))
            waiting.status = lattis_fixed_control::kInFlight;
        return waiting;
    }
    if (s == 0 || t.timeState.controllerSession != s || t.timeState.challengeToken != challenge_.token ||
        t.timeState.processorSession != challenge_.processorSession)
        return {};
    return t.timeState;
}

bool Controller::awaitedChallengeLive(std::uint64_t s) const noexcept {
    return s != 0 && s == time_.awaitSession && challenge_.session == s;
}

bool Controller::refreshPrivateFixedTime() {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    if (t.timeRefreshing) return false;
    t.timeRefreshing = true;
    ClearOnExit clearRefreshing{t.timeRefreshing};
    t.awaitingChallenge = false;
    t.timeState = {};
    const std::uint64_t s = privateSession();
    if (s == 0) return false;
    if (!beginPrivateChallenge() || link_.connectionSession() != s || terminated_.load() || destroying_) {
        t.timeState = {};
        return false;
    }
    t.awaitSession = s;
    t.awaitToken = challenge_.pending != 0 ? challenge_.pending : challenge_.token;
    t.awaitingChallenge = true;
    if (!awaitedChallengeLive(privateSession())) {
        t.awaitingChallenge = false;
        return false;
    }
    if (challenge_.pending != 0 && challenge_.pending == t.awaitToken) return true;  // still under way
    t.awaitingChallenge = false;
    if ((challenge_.pending == 0 && challenge_.token == t.awaitToken) || (challenge_.pending == 0 && t.awaitToken == 0)) {
        const bool read = readNewFixed();
        if (!read) t.timeState = {};
        return read;
    }
    return false;  // another challenge took its place
}

bool Controller::advancePrivateFixedTime() {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    if (t.timeRefreshing) return false;
    t.timeRefreshing = true;
    ClearOnExit clearRefreshing{t.timeRefreshing};
    if (!t.awaitingChallenge) return true;
    const bool live = awaitedChallengeLive(privateSession());
    if (live && challenge_.pending != 0 && challenge_.pending == t.awaitToken) return true;  // keep waiting
    const bool answered = (challenge_.pending == 0 && challenge_.token == t.awaitToken) ||
                          (challenge_.pending == 0 && t.awaitToken == 0);
    t.awaitingChallenge = false;
    if (live && answered) {
        if (readNewFixed()) return true;
    }
    t.timeState = {};
    return false;
}

bool Controller::preparePrivateFixedTime(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan) {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    if (t.timeRefreshing || t.awaitingChallenge) return false;
    t.timeRefreshing = true;
    ClearOnExit clearRefreshing{t.timeRefreshing};
    const bool sent = sendNewFixed(true, packet, plan, 0);
    if (!sent) t.timeState = {};
    return sent;
}

bool Controller::stagePrivateArrangement(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan,
                                         bool secondKind) {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    if (t.timeRefreshing || t.awaitingChallenge) return false;
    t.timeRefreshing = true;
    ClearOnExit clearRefreshing{t.timeRefreshing};
    const bool sent = sendNewFixed(true, packet, plan, secondKind ? 2u : 1u);
    if (!sent) t.timeState = {};
    return sent;
}

// --- Time trigger (NewFixedTrigger) ------------------------------------------------------

bool Controller::sendNewFixedTrigger(bool submit, const lattis_fixed_trigger::Packet& observed) {
    using namespace lattis_fixed_trigger;
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    if (s == 0 || t.triggerSending || t.triggerReceiving || !challengeConfirmedFor(s) || t.triggerSequence == kLast)
        return false;
    if (submit) {
        const Packet& now = t.triggerState;
        // Refused (8) counts as over too: a landing refused while an earlier
        // replay still played, or a refused submit; the processor decides.
        const bool finished = now.status == kAllowed || now.status == kReplaying || now.status == kMissed ||
                              now.status == kDropped || now.status == kRefused;
        if (!finished || observed.status != now.status || observed.controllerSession != s ||
            observed.processorSession != challenge_.processorSession || observed.challengeToken != challenge_.token ||
            observed.sequence != now.sequence || observed.activationEpoch != now.activationEpoch ||
            observed.planRevision != now.planRevision || observed.trigger != now.trigger)
            return false;
    }
    t.triggerSending = true;
    ClearOnExit clearSending{t.triggerSending};
    Packet request;
    request.controllerSession = s;
    request.processorSession = challenge_.processorSession;
    request.challengeToken = challenge_.token;
    request.sequence = ++t.triggerSequence;
    if (submit) {
        request.planRevision = observed.planRevision;
        request.activationEpoch = observed.activationEpoch;
        request.trigger = observed.trigger;
    }
    t.triggerState = request;
    t.triggerState.status = kInFlight;
    try {
        lattis_challenge::OwnedMessage message(link_.message(submit ? submitId : readId));
        tresult sent = kResultFalse;
        if (message.get() && write(message.get(), request) && !terminated_.load() && !destroying_ &&
            link_.connectionSession() == s)
            sent = link_.send(message.get());
        message.release();
        if (sent == kResultOk && !terminated_.load() && !destroying_ && link_.connectionSession() == s) return true;
    } catch (...) {
    }
    t.triggerState = {};
    return false;
}

tresult Controller::receiveNewFixedTriggerReply(IMessage* message) {
    using namespace lattis_fixed_trigger;
    if (!link_.callerOwns() || destroying_) return kResultFalse;
    Lease lease(this);
    ControllerTimeState& t = time_;
    const std::uint64_t s = privateSession();
    if (s == 0 || t.triggerReceiving || t.triggerState.status != kInFlight) return kResultFalse;
    t.triggerReceiving = true;
    ClearOnExit clearReceiving{t.triggerReceiving};
    const Packet sent = t.triggerState;
    Packet r;
    if (!read(message, replyId, r)) return kResultFalse;
    if (terminated_.load() || destroying_ || link_.connectionSession() != s || t.triggerState.sequence != sent.sequence ||
        t.triggerState.status != kInFlight || challenge_.token != sent.challengeToken ||
        challenge_.processorSession != sent.processorSession || r.controllerSession != sent.controllerSession ||
        r.processorSession != sent.processorSession || r.challengeToken != sent.challengeToken ||
        r.sequence != sent.sequence || r.status == 0 || r.status == kInFlight)
        return kResultFalse;
    t.triggerState = r;
    return kResultOk;
}

lattis_fixed_trigger::Packet Controller::observePrivateFixedTrigger() {
    if (!link_.callerOwns()) return {};
    const std::uint64_t s = privateSession();
    const auto& state = time_.triggerState;
    if (s == 0 || state.controllerSession != s || state.processorSession != challenge_.processorSession ||
        state.challengeToken != challenge_.token)
        return {};
    return state;
}

bool Controller::readPrivateFixedTrigger() {
    const bool sent = sendNewFixedTrigger(false, {});
    if (!sent && link_.callerOwns()) time_.triggerState = {};
    return sent;
}

bool Controller::submitPrivateFixedTrigger(lattis_fixed_trigger::Packet packet) {
    const bool sent = sendNewFixedTrigger(true, packet);
    if (!sent && link_.callerOwns()) time_.triggerState = {};
    return sent;
}

}  // namespace lattismodule
