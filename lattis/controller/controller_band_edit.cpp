// The controller's side of the band-edit exchange: the editor steps a small
// state machine (challenge, settings snapshot, one edit, the processor's
// answer) and asks for one edit at a time against the snapshot it shows.
// Each edit builds a whole new settings record from the snapshot - with the
// same curve edits and the same validity rule the processor uses - and
// submits it; the processor's answer (inside the delivery, or later from a
// host that holds messages) is taken while the request is still on record.
// An applied change marks the plug-in state dirty with the host.
//
// Everything runs on the link's owner thread; the sending and receiving
// flags keep nested deliveries from starting a second exchange of a kind.
#include <cmath>
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/settings_records.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

namespace editor = vask::lattiseditor;
using lattis_private::Settings;

// Snapshot states.
constexpr std::int32_t kNoSnapshot = 0;
constexpr std::int32_t kRequested = 1;
constexpr std::int32_t kReplaceable = 2;
constexpr std::int32_t kNotReplaceable = 3;

// Exchange stages.
constexpr std::int32_t kIdle = 0;
constexpr std::int32_t kStart = 1;
constexpr std::int32_t kChallengeSent = 2;
constexpr std::int32_t kChallengeConfirmed = 3;
constexpr std::int32_t kSnapshotRequested = 4;
constexpr std::int32_t kSnapshotAvailable = 5;
constexpr std::int32_t kSubmitted = 6;

using vask::core::ClearOnExit;

// A snapshot counts as received once its reply arrived, whether or not the processor lets it be
// replaced as a whole record.
bool received(const editor::PrivateSettingsSnapshot& s) noexcept {
    return s.state == kReplaceable || s.state == kNotReplaceable;
}

bool finiteWithin(float v, float lo, float hi) noexcept { return std::isfinite(v) && v >= lo && v <= hi; }

// The band's SYNC curve when it is present and enabled.
lattis_private::BandCurve* editableCurve(Settings& s, int band) noexcept {
    // band is not checked here; every caller limits it to 0..2 first. The curve is editable only
    // when engaged and its enabled slot is exactly 1.0.
    auto& c = s.sync.curve[static_cast<std::size_t>(band)];
    if (!c.engaged || c.values[lattis_private::kCurveEnabled] != 1.0f) return nullptr;
    return &c.values;
}

bool nodeCurveSnapshot(const editor::PrivateSettingsSnapshot& s, int band) noexcept {
    if (s.state != kReplaceable || s.settings.mode != lattis_private::kSyncBands) return false;
    // The copy exists because editableCurve takes a non-const Settings.
    Settings copy = s.settings;
    return editableCurve(copy, band) != nullptr;
}

}  // namespace

// --- Snapshot ----------------------------------------------------------------------

editor::PrivateSettingsSnapshot Controller::copyPrivateSettingsSnapshot() {
    const std::uint64_t s = privateSession();
    // A snapshot taken under another session is hidden behind an empty record.
    if (s == 0 || settingsSnapshot_.header.tokenA != s) return {};
    return settingsSnapshot_;
}

bool Controller::requestPrivateSettingsSnapshot() {
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    // Snapshot, submission and challenge exchanges exclude one another, and the correlation must
    // be confirmed for s. The kLast check keeps the request counter from wrapping.
    if (s == 0 || challenge_.sending || challenge_.receiving || snapshotSending_ || snapshotReceiving_ ||
        submissionSending_ || submissionReceiving_ || !challengeConfirmedFor(s) || snapshotCount_ == kLast)
        return false;
    snapshotSending_ = true;
    ClearOnExit clear{snapshotSending_};
    // The previous snapshot is dropped before the request, so nothing stale can be submitted while
    // the reply is awaited.
    settingsSnapshot_ = {};
    settingsSnapshot_.state = kRequested;
    ++snapshotCount_;
    lattis_snapshot::Header& h = settingsSnapshot_.header;
    h.tokenA = s;
    h.tokenB = challenge_.token;
    h.request = snapshotCount_;
    h.session = challenge_.processorSession;
    const lattis_snapshot::Header request = h;

    lattis_challenge::OwnedMessage message(link_.message(lattis_snapshot::requestId));
    if (!message.get() || !lattis_snapshot::write(message.get(), request, nullptr)) return false;
    if (terminated_.load() || link_.connectionSession() != s) return false;
    const tresult sent = link_.send(message.get());
    message.release();
    return sent == kResultOk && link_.connectionSession() == s;
}

tresult Controller::receivePrivateSnapshotResult(IMessage* message) {
    const std::uint64_t s = privateSession();
    // Only a snapshot still in kRequested takes a reply; a second delivery finds another state and
    // is refused.
    if (s == 0 || snapshotReceiving_ || settingsSnapshot_.state != kRequested) return kResultFalse;
    snapshotReceiving_ = true;
    ClearOnExit clear{snapshotReceiving_};
    lattis_snapshot::Header reply;
    Settings settings{};
    if (!lattis_snapshot::read(message, lattis_snapshot::replyId, reply, &settings)) return kResultFalse;
    const lattis_snapshot::Header& pending = settingsSnapshot_.header;
    if (terminated_.load() || destroying_ || link_.connectionSession() != s || settingsSnapshot_.state != kRequested ||
        reply.tokenA != s || reply.tokenA != pending.tokenA || reply.tokenB != pending.tokenB ||
        reply.request != pending.request || reply.session != pending.session)
        return kResultFalse;
    // canReplace decides whether the snapshot may back a plain whole-record submission
    // (kReplaceable) or only the other kinds (kNotReplaceable); see the plain rule in
    // submitPrivateSettings.
    settingsSnapshot_.state = reply.canReplace ? kReplaceable : kNotReplaceable;
    settingsSnapshot_.header = reply;
    settingsSnapshot_.settings = settings;
    // This revision becomes the one a submission must match (snapshot.revision against
    // lastProcessorRevision).
    challenge_.lastProcessorRevision = reply.revision;
    return kResultOk;
}

// --- Submission ----------------------------------------------------------------------

bool Controller::submitPrivateSettings(const Settings& settings, bool nextActivation, bool bandSetup, int kind,
                                       int band) {
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    if (s == 0 || challenge_.sending || challenge_.receiving || submissionSending_ || submissionReceiving_ ||
        snapshotSending_ || snapshotReceiving_ || submission_.status == lattis_submit::kPending ||
        !challengeConfirmedFor(s) || submissionCount_ == kLast)
        return false;
    if (band < -1 || band > 2 || kind < 0 || kind > 2) return false;
    // Only a plain whole-record submission needs a kReplaceable snapshot. For example, a return to
    // full band (kind 1) may go out on a kNotReplaceable snapshot, a plain settings record may
    // not.
    const bool plain = !nextActivation && !bandSetup && kind == 0 && band == -1;
    const std::int32_t state = settingsSnapshot_.state;
    if (!(state == kReplaceable || (!plain && state == kNotReplaceable))) return false;
    const lattis_snapshot::Header snapshot = settingsSnapshot_.header;
    // The snapshot must come from the current correlation and carry the latest revision seen from
    // the processor.
    if (snapshot.tokenA != s || snapshot.session != challenge_.processorSession ||
        snapshot.tokenB != challenge_.token || snapshot.revision != challenge_.lastProcessorRevision)
        return false;
    // A staged band curve is stamped with the snapshot's epoch, so a snapshot with epoch 0 cannot
    // stage one.
    if (band >= 0 && snapshot.epoch == 0) return false;

    submissionSending_ = true;
    ClearOnExit clear{submissionSending_};
    settingsSnapshot_ = {};  // a snapshot serves one submission
    ++submissionCount_;
    submissionAnswerable_ = false;  // an earlier submission's answer no longer counts
    // The pending record holds the tokens, request number, processor session and revision that
    // receivePrivateSubmissionResult expects echoed. The wire copy sends status 0 instead of
    // kPending.
    submission_ = {s, challenge_.token, submissionCount_, challenge_.processorSession, snapshot.revision,
                   lattis_submit::kPending, 0};
    lattis_submit::Header request = submission_;
    request.status = 0;
    request.stamp = band >= 0 ? snapshot.epoch : 0;

    // The message id goes by precedence: staged band, then kind, then band setup, then next
    // activation. For example, band 1 sends stagedCurveIds[1] whatever the other flags say.
    const char* id = band >= 0        ? lattis_private::stagedCurveIds[band]
                     : kind == 1      ? lattis_submit::returnFullBandId
                     : kind == 2      ? lattis_submit::cancelFullBandId
                     : bandSetup      ? lattis_submit::bandSetupId
                     : nextActivation ? lattis_submit::nextActivationId
                                      : lattis_submit::requestId;
    // The submission stays pending when it cannot be sent; the next
    // challenge turns it stale.
    lattis_challenge::OwnedMessage message(link_.message(id));
    if (!message.get() || !lattis_submit::write(message.get(), request, &settings)) return false;
    if (terminated_.load() || link_.connectionSession() != s) return false;
    const tresult sent = link_.send(message.get());
    message.release();
    return sent == kResultOk && link_.connectionSession() == s;
}

// A plain whole-record submission, allowed only while the replaceable snapshot on record equals
// the header h the editor saw.
bool Controller::submitPrivateSettingsObserved(const Settings& settings, const lattis_snapshot::Header& h) {
    const std::uint64_t s = privateSession();
    if (s == 0 || settingsSnapshot_.state != kReplaceable || settingsSnapshot_.header.tokenA != s ||
        !(settingsSnapshot_.header == h))
        return false;
    return submitPrivateSettings(settings, false, false, 0, -1);
}

bool Controller::submitPrivateBandSetup(const lattis_snapshot::Header& h) {
    const std::uint64_t s = privateSession();
    // Band setup needs the snapshot the editor saw, with canStage set, and a full-band record.
    if (s == 0 || !(settingsSnapshot_.header == h) || h.tokenA != s || !h.canStage || !received(settingsSnapshot_))
        return false;
    Settings copy = settingsSnapshot_.settings;
    if (copy.mode != lattis_private::kFullBand) return false;
    copy.mode = lattis_private::kSyncBands;
    // Each SYNC band without an engaged curve gets one created; if any creation fails, nothing is
    // submitted.
    for (int b = 0; b < 3; ++b) {
        if (copy.sync.curve[static_cast<std::size_t>(b)].engaged) continue;
        if (!lattis_private::editSyncCurve(copy, b, lattis_private::kCreateCurve, -1, 0.0f)) return false;
    }
    return submitPrivateSettings(copy, false, true, 0, -1);
}

tresult Controller::receivePrivateSubmissionResult(IMessage* message) {
    const std::uint64_t s = privateSession();
    // The submission on record, pending, or turned stale by a later
    // challenge before its answer could arrive.
    const bool late = submission_.status == lattis_submit::kStale && submissionAnswerable_;
    // Takes the answer to a pending submission, or to one turned stale while its answer could
    // still arrive (submissionAnswerable_).
    if (s == 0 || submissionReceiving_ || (submission_.status != lattis_submit::kPending && !late)) return kResultFalse;
    submissionReceiving_ = true;
    ClearOnExit clear{submissionReceiving_};
    lattis_submit::Header reply;
    std::vector<std::uint8_t> ignored;
    if (!lattis_submit::read(message, lattis_submit::replyId, reply, ignored, false, false)) return kResultFalse;
    // The answer to exactly the submission on record: this connection, the
    // correlation it was sent under, its request number and revision.
    if (terminated_.load() || destroying_ || link_.connectionSession() != s || reply.tokenA != s ||
        reply.tokenA != submission_.tokenA || reply.tokenB != submission_.tokenB ||
        reply.request != submission_.request || reply.session != submission_.session ||
        reply.revision != submission_.revision)
        return kResultFalse;
    if (reply.status == lattis_submit::kApplied) {
        // One accepted change moves the processor's revision by exactly one.
        if (submission_.revision == kLast || reply.stamp != submission_.revision + 1) return kResultFalse;
    } else if (reply.status != lattis_submit::kRefused) {
        return kResultFalse;
    }
    // With the reply on record the status is no longer kPending and submissionAnswerable_ is
    // false, so a repeated delivery is refused at the status check.
    submission_ = reply;
    submissionAnswerable_ = false;
    // The correlation it was sent under is used up; a newer challenge's
    // stays.
    if (challenge_.token == reply.tokenB && challenge_.processorSession == reply.session) {
        challenge_.processorSession = 0;
        challenge_.token = 0;
    }
    // An outcome the band-edit exchange already reported as stale is
    // corrected (the exchange has moved on, it does not wait for it).
    if (late && bandEditSession_ == s && bandEditRequest_ == reply.request && bandEditStage_ != kSubmitted &&
        bandEditStatus_ == lattis_submit::kStale) {
        bandEditStatus_ = reply.status;
        bandEditRevision_ = reply.stamp;
    }
    // An applied change is marked dirty, and the host is told at once when possible. Otherwise
    // dirtyPending_ waits for a later flush, for example at the start of advancePrivateBandEdit.
    if (reply.status == lattis_submit::kApplied) {
        dirtyPending_ = true;
        flushPrivateDirty();
    }
    return kResultOk;
}

// --- Dirty mark --------------------------------------------------------------------

void Controller::flushPrivateDirty() {
    if (destroying_) return;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    // dirtyFlushing_ stops a nested flush from calling setDirty twice. Without an
    // IComponentHandler2 the mark stays pending.
    if (s == 0 || dirtyFlushing_ || !dirtyPending_ || !componentHandler2_) return;
    dirtyFlushing_ = true;
    ClearOnExit clear{dirtyFlushing_};
    IComponentHandler2* handler = componentHandler2_;
    // The handler is held by its own reference across setDirty. The conditions are re-checked so a
    // reconnection or a handler change in between skips the call.
    handler->addRef();
    if (!terminated_.load() && !destroying_ && link_.connectionSession() == s && componentHandler2_ == handler) {
        // The pending mark is cleared before the call, so a re-entrant flush finds nothing to do.
        // An exception from the host is swallowed.
        dirtyPending_ = false;
        try {
            handler->setDirty(true);
        } catch (...) {
        }
    }
    handler->release();
}

// --- Stepping ------------------------------------------------------------------------

bool Controller::advancePrivateBandEdit() {
    // A dirty mark left pending from an earlier answer is delivered first.
    flushPrivateDirty();
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    if (s == 0 || bandEditBusy_) return false;
    bandEditBusy_ = true;
    ClearOnExit clear{bandEditBusy_};
    try {
        bool startChallenge = false;
        // A new connection starts over with a fresh challenge. An outcome from an earlier session
        // is reported as stale.
        if (bandEditSession_ != s) {
            if (bandEditSession_ != 0) {  // a reconnection: the earlier exchange is stale
                bandEditStatus_ = lattis_submit::kStale;
                bandEditRevision_ = 0;
            }
            bandEditSession_ = s;
            startChallenge = true;
        } else {
            switch (bandEditStage_) {
                case kStart:
                    startChallenge = true;
                    break;
                case kChallengeSent:
                    // The stage waits here until a challenge reply confirms the correlation, which
                    // may take several steps when the host holds messages.
                    if (challengeConfirmedFor(s) && !terminated_.load() && !destroying_)
                        bandEditStage_ = kChallengeConfirmed;
                    break;
                case kChallengeConfirmed:
                    bandEditStage_ = kSnapshotRequested;
                    // A snapshot request that cannot be sent ends the exchange at kIdle.
                    if (!requestPrivateSettingsSnapshot()) bandEditStage_ = kIdle;
                    break;
                case kSnapshotRequested:
                    if (received(settingsSnapshot_)) {
                        bandEditStage_ = kSnapshotAvailable;
                    } else if (settingsSnapshot_.state == kNoSnapshot) {
                        bandEditStage_ = kIdle;
                    }
                    break;
                case kSubmitted: {
                    std::uint64_t outcome = 0, revision = 0;
                    if (submission_.tokenA == s && !terminated_.load() && !destroying_) {
                        outcome = submission_.status;
                        revision = submission_.stamp;
                        // Turned stale by a challenge begun meanwhile whose
                        // answer has not come yet: a host delivers in order,
                        // so the submission's answer may still come first.
                        if (outcome == lattis_submit::kStale && submissionAnswerable_ && challenge_.session == s &&
                            challenge_.pending != 0)
                            outcome = 0;
                    } else if (submission_.request != 0) {
                        outcome = lattis_submit::kStale;
                    }
                    // Only final outcomes (applied 2, refused 3, stale 4) end the wait and return
                    // the exchange to kStart. Pending or no outcome keeps it at kSubmitted.
                    if (outcome >= lattis_submit::kApplied && outcome <= lattis_submit::kStale) {
                        bandEditStatus_ = outcome;
                        bandEditRevision_ = revision;
                        bandEditStage_ = kStart;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (startChallenge) {
            bandEditStage_ = kChallengeSent;
            if (!beginPrivateChallenge()) bandEditStage_ = kIdle;
        }
        // Losing the connection during a step resets the exchange to idle, reports stale and
        // forgets its session.
        if (terminated_.load() || link_.connectionSession() != s) {
            bandEditStage_ = kIdle;
            bandEditStatus_ = lattis_submit::kStale;
            bandEditRevision_ = 0;
            bandEditSession_ = 0;
            return false;
        }
        return true;
    } catch (...) {
        bandEditStage_ = kIdle;
        return false;
    }
}

bool Controller::refreshPrivateBandEdit() {
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    if (s == 0 || bandEditBusy_) return false;
    // A refresh gives up on a pending outcome or one from another session and reports it stale.
    // The next advance begins again from kStart.
    if (bandEditStatus_ == lattis_submit::kPending || bandEditSession_ != s) {
        bandEditStatus_ = lattis_submit::kStale;
        bandEditRevision_ = 0;
    }
    bandEditSession_ = s;
    bandEditStage_ = kStart;
    return true;
}

editor::BandEditStatus Controller::observePrivateBandEdit() {
    const std::uint64_t s = privateSession();
    editor::BandEditStatus out;
    // While a step runs, or for another session, an empty status is returned. The snapshot is
    // shown only at kSnapshotAvailable.
    if (s == 0 || bandEditBusy_ || bandEditSession_ != s) return out;
    out.stage = bandEditStage_;
    out.snapshot = bandEditStage_ == kSnapshotAvailable ? copyPrivateSettingsSnapshot() : editor::PrivateSettingsSnapshot{};
    out.status = bandEditStatus_;
    out.revision = bandEditRevision_;
    const editor::PrivateSettingsSnapshot& snap = out.snapshot;
    const bool bands = snap.settings.mode == lattis_private::kSyncBands;
    out.curveEditable = snap.state == kReplaceable && bands;
    if (received(snap)) {
        out.canStage = snap.header.canStage;
        out.canUnstage = snap.header.canUnstage;
        out.canReturnFullBand = snap.header.canReturnFullBand;
        out.canCancelFullBand = snap.header.canCancelFullBand;
    }
    // stagedEditable uses the same snapshot test as requestPrivateStagedSyncCurve.
    out.stagedEditable =
        snap.state == kNotReplaceable && bands && snap.header.active && snap.header.runtimeMode == 1;
    return out;
}

// --- Edit requests -------------------------------------------------------------------

template <class SnapshotOk, class Build, class Submit>
bool Controller::runEditRequest(const lattis_snapshot::Header& h, SnapshotOk snapshotOk, Build build, Submit submit) {
    if (destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    // An edit is accepted only at kSnapshotAvailable, when no step is running, for this session.
    if (s == 0 || bandEditBusy_ || bandEditSession_ != s || bandEditStage_ != kSnapshotAvailable) return false;
    const editor::PrivateSettingsSnapshot snapshot = copyPrivateSettingsSnapshot();
    // The header must equal exactly the one the editor shows. The proposal is built on a copy, so
    // a failed build leaves the snapshot untouched.
    if (!snapshotOk(snapshot) || !(snapshot.header == h)) return false;
    Settings proposal = snapshot.settings;
    // The processor refuses what fails the shared rule; do not send it.
    if (!build(proposal) || !lattis_envelope_test::valid(proposal)) return false;

    bandEditBusy_ = true;
    ClearOnExit clear{bandEditBusy_};
    // Stage and pending status are set before the submit, because the answer may arrive inside it
    // and later steps read it at kSubmitted.
    bandEditStage_ = kSubmitted;
    bandEditStatus_ = lattis_submit::kPending;
    bandEditRevision_ = 0;
    bool result = false;
    const std::uint64_t submittedBefore = submissionCount_;
    try {
        result = submit(proposal, s);
        // bandEditRequest_ records the request number only when a submission was actually counted.
        // This lets a late answer's correction match it.
        bandEditRequest_ = submissionCount_ != submittedBefore ? submissionCount_ : 0;
        if (!result) {
            bandEditStatus_ = lattis_submit::kStale;
            bandEditStage_ = kStart;
        }
    } catch (...) {
        bandEditStage_ = kIdle;
        bandEditStatus_ = lattis_submit::kStale;
        return false;
    }
    // A connection lost during the submit leaves the exchange idle and stale.
    if (terminated_.load() || link_.connectionSession() != s) {
        bandEditSession_ = 0;
        bandEditStage_ = kIdle;
        bandEditStatus_ = lattis_submit::kStale;
        return false;
    }
    return result;
}

bool Controller::requestPrivateSyncCurveEdit(lattis_snapshot::Header h, int band, lattis_private::CurveEdit edit,
                                             int point, float time) {
    if (band < 0 || band > 2) return false;
    return runEditRequest(
        h,
        [](const editor::PrivateSettingsSnapshot& snap) {
            return snap.state == kReplaceable && snap.settings.mode == lattis_private::kSyncBands;
        },
        [&](Settings& proposal) { return lattis_private::editSyncCurve(proposal, band, edit, point, time); },
        [&](const Settings& proposal, std::uint64_t) { return submitPrivateSettingsObserved(proposal, h); });
}

bool Controller::requestPrivateSyncNodeMove(lattis_snapshot::Header h, int band, int point, float time, float cut) {
    // The point must be 0..11 and both time and cut finite within 0..100 before any snapshot is
    // looked at.
    if (band < 0 || band > 2 || point < 0 || point > 11 || !finiteWithin(time, 0.0f, 100.0f) ||
        !finiteWithin(cut, 0.0f, 100.0f))
        return false;
    return runEditRequest(
        h, [&](const editor::PrivateSettingsSnapshot& snap) { return nodeCurveSnapshot(snap, band); },
        [&](Settings& proposal) {
            lattis_private::BandCurve* c = editableCurve(proposal, band);
            if (!c) return false;
            const int count = static_cast<int>((*c)[lattis_private::kCurveCount]);
            // A point beyond the curve's current count is refused. The first point must stay at
            // time 0 and the last at 100.
            if (point >= count) return false;
            if (point == 0 && time != 0.0f) return false;
            if (point == count - 1 && time != 100.0f) return false;
            const auto at = [&](int i) -> float& { return (*c)[static_cast<std::size_t>(i)]; };
            // An interior point must stay more than kMinimumPointSpacing from both neighbours,
            // compared in double. With neighbours at 20 and 40, the time must lie strictly between
            // 20 + spacing and 40 - spacing.
            if (point > 0 && point < count - 1) {
                const double t = time;
                if (!(t - static_cast<double>(at(lattis_private::curveTime(point - 1))) >
                      lattis_private::kMinimumPointSpacing) ||
                    !(static_cast<double>(at(lattis_private::curveTime(point + 1))) - t >
                      lattis_private::kMinimumPointSpacing))
                    return false;
            }
            float& pointTime = at(lattis_private::curveTime(point));
            float& pointCut = at(lattis_private::curveCut(point));
            // An unchanged point is refused, so no submission is made for it.
            if (pointTime == time && pointCut == cut) return false;
            pointTime = time;
            pointCut = cut;
            return true;
        },
        [&](const Settings& proposal, std::uint64_t) { return submitPrivateSettingsObserved(proposal, h); });
}

bool Controller::requestPrivateSyncNodeCut(lattis_snapshot::Header h, int band, int point, float cut) {
    if (band < 0 || band > 2 || point < 0 || point > 11 || !finiteWithin(cut, 0.0f, 100.0f)) return false;
    return runEditRequest(
        h, [&](const editor::PrivateSettingsSnapshot& snap) { return nodeCurveSnapshot(snap, band); },
        [&](Settings& proposal) {
            lattis_private::BandCurve* c = editableCurve(proposal, band);
            if (!c || point >= static_cast<int>((*c)[lattis_private::kCurveCount])) return false;
            float& pointCut = (*c)[static_cast<std::size_t>(lattis_private::curveCut(point))];
            if (pointCut == cut) return false;
            pointCut = cut;
            return true;
        },
        [&](const Settings& proposal, std::uint64_t) { return submitPrivateSettingsObserved(proposal, h); });
}

bool Controller::requestPrivateStagedSyncCurve(lattis_snapshot::Header h, int band,
                                               lattis_private::StagedCurveEdit edit, int point, float time,
                                               float cut) {
    if (band < 0 || band > 2) return false;
    return runEditRequest(
        h,
        [](const editor::PrivateSettingsSnapshot& snap) {
            return snap.state == kNotReplaceable && snap.header.active && snap.header.runtimeMode == 1 &&
                   snap.settings.mode == lattis_private::kSyncBands;
        },
        [&](Settings& proposal) {
            return lattis_private::editStagedSyncCurve(proposal, band, edit, point, time, cut);
        },
        [&](const Settings& proposal, std::uint64_t) { return submitPrivateSettings(proposal, false, false, 0, band); });
}

bool Controller::requestPrivateReturnFullBand(lattis_snapshot::Header h, bool cancel) {
    const auto flagHolds = [cancel](const lattis_snapshot::Header& header) {
        return cancel ? header.canCancelFullBand : header.canReturnFullBand;
    };
    const auto make = [cancel](Settings& proposal) {
        if (!cancel) proposal.mode = lattis_private::kFullBand;
        return true;
    };
    // The submit re-reads the live snapshot and applies make again, because the snapshot may have
    // moved while the exchange stepped. Cancel sends kind 2 with the mode unchanged, return sends
    // kind 1 with full band.
    return runEditRequest(
        h, [&](const editor::PrivateSettingsSnapshot& snap) { return received(snap) && flagHolds(snap.header); },
        make,
        [&](const Settings&, std::uint64_t s) {
            // The snapshot may have moved while the exchange stepped.
            if (link_.connectionSession() != s || !(settingsSnapshot_.header == h) ||
                settingsSnapshot_.header.tokenA != s || !received(settingsSnapshot_) ||
                !flagHolds(settingsSnapshot_.header))
                return false;
            Settings proposal = settingsSnapshot_.settings;
            make(proposal);
            return submitPrivateSettings(proposal, false, false, cancel ? 2 : 1, -1);
        });
}

bool Controller::requestPrivateBandSetup(lattis_snapshot::Header h) {
    // The proposal is ignored; submitPrivateBandSetup builds the SYNC-bands record from the
    // snapshot itself.
    return runEditRequest(
        h, [](const editor::PrivateSettingsSnapshot& snap) { return received(snap) && snap.header.canStage; },
        [](Settings&) { return true; },
        [&](const Settings&, std::uint64_t) { return submitPrivateBandSetup(h); });
}

bool Controller::requestPrivateNextSyncActivation(lattis_snapshot::Header h, bool toSync) {
    const auto flagHolds = [toSync](const lattis_snapshot::Header& header) {
        return toSync ? header.canStage : header.canUnstage;
    };
    // A switch is refused unless the record is in the opposite mode. For example, toSync needs
    // full band and yields SYNC bands.
    const auto make = [toSync](Settings& proposal) {
        const std::int32_t from = toSync ? lattis_private::kFullBand : lattis_private::kSyncBands;
        if (proposal.mode != from) return false;
        proposal.mode = toSync ? lattis_private::kSyncBands : lattis_private::kFullBand;
        return true;
    };
    return runEditRequest(
        h, [&](const editor::PrivateSettingsSnapshot& snap) { return received(snap) && flagHolds(snap.header); },
        make,
        [&](const Settings&, std::uint64_t s) {
            if (link_.connectionSession() != s || !(settingsSnapshot_.header == h) ||
                settingsSnapshot_.header.tokenA != s || !received(settingsSnapshot_) ||
                !flagHolds(settingsSnapshot_.header))
                return false;
            Settings proposal = settingsSnapshot_.settings;
            if (!make(proposal)) return false;
            return submitPrivateSettings(proposal, true, false, 0, -1);
        });
}

bool Controller::requestPrivateSyncBandDepth(lattis_snapshot::Header h, int band, float depth) {
    if (band < 0 || band > 2 || !finiteWithin(depth, 0.0f, 36.0f)) return false;
    return runEditRequest(
        h,
        [](const editor::PrivateSettingsSnapshot& snap) {
            return snap.state == kReplaceable && snap.settings.mode == lattis_private::kSyncBands;
        },
        [&](Settings& proposal) {
            // Only the chosen band's depth changes, already limited to 0..36 above.
            proposal.sync.depth[static_cast<std::size_t>(band)] = depth;
            return true;
        },
        [&](const Settings& proposal, std::uint64_t) { return submitPrivateSettingsObserved(proposal, h); });
}

}  // namespace lattismodule
