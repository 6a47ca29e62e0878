// The processor's side of the settings exchange: settings submissions
// (replace, stage one band curve, return to full band and cancel it, band
// set-up, staging for the next activation), the settings snapshot, and the
// active depth of the running SYNC bands.
//
// The processor owns the settings; the controller proposes a whole new
// record and the processor decides. Every handler runs inside notify on
// the link's owner thread, under handlerBusy and the Owner control guard,
// and answers before notify returns. A request that fails the entry checks
// gets no reply and changes nothing; a submission that passed them always
// gets a reply (applied or refused). A submission changes the settings the
// next activation builds from; only the active depth reaches running audio.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/clear_on_exit.h"
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/settings_records.h"
#include "lattis/processor/private/curve_edits.h"
#include "lattis/processor/processor.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {


using lattis_envelope_test::sameBytes;
using lattis_private::OptionalCurve;
using lattis_private::Settings;

using vask::core::ClearOnExit;

// Same presence and same 38 bit patterns.
bool sameCurve(const OptionalCurve& a, const OptionalCurve& b) noexcept {
    // Two disengaged curves are equal whatever their stored values hold. Engaged ones are compared
    // bit for bit, so 0.0f and -0.0f differ, and a NaN matches an identical NaN, unlike ==.
    if (a.engaged != b.engaged) return false;
    if (!a.engaged) return true;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.values[i]) != std::bit_cast<std::uint32_t>(b.values[i])) return false;
    return true;
}

// Picks the message ID to read with the same precedence as the kind selection in
// receivePrivateSubmission: a band index wins over the operation, the operation over bandSetup,
// and bandSetup over nextActivation. For example, band 1 with operation 2 still reads the
// staged-curve ID of band 1.
const char* submissionId(bool nextActivation, bool bandSetup, int operation, int band) noexcept {
    if (band >= 0) return lattis_private::stagedCurveIds[band];
    if (operation == 1) return lattis_submit::returnFullBandId;
    if (operation == 2) return lattis_submit::cancelFullBandId;
    if (bandSetup) return lattis_submit::bandSetupId;
    if (nextActivation) return lattis_submit::nextActivationId;
    return lattis_submit::requestId;
}

}  // namespace

// Four sessions must all be the same: the link's current one, the one the handler started under
// (s), the one in the message and the one of the stored challenge. Both tokens must also match the
// stored challenge, and a terminated processor accepts no sender.
bool Processor::fromChallenger(std::uint64_t tokenA, std::uint64_t tokenB, std::uint64_t session,
                               std::uint64_t s) const noexcept {
    return !terminated() && link_.connectionSession() == s && session == s && challenge_.session == s &&
           tokenA == challenge_.tokenA && tokenB == challenge_.tokenB;
}

// Entry rule for every submission, checked before parsing and again directly before applying. The
// request number must exceed the last one used, the header must name the current settings
// revision, the counter must not be at kLast, and the processor must be initialized and set up.
// The kind then decides which lifecycle states allow it; idle means neither active nor processing.
bool Processor::admitSubmission(const lattis_submit::Header& h, SubmissionKind kind, std::uint64_t s) const noexcept {
    if (!fromChallenger(h.tokenA, h.tokenB, h.session, s)) return false;
    if (h.request <= challenge_.lastSubmissionRequest) return false;
    if (h.revision != settingsRevision_ || settingsRevision_ == kLast) return false;
    if (!initialized_ || !setUp_) return false;
    const bool active = active_.load();
    const bool idle = !active && !processing_.load();
    const std::int32_t running = runtimeMode_.load();
    switch (kind) {
        case SubmissionKind::Replace:
            return idle;
        // While active, a curve may be staged only with the current activation epoch as stamp, and
        // only while both the running runtime and the settings are in SYNC bands mode.
        case SubmissionKind::StageCurve:
            return (h.stamp == activationEpoch_.load() && active && running == lattis_private::kSyncBands &&
                    currentSettings_.mode == lattis_private::kSyncBands) ||
                   idle;
        // Return and cancel need some private runtime running (nonzero mode) or idle; band set-up
        // and next-activation staging need the plain path (mode 0) or idle.
        case SubmissionKind::ReturnFullBand:
        case SubmissionKind::CancelFullBand:
            return (active && running != 0) || idle;
        case SubmissionKind::BandSetup:
        case SubmissionKind::NextActivation:
            return (active && running == 0) || idle;
    }
    // Reached only for a value outside the enum's named kinds.
    return false;
}

// Each case builds the record it expects from currentSettings_ and compares whole records with
// sameBytes. A proposal that changes any field other than the ones its kind may change is
// therefore refused.
bool Processor::submissionRuleHolds(SubmissionKind kind, int band, const lattis_submit::Header& h,
                                    const Settings& proposed) const noexcept {
    const Settings& current = currentSettings_;
    using lattis_private::kFullBand;
    using lattis_private::kSyncBands;
    switch (kind) {
        case SubmissionKind::Replace:
            return true;
        case SubmissionKind::StageCurve: {
            // There is no idle alternative here: a curve is staged only into a running SYNC bands
            // runtime of the same activation epoch.
            if (band < 0 || band > 2) return false;
            const auto b = static_cast<std::size_t>(band);
            if (!active_.load() || runtimeMode_.load() != kSyncBands || current.mode != kSyncBands ||
                h.stamp != activationEpoch_.load())
                return false;
            // The staged curve must be engaged, and the rest of the record must equal the current
            // settings. Resending the curve already in place is refused.
            if (!proposed.sync.curve[b].engaged) return false;
            Settings expected = current;
            expected.sync.curve[b] = proposed.sync.curve[b];
            return sameBytes(proposed, expected) && !sameCurve(proposed.sync.curve[b], current.sync.curve[b]);
        }
        case SubmissionKind::ReturnFullBand: {
            // Only the mode may change, and only to full band, with no staging or earlier return
            // outstanding and the current mode not already full band.
            Settings expected = current;
            expected.mode = kFullBand;
            return sameBytes(proposed, expected) && !stagedForActivation_ && !fullBandReturn_ &&
                   current.mode != kFullBand;
        }
        case SubmissionKind::CancelFullBand:
            // The proposal must repeat the current settings unchanged; the record actually applied
            // is the saved copy, taken in applySubmission.
            return sameBytes(proposed, current) && fullBandReturn_ && savedValid_ && current.mode == kFullBand;
        case SubmissionKind::BandSetup: {
            // Set-up starts from full band with nothing staged or returned. The expected record
            // switches to SYNC bands and creates each disengaged curve of the three bands with
            // kCreateCurve, keeping engaged ones as they are; a failed creation refuses the
            // submission.
            if (current.mode != kFullBand || proposed.mode != kSyncBands || stagedForActivation_ || fullBandReturn_ ||
                !privateLatestLegacySync())
                return false;
            Settings expected = current;
            expected.mode = kSyncBands;
            for (int b = 0; b < 3; ++b) {
                if (expected.sync.curve[static_cast<std::size_t>(b)].engaged) continue;
                if (!lattis_private::editSyncCurve(expected, b, lattis_private::kCreateCurve, -1, 0.0f)) return false;
            }
            return sameBytes(proposed, expected);
        }
        case SubmissionKind::NextActivation: {
            // Only the mode may differ. Staging goes from full band to SYNC bands with nothing
            // outstanding; unstaging goes back to full band only while a staging exists and the
            // saved copy is valid. An unchanged mode matches neither and is refused.
            Settings sameApartFromMode = current;
            sameApartFromMode.mode = proposed.mode;
            if (!sameBytes(proposed, sameApartFromMode)) return false;
            const bool staging = !stagedForActivation_ && !fullBandReturn_ && current.mode == kFullBand &&
                                 proposed.mode == kSyncBands && privateLatestLegacySync();
            const bool unstaging = stagedForActivation_ && savedValid_ && current.mode == kSyncBands &&
                                   proposed.mode == kFullBand;
            return staging || unstaging;
        }
    }
    return false;
}

// Runs only after both admissions and the rule have held. Kinds that call keepForUndo save the
// pre-submission record and withSettings_, so a later cancel or unstage restores both.
void Processor::applySubmission(SubmissionKind kind, const Settings& proposed) noexcept {
    // A copy, so keepForUndo saves the record as it was before currentSettings_ is overwritten
    // below.
    const Settings current = currentSettings_;
    Settings next = proposed;
    const auto keepForUndo = [&] {
        savedSettings_ = current;
        savedValid_ = true;
        savedWithSettings_ = withSettings_;
    };
    switch (kind) {
        // A replace or a staged curve drops any outstanding staging, full-band return and saved
        // copy.
        case SubmissionKind::Replace:
        case SubmissionKind::StageCurve:
            withSettings_ = true;
            stagedForActivation_ = false;
            fullBandReturn_ = false;
            savedValid_ = false;
            break;
        case SubmissionKind::ReturnFullBand:
            keepForUndo();
            fullBandReturn_ = true;
            withSettings_ = true;
            break;
        case SubmissionKind::CancelFullBand:
            // Cancel ignores the proposal, which equalled the current settings, and restores the
            // record and flag saved by the return.
            next = savedSettings_;
            withSettings_ = savedWithSettings_;
            fullBandReturn_ = false;
            savedValid_ = false;
            break;
        case SubmissionKind::BandSetup:
            keepForUndo();
            stagedForActivation_ = true;
            withSettings_ = true;
            break;
        case SubmissionKind::NextActivation:
            if (proposed.mode == lattis_private::kSyncBands) {
                keepForUndo();
                stagedForActivation_ = true;
                withSettings_ = true;
            } else {
                // Unstaging likewise ignores the proposal's bytes, restores the saved record and
                // clears every outstanding state.
                next = savedSettings_;
                withSettings_ = savedWithSettings_;
                stagedForActivation_ = false;
                fullBandReturn_ = false;
                savedValid_ = false;
            }
            break;
    }
    currentSettings_ = next;
    // Each applied submission moves the revision on, so any submission or depth request still
    // carrying the old revision is refused afterwards.
    ++settingsRevision_;
    // The running bands take the restored depths at once.
    if (kind == SubmissionKind::CancelFullBand && active_.load() &&
        runtimeMode_.load() == lattis_private::kSyncBands && next.mode == lattis_private::kSyncBands)
        publishDepthMailbox();
}

// Steps run in this order: range checks on the routing arguments, the re-entry check, reading the
// message outside the control guard, and a session recheck. Under the guard come admission,
// parsing, the rule, a trial configuration and a second admission. The reply is built only after
// the guard is released.
tresult Processor::receivePrivateSubmission(IMessage* message, bool nextActivation, bool bandSetup, int operation,
                                            int band) {
    // Arguments out of range get no reply at all.
    if (band < -1 || band > 2 || operation < 0 || operation > 2) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    // A zero session means no connection. handlerBusy_ turns away a handler entered while another
    // is still running, with no reply.
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    lattis_submit::Header h;
    std::vector<std::uint8_t> bytes;
    if (!lattis_submit::read(message, submissionId(nextActivation, bandSetup, operation, band), h, bytes, true,
                             band >= 0))
        return kResultFalse;
    // The session is checked again after reading, so a request read under one connection is never
    // acted on under another.
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    // Held in an optional so that it is released before the reply is built and delivered.
    std::optional<ControlGuard> guard;
    guard.emplace(*this, ControlGuard::Admission::Owner);
    if (!guard->admitted()) return kResultFalse;

    // Same precedence as submissionId, so the kind always matches the ID the message was read
    // with.
    const SubmissionKind kind = band >= 0        ? SubmissionKind::StageCurve
                                : operation == 1 ? SubmissionKind::ReturnFullBand
                                : operation == 2 ? SubmissionKind::CancelFullBand
                                : bandSetup      ? SubmissionKind::BandSetup
                                : nextActivation ? SubmissionKind::NextActivation
                                                 : SubmissionKind::Replace;
    bool accepted = false;
    if (admitSubmission(h, kind, s)) {
        Settings proposed;
        if (lattis_envelope_test::parseSettings(bytes, proposed) && submissionRuleHolds(kind, band, h, proposed)) {
            // The proposal must be playable at the current rate; the
            // scratch runtime is thrown away.
            lattis_private::HostReadyRuntime scratch;
            // Admission is checked a second time after the trial configuration, directly before
            // applying.
            if (scratch.configureStopped(proposed, sampleRate_) && admitSubmission(h, kind, s)) {
                applySubmission(kind, proposed);
                accepted = true;
            }
        }
    }
    // A refused request uses up its number too.
    if (fromChallenger(h.tokenA, h.tokenB, h.session, s) && h.request > challenge_.lastSubmissionRequest)
        challenge_.lastSubmissionRequest = h.request;
    guard.reset();
    // A terminated processor or a new connection gets no reply, even when the submission was
    // already applied.
    if (terminated() || link_.connectionSession() != s) return kResultFalse;

    lattis_submit::Header reply = h;
    reply.status = accepted ? lattis_submit::kApplied : lattis_submit::kRefused;
    // The stamp carries the revision after this request: a request at revision 7 is answered with
    // 8 if applied and with 7 if refused.
    reply.stamp = settingsRevision_;
    lattis_challenge::OwnedMessage out(link_.message(lattis_submit::replyId));
    if (!out.get() || !lattis_submit::write(out.get(), reply, nullptr)) return kResultFalse;
    return deliverReply(out, s);
}

// Answers the challenger with the current settings and flags telling which submissions the
// lifecycle state allows now. The flags follow the state conditions of admitSubmission and
// submissionRuleHolds, leaving out the request number and revision checks.
tresult Processor::receivePrivateSnapshotRequest(IMessage* message) {
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    lattis_snapshot::Header h;
    if (!lattis_snapshot::read(message, lattis_snapshot::requestId, h, nullptr)) return kResultFalse;
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    Settings current;
    {
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        if (!guard.admitted() || !fromChallenger(h.tokenA, h.tokenB, h.session, s)) return kResultFalse;

        using lattis_private::kFullBand;
        using lattis_private::kSyncBands;
        const bool ready = initialized_ && setUp_;
        const bool active = active_.load();
        const bool idle = !active && !processing_.load();
        const std::int32_t running = runtimeMode_.load();
        const std::int32_t mode = currentSettings_.mode;
        h.revision = settingsRevision_;
        h.canReplace = ready && idle;
        h.canStage = ready && (idle || (active && running == 0)) && !stagedForActivation_ && !fullBandReturn_ &&
                     mode == kFullBand && privateLatestLegacySync();
        h.canUnstage = ready && (idle || (active && running == 0)) && stagedForActivation_ && mode == kSyncBands;
        h.canReturnFullBand =
            ready && (idle || (active && running != 0)) && !stagedForActivation_ && !fullBandReturn_ && mode != kFullBand;
        h.canCancelFullBand = ready && (idle || (active && running != 0)) && fullBandReturn_ && mode == kFullBand;
        h.active = active;
        h.runtimeMode = static_cast<std::uint64_t>(running);
        h.pendingBands = 0;
        // A bit is set for each band whose settings curve differs from the curve the running bands
        // use, or for all three when the runtime is not SYNC bands. A changed band 2 alone gives 1
        // << 2, that is 4.
        if (active && mode == kSyncBands) {
            for (std::size_t b = 0; b < 3; ++b)
                if (running != kSyncBands || !sameCurve(currentSettings_.sync.curve[b], activeBands_[b]))
                    h.pendingBands |= std::uint64_t{1} << b;
        }
        h.epoch = activationEpoch_.load();
        // Copied under the guard and written out after the guard is released.
        current = currentSettings_;
    }
    lattis_challenge::OwnedMessage out(link_.message(lattis_snapshot::replyId));
    if (!out.get() || !lattis_snapshot::write(out.get(), h, &current)) return kResultFalse;
    return deliverReply(out, s);
}

// Serves both reads and submissions of one band's active depth. Every reply carries the
// processor's epoch and revision, the applied depth revision, whether depths are editable, and the
// band's depth taken from currentSettings_.
tresult Processor::receivePrivateActiveDepth(IMessage* message, bool submit) {
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    ClearOnExit clearBusy{handlerBusy_};

    lattis_active_depth::Packet p;
    if (!lattis_active_depth::read(message, submit ? lattis_active_depth::submitId : lattis_active_depth::readId, p) ||
        p.status != 0)
        return kResultFalse;
    if (terminated() || link_.connectionSession() != s) return kResultFalse;
    {
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        if (!guard.admitted() || !fromChallenger(p.tokenA, p.tokenB, p.session, s)) return kResultFalse;

        // Depths are editable only while an active SYNC bands runtime runs with settings in SYNC
        // bands mode.
        const bool editable = initialized_ && setUp_ && active_.load() &&
                              runtimeMode_.load() == lattis_private::kSyncBands &&
                              currentSettings_.mode == lattis_private::kSyncBands;
        const std::uint64_t epoch = activationEpoch_.load();
        const auto band = static_cast<std::size_t>(p.band);  // 0..2 by the record's rule
        if (submit) {
            if (p.request <= challenge_.lastDepthRequest) return kResultFalse;  // a used number gets no answer
            // The number is used up before the checks, so a refused submission cannot be repeated
            // under the same number.
            challenge_.lastDepthRequest = p.request;
            // A submission must name the current, nonzero activation epoch and the current
            // settings revision. Only this band's entry is replaced in a copy of the current
            // depths before publishing: depths {0.2, 0.5, 0.8} with band 1 and depth 0.3 publish
            // {0.2, 0.3, 0.8}.
            bool ok = editable && p.epoch == epoch && p.epoch != 0 && p.revision == settingsRevision_ &&
                      settingsRevision_ != kLast;
            if (ok) {
                std::array<float, 3> depths = currentSettings_.sync.depth;
                depths[band] = p.depth;
                ok = publishActiveDepths(depths);
            }
            p.status = ok ? lattis_active_depth::kApplied : lattis_active_depth::kRefused;
        } else {
            // A read answers with the current epoch in the packet's own epoch field.
            p.status = lattis_active_depth::kRead;
            p.epoch = epoch;
        }
        p.processorEpoch = epoch;
        p.processorRevision = settingsRevision_;
        p.appliedRevision = appliedDepthRevision_.load(std::memory_order_acquire);
        p.editable = editable;
        // Read after any publish above, from currentSettings_.
        p.depth = currentSettings_.sync.depth[band];
    }
    lattis_challenge::OwnedMessage out(link_.message(lattis_active_depth::replyId));
    if (!out.get() || !lattis_active_depth::write(out.get(), p)) return kResultFalse;
    return deliverReply(out, s);
}

}  // namespace lattismodule
