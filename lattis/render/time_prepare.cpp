// The Time workspace's record: queries, edits, comparisons, layout and hit
// tests, the slice menu's rows, and the slice drag.
#include "lattis/render/time_prepare.h"

#include <algorithm>
#include <cmath>

#include "lattis/messages/time_codecs.h"
#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/plan_rules.h"
#include "lattis/processor/time/slice_map.h"

namespace vask::timeprepare {

namespace {

using lattis_fixed_control::validPlan;
constexpr std::uint64_t kMaxFrames = original_time_map::kMaxFrames;

// Editing is allowed when the record is read or installed, or accepted with a staged arrangement.
bool statusAllowsEditing(const Record& r) noexcept {
    return r.status == lattis_fixed_control::kRead || r.status == lattis_fixed_control::kInstalled ||
           (r.status == lattis_fixed_control::kAccepted && r.staged);
}

bool identityKnown(const Record& r) noexcept {
    // Zero in any of the four handshake values means the identity is not yet known.
    return r.controllerSession != 0 && r.processorSession != 0 && r.challengeToken != 0 && r.sequence != 0;
}

// An odd processing epoch counts as running.
bool running(const Record& r) noexcept { return (r.processingEpoch & 1u) != 0; }

bool validMap(const Plan& p) noexcept { return p.mapped && validPlan(p); }

// Phases 1, 2 and 5 (requesting, queued, not confirmed) are busy; 0, 3 and 4 are idle.
bool previewIdle(int phase) noexcept { return phase == 0 || phase == 3 || phase == 4; }

// Clamps into 0..count-1, with the count capped at 8; with no slices the result is 0. For example,
// selected 9 with 3 slices gives 2.
int selectedIndex(const State& s) noexcept {
    const auto count = static_cast<int>(std::min<std::uint64_t>(s.draft.map.count, 8));
    return std::clamp(s.selected, 0, std::max(count - 1, 0));
}

bool selectionInRange(const State& s) noexcept {
    // Unlike selectedIndex, this rejects an out-of-range selection instead of clamping it.
    return s.selected >= 0 && static_cast<std::uint64_t>(s.selected) < s.draft.map.count && s.selected < 8;
}

// The plan with slice `index` duplicated after itself, when there is room.
bool duplicated(const Plan& in, int index, Plan& out) noexcept {
    // Slices from `index` up shift one place right, so the slice appears at both index and index +
    // 1. For example, with count 3 and index 1: out[3] = in[2], out[2] = in[1], and the count
    // becomes 4.
    if (in.map.count >= 8 || index < 0 || static_cast<std::uint64_t>(index) >= in.map.count) return false;
    out = in;
    for (int k = static_cast<int>(in.map.count); k > index; --k)
        out.map.slices[static_cast<std::size_t>(k)] = in.map.slices[static_cast<std::size_t>(k - 1)];
    ++out.map.count;
    return true;
}

}  // namespace

std::uint64_t bankLength(const Plan& plan) noexcept {
    return lattis_new_time::captureBankFrames(plan.sampleRate, plan.tempo, plan.beats);
}

float sourceY(double sample, std::uint64_t bank) noexcept {
    // Frame 0 maps to y 622 and the last frame (bank - 1) to y 132. For example, bank 1001 and
    // sample 500 give y 377.
    const double b = static_cast<double>(bank - 1);
    return static_cast<float>((1.0 - sample / b) * 490.0 + 132.0);
}

// ------------------------------------------------------------------ queries

bool State::editable() const noexcept {
    return !restoreConflict && !setupNeeded && !working && !triggerPending && hasDraft && statusAllowsEditing(record);
}

bool State::hasMap() const noexcept { return hasDraft && validMap(draft); }

std::uint64_t State::total() const noexcept {
    // Sum of the slice lengths; 0 when the draft map is not valid.
    if (!validMap(draft)) return 0;
    std::uint64_t sum = 0;
    for (std::uint64_t k = 0; k < draft.map.count; ++k) sum += draft.map.slices[static_cast<std::size_t>(k)].length;
    return sum;
}

std::uint64_t State::outputSpan() const noexcept {
    const std::uint64_t bank = bankLength(draft);
    if (!hasDraft || bank == 0) return 0;
    const std::uint64_t t = total();
    // The total is rounded up to whole banks, with a floor of one bank and of minSpan. For
    // example, bank 48000 and total 100000 give 144000.
    return std::max({bank, (t + bank - 1) / bank * bank, minSpan});
}

float State::outputX(double t) const noexcept {
    const std::uint64_t span = outputSpan();
    if (span == 0) return 0;
    // Spreads output frames across 1120 px of span.
    return static_cast<float>(t / static_cast<double>(span)) * 1120.0f;
}

bool State::canPreview() const noexcept {
    // Preview needs an open, idle, editable panel and a read, active, running record with known
    // identity. The plan revision must be nonzero and equal the record's revision, and no
    // arrangement may be staged or set to 2. The draft, with onTrigger set, must also pass
    // validEdit.
    if (!open || working || connecting || triggerPending || !editable()) return false;
    if (record.status != lattis_fixed_control::kRead || record.inactive || !running(record) || !identityKnown(record))
        return false;
    if (!previewIdle(previewPhase)) return false;
    if (record.planRevision == 0 || record.planRevision != record.revision) return false;
    if (record.arrangement == 2 || record.staged) return false;
    Plan edited = draft;
    edited.onTrigger = 1;
    return lattis_edited_preview::validEdit(edited);
}

bool State::canPrepare() const noexcept {
    // Two paths. Without staging, the plain prepare needs a read, running record whose installed
    // plan is off, plus a valid, enabled draft at the seen sample rate. With staging, the draft
    // only needs a valid enabled map, an editable status and a nonzero arrangement; an unconfirmed
    // save blocks only this path.
    const bool staging = arrangementDirty || dawTrigger || record.staged;
    if (!staging) {
        if (restoreConflict || setupNeeded || working || triggerPending || !hasDraft) return false;
        if (record.status != lattis_fixed_control::kRead) return false;
        if (draft.sampleRate != seenSampleRate || !validPlan(draft)) return false;
        if (record.inactive || !running(record) || !identityKnown(record)) return false;
        if (record.plan.enabled || !draft.enabled) return false;
        // The running prepare is offered at 90 and 150 BPM at 48 kHz only.
        return draft.sampleRate == 48000.0 && (draft.tempo == 90.0 || draft.tempo == 150.0);
    }
    if (saveNotConfirmed || restoreConflict || setupNeeded || working || triggerPending || !hasDraft) return false;
    if (!statusAllowsEditing(record) || seenSampleRate != draft.sampleRate) return false;
    if (!validMap(draft) || !draft.enabled || record.arrangement == 0) return false;
    return record.status == lattis_fixed_control::kRead || record.status == lattis_fixed_control::kInstalled;
}

bool State::plainPrepareAvailable() const noexcept {
    return canPrepare() && !record.plan.enabled && record.planRevision == 0 && !arrangementDirty && !dawTrigger;
}

bool State::offersCheckSetup() const noexcept {
    // Offers reread only when the draft has an enabled valid map but neither preview nor plain
    // prepare is possible, nothing is staged, and reread is enabled. Then setup or restore
    // problems, status 0, installed or accepted all qualify.
    if (!hasDraft || !validMap(draft) || !draft.enabled) return false;
    if (working || connecting || triggerPending || !previewIdle(previewPhase) || canPreview()) return false;
    if (draft.passThrough || plainPrepareAvailable()) return false;
    if (arrangementDirty || dawTrigger || record.staged || record.arrangement == 2 || !enabled(action::reread))
        return false;
    if (setupNeeded || restoreConflict) return true;
    switch (record.status) {
        case 0:
        case lattis_fixed_control::kInstalled:
        case lattis_fixed_control::kAccepted: return true;
        case lattis_fixed_control::kRead:
            // A read record qualifies when it is inactive, stopped or unidentified, or was
            // activated at this very revision without a plan revision.
            return record.inactive || !running(record) || !identityKnown(record) ||
                   (activatedRevision != 0 && activatedRevision == record.revision && record.planRevision == 0);
        default: return false;
    }
}

int State::emptyAction() const noexcept {
    // The single action offered on the empty panel: -1 with options open, a valid map or work in
    // progress, and mapToggle for an editable draft without a map. Otherwise reread when enabled,
    // which includes setup and restore problems.
    if (optionsOpen || (hasDraft && validMap(draft)) || working || connecting) return -1;
    if (!setupNeeded && !restoreConflict) {
        if (hasDraft && !triggerPending) return statusAllowsEditing(record) && !draft.mapped ? action::mapToggle : -1;
        if (hasDraft) return -1;
    }
    return enabled(action::reread) ? action::reread : -1;
}

bool State::enabled(int code) const noexcept {
    switch (code) {
        case action::options:
        case action::back: return true;
        case action::preview: return canPreview();
        case action::reread:
            // Reread waits while a preview request is outstanding (phases 1 and 2), while
            // connecting, or while the record is in flight.
            return previewPhase != 1 && previewPhase != 2 && !connecting &&
                   record.status != lattis_fixed_control::kInFlight;
        case action::prepare: return (previewPhase != 1 && previewPhase != 2) && canPrepare();
        case action::mapToggle: return editable();
        case action::tempo:
            // The tempo may change only before any map exists.
            return editable() && seenSampleRate == draft.sampleRate && validPlan(draft) && !draft.mapped &&
                   draft.map.count == 0;
        case action::arrangement:
            return editable() && hasDraft && validMap(draft) && draft.enabled && record.arrangement != 0;
        case action::duplicate:
            // With a map, duplicate needs room and a copy that still validates. Without a map,
            // change uses this code to switch beats, so only editability matters.
            if (hasMap()) {
                Plan copy;
                return editable() && selectionInRange(*this) && draft.map.count <= 7 &&
                       duplicated(draft, selected, copy) && validPlan(copy);
            }
            return editable();
        case action::timeOnOff:
        case action::direction:
        case action::landing:
        case action::startMinus:
        case action::startPlus:
        case action::output: return editable();
        default: return false;
    }
}

int State::primaryCode() const noexcept {
    // The prepare slot's action: turning time on when a map exists but is off, else reread when
    // Check setup is offered, else prepare.
    if (hasMap() && editable() && !draft.enabled) return action::timeOnOff;
    if (offersCheckSetup()) return action::reread;
    return action::prepare;
}

int State::nextFocus(bool backward) const noexcept {
    // With options open, this is the 15-entry focus order; the primary code's second appearance as
    // timeOnOff or reread is blanked so it is not visited twice. Closed, the only entry is the map
    // or the empty action.
    std::array<int, 15> list;
    list.fill(-1);
    if (optionsOpen) {
        const int p = primaryCode();
        list = {action::options, action::preview, p, action::landing, p == action::timeOnOff ? -1 : action::timeOnOff,
                action::mapToggle, action::arrangement, p == action::reread ? -1 : action::reread, action::duplicate,
                action::direction, action::startMinus, action::startPlus, action::output, action::tempo, action::back};
    } else {
        list[0] = hasMap() ? action::map : emptyAction();
    }
    const auto usable = [&](int code) { return code >= 0 && (code == action::map ? hasMap() : enabled(code)); };
    int at = -1;
    for (int i = 0; i < 15; ++i)
        if (list[static_cast<std::size_t>(i)] == focus) {
            at = i;
            break;
        }
    // The search starts next to the focused entry, or from an end when the focus is not in the
    // list. It skips -1 and unusable codes and returns -2 when none remain.
    int i = at < 0 ? (backward ? 14 : 0) : (backward ? at - 1 : at + 1);
    for (; i >= 0 && i < 15; i += backward ? -1 : 1)
        if (usable(list[static_cast<std::size_t>(i)])) return list[static_cast<std::size_t>(i)];
    return -2;
}

// -------------------------------------------------------------------- edits

bool State::adopt(const Plan& edited) noexcept {
    // Only valid plans replace the draft; `draftEdited` then shows the Draft status.
    if (!validPlan(edited)) return false;
    draft = edited;
    draftEdited = true;
    return true;
}

void State::change(int code) noexcept {
    if (!editable() || code == action::tempo) return;
    if (code == action::mapToggle) return toggleMap();
    // Works on a copy of the draft. With a map, codes act on the selected slice, and duplicate and
    // start moves go to their helpers. Without a map, the same codes change plan-wide fields:
    // direction flips reverse, duplicate switches beats between 1 and 0.5, and start moves the
    // offset within 0..63.
    Plan p = draft;
    if (hasMap()) {
        const int i = selectedIndex(*this);
        auto& slice = p.map.slices[static_cast<std::size_t>(i)];
        switch (code) {
            case action::duplicate: {
                Plan copy;
                if (duplicated(draft, i, copy)) adopt(copy);
                return;
            }
            case action::startMinus: return moveStart(-1);
            case action::startPlus: return moveStart(+1);
            case action::timeOnOff: p.enabled = !p.enabled; break;
            case action::direction: {
                const std::int32_t before = slice.direction;
                // Cycles 1 → 0 → -1 → 1 and stops at the first direction that validates. If only
                // the original validates, nothing changes.
                for (int step = 0; step < 3; ++step) {
                    slice.direction = slice.direction == 1 ? 0 : slice.direction == 0 ? -1 : 1;
                    if (validPlan(p)) break;
                }
                if (slice.direction == before || !validPlan(p)) return;
                break;
            }
            case action::landing: p.landing = p.landing == 1 ? 0 : 1; break;
            case action::output: p.passThrough = !p.passThrough; break;
            default: return;
        }
    } else {
        switch (code) {
            case action::timeOnOff: p.enabled = !p.enabled; break;
            case action::direction: p.reverse = !p.reverse; break;
            case action::duplicate: p.beats = p.beats == 1.0 ? 0.5 : 1.0; break;
            case action::landing: p.landing = p.landing == 1 ? 0 : 1; break;
            case action::startMinus:
                if (p.offset == 0) return;
                --p.offset;
                break;
            case action::startPlus:
                if (p.offset >= 63) return;
                ++p.offset;
                break;
            case action::output: p.passThrough = !p.passThrough; break;
            default: return;
        }
    }
    adopt(p);
}

void State::toggleMap() noexcept {
    if (!editable()) return;
    Plan p = draft;
    if (p.mapped) {
        p.mapped = 0;
    } else {
        p.mapped = 1;
        const std::uint64_t bank = bankLength(p);
        // Turning the map on keeps an existing map that is valid for this bank. Otherwise it
        // builds the default three slices from q = bank / 4; for example bank 96000 gives q 24000.
        if (!original_time_map::Map::valid(p.map, bank)) {
            const std::uint64_t q = bank / 4;
            p.map = {};
            p.map.count = 3;
            p.map.slices[0] = {q, 0, 64, 1};
            p.map.slices[1] = {q, q - 1, 64, 0};
            p.map.slices[2] = {q, q - 1, 64, -1};
            // With installState 1 the new map also turns pass-through off and onTrigger on.
            if (record.installState == 1) {
                p.passThrough = 0;
                p.onTrigger = 1;
            }
        }
    }
    if (!adopt(p)) return;
    // Selection and the span floor reset only after a successful toggle.
    selected = 0;
    minSpan = 0;
}

void State::moveStart(std::int64_t delta) noexcept {
    if (!editable() || !hasMap()) return;
    const std::uint64_t bank = bankLength(draft);
    // Moves the selected start by one frame within 0..bank-1; banks outside 2..96000 are refused.
    if (bank < 2 || bank > 96000) return;
    Plan p = draft;
    auto& slice = p.map.slices[static_cast<std::size_t>(selectedIndex(*this))];
    const std::int64_t start = static_cast<std::int64_t>(slice.start) + delta;
    if (start < 0 || start >= static_cast<std::int64_t>(bank)) return;
    slice.start = static_cast<std::uint64_t>(start);
    adopt(p);
}

void State::stepTempo(int delta) noexcept {
    if (!enabled(action::tempo) || delta == 0) return;
    Plan p = draft;
    // The tempo is clamped to 60..180 BPM; a step that changes nothing adopts nothing.
    p.tempo = std::clamp(p.tempo + delta, 60.0, 180.0);
    if (p.tempo != draft.tempo) adopt(p);
}

bool State::resizeSelected(std::int64_t delta) noexcept {
    if (!editable() || !hasMap() || !selectionInRange(*this) || delta == 0) return false;
    Plan p = draft;
    auto& slice = p.map.slices[static_cast<std::size_t>(selected)];
    const std::int64_t length = static_cast<std::int64_t>(slice.length) + delta;
    // The new length must stay within 1..kMaxFrames before validation.
    if (length < 1 || length > static_cast<std::int64_t>(kMaxFrames)) return false;
    slice.length = static_cast<std::uint64_t>(length);
    return adopt(p);
}

bool State::deleteSelected() noexcept {
    // Keeps at least one slice. Later slices shift left, and the selection is clamped to the new
    // last slice; deleting slice 2 of 3 selects 1.
    if (!editable() || !hasMap() || draft.map.count <= 1 || !selectionInRange(*this)) return false;
    Plan p = draft;
    for (std::uint64_t k = static_cast<std::uint64_t>(selected); k + 1 < p.map.count; ++k)
        p.map.slices[static_cast<std::size_t>(k)] = p.map.slices[static_cast<std::size_t>(k + 1)];
    --p.map.count;
    if (!adopt(p)) return false;
    selected = std::min(selected, static_cast<int>(p.map.count) - 1);
    return true;
}

bool State::selectAt(float x) noexcept {
    const std::uint64_t span = outputSpan();
    if (!hasMap() || !(x >= 0 && x < 1120) || span == 0) return false;
    // Converts x to an output frame and selects the slice whose running end first exceeds it. For
    // example, span 144000 and x 560 give frame 72000. Padding past the total selects nothing.
    const float f = x / 1120.0f;
    const double at = static_cast<double>(f) * static_cast<double>(span);
    std::uint64_t end = 0;
    for (std::uint64_t k = 0; k < draft.map.count; ++k) {
        end += draft.map.slices[static_cast<std::size_t>(k)].length;
        if (at < static_cast<double>(end)) {
            selected = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

// -------------------------------------------------------------------- texts

PanelTexts panelTexts(const State& s) noexcept {
    PanelTexts t;
    // The status is chosen in priority order, then overridden by the saved, arrangement and save
    // states, and finally by any preview phase 1..5.
    t.status = s.connecting                          ? "Connecting\u2026"
               : s.working                           ? "Working\u2026"
               : s.setupNeeded || s.restoreConflict ? "Setup needed"
               : !s.hasDraft                         ? "No Time setup"
               : s.draftEdited                       ? "Draft"
                                                     : "Time setup";
    if (s.savedForActivation && !s.draftEdited) t.status = s.arrangementDirty ? "Draft" : "Saved for next activation";
    else if (s.arrangementDirty) t.status = "Draft";
    else if (s.saveNotConfirmed) t.status = "Save not confirmed";
    // The label reads Save for activation while staging, and Get ready on the plain prepare path
    // with time on and output not passed through.
    if (s.arrangementDirty || s.dawTrigger || s.record.staged) t.prepareLabel = "Save for activation";
    if (s.hasMap() && s.draft.enabled && !s.draft.passThrough && s.canPrepare() && !s.record.plan.enabled &&
        s.record.planRevision == 0 && !s.arrangementDirty && !s.dawTrigger && !s.record.staged)
        t.prepareLabel = "Get ready";
    static constexpr const char* phases[] = {"", "Requesting preview\u2026", "Preview request queued",
                                             "Last preview processed", "Preview did not run", "Preview not confirmed"};
    if (s.previewPhase >= 1 && s.previewPhase <= 5) t.status = phases[s.previewPhase];
    else if (s.previewPhase == 0 && (s.offersCheckSetup() || s.canPreview())) t.status = "Play briefly to capture.";
    return t;
}

// -------------------------------------------------------------- comparisons

bool sameSlicePlan(const Plan& a, const Plan& b) noexcept { return a == b; }

bool sameSliceAuthority(const State& a, const State& b) noexcept {
    // Two states agree when restore flags, seen rate, edit flag, the record's identity, revisions,
    // epoch, status, activity and the draft plan all match.
    const Record &x = a.record, &y = b.record;
    return a.restoreSeen == b.restoreSeen && a.restoreAcknowledged == b.restoreAcknowledged &&
           a.seenSampleRate == b.seenSampleRate && a.draftEdited == b.draftEdited &&
           x.controllerSession == y.controllerSession && x.processorSession == y.processorSession &&
           x.challengeToken == y.challengeToken && x.sequence == y.sequence && x.revision == y.revision &&
           x.planRevision == y.planRevision && x.processingEpoch == y.processingEpoch && x.status == y.status &&
           x.inactive == y.inactive && sameSlicePlan(a.draft, b.draft);
}

bool sameDragAuthority(const State& a, const State& b) noexcept {
    const Trigger &t = a.trigger, &u = b.trigger;
    // Adds selection, span floor, trigger identity and the staging flags to the slice comparison.
    return sameSliceAuthority(a, b) && a.selected == b.selected && a.minSpan == b.minSpan &&
           t.controllerSession == u.controllerSession && t.processorSession == u.processorSession &&
           t.challengeToken == u.challengeToken && t.sequence == u.sequence && t.planRevision == u.planRevision &&
           t.activationEpoch == u.activationEpoch && t.status == u.status && a.dawTrigger == b.dawTrigger &&
           a.arrangementDirty == b.arrangementDirty && a.stagingSent == b.stagingSent &&
           a.savedForActivation == b.savedForActivation && a.record.arrangement == b.record.arrangement &&
           a.record.arrangementRevision == b.record.arrangementRevision && a.record.staged == b.record.staged;
}

// ------------------------------------------------------- geometry and hits

SliceHandles sliceHandles(const State& s) noexcept {
    SliceHandles h;
    const std::uint64_t bank = bankLength(s.draft);
    // Handles exist only for an editable, selected slice in the closed-options view.
    if (!s.open || s.optionsOpen || !s.editable() || !s.hasMap() || !selectionInRange(s) || bank <= 1) return h;
    std::uint64_t before = 0;
    for (int k = 0; k < s.selected; ++k) before += s.draft.map.slices[static_cast<std::size_t>(k)].length;
    const auto& slice = s.draft.map.slices[static_cast<std::size_t>(s.selected)];
    h.startX = s.outputX(static_cast<double>(before));
    h.startY = sourceY(static_cast<double>(slice.start), bank);
    h.endX = s.outputX(static_cast<double>(before + slice.length));
    h.endY = sourceY(static_cast<double>(original_time_map::endFrame(slice)), bank);
    // Each handle is a 44 px square centred on its point and clamped to x 0..1076 and y 132..578.
    const auto square = [](float x, float y) {
        return Rect{std::clamp(x - 22, 0.0f, 1076.0f), std::clamp(y - 22, 132.0f, 578.0f), 44, 44};
    };
    h.start = square(h.startX, h.startY);
    h.end = square(h.endX, h.endY);
    const bool overlap = h.start.x < h.end.x + 44 && h.end.x < h.start.x + 44 && h.start.y < h.end.y + 44 &&
                         h.end.y < h.start.y + 44;
    // Overlapping squares push the end handle 50 px below the start handle, or 50 px above when
    // below would pass y 622.
    if (overlap) h.end.y = h.start.y + 94 > 622 ? h.start.y - 50 : h.start.y + 50;
    h.valid = true;
    return h;
}

int sliceHandleAt(const State& s, float x, float y) noexcept {
    const SliceHandles h = sliceHandles(s);
    if (!h.valid) return -1;
    // Where both handles cover the point, the start handle wins.
    if (contains(h.start, x, y)) return 0;
    if (contains(h.end, x, y)) return 1;
    return -1;
}

int hitAction(const State& s, float x, float y) noexcept {
    // With options closed, only the map graph or the empty-action button respond.
    if (!s.optionsOpen) {
        if (s.hasMap()) return contains(mapGraph, x, y) ? action::map : action::none;
        const int empty = s.emptyAction();
        return contains(emptyActionButton, x, y) && empty >= 0 ? empty : action::none;
    }
    if (!contains(optionsArea, x, y)) return action::none;
    const int p = s.primaryCode();
    if (contains(optionsToggle, x, y)) return action::options;
    if (contains(previewButton, x, y)) return s.hasMap() ? action::preview : action::none;
    if (contains(prepare, x, y)) return p;
    if (contains(landing, x, y)) return action::landing;
    if (contains(mapToggle, x, y)) return action::mapToggle;
    if (contains(arrangementToggle, x, y)) return s.hasMap() ? action::arrangement : action::none;
    if (contains(back, x, y)) return action::back;
    // The tempo strip is a fixed area with no named rectangle.
    if (y >= 472 && y < 520 && x >= 590 && x < 1106) return action::tempo;
    const struct {
        int code;
        Rect r;
    } table[] = {{action::reread, rereadButton},       {action::timeOnOff, timeOnOffButton},
                 {action::direction, directionButton}, {action::duplicate, duplicateButton},
                 {action::startMinus, startMinusButton}, {action::startPlus, startPlusButton},
                 {action::output, outputButton}};
    for (const auto& b : table)
        if (b.code != p && contains(b.r, x, y)) return b.code;
    return action::none;
}

// ------------------------------------------------------------- slice menu

bool SliceMenu::enabled(int row) const noexcept {
    // Tries the row's edit on a throwaway copy. Row 4 is delete and rows 0..3 resize by
    // steps[row].
    State copy = state;
    if (row == 4) return copy.deleteSelected();
    if (row >= 0 && row < 4) return copy.resizeSelected(steps[static_cast<std::size_t>(row)]);
    return false;
}

int SliceMenu::rowAt(float x, float y) const noexcept {
    if (!(x >= area.x && x < area.x + area.width)) return -1;
    for (int i = 0; i < 5; ++i) {
        // Five rows of rowHeight are stacked below the title.
        const float top = area.y + titleHeight + rowHeight * static_cast<float>(i);
        if (y >= top && y < top + rowHeight) return i;
    }
    return -1;
}

}  // namespace vask::timeprepare

// --------------------------------------------------------------- the drag

namespace vask::timeslicegesture {

int Drag::move(LogicalPoint point) noexcept {
    // Returns 0 when inactive or given non-finite input, 1 when the wanted value was applied
    // exactly, and 2 when it was clamped or rejected. `current` changes only when the copy
    // validates.
    if (!active || !std::isfinite(point.x) || !std::isfinite(point.y)) return 0;
    // The start axis uses upward travel over 490 px scaled by the bank, matching sourceY. The
    // length axis uses rightward travel over 1120 px scaled by the span; for example span 144000
    // and 112 px give 14400 frames.
    double delta = axis == Axis::start ? (pressPoint.y - point.y) / 490.0 * static_cast<double>(bankLength)
                                       : (point.x - pressPoint.x) / 1120.0 * static_cast<double>(span);
    if (!std::isfinite(delta)) return 0;
    // Rounded to whole frames and bounded at ±768000 before the integer conversion.
    delta = std::round(std::clamp(delta, -768000.0, 768000.0));
    if (index < 0 || index >= 8) return 2;
    lattis_new_time::Plan copy = origin;
    auto& slice = copy.map.slices[static_cast<std::size_t>(index)];
    const auto& was = origin.map.slices[static_cast<std::size_t>(index)];
    const auto bank = static_cast<std::int64_t>(bankLength);
    const auto length = static_cast<std::int64_t>(was.length);
    const auto start = static_cast<std::int64_t>(was.start);
    std::int64_t wanted, lo, hi;
    if (axis == Axis::start) {
        wanted = start + static_cast<std::int64_t>(delta);
        // Start bounds depend on direction: forward 0..bank-length, reverse length-1..bank-1,
        // direction 0 the whole bank. For example, bank 1000 and length 300 forward allow 0..700.
        if (was.direction > 0) lo = 0, hi = bank - length;
        else if (was.direction < 0) lo = length - 1, hi = bank - 1;
        else lo = 0, hi = bank - 1;
    } else {
        const std::int64_t others = static_cast<std::int64_t>(total) - length;
        wanted = length + static_cast<std::int64_t>(delta);
        // Length is at least the fade and at least 1. At most it is what the capped span leaves
        // after the other slices, and for directed slices no further than the bank edge from the
        // start.
        lo = std::max<std::int64_t>(static_cast<std::int64_t>(was.fade), 1);
        hi = std::min<std::int64_t>(768000, static_cast<std::int64_t>(span)) - others;
        if (was.direction > 0) hi = std::min(hi, bank - start);
        else if (was.direction < 0) hi = std::min(hi, start + 1);
    }
    // An empty range rejects the drag and leaves `current` unchanged.
    if (lo > hi) return 2;
    const std::int64_t value = std::clamp(wanted, lo, hi);
    if (axis == Axis::start) slice.start = static_cast<std::uint64_t>(value);
    else slice.length = static_cast<std::uint64_t>(value);
    if (!lattis_fixed_control::validPlan(copy)) return 2;
    // `changed` compares against the value at press time, not against the previous move.
    changed = axis == Axis::start ? slice.start != was.start : slice.length != was.length;
    current = copy;
    return value == wanted ? 1 : 2;
}

}  // namespace vask::timeslicegesture
