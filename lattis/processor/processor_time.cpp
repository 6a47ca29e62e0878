// The Time feature across the processor's lifecycle (UI thread): the plan
// an activation prepares and commits, what stopping processing and
// deactivation do to a replay in progress, a prepared plan and a pending
// preview, and the Time layer of the component state.
//
// The audio thread never runs concurrently with these: activation and
// deactivation happen while not processing, and setProcessing(false) is
// the host's promise that no block runs until the next setProcessing(true).
#include <limits>

#include "lattis/processor/processor.h"
#include "lattis/processor/time/plan_rules.h"
#include "lattis/messages/revision_counter.h"

namespace lattismodule {

namespace {
}  // namespace

// A plan that gets its capture bank at activation: the trigger-mode kind of
// arrangement, staged or installed, enabled, mapped and valid at this rate,
// on the normal path without the KICK Notes source.
bool Processor::prepareTimeForActivation() noexcept {
    TimeState& t = time_;
    freshPrepared_ = false;
    freshAudition_.restoreInitial();
    const bool staged = t.arrangementStaged;
    if (staged && (t.timeRevision == kLast || t.stageCount == kLast)) return false;
    const lattis_new_time::Plan& candidate = staged ? t.stagedArrangement : t.timePlan;
    const bool kind2 = staged ? t.stagedKind2 : t.arrangementActive.load();
    if (!staged && !t.arrangementActive.load() && t.timePlan.enabled && t.installedRevision.load() != 0 &&
        t.installedRevision.load() == t.timeRevision) {
        // An installed plan plays only with the settings it was installed under.
        if (t.installedGeneration != settingsRevision_ || settingsMode() != 0) return false;
    }
    if (kind2 && (staged || t.timeAuthored) && candidate.enabled && candidate.mapped &&
        lattis_fixed_control::validPlan(candidate) && candidate.sampleRate == sampleRate_ && settingsMode() == 0 &&
        !midi_.requestedEnabled) {
        freshPrepared_ = freshAudition_.prepare(candidate);
    }
    return true;
}

void Processor::commitTimeAfterActivation() noexcept {
    TimeState& t = time_;
    const bool staged = t.arrangementStaged;
    if (staged) {
        t.timePlan = t.stagedArrangement;
        t.arrangementActive.store(t.stagedKind2);
        t.timeAuthored = true;
        ++t.timeRevision;
        ++t.stageCount;
        t.arrangementStaged = false;
    }
    if (staged || t.arrangementActive.load()) {
        t.timeAudition.restoreInitial();
        if (freshPrepared_) {
            t.timeAudition.bank = std::move(freshAudition_.bank);
            t.installedRevision.store(t.timeRevision);
            t.installedGeneration = settingsRevision_;
        } else {
            t.installedRevision.store(0);
            t.installedGeneration = 0;
        }
    }
    freshAudition_.restoreInitial();
    freshPrepared_ = false;
    const std::uint64_t installed = t.installedRevision.load();
    const bool ready = t.timePlan.enabled && installed != 0 && installed == t.timeRevision &&
                       (t.timePlan.beats == 0.0 || t.timePlan.sampleRate == sampleRate_);
    t.timeReady.store(ready);
    t.timeAudition.reset(t.timePlan, ready);
    t.triggerWord.store(0);
    t.cancelledEpoch.store(0);
    t.consumedTrigger.store(0);
    t.publishFixedTriggerStatus(0, 0, 0, 0);
}

void Processor::resetBlockClock(bool activating) noexcept {
    time_.resetTriggerClock();
    if (activating) time_.resetTriggerMode(time_.arrangementActive.load() && time_.timeReady.load());
}

void Processor::stopTimeForDeactivation() noexcept {
    TimeState& t = time_;
    t.timeAudition.cancel();
    t.timeReady.store(false);
    t.observedClock.store(0);
    FirstTimeBank* fb = t.firstTimeBank.load();
    if (fb) {
        fb->audition.cancel();
        t.finishPreview(fb->audition, fb->plan);
    } else {
        t.finishPreview(t.timeAudition, t.timePlan);
    }
    t.failPendingPreview();
    t.acceptedPreview.store(0);
    if (fb) {
        t.timePlan = fb->plan;
        t.installedRevision.store(0);
        t.installedGeneration = 0;
        delete t.firstTimeBank.exchange(nullptr);
    }
    t.preparedState.store(TimeState::kPreparedNone);
}

void Processor::stopTimePlayback() noexcept {
    TimeState& t = time_;
    t.observedClock.store(0);
    TimeState::Audition& a = t.auditionInUse();
    const lattis_new_time::Plan& plan = t.planInUse();
    const bool ready = t.timeReady.load();
    if (t.arrangementActive.load() && ready) {
        // The trigger-mode clearing, as a broken host clock does.
        t.clearTriggerModeOnce(a);
    } else {
        a.cancel();
        t.consumedTrigger.store(t.triggerWord.load());
        t.publishFixedTrigger(a);
        if (a.status == TimeState::Audition::kCancelled &&
            (ready || t.preparedState.load() == TimeState::kPreparedInUse))
            t.cancelledEpoch.store(activationEpoch_.load());
    }
    t.finishPreview(a, plan);
    t.advancePreviewEpoch();
    t.failPendingPreview();
    std::int32_t waiting = TimeState::kPreparedWaiting;
    t.preparedState.compare_exchange_strong(waiting, TimeState::kPreparedRefused);
}

void Processor::timeRateChanged(double sampleRate) noexcept {
    if (time_.timePlan.beats != 0.0 && time_.timePlan.sampleRate != sampleRate) time_.installedRevision.store(0);
}

// --- the component state's Time layer --------------------------------------------

Processor::TimeLayer Processor::timeLayer() const noexcept {
    const TimeState& t = time_;
    TimeLayer layer;
    if (t.arrangementStaged) {
        layer.plan = t.stagedArrangement;
        layer.withPlan = true;
        layer.arrangement = t.stagedKind2;
        return layer;
    }
    const FirstTimeBank* fb = t.firstTimeBank.load();
    layer.plan = fb ? fb->plan : t.timePlan;
    layer.withPlan = t.timeAuthored;
    layer.arrangement = t.arrangementActive.load();
    return layer;
}

bool Processor::timeRestorable() const noexcept { return time_.timeRevision != kLast && time_.stageCount != kLast; }

bool Processor::restoreTimeLayer(const lattis_new_time::Plan& plan, bool hasPlan, bool arrangement) noexcept {
    TimeState& t = time_;
    if (active_.load() || processing_.load() || !timeRestorable()) return false;
    t.timePlan = plan;
    t.timeAuthored = hasPlan;
    t.arrangementActive.store(arrangement);
    t.timeAudition.restoreInitial();
    t.timeReady.store(false);
    ++t.timeRevision;
    t.installedRevision.store(0);
    t.installedGeneration = 0;
    t.triggerWord.store(0);
    t.consumedTrigger.store(0);
    t.resetTriggerClock();
    t.resetTriggerMode(false);
    t.arrangementStaged = false;
    ++t.stageCount;
    return true;
}

}  // namespace lattismodule
