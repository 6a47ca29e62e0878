// The processor's side of the Time exchanges (UI thread, inside notify):
// the Time state (read, prepare while stopped, prepare while running,
// stage an arrangement), the Time trigger (read, submit), the edited
// preview (admit one edited slice map for one audition while running) and
// its completion. Each request that passes the entry checks is answered
// inside the same notify; one that fails them gets no reply.
//
// Entry checks shared by the four handlers: the link's owner thread, a
// connection session, not terminated, no handler running, a record that
// decodes with status 0, the control guard, and the correlation of the
// current connection challenge.
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/processor.h"
#include "lattis/processor/time/plan_rules.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

// In arrangement mode a submit is taken only while the trigger counter is at most this value, so
// after its increment the posted word is at most 2^63 - 1 and never reaches bit 63.
constexpr std::uint64_t kTriggerLimit = (std::uint64_t{1} << 63) - 2;

using vask::core::ClearOnExit;


// Every plan this file installs, prepares or stages passes through here, so each one is stored
// with onTrigger set to 1 whatever the request carried.
lattis_new_time::Plan onTrigger(lattis_new_time::Plan plan) noexcept {
    plan.onTrigger = 1;
    return plan;
}

// A trigger whose published status says it is over (it replayed, missed,
// was dropped, or its landing was refused because the bank was still
// replaying an earlier map): a new one may follow.
bool triggerFinished(std::uint64_t status) noexcept {
    // Any other status, such as one still waiting to land, keeps the posted trigger open, and a
    // submit naming it is refused.
    return status == lattis_fixed_trigger::kReplaying || status == lattis_fixed_trigger::kMissed ||
           status == lattis_fixed_trigger::kDropped || status == lattis_fixed_trigger::kRefused;
}

}  // namespace

// --- NewFixed -----------------------------------------------------------------------

// The state a reply reports: revisions, the plan in force or staged, the
// processor's activity and the arrangement fields.
void Processor::fillFixedState(lattis_fixed_control::Packet& r) const noexcept {
    // The prepared bank's revision is reported only while that bank is in use and was prepared in
    // the current processing epoch. Without a bank, the installed revision is reported only if it
    // was installed under the current settings revision. Otherwise planRevision is 0.
    const TimeState& t = time_;
    const FirstTimeBank* fb = t.firstTimeBank.load();
    const std::uint64_t epoch = processingEpoch_.load();
    r.revision = t.timeRevision;
    if (fb) {
        r.planRevision =
            t.preparedState.load() == TimeState::kPreparedInUse && fb->processingEpoch == epoch ? fb->revision : 0;
    } else {
        r.planRevision = t.installedGeneration == settingsRevision_ ? t.installedRevision.load() : 0;
    }
    // The processor counts as inactive only when it is neither active nor processing.
    r.inactive = !active_.load() && !processing_.load();
    r.plan = fb ? fb->plan : t.timePlan;
    r.arrangementRevision = t.stageCount;
    // The epoch is cleared here; receiveNewFixed sets it on a read reply only when it also stamps
    // the reply.
    r.processingEpoch = 0;
    // A staged arrangement replaces the reported plan, and arrangement is 1 or 2, with 2 for the
    // kind2 arrangement.
    if (t.arrangementStaged) {
        r.arrangement = 1 + (t.stagedKind2 ? 1 : 0);
        r.staged = 1;
        r.plan = t.stagedArrangement;
    } else {
        r.arrangement = 1 + (t.arrangementActive.load() ? 1 : 0);
        r.staged = 0;
    }
}

// The stopped path. The bank is built into a local audition first, and the challenge and the idle
// state are checked again before anything in time_ changes. A refusal therefore leaves the
// installed plan and its bank as they were.
bool Processor::prepareFixedStopped(const lattis_fixed_control::Packet& q, std::uint64_t s) noexcept {
    TimeState& t = time_;
    if (t.arrangementStaged || !initialized_ || !setUp_ || active_.load() || processing_.load() || settingsMode() != 0)
        return false;
    // The base revision must match the one the editor last read, so a request built on an older
    // state is refused. At kLast the revision could not advance.
    if (q.baseRevision != t.timeRevision || t.timeRevision == kLast) return false;
    if (!lattis_fixed_control::validPlan(q.plan) || q.plan.sampleRate != sampleRate_) return false;
    lattis_new_time::Audition aside;
    if (!aside.prepare(q.plan)) return false;
    if (!fromChallenger(q.controllerSession, q.challengeToken, q.processorSession, s) || active_.load() ||
        processing_.load())
        return false;  // the bank built aside is freed here
    t.timeAudition.restoreInitial();
    t.timeAudition.bank = std::move(aside.bank);
    const lattis_new_time::Plan plan = onTrigger(q.plan);
    // An arrangement stays active only if the new plan still qualifies as an arrangement plan.
    t.arrangementActive.store(t.arrangementActive.load() && lattis_authored_time::arrangementPlan(plan));
    t.timePlan = plan;
    t.timeAuthored = true;
    ++t.timeRevision;
    // The installed revision is set equal to the new revision and tagged with the settings
    // revision. commitTimeAfterActivation and fillFixedState then count the plan as current.
    t.installedRevision.store(t.timeRevision);
    t.installedGeneration = settingsRevision_;
    return true;
}

// The running path prepares a FirstTimeBank beside the state and hands it over through
// firstTimeBank and preparedState. It needs an odd entry epoch equal to the one in the request, no
// plan ready or enabled, and no MIDI.
bool Processor::prepareFixedRunning(const lattis_fixed_control::Packet& q, std::uint64_t s,
                                    std::uint64_t entryEpoch) noexcept {
    TimeState& t = time_;
    if (t.arrangementStaged || !initialized_ || !setUp_ || !active_.load()) return false;
    if (!odd(entryEpoch) || entryEpoch != q.processingEpoch) return false;
    if (runtimeMode_.load() != 0 || settingsMode() != 0) return false;
    if (t.timeReady.load() || t.timePlan.enabled) return false;
    if (midi_.requestedEnabled || midi_.appliedEnabled) return false;
    const std::int32_t prepared = t.preparedState.load();
    // A bank already waiting or in use blocks a second prepare. None and refused both allow one.
    if (prepared != TimeState::kPreparedNone && prepared != TimeState::kPreparedRefused) return false;
    if (q.baseRevision != t.timeRevision || t.timeRevision == kLast) return false;
    if (!q.plan.enabled || !lattis_fixed_control::validPlan(q.plan) || q.plan.sampleRate != sampleRate_) return false;
    // The clock check runs before the allocation, and runs again after the prepare.
    if (processingEpoch_.load() != entryEpoch || !t.fixedClockAllows(q.plan)) return false;

    // make_unique may throw. The failure is caught here because this method is noexcept.
    std::unique_ptr<FirstTimeBank> fresh;
    try {
        fresh = std::make_unique<FirstTimeBank>();
    } catch (...) {
        return false;
    }
    fresh->plan = onTrigger(q.plan);
    fresh->activationEpoch = activationEpoch_.load();
    // The bank carries timeRevision + 1, the value the increment below gives timeRevision.
    // fillFixedState and the trigger handler then report it as the current revision.
    fresh->revision = t.timeRevision + 1;
    fresh->processingEpoch = entryEpoch;
    if (!fresh->audition.prepare(fresh->plan)) return false;
    // The challenge, the clock and the epoch are checked again after the prepare. If the epoch
    // moved meanwhile, the bank is freed with fresh and nothing is published.
    if (!fromChallenger(q.controllerSession, q.challengeToken, q.processorSession, s) ||
        !t.fixedClockAllows(fresh->plan) || processingEpoch_.load() != entryEpoch)
        return false;
    fresh->audition.reset(fresh->plan);
    // The audio thread uses a bank only in states 1 and 2; in 0 and 3 the
    // old one can go now. The new one is published before its state.
    delete t.firstTimeBank.exchange(fresh.release(), std::memory_order_acq_rel);
    t.timeAuthored = true;
    ++t.timeRevision;
    // The state is stored with release after the exchange, so a reader that sees kPreparedWaiting
    // also sees the new bank.
    t.preparedState.store(TimeState::kPreparedWaiting, std::memory_order_release);
    return true;
}

// Staging records the arrangement only. commitTimeAfterActivation turns it into the plan at the
// next activation.
bool Processor::stageFixedArrangement(const lattis_fixed_control::Packet& q) noexcept {
    TimeState& t = time_;
    const bool active = active_.load();
    if (!initialized_ || !setUp_) return false;
    // The request's inactive flag must agree with the processor's current activity, so a request
    // read while running is refused once stopped, and the reverse.
    if ((q.inactive != 0) != (!active && !processing_.load())) return false;
    if (settingsMode() != 0 || (active && runtimeMode_.load() != 0)) return false;
    if (q.plan.sampleRate != sampleRate_ || q.baseRevision != t.timeRevision) return false;
    // stageCount is refused above kLast - 2 because it is increased twice: here, and again when
    // the staged arrangement is committed at activation.
    if (q.arrangementRevision != t.stageCount || t.timeRevision == kLast || t.stageCount > kLast - 2) return false;
    if (!lattis_authored_time::arrangementPlan(q.plan)) return false;
    // A kind2 arrangement is refused while MIDI is requested.
    if (q.arrangement == 2 && midi_.requestedEnabled) return false;
    t.stagedArrangement = onTrigger(q.plan);
    t.stagedKind2 = q.arrangement == 2;
    t.arrangementStaged = true;
    ++t.stageCount;
    return true;
}

// Which record id is read depends on the flags. With prepare false it is a read. Otherwise stage
// wins over active, so prepare=true, stage=false, active=true reads prepareActiveId.
tresult Processor::receiveNewFixed(IMessage* message, bool prepare, bool active, bool stage) {
    if (!link_.callerOwns()) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    using namespace lattis_fixed_control;
    const char* id = !prepare ? readId : stage ? stageArrangementId : active ? prepareActiveId : prepareId;
    Packet request;
    if (!read(message, id, request) || request.status != 0) return kResultFalse;
    // The reply starts as a copy of the request, and the fields set below override it.
    Packet reply = request;
    bool stamp = false;
    {
        // A prepare needs owner admission. A read needs only read admission.
        ControlGuard guard(*this, prepare ? ControlGuard::Admission::Owner : ControlGuard::Admission::Read);
        if (!guard.admitted() || !fromChallenger(request.controllerSession, request.challengeToken,
                                                 request.processorSession, s))
            return kResultFalse;
        // The entry epoch is taken once, so the running prepare and the stamp below are checked
        // against the same value.
        const std::uint64_t entryEpoch = processingEpoch_.load();
        if (!prepare) {
            reply.status = kRead;
            fillFixedState(reply);
            if (initialized_) {
                reply.processRate = setUp_ ? sampleRate_ : 0.0;
                // installState is 1 or 2 by timeAuthored, and 2 whenever an arrangement is staged.
                // When not initialized it keeps the request's value unless something is staged.
                reply.installState = 1 + (time_.timeAuthored ? 1 : 0);
            } else {
                reply.processRate = 0.0;
            }
            if (time_.arrangementStaged) reply.installState = 2;
            // The stamp an edited preview is admitted against: only while
            // this processing period has observed the host clock and the
            // plan in force is the current revision.
            if (!time_.arrangementStaged && reply.processRate != 0.0 && active_.load() && odd(entryEpoch) &&
                time_.observedClock.load() != 0 && processingEpoch_.load() == entryEpoch) {
                reply.processingEpoch = entryEpoch;
                // The stamp goes out only when the plan in force is the current revision. For
                // example, planRevision 7 with revision 7 is stamped, but 6 with 7, or 0, is not.
                stamp = reply.planRevision != 0 && reply.planRevision == reply.revision;
            }
        } else {
            bool done = false;
            if (stage) {
                done = stageFixedArrangement(request);
            } else if (active) {
                done = prepareFixedRunning(request, s, entryEpoch);
            } else {
                done = prepareFixedStopped(request, s);
            }
            // A staged arrangement and a running prepare take effect later and report kAccepted. A
            // stopped prepare is already installed and reports kInstalled.
            reply.status = !done ? kRefused : (stage || active) ? kAccepted : kInstalled;
            fillFixedState(reply);
            reply.processRate = 0.0;
        }
    }
    lattis_challenge::OwnedMessage out(link_.message(replyId));
    if (!out.get() || !write(out.get(), reply)) return kResultFalse;
    // The stamp carries the activation epoch and the preview epoch. receiveEditedPreview admits a
    // preview only while both still equal its stampEpoch and stampGeneration.
    if (stamp && !lattis_edited_preview::writeStamp(out.get(), activationEpoch_.load(), time_.previewEpoch.load()))
        return kResultFalse;
    return deliverReply(out, s);
}

// --- NewFixedTrigger ----------------------------------------------------------------------

tresult Processor::receiveNewFixedTrigger(IMessage* message, bool submit) {
    if (!link_.callerOwns()) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    using namespace lattis_fixed_trigger;
    Packet request;
    if (!read(message, submit ? submitId : readId, request) || request.status != 0) return kResultFalse;
    Packet reply = request;
    {
        // Reads and submits both need owner admission.
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        if (!guard.admitted() || !fromChallenger(request.controllerSession, request.challengeToken,
                                                 request.processorSession, s))
            return kResultFalse;
        TimeState& t = time_;
        const std::uint64_t epoch = processingEpoch_.load();
        const std::uint64_t activation = activationEpoch_.load();
        const bool arrangement = t.arrangementActive.load();
        const FirstTimeBank* fb = t.firstTimeBank.load();
        // 1. The plan in force.
        bool preparedInUse = false;
        bool preparedWaiting = false;
        // By default the plan revision is the installed one. A bank prepared in this activation
        // and odd epoch replaces it only once it is in use for this epoch. If it was prepared in
        // this epoch but is not yet in use, it only marks the read as waiting.
        std::uint64_t planRevision = t.installedRevision.load();
        if (odd(epoch) && fb && fb->activationEpoch == activation) {
            if (t.preparedState.load() == TimeState::kPreparedInUse && fb->processingEpoch == epoch) {
                preparedInUse = true;
                planRevision = fb->revision;
            } else {
                preparedWaiting = fb->processingEpoch == epoch;
            }
        }
        // 2. Whether a trigger can start.
        const std::uint64_t installed = t.installedRevision.load();
        // A trigger is considered when the processor is active in an odd epoch on runtime mode 0.
        // It also needs either the prepared bank in use, or an installed plan that is ready,
        // enabled, on trigger, current and installed under the current settings.
        const bool considered =
            odd(epoch) && active_.load() && runtimeMode_.load() == 0 &&
            (preparedInUse || (t.timeReady.load() && t.timePlan.enabled && t.timePlan.onTrigger && installed != 0 &&
                               installed == t.timeRevision && t.installedGeneration == settingsRevision_));
        // An arrangement also needs primedForTriggers. Otherwise, a playback cancelled during this
        // activation blocks triggers until the next activation.
        const bool allowed = considered && (arrangement ? t.primedForTriggers.load()
                                                        : t.cancelledEpoch.load() != activation);
        std::uint64_t status = kRefused;
        std::int64_t landing = -1, landed = -1;
        if (submit) {
            // 3. A trigger: only against the activation and plan observed,
            // and only once the trigger posted before it is over.
            if (request.activationEpoch == activation && request.planRevision == planRevision && allowed &&
                t.triggerCounter != kLast && t.previewState.load() == TimeState::kPreviewIdle &&
                (!arrangement || t.triggerCounter <= kTriggerLimit)) {
                // The submit must name the trigger word it last read, so two editors racing on one
                // word cannot both post. A posted earlier trigger must also have a finished
                // report, unless it carries the host trigger bit under an arrangement.
                const std::uint64_t posted = t.triggerWord.load();
                bool ok = request.trigger == posted;
                if (ok && posted != 0 && !(arrangement && (posted & TimeState::kHostTriggerBit) != 0)) {
                    TimeState::TriggerReport report;
                    ok = t.triggerReportFor(posted, activation, report) && triggerFinished(report.status);
                }
                if (ok) {
                    // The counter advances before the compare-exchange. If the word changed since
                    // it was loaded, the submit is refused and the counter value is skipped.
                    ++t.triggerCounter;
                    std::uint64_t expected = posted;
                    status = t.triggerWord.compare_exchange_strong(expected, t.triggerCounter) ? kAccepted : kRefused;
                }
            }
        } else {
            // 4. A read.
            status = allowed ? kAllowed : kUnavailable;
            // The read status is refined in steps. It starts as allowed or unavailable, then
            // becomes waiting for a bank prepared this epoch. A posted trigger that counts makes
            // it accepted, and then the trigger's report with its landing samples replaces that.
            if (active_.load() && t.preparedState.load() == TimeState::kPreparedWaiting && preparedWaiting)
                status = kPreparedWaiting;
            const std::uint64_t posted = t.triggerWord.load();
            if (posted != 0 && considered && (!arrangement || (posted & TimeState::kHostTriggerBit) == 0)) {
                if (allowed) status = kAccepted;
                TimeState::TriggerReport report;
                if (t.triggerReportFor(posted, activation, report)) {
                    status = report.status;
                    // Without a report, landing and landed stay -1.
                    landing = report.landing;
                    landed = report.landed;
                }
            }
        }
        reply.planRevision = planRevision;
        reply.activationEpoch = activation;
        // The reply carries the word as it is now, which after an accepted submit is the new
        // counter value.
        reply.trigger = t.triggerWord.load();
        reply.status = status;
        reply.landingSample = landing;
        reply.landedSample = landed;
    }
    lattis_challenge::OwnedMessage out(link_.message(replyId));
    if (!out.get() || !write(out.get(), reply)) return kResultFalse;
    return deliverReply(out, s);
}

// --- EditedPreview ------------------------------------------------------------------------

tresult Processor::receiveEditedPreview(IMessage* message) {
    if (!link_.callerOwns()) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    using namespace lattis_edited_preview;
    Packet request;
    if (!read(message, true, request)) return kResultFalse;
    const Authority& a = request.authority;
    // The challenge is checked before the guard is taken, so a stranger's request never reaches
    // the time state.
    if (!fromChallenger(a.controllerSession, a.challengeToken, a.processorSession, s)) return kResultFalse;

    std::uint64_t admission = 0;
    {
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        TimeState& t = time_;
        const std::uint64_t epoch = processingEpoch_.load();
        const std::uint64_t activation = activationEpoch_.load();
        const FirstTimeBank* fb = t.firstTimeBank.load();
        // The revision in use is the prepared bank's while that bank is in use, and otherwise the
        // installed one. It must be nonzero and equal both the request's revision and
        // timeRevision.
        const std::uint64_t inUse = t.preparedState.load() == TimeState::kPreparedInUse && fb
                                        ? fb->revision
                                        : t.installedRevision.load();
        bool admit = guard.admitted() && !terminated() && initialized_ && setUp_ && active_.load() &&
                     processing_.load() && odd(epoch) && epoch == a.processingEpoch &&
                     link_.connectionSession() == a.processorSession && challenge_.session == a.processorSession &&
                     inUse != 0 && inUse == a.revision && inUse == t.timeRevision && activation != 0 &&
                     runtimeMode_.load() == 0 && settingsMode() == 0 && !t.arrangementActive.load() &&
                     t.previewCounter != kLast && lattis_fixed_control::validPlan(request.plan) &&
                     t.fixedClockAllows(request.plan) && t.cancelledEpoch.load() != activation &&
                     !t.arrangementStaged && a.stampEpoch == activation && a.stampGeneration == t.previewEpoch.load();
        if (admit) {
            // A newer edit only; the sequence counts even when a later check refuses.
            admit = a.editSequence > t.lastEditSequence;
            if (admit) t.lastEditSequence = a.editSequence;
        }
        std::int32_t idle = TimeState::kPreviewIdle;
        // The compare-exchange from idle to writing lets only one preview be pending.
        // pendingPreview is filled while writing, then the state is stored as pending with
        // release, so a reader that sees pending also sees the filled record.
        if (admit && t.previewState.compare_exchange_strong(idle, TimeState::kPreviewWriting)) {
            // Admission numbers start at 1, so 0 in the reply means refused.
            admission = ++t.previewCounter;
            t.pendingPreview = {request.plan, epoch, activation, inUse, admission, a.stampGeneration};
            t.previewState.store(TimeState::kPreviewPending, std::memory_order_release);
            t.previewAuthority = a;
            t.previewAdmission = admission;
            t.previewAuthorityPresent = true;
            // A new admission resets the completion sequence, so the first completion query for it
            // passes.
            t.lastCompletionSequence = 0;
        }
    }
    Packet reply = request;
    reply.status = admission != 0 ? kAdmitted : kRefused;
    reply.admission = admission;
    lattis_challenge::OwnedMessage out(link_.message(replyId));
    if (!out.get() || !write(out.get(), reply)) return kResultFalse;
    return deliverReply(out, s);
}

tresult Processor::readEditedPreviewCompletion(IMessage* message) {
    if (!link_.callerOwns()) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    using namespace lattis_edited_preview;
    Completion request;
    // Completion queries are answered only for the stored authority and admission, with a sequence
    // above the last one. A repeated or older query gets no reply at all.
    if (!readCompletion(message, true, request)) return kResultFalse;
    const Authority& a = request.authority;
    if (!fromChallenger(a.controllerSession, a.challengeToken, a.processorSession, s)) return kResultFalse;
    Completion reply = request;
    {
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        TimeState& t = time_;
        if (!guard.admitted() || terminated() || !t.previewAuthorityPresent || !(a == t.previewAuthority) ||
            request.admission != t.previewAdmission || request.completionSequence <= t.lastCompletionSequence)
            return kResultFalse;
        // The sequence is recorded before the status is worked out, so a later query with the same
        // number is dropped.
        t.lastCompletionSequence = request.completionSequence;
        reply.status = kNotLanded;
        reply.landing = -1;
        TimeState::PreviewReport report;
        // A verdict is given only while a report exists and no preview is pending or being
        // written. Until then the reply stays kNotLanded with landing -1.
        if (t.previewReportFor(request.admission, report) && t.previewState.load() == TimeState::kPreviewIdle) {
            if (report.code == TimeState::kReportPlayed) {
                // A played report with landed -1 counts as failed.
                reply.status = report.landed != -1 ? kLanded : kFailed;
                if (report.landed != -1) reply.landing = report.landed;
            } else if (report.code == TimeState::kReportNotPlayed || a.stampGeneration != t.previewEpoch.load()) {
                reply.status = kFailed;
            }
        }
    }
    lattis_challenge::OwnedMessage out(link_.message(completionReplyId));
    if (!out.get() || !writeCompletion(out.get(), reply)) return kResultFalse;
    return deliverReply(out, s);
}

// --- invalidation --------------------------------------------------------------------------

void Processor::invalidateTimePreviews() noexcept {
    // Advancing the epoch stops every outstanding stamp from matching, both at admission and in
    // completion queries. A preview still pending becomes rejecting, while one being written or
    // already idle is left as it is.
    time_.advancePreviewEpoch();
    std::int32_t pending = TimeState::kPreviewPending;
    time_.previewState.compare_exchange_strong(pending, TimeState::kPreviewRejecting);
}

}  // namespace lattismodule
