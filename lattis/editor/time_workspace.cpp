// The Time workspace on the view's side, its exchanges with the controller:
// every refresh tick keeps the workspace's record in step with the
// controller's Time records (the restored plan, the answer to a re-read,
// prepare or staging, the trigger state) and polls an edited preview; the
// actions send re-reads, prepares, stagings and previews. Every call to
// the controller holds a lease on it, and nothing is touched after a call
// that found the window, its generation or the Delegate changed.
#include <algorithm>

#include "lattis/editor/delegate_lease.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/plan_rules.h"

namespace vask::lattiseditor {

namespace {

using timeprepare::State;
namespace fc = lattis_fixed_control;
namespace act = timeprepare::action;

// The deadline for phases 1 and 2, counted from previewStarted_.
constexpr std::uint64_t kPreviewTimeoutMs = 4100;
// With the gap and the count below, at most 12 completion reads are sent, at least 300 ms apart,
// and all of them within 4100 ms of the start.
constexpr std::uint64_t kPreviewReadGapMs = 300;
constexpr std::uint32_t kPreviewReads = 12;

// A refused send or a failed step.
void failureReset(State& s) noexcept {
    // Any staging still outstanding becomes unconfirmed. A draft survives only if it was edited or
    // its arrangement was changed. Because setupNeeded is now set, refresh ticks ignore the record
    // and trigger polling until sent() clears it.
    s.connecting = false;
    s.seenSampleRate = 0;
    s.trigger = {};
    s.triggerReadWanted = s.triggerPending = false;
    s.triggerUnavailable = true;
    s.setupNeeded = true;
    if (s.stagingSent) s.saveNotConfirmed = true;
    s.stagingSent = s.savedForActivation = false;
    if (!s.draftEdited && !s.arrangementDirty) s.hasDraft = false;
    s.working = false;
    s.record = {};
}

// Marks a send that was taken. Each refresh tick then advances and observes the controller. The
// record is blanked to in-flight so that an answer with a new status or sequence counts as new.
void sent(State& s) noexcept {
    s.setupNeeded = false;
    s.working = true;
    s.record = {};
    s.record.status = fc::kInFlight;
}

// The processor's plan becomes the draft.
void adopt(State& s, const fc::Packet& t) noexcept {
    // The selection and the minimum span are reset and the draft counts as unedited. hasDraft
    // holds only when the plan is valid.
    s.draft = t.plan;
    s.selected = 0;
    s.minSpan = 0;
    s.hasDraft = fc::validPlan(s.draft);
    s.draftEdited = false;
}

void activeAnswer(State& s, const fc::Packet& t) noexcept {
    // The revision is remembered as activated only for an unstaged answer with a nonzero revision
    // whose plan is mapped, enabled and not pass-through.
    if (!t.staged && t.revision != 0 && t.plan.mapped && t.plan.enabled && !t.plan.passThrough)
        s.activatedRevision = t.revision;
    adopt(s, t);
}

// An answer matches the staging that was sent only when it is accepted and staged, its arrangement
// is 2 with the DAW trigger or 1 without, both plans are mapped, enabled and valid, and every
// compared field is equal to the draft as it stands now.
bool stagedAsSent(const State& s, const fc::Packet& t) noexcept {
    const timeprepare::Plan &a = t.plan, &b = s.draft;
    const auto arrangementOf = [](const timeprepare::Plan& p) { return p.mapped && p.enabled && fc::validPlan(p); };
    return t.status == fc::kAccepted && t.staged && t.arrangement == (s.dawTrigger ? 2u : 1u) && arrangementOf(a) &&
           arrangementOf(b) && a.reverse == b.reverse && a.passThrough == b.passThrough && a.offset == b.offset &&
           a.landing == b.landing && a.beats == b.beats && a.sampleRate == b.sampleRate && a.tempo == b.tempo &&
           a.map.count == b.map.count && a.map.slices == b.map.slices;
}

// An answered Time record (its status or request number new).
void takeAnswer(State& s, const fc::Packet& t) noexcept {
    s.record = t;
    // The processor rate is kept only from a read and only within 8000 to 384000. For example,
    // 48000 is kept and 1000 becomes 0. Status 0 or refused also clears it.
    if (t.status == fc::kRead)
        s.seenSampleRate = t.processRate >= 8000 && t.processRate <= 384000 ? t.processRate : 0;
    else if (t.status == 0 || t.status == fc::kRefused)
        s.seenSampleRate = 0;
    // While a host restore has not been acknowledged by a re-read, the answer is stored but
    // changes no draft, and activation and staging are forgotten.
    if (s.restoreAcknowledged != s.restoreSeen) {
        s.activatedRevision = 0;
        s.stagingSent = s.savedForActivation = false;
        return;
    }
    // While a staging is outstanding, only in-flight answers go through the switch. Any other
    // status is taken as that staging's answer.
    if (t.status == fc::kInFlight || !s.stagingSent) {
        switch (t.status) {
            case fc::kRead:
                s.saveNotConfirmed = false;
                // The processor's arrangement is adopted only if the user has not changed the
                // arrangement or the draft. An arrangement of 0 leaves it as it is.
                if (!s.arrangementDirty && !s.draftEdited && t.arrangement != 0) {
                    s.dawTrigger = t.arrangement == 2;
                    s.savedForActivation = t.staged != 0;
                }
                if (s.activatedRevision != t.revision) s.activatedRevision = 0;
                if (!s.draftEdited && !s.arrangementDirty) {
                    // The fresh draft is made only when captureBankFrames at the seen rate returns
                    // nonzero. It counts as edited, so later reads do not replace it.
                    if (t.installState == 1) {
                        // Nothing installed: a fresh one-beat draft at the processor's rate.
                        s.draft = {};
                        s.hasDraft = false;
                        if (lattis_new_time::captureBankFrames(s.seenSampleRate, 120, 1) != 0) {
                            s.draft.musical = 1;
                            s.draft.beats = 1;
                            s.draft.sampleRate = s.seenSampleRate;
                            s.draft.passThrough = 1;
                            s.hasDraft = s.draftEdited = fc::validPlan(s.draft);
                        }
                    } else {
                        s.draft = t.plan;
                        s.hasDraft = fc::validPlan(s.draft);
                    }
                    s.selected = 0;
                    s.minSpan = 0;
                }
                break;
            case fc::kAccepted: activeAnswer(s, t); break;
            case fc::kInstalled: adopt(s, t); break;
            case 0:
            case fc::kRefused:
                // An empty or refused answer drops the draft unless the user edited it.
                if (!s.draftEdited) s.hasDraft = false;
                break;
            default: break;
        }
        return;
    }
    // The answer to a staging request.
    s.stagingSent = false;
    // On a match the arrangement counts as saved and becomes the draft. Otherwise the save is
    // shown as unconfirmed.
    if (stagedAsSent(s, t)) {
        s.arrangementDirty = false;
        s.savedForActivation = true;
        s.saveNotConfirmed = false;
        activeAnswer(s, t);
    } else {
        s.saveNotConfirmed = true;
        s.savedForActivation = false;
    }
}

}  // namespace

// Preview claim ids are shared by every view. They start at 1, and 0 means no claim.
std::atomic<std::uint64_t> RackWindowsView::nextTimePreviewOwner{1};

// Time actions are taken only while no panel, theme dialog or material preview is open.
bool RackWindowsView::timeEligible() const {
    return panels_.open == PanelKind::none && !themeDialogOpen() && !materials_.preview.open;
}

void RackWindowsView::timeSliceRepaint() {
    paint_.frameValid = false;
    invalidate();
}

void RackWindowsView::closeSliceMenu() noexcept {
    sliceMenu_.menu.open = false;
    sliceMenu_.menu.keyRow = sliceMenu_.menu.hoverRow = -1;
}

// False tells the caller to stop. After a refresh, a drag or slice menu that is no longer live is
// ended.
bool RackWindowsView::refreshTimeWorkspace() {
    if (!refreshTimePrepare()) return false;
    if (timeDrag_.active && !timeDragLive()) endTimeDrag(false, true);
    if (sliceMenu_.menu.open && !timeSliceLive()) {
        closeSliceMenu();
        timeSliceRepaint();
    }
    return true;
}

bool RackWindowsView::refreshTimePrepare() {
    // With no delegate or window there is nothing to exchange, and the tick goes on.
    if (!delegate_ || !hwnd_) return true;
    SelfLease self(*this);
    Delegate* const d = delegate_;
    DelegateLease lease(d);
    if (closing_) return false;
    const Ticket t = ticket();
    State& s = timeState_;
    // If the state was built under another ticket, it is reset completely before use.
    if (!sameTicket(timeOwner_, t)) {
        s = {};
        closeSliceMenu();
        timeOwner_ = t;
        paint_.frameValid = false;
    }

    // A component state the host restored.
    const RestoredTime restored = d->observePrivateRestoredTime();
    if (!alive(t)) return false;
    // A restore count of 0 is ignored, and each new count is handled once. It replaces the draft
    // only when nothing is edited, sent or pending. Otherwise restoreConflict is flagged.
    if (restored.valid && restored.restoreCount != 0 && restored.restoreCount != s.restoreSeen) {
        s.restoreSeen = restored.restoreCount;
        const bool idle = !s.draftEdited && !s.working && !s.triggerPending && s.record.status == 0 &&
                          s.trigger.status == 0 && !s.setupNeeded && !s.triggerUnavailable && !s.arrangementDirty;
        if (idle) {
            // The DAW trigger is restored only when the restore has both an arrangement and a
            // plan.
            s.dawTrigger = restored.arrangement && restored.hasPlan;
            s.savedForActivation = s.saveNotConfirmed = s.restoreConflict = false;
            if (restored.hasPlan) {
                s.draft = restored.plan;
                s.hasDraft = fc::validPlan(s.draft);
            } else {
                s.draft = {};
                s.hasDraft = false;
            }
            s.selected = 0;
            s.minSpan = 0;
        } else {
            s.restoreConflict = true;
        }
        paint_.frameValid = false;
    }

    // The preview is polled only while the workspace is open, a claim is held and the phase is 1
    // or 2. When pollTimePreview returns a value, that value ends the tick.
    if (s.open && previewClaim_ != 0 && (s.previewPhase == 1 || s.previewPhase == 2))
        if (const std::optional<bool> stop = pollTimePreview(t)) return *stop;

    // With no request working, only a pending trigger read is observed.
    if (!s.working) {
        if (s.triggerPending && !s.setupNeeded) {
            const lattis_fixed_trigger::Packet trigger = d->observePrivateFixedTrigger();
            if (!alive(t)) return false;
            s.trigger = trigger;
            s.triggerPending = trigger.status == lattis_fixed_trigger::kInFlight;
            paint_.frameValid = false;
        }
        return true;
    }
    if (s.setupNeeded) return true;

    // connecting is captured before the calls, so superseded can apply only to the re-read that
    // opening started.
    const bool connecting = s.connecting;
    const std::uint64_t generation = timeGeneration_;
    // An answer to the re-read that opening started counts only while that
    // re-read is still wanted.
    const auto superseded = [&] { return connecting && (timeGeneration_ != generation || !s.connecting); };
    const bool advanced = d->advancePrivateFixedTime();
    if (!alive(t)) return false;
    if (superseded()) return true;
    // An advance that fails is handled like a refused send.
    if (!advanced) {
        failureReset(s);
        paint_.frameValid = false;
        return true;
    }
    const fc::Packet answer = d->observePrivateFixedTime();
    if (!alive(t)) return false;
    if (superseded()) return true;
    // Only an answer whose status or sequence differs from the stored record is taken.
    if (answer.status != s.record.status || answer.sequence != s.record.sequence) {
        takeAnswer(s, answer);
        paint_.frameValid = false;
    }
    // A final answer ends the request. The trigger is read only after a manual re-read that
    // succeeded, and only once any restore has been acknowledged.
    if (answer.status != fc::kInFlight) {
        s.working = s.connecting = false;
        const bool acknowledged = s.restoreAcknowledged == s.restoreSeen;
        if (answer.status == fc::kRead || answer.status == fc::kInstalled) {
            if (acknowledged) s.restoreConflict = false;
            if (s.triggerReadWanted) {
                s.triggerReadWanted = false;
                if (acknowledged) {
                    const bool read = d->readPrivateFixedTrigger();
                    if (!alive(t)) return false;
                    s.triggerUnavailable = !read;
                    if (!read) {
                        s.trigger = {};
                    } else {
                        const lattis_fixed_trigger::Packet trigger = d->observePrivateFixedTrigger();
                        if (!alive(t)) return false;
                        s.trigger = trigger;
                        s.triggerPending = trigger.status == lattis_fixed_trigger::kInFlight;
                    }
                }
                paint_.frameValid = false;
            }
        } else {
            // Any other final status drops the wanted trigger read.
            s.triggerReadWanted = false;
        }
    }
    return true;
}

// automatic marks the re-read that opening starts. Its answer is dropped if the workspace closes
// or is re-read again first.
void RackWindowsView::timeAction(int code, bool automatic) {
    if (!timeEligible() || !hwnd_ || closing_ || !delegate_) return;
    SelfLease self(*this);
    Delegate* const d = delegate_;
    DelegateLease lease(d);
    const Ticket t = ticket();
    endTimeDrag(false, true);
    if (!alive(t)) return;
    State& s = timeState_;

    // Close advances the generation so that the opening re-read is superseded, clears its
    // in-flight record, and drops the preview with restartCorrelation set.
    if (code == act::close) {
        closeSliceMenu();
        ++timeGeneration_;
        if (s.connecting) {
            s.connecting = s.working = s.triggerReadWanted = false;
            if (s.record.status == fc::kInFlight) s.record = {};
        }
        s.open = s.optionsOpen = s.focusVisible = false;
        timeSliceRepaint();
        dropTimePreview(true);
        return;
    }
    // Opening ends other drags and interactions first. Eligibility is checked again after
    // finish(). The automatic re-read is skipped while a request is working or a trigger read is
    // pending.
    if (code == act::open) {
        if (s.open) return;
        if (!endDepthDrag(false)) endBandDrag(false);
        readout_.bandFocus = false;
        band_.press = {};
        keys_.lastDepth = 0;
        finish(true, true);
        if (!alive(t) || !timeEligible()) return;
        railFocus_ = -1;
        hoverTarget_ = -1;
        s.open = s.optionsOpen = s.focusVisible = true;
        s.focus = act::options;
        timeSliceRepaint();
        if (!s.working && !s.triggerPending) timeAction(act::reread, true);
        return;
    }
    // Every other action needs an open workspace and an enabled action.
    if (!s.open || !s.enabled(code)) return;
    switch (code) {
        case act::back: timeAction(act::close, false); return;
        case act::preview: requestTimePreview(); return;
        case act::options:
            s.optionsOpen = !s.optionsOpen;
            s.focusVisible = true;
            s.focus = s.optionsOpen ? act::options : s.hasMap() ? act::map : s.emptyAction();
            timeSliceRepaint();
            return;
        case act::arrangement:
            if (s.editable() && s.hasMap() && s.draft.enabled && s.record.arrangement != 0) {
                s.dawTrigger = !s.dawTrigger;
                s.arrangementDirty = true;
                s.savedForActivation = false;
            }
            timeSliceRepaint();
            return;
        case act::timeOnOff:
        case act::direction:
        case act::duplicate:
        case act::landing:
        case act::startMinus:
        case act::startPlus:
        case act::output:
        case act::mapToggle:
            s.change(code);
            timeSliceRepaint();
            return;
        default: break;
    }

    bool ok = false;
    std::uint64_t generation = timeGeneration_;
    if (code == act::prepare) {
        const fc::Packet packet = s.record;
        const timeprepare::Plan plan = s.draft;
        // Prepare stages instead when the arrangement changed, the DAW trigger is on, or the
        // record is staged. That path returns at once, with no generation check.
        if (s.arrangementDirty || s.dawTrigger || s.record.staged) {
            ok = d->stagePrivateArrangement(packet, plan, s.dawTrigger);
            if (!alive(t)) return;
            s.stagingSent = ok;
            s.saveNotConfirmed = !ok;
            s.savedForActivation = false;
            if (ok) sent(s);
            timeSliceRepaint();
            return;
        }
        ok = d->preparePrivateFixedTime(packet, plan);
    } else if (code == act::reread) {
        // An automatic re-read starts a new generation and marks connecting. A manual one clears
        // the seen rate so that only the new read sets it. Both acknowledge the latest restore.
        if (automatic) {
            generation = ++timeGeneration_;
            s.restoreAcknowledged = s.restoreSeen;
            s.connecting = true;
        } else {
            s.restoreAcknowledged = s.restoreSeen;
            s.seenSampleRate = 0;
        }
        ok = d->refreshPrivateFixedTime();
    } else {
        return;
    }
    if (!alive(t)) return;
    if (automatic) {
        // Closed or re-read again meanwhile: this answer is no longer wanted.
        if (timeGeneration_ != generation || !s.open || !s.connecting) return;
    } else {
        s.trigger = {};
        s.triggerUnavailable = s.triggerPending = false;
    }
    // Only a manual re-read that succeeded asks for a trigger read once its answer arrives.
    s.triggerReadWanted = code == act::reread && !automatic && ok;
    if (ok) sent(s);
    else failureReset(s);
    timeSliceRepaint();
}

// --------------------------------------------------------- edited preview

void RackWindowsView::requestTimePreview() {
    Delegate* const d = delegate_;
    const Ticket t = ticket();
    State& s = timeState_;
    // A claim already held is reused. Otherwise the next id is taken by compare-and-swap. For
    // example, a counter at 5 gives id 5 and leaves 6. A counter at 0 or all ones leaves id at 0.
    std::uint64_t id = previewClaim_;
    const bool held = id != 0;
    if (!held) {
        std::uint64_t c = nextTimePreviewOwner.load();
        while (c != 0 && c != ~std::uint64_t{0}) {
            if (nextTimePreviewOwner.compare_exchange_weak(c, c + 1)) {
                id = c;
                break;
            }
        }
    }
    const fc::Packet packet = s.record;
    timeprepare::Plan plan = s.draft;
    // The plan sent is a copy of the draft with onTrigger set, and the draft itself is unchanged.
    plan.onTrigger = 1;
    // Phase 1 waits for the receipt. Phase 2 is admitted, 3 landed, 4 refused or failed, and 5
    // timed out or not sent.
    s.previewPhase = 1;
    previewStarted_ = previewNextRead_ = clock().tickMs();
    previewReads_ = 0;
    previewReceipt_.reset();
    bool claimed = held;
    // If the window went away during begin, a claim that was granted is abandoned at once.
    if (id != 0 && !held) {
        claimed = d->beginEditedTimePreview(id, id);
        if (!alive(t)) {
            if (claimed) d->abandonEditedTimePreview(id, id, false);
            return;
        }
    }
    // No id, or a refused claim, shows as phase 5.
    if (id == 0 || !claimed) {
        if (s.open) {
            s.previewPhase = 5;
            timeSliceRepaint();
        }
        return;
    }
    // If the workspace closed during begin, the new claim is given back.
    if (!s.open) {
        d->abandonEditedTimePreview(id, id, false);
        return;
    }
    previewClaim_ = id;
    const bool ok = d->sendEditedTimePreview(id, id, packet, plan);
    // The send's result is shown only if the same claim still belongs to an open workspace.
    if (alive(t) && s.open && previewClaim_ == id) {
        if (!ok) s.previewPhase = 5;
        timeSliceRepaint();
    }
}

// Returns nullopt to let the refresh go on, false when the view is gone, and true when the
// workspace closed or the preview was replaced during the poll.
std::optional<bool> RackWindowsView::pollTimePreview(const Ticket& t) {
    Delegate* const d = delegate_;
    State& s = timeState_;
    const std::uint64_t claim = previewClaim_, started = previewStarted_;
    const auto stop = [&]() -> std::optional<bool> {
        if (!alive(t)) return false;
        if (!s.open || previewClaim_ != claim || previewStarted_ != started) return true;
        return std::nullopt;
    };
    const std::uint64_t now = clock().tickMs();
    if (s.previewPhase == 1) {
        const std::optional<lattis_edited_preview::Packet> receipt = d->editedTimePreviewReceipt();
        if (const auto r = stop()) return r;
        // A receipt counts only if both its owner and its token equal the claim, matching the id
        // sent twice.
        if (receipt && receipt->authority.claimOwner == claim && receipt->authority.claimToken == claim) {
            if (receipt->status == lattis_edited_preview::kAdmitted) {
                previewReceipt_ = receipt;
                s.previewPhase = 2;
            } else if (receipt->status == lattis_edited_preview::kRefused) {
                s.previewPhase = 4;
            }
            paint_.frameValid = false;
        }
    }
    if (s.previewPhase == 2 && previewReceipt_) {
        const std::optional<lattis_edited_preview::Completion> done = d->editedTimePreviewCompletion();
        if (const auto r = stop()) return r;
        // A completion is ours only if its authority and admission match the receipt that was
        // admitted.
        const bool ours = done && done->authority == previewReceipt_->authority &&
                          done->admission == previewReceipt_->admission;
        if (ours && done->status == lattis_edited_preview::kLanded) {
            s.previewPhase = 3;
            paint_.frameValid = false;
        } else if (ours && done->status == lattis_edited_preview::kFailed) {
            s.previewPhase = 4;
            paint_.frameValid = false;
        } else if (now - started < kPreviewTimeoutMs && previewReads_ < kPreviewReads && now >= previewNextRead_) {
            // Not landed yet (or not read yet): ask again.
            ++previewReads_;
            // For example, with the start at 1000 ms, reads go out at about 1000, 1300, 1600 and
            // so on, and none after 5100.
            previewNextRead_ = now + kPreviewReadGapMs;
            d->readEditedTimePreviewCompletion(claim, claim);
            if (const auto r = stop()) return r;
        }
    }
    // For example, with the start at 1000 ms, at now = 5100 the elapsed 4100 ms reaches the
    // deadline and the phase becomes 5.
    if ((s.previewPhase == 1 || s.previewPhase == 2) && now - started >= kPreviewTimeoutMs) {
        s.previewPhase = 5;
        paint_.frameValid = false;
    }
    return std::nullopt;
}

void RackWindowsView::dropTimePreview(bool restartCorrelation) {
    // The local state is cleared first. The claim is abandoned only if one was held and a delegate
    // is present.
    const std::uint64_t claim = previewClaim_;
    previewClaim_ = 0;
    timeState_.previewPhase = 0;
    previewStarted_ = previewNextRead_ = 0;
    previewReads_ = 0;
    previewReceipt_.reset();
    if (claim != 0 && delegate_) {
        DelegateLease lease(delegate_);
        delegate_->abandonEditedTimePreview(claim, claim, restartCorrelation);
    }
}

void RackWindowsView::resetTimeWorkspace(bool releaseCapture) {
    // The generation advances so that any answer to the opening re-read is superseded. The preview
    // is dropped without restartCorrelation.
    ++timeGeneration_;
    State& s = timeState_;
    if (s.connecting) {
        s.connecting = s.working = s.triggerReadWanted = false;
        if (s.record.status == fc::kInFlight) s.record = {};
    }
    endTimeDrag(false, releaseCapture);
    dropTimePreview(false);
    timeState_ = {};
    dragAuthority_ = {};
    sliceMenu_ = {};
    timeOwner_ = {};
    paint_.frameValid = false;
}

void RackWindowsView::renderTimeWorkspace(SharedGdiCanvas& canvas) {
    const appearance::Palette& palette = appliedPalette();
    // During a live drag a copy shows the dragged plan and span, and the stored state stays
    // untouched.
    if (timeDrag_.active && timeDragLive()) {
        State shown = timeState_;
        shown.draft = timeDrag_.current;
        shown.minSpan = timeDrag_.span;
        timeprepare::render(canvas, shown, palette, dragLimitHit_);
    } else {
        timeprepare::render(canvas, timeState_, palette, false);
    }
    // The slice menu is drawn over the workspace only while it is live.
    if (timeSliceLive()) timeprepare::renderSliceMenu(canvas, sliceMenu_.menu, palette);
}

}  // namespace vask::lattiseditor
