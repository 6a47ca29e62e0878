// The EQ page's operations on whole bands, its A/B compare and its own undo
// list, on one EQ node: the home EQ (node 3) or an extra EQ node of the rack.
//
// Multi-parameter writes go one of two ways. With a rack graph and an EQ
// node in it, the values are written into a copy of the graph and the copy
// is committed as a topology. Otherwise they reach the home EQ's host
// parameters one gesture each, inside one host group edit; a write that
// stops half way puts back what it applied (a band whose put-back fails too
// is marked unsettled until the next state load). The EQ state here is the
// UI thread's; the controller mutex is taken only to read values and the
// rack graph, never across a host call.
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/eq_band_edits.h"

#include <functional>
#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The home EQ's node id. Without a rack graph it is the only node these operations accept; with
// one, it is the fallback the curve shows when nothing is selected.
constexpr std::int32_t kHomeEqNode = 3;
constexpr std::int32_t kEqKind = static_cast<std::int32_t>(params::StageKind::Eq);

// Accepts only the closed range 0 to 1. A NaN fails both comparisons and is rejected as well.
bool eqEditNormalized(double v) { return v >= 0.0 && v <= 1.0; }

// A node counts only if it exists and is an EQ stage, so a selected node of another kind reads as
// no EQ node (null).
const dsp::RackStageSettings* eqEntry(const RackGraph& graph, std::int32_t node) {
    const dsp::RackStageSettings* entry = graph.find(node);
    return entry && entry->kind == kEqKind ? entry : nullptr;
}

}  // namespace

// ---- Node lookups (mutex held) ------------------------------------------------------

std::int32_t Controller::curveEqNodeLocked() const {
    // Without a graph the curve always shows node 3. With one, the selected node is used, or node
    // 3 when the selection is 0, and the result is 0 when that node is not an EQ. For example,
    // selecting a non-EQ node 7 gives 0.
    if (!rackGraph_) return kHomeEqNode;
    const std::int32_t node = selectedNode_ != 0 ? selectedNode_ : kHomeEqNode;
    return eqEntry(*rackGraph_, node) ? node : 0;
}

std::int32_t Controller::eqEditTargetLocked() const {
    // Unlike the curve node, the edit target has no fallback inside a graph: selection 0 gives
    // target 0. Without a graph, any selection other than 0 or 3 gives 0 as well.
    if (!rackGraph_) return selectedNode_ == 0 || selectedNode_ == kHomeEqNode ? kHomeEqNode : 0;
    return selectedNode_ != 0 && eqEntry(*rackGraph_, selectedNode_) ? selectedNode_ : 0;
}

// Rejects an out-of-range dense index before indexing. With a graph the value comes from that EQ
// node's own values; without one, only node 3 maps onto the controller's values.
std::optional<double> Controller::eqNodeValueLocked(std::int32_t node, std::uint64_t dense) const {
    if (dense >= params::kParameterCount) return std::nullopt;
    if (rackGraph_) {
        const dsp::RackStageSettings* entry = eqEntry(*rackGraph_, node);
        if (!entry) return std::nullopt;
        return entry->values[dense];
    }
    if (node != kHomeEqNode) return std::nullopt;
    return values_[dense];
}

// Locking wrappers for callers that do not hold the mutex; the *Locked forms must not be called
// from them.
std::int32_t Controller::curveEqNode() const {
    std::lock_guard lock(mutex_);
    return curveEqNodeLocked();
}

std::int32_t Controller::eqEditTarget() const {
    std::lock_guard lock(mutex_);
    return eqEditTargetLocked();
}

std::optional<double> Controller::eqNodeValue(std::int32_t node, std::uint64_t dense) const {
    std::lock_guard lock(mutex_);
    return eqNodeValueLocked(node, dense);
}

// Fills out in the order of eqPresetIds(). With a graph, any existing node is read, EQ or not;
// without one, only node 3. Returns false and leaves out untouched when the node is missing.
bool Controller::currentEqValues(std::int32_t node, EqPresetValues& out) const {
    const EqPresetIds& ids = eqPresetIds();
    std::lock_guard lock(mutex_);
    const params::ParameterValues* source = &values_;
    if (rackGraph_) {
        const dsp::RackStageSettings* entry = rackGraph_->find(node);
        if (!entry) return false;
        source = &entry->values;
    } else if (node != kHomeEqNode) {
        return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) out[i] = (*source)[static_cast<std::size_t>(params::indexOf(ids[i]))];
    return true;
}

// Relaxed order is enough because the generation is only compared for equality, to detect a reset
// in between.
std::uint64_t Controller::stateGeneration() const { return stateGeneration_.load(std::memory_order_relaxed); }

// ---- Recording the editor's gestures -----------------------------------------------------

void Controller::eqGestureBegins(params::ParameterId id, params::DenseIndex dense) {
    // Skipped while an undo or redo is replaying, so replayed writes are not recorded as new
    // edits. Parameters outside the EQ history are ignored.
    if (applyingHistory_ || !isEqHistoryParameter(id)) return;
    const std::int32_t target = eqEditTarget();
    if (target != 0) eqStep_.beginGesture(target, static_cast<std::size_t>(dense));
}

// Captures the value before an edit only when a gesture is open for this dense index on the node
// that owns the open step. The step's generation is stored so eqRecordEdit can drop the note if
// the step has moved on since.
Controller::EqEditNote Controller::eqNoteBeforeEdit(params::DenseIndex dense) {
    EqEditNote note;
    if (applyingHistory_ || dense < 0) return note;
    std::lock_guard lock(mutex_);
    const std::int32_t target = eqEditTargetLocked();
    if (target == 0 || eqStep_.owner() != target || !eqStep_.inGesture(static_cast<std::size_t>(dense))) return note;
    const std::optional<double> before = eqNodeValueLocked(target, static_cast<std::uint64_t>(dense));
    if (!before) return note;
    note.node = target;
    note.valid = true;
    note.before = *before;
    note.generation = eqStep_.generation();
    return note;
}

void Controller::eqRecordEdit(const EqEditNote& note, params::DenseIndex dense) {
    // Records only a real change: the value after is reread under the mutex, and an after that
    // sameHostValue treats as equal to the before adds nothing to the step.
    if (!note.valid || note.generation != eqStep_.generation()) return;
    const auto d = static_cast<std::size_t>(dense);
    const std::optional<double> after = eqNodeValue(note.node, d);
    if (!after || !eqStep_.inGesture(d) || params::sameHostValue(*after, note.before)) return;
    eqStep_.record(d, note.before, *after);
}

void Controller::eqGestureEnds(params::DenseIndex dense) {
    // endGesture reports when the last open gesture has ended; only then is the step closed into
    // history.
    if (dense >= 0 && eqStep_.endGesture(static_cast<std::size_t>(dense))) closeEqEditStep();
}

bool Controller::eqOpenGroup() {
    // No group is opened while history is replaying. The group belongs to the current edit target,
    // which may be 0.
    if (applyingHistory_) return false;
    return eqStep_.openGroup(eqEditTarget());
}

void Controller::eqCloseGroup() {
    eqStep_.closeGroup();
    closeEqEditStep();
}

void Controller::eqDropOpenStep() { eqStep_.reset(); }

// A closed step carries its node and changes; an empty one is dropped by pushEqHistory.
void Controller::closeEqEditStep() {
    std::optional<EqEditStep::Closed> closed = eqStep_.close();
    if (closed) pushEqHistory(closed->node, std::move(closed->changes));
}

void Controller::pushEqHistory(std::int32_t node, std::vector<EqValueChange> changes) {
    // The serial is advanced under the mutex. Host writes use historySerial() as their "still
    // current" check, so any push made during such a write makes it stop and put back what it
    // applied.
    if (node == 0 || changes.empty()) return;
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(mutex_);
        serial = ++historySerial_;
    }
    eqHistory_.push(serial, node, std::move(changes));
}

// Clears the open step, undo list, A/B records and unsettled bands. Bumping the state generation
// makes any applyEqValues or compare switch that took the old generation give up.
void Controller::resetEqEditing() {
    eqStep_.reset();
    eqHistory_.clear();
    compareRecords_.clear();
    bandUnsettled_ = {};
    advanceParameterRevision();
    stateGeneration_.fetch_add(1, std::memory_order_relaxed);
}

// Drops everything kept for a node leaving the rack. The open step is discarded only if that node
// owns it.
void Controller::forgetEqNode(std::int32_t node) {
    eqHistory_.removeNode(node);
    compareRecords_.remove(node);
    if (eqStep_.owner() == node) eqStep_.reset();
}

// ---- Writing several EQ values ------------------------------------------------------------

bool Controller::writeEqNodeInRack(std::int32_t node, std::span<const EqWrite> writes) {
    // Writes go into a copy of the graph taken under the mutex. Any failed write abandons the
    // copy, so the live graph changes only through sendRackTopology, whose result is returned.
    std::optional<RackGraph> copy;
    try {
        {
            std::lock_guard lock(mutex_);
            if (!rackGraph_) return false;
            copy = *rackGraph_;
        }
        const dsp::RackStageSettings* entry = copy->find(node);
        if (!entry) return false;
        for (const EqWrite& w : writes) {
            const params::RackParameterKey key = entry->parameterKey(params::idAt(w.dense));
            if (!copy->setNodeParameter(key, w.target).written) return false;
        }
    } catch (...) {
        return false;  // out of memory: nothing changed
    }
    return sendRackTopology(*copy);
}

bool Controller::writeEqThroughHost(std::span<const EqWrite> writes, EqHostGroup groupKind,
                                    const std::function<bool()>& stillCurrent) {
    // Holds a reference on the controller across host calls that may call back into it. The
    // handler is copied under the mutex and compared again before every step.
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = componentHandler_;
    }
    if (!handler) return false;
    // Every step rechecks that the host's handler is the same one and that the caller's condition
    // still holds.
    auto unchanged = [&] {
        {
            std::lock_guard lock(mutex_);
            if (componentHandler_ != handler) return false;
        }
        return stillCurrent();
    };
    auto valueOf = [&](std::size_t dense) {
        std::lock_guard lock(mutex_);
        return values_[dense];
    };

    bool editorGroup = false;
    IPtr<IComponentHandler2> hostGroup;
    // Editor writes share the editor's edit group. Direct writes open a host group edit only if
    // the handler offers IComponentHandler2 and accepts startGroupEdit.
    if (groupKind == EqHostGroup::Editor) {
        editorGroup = beginEditGroup();
    } else {
        IComponentHandler2* group = nullptr;
        if (handler->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&group)) == kResultOk && group) {
            // owned() adopts the reference queryInterface added, so it is released once.
            IPtr<IComponentHandler2> offered = owned(group);
            if (offered->startGroupEdit() == kResultOk) hostGroup = offered;
        }
    }

    // Every gesture is opened before any value is written. If one fails to open, applied stays 0
    // and nothing is written, but the opened gestures are still closed below.
    std::size_t opened = 0;
    while (opened < writes.size() && unchanged() &&
           openHostGesture(static_cast<params::DenseIndex>(writes[opened].dense)))
        ++opened;
    std::size_t applied = 0;
    if (opened == writes.size()) {
        for (; applied < writes.size(); ++applied) {
            const EqWrite& w = writes[applied];
            // A write proceeds only while the host still holds the value the caller expected.
            // Otherwise it stops, and the earlier writes are put back.
            if (!unchanged() || !params::sameHostValue(valueOf(w.dense), w.expected)) break;
            if (!performParameterEdit(static_cast<params::DenseIndex>(w.dense), w.target, true)) break;
        }
    }
    // Success needs every write applied and the state still current afterwards. A change after the
    // last write also counts as failure.
    const bool ok = applied == writes.size() && unchanged();
    if (!ok && unchanged()) {
        // Back from the last applied to the first; a value the host moved
        // meanwhile stays where the host put it (a float host's echo of the
        // written value is no move).
        for (std::size_t i = applied; i-- > 0;) {
            const EqWrite& w = writes[i];
            if (!params::sameHostValue(valueOf(w.dense), w.target)) continue;
            if (!performParameterEdit(static_cast<params::DenseIndex>(w.dense), w.expected, true)) {
                // Parameters outside a band give a negative band and mark nothing. The revision is
                // advanced so the editor rereads the unsettled state.
                const std::int32_t band = params::bandOf(params::idAt(w.dense));
                if (band >= 0) bandUnsettled_[static_cast<std::size_t>(band)] = true;
                advanceParameterRevision();
            }
        }
    }
    // Gestures are closed in reverse order of opening, then the editor group, then the host group.
    for (std::size_t i = opened; i-- > 0;) closeHostGesture(static_cast<params::DenseIndex>(writes[i].dense));
    if (editorGroup) endEditGroup();
    if (hostGroup) hostGroup->finishGroupEdit();
    return ok;
}

bool Controller::applyEqValues(std::int32_t node, const EqPresetValues& current, const EqPresetValues& target,
                               std::uint64_t generation) {
    // Gives up if the state was reset since the caller read its values.
    if (generation != stateGeneration()) return false;
    const EqPresetIds& ids = eqPresetIds();
    std::vector<EqWrite> writes;
    try {
        // Only values that differ become writes. For example, if 2 of the preset's values differ,
        // 2 writes go out, each expecting its current value. With none differing, the call
        // succeeds without touching the host.
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!(current[i] == target[i]))
                writes.push_back({static_cast<std::size_t>(params::indexOf(ids[i])), current[i], target[i]});
    } catch (...) {
        return false;
    }
    if (writes.empty()) return true;
    bool graph = false;
    {
        std::lock_guard lock(mutex_);
        graph = rackGraph_.has_value();
    }
    if (graph) return writeEqNodeInRack(node, writes);
    // Without a graph only the home EQ has host parameters to write.
    if (node != kHomeEqNode) return false;
    const bool ok = writeEqThroughHost(writes, EqHostGroup::Direct, [&] { return stateGeneration() == generation; });
    // The generation is checked again because a reset during the host calls makes the write stale
    // even if every call succeeded.
    return ok && stateGeneration() == generation;
}

// ---- Bands ----------------------------------------------------------------------------------

std::int32_t Controller::selectedRackEq() const {
    std::lock_guard lock(mutex_);
    // Nonzero only inside a rack graph, where the band operations write the node instead of host
    // parameters.
    return rackGraph_ ? eqEditTargetLocked() : 0;
}

bool Controller::isEqBandFree(std::int32_t band) {
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return false;
    const auto b = static_cast<std::size_t>(band);
    // A band is free only with a handler present, no write in progress on it, no failed put-back
    // on it, and every value at its defaults.
    if (!hasComponentHandler() || bandBusy_[b] || bandUnsettled_[b]) return false;
    return bandAtDefaults(band, [&](std::uint64_t dense) { return parameterValue(params::idAt(dense)); });
}

bool Controller::addEqBand(std::int32_t band, double frequency, double gain) {
    if (!isEqBandFree(band) || !eqEditNormalized(frequency) || !eqEditNormalized(gain)) return false;
    // The target is taken before the write, so the history entry names the node the band was added
    // to.
    const std::int32_t target = eqEditTarget();
    const std::size_t slots[] = {kSlotFrequency, kSlotGain, kSlotEnable};
    const double wanted[] = {frequency, gain, 1.0};
    std::vector<EqWrite> writes;
    try {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t dense = bandDense(band, static_cast<params::BandSlot>(slots[i]));
            // The band must be off: its "Enable" must read exactly 0.
            const double expected = slots[i] == kSlotEnable ? 0.0 : values_[dense];
            // Frequency and gain expect whatever the band holds now; the targets are snapped to
            // values the parameter can take.
            writes.push_back({dense, expected, params::snapNormalized(params::idAt(dense), wanted[i])});
        }
    } catch (...) {
        return false;
    }
    bool ok = false;
    if (const std::int32_t rackEq = selectedRackEq(); rackEq != 0) {
        ok = writeEqNodeInRack(rackEq, writes);
    } else {
        const auto b = static_cast<std::size_t>(band);
        // The band is marked busy during the host write, so isEqBandFree refuses it meanwhile.
        // Each change advances the revision so the editor sees it.
        bandBusy_[b] = true;
        advanceParameterRevision();
        ok = writeEqThroughHost(writes, EqHostGroup::Direct, [] { return true; });
        bandBusy_[b] = false;
        advanceParameterRevision();
    }
    if (ok && !applyingHistory_) {
        // A history entry that cannot be built is skipped; the band is still added and the call
        // still succeeds.
        try {
            pushEqHistory(target, addedBandChanges(band, frequency, gain));
        } catch (...) {
        }
    }
    return ok;
}

bool Controller::applyEqBands(const ui::EqBandRecord* records, std::size_t count) {
    // Takes from 1 to kBandCount records. placedBandChanges is given isEqBandFree to judge each
    // band.
    if (!records || count < 1 || count > params::kBandCount) return false;
    std::optional<std::vector<EqValueChange>> changes;
    try {
        changes = placedBandChanges(std::span(records, count), [&](std::int32_t b) { return isEqBandFree(b); });
    } catch (...) {
        return false;
    }
    if (!changes) return false;
    const std::int32_t target = eqEditTarget();
    std::vector<EqWrite> writes;
    try {
        for (const EqValueChange& c : *changes) writes.push_back({static_cast<std::size_t>(c.dense), c.before, c.after});
    } catch (...) {
        return false;
    }
    bool ok = false;
    if (const std::int32_t rackEq = selectedRackEq(); rackEq != 0) {
        ok = writeEqNodeInRack(rackEq, writes);
    } else {
        for (std::size_t i = 0; i < count; ++i) bandBusy_[static_cast<std::size_t>(records[i].band)] = true;
        advanceParameterRevision();
        const std::uint64_t serial = historySerial();
        // Any history push during the write ends it, and what was applied is put back.
        ok = writeEqThroughHost(writes, EqHostGroup::Editor, [&] { return historySerial() == serial; });
        for (std::size_t i = 0; i < count; ++i) bandBusy_[static_cast<std::size_t>(records[i].band)] = false;
        advanceParameterRevision();
    }
    if (ok && !applyingHistory_) pushEqHistory(target, std::move(*changes));
    return ok;
}

// ---- A/B compare ------------------------------------------------------------------------------

std::int32_t Controller::eqCompareSlot() {
    // -1 means no EQ node is shown. A node without a record is on slot 0.
    const std::int32_t node = curveEqNode();
    if (node == 0) return -1;
    const EqCompareRecord* record = compareRecords_.find(node);
    return record ? record->active : 0;
}

bool Controller::selectEqCompareSlot(std::int32_t slot) {
    if (slot != 0 && slot != 1) return false;
    const std::int32_t node = curveEqNode();
    // Refuses while a switch is already applying values, for example when re-entered from a host
    // callback.
    if (node == 0 || applyingEqValues_) return false;
    try {
        EqCompareRecord* record = compareRecords_.find(node);
        if (!record) {
            // With no record, slot 0 is already active, so nothing is done.
            if (slot == 0) return true;
            record = &compareRecords_.create(node);
        }
        if (slot == record->active) return true;
        auto current = std::make_unique<EqPresetValues>();
        if (!currentEqValues(node, *current)) return false;
        const std::uint64_t generation = stateGeneration();
        const EqCompareRecord::Slot& wanted = record->slots[slot];
        // Values are written only when the wanted slot holds something different. Choosing an
        // empty slot keeps the current values; for example, active 0 going to an empty 1 stores
        // the current values in slot 0 and makes 1 active.
        if (wanted.filled && wanted.values != *current) {
            const EqPresetValues target = wanted.values;
            applyingEqValues_ = true;
            const bool applied = applyEqValues(node, *current, target, generation);
            applyingEqValues_ = false;
            if (!applied || generation != stateGeneration()) return false;
            record = compareRecords_.find(node);  // the host may have called back meanwhile
            if (!record) return false;
        }
        // The slot being left keeps the values that were in effect before the switch.
        EqCompareRecord::Slot& left = record->slots[record->active];
        left.values = *current;
        left.filled = true;
        record->active = slot;
        return true;
    } catch (...) {
        applyingEqValues_ = false;
        return false;
    }
}

// ---- Undo and redo ----------------------------------------------------------------------------

std::optional<EqHistoryEntry> Controller::findEqHistoryStep(bool redo) {
    // No step is offered while replaying, without a handler, or while a group or gesture is open.
    // The entry must also match the node's current values, via historyEntryApplies.
    if (applyingHistory_ || !hasComponentHandler()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const std::int32_t target = eqEditTargetLocked();
    if (target == 0 || eqStep_.groupOpen() || eqStep_.gesturesOpen()) return std::nullopt;
    const EqHistoryEntry* entry = eqHistory_.candidate(target, redo);
    if (!entry ||
        !historyEntryApplies(*entry, redo, [&](std::uint64_t dense) { return eqNodeValueLocked(target, dense); }))
        return std::nullopt;
    return *entry;
}

bool Controller::canStepEqHistory(bool redo) {
    try {
        return findEqHistoryStep(redo).has_value();
    } catch (...) {
        return false;
    }
}

bool Controller::stepEqHistory(bool redo) {
    try {
        const std::optional<EqHistoryEntry> step = findEqHistoryStep(redo);
        if (!step) return false;
        // The flag keeps the replayed writes out of the recording hooks and out of
        // addEqBand/applyEqBands history. markUndone receives true for an undo and false for a
        // redo.
        applyingHistory_ = true;
        const bool ok = applyEqHistoryStep(step->node, step->changes, redo);
        applyingHistory_ = false;
        if (ok) eqHistory_.markUndone(step->serial, !redo);
        return ok;
    } catch (...) {
        applyingHistory_ = false;
        return false;
    }
}

bool Controller::applyEqHistoryStep(std::int32_t node, const std::vector<EqValueChange>& changes, bool redo) {
    std::vector<EqWrite> writes;
    // Changes are ordered by inBandEnableOrder. An undo writes each after back to its before and
    // expects the after to be present; a redo does the reverse.
    for (const EqValueChange& c : inBandEnableOrder(changes, redo))
        writes.push_back({static_cast<std::size_t>(c.dense), redo ? c.before : c.after, redo ? c.after : c.before});
    bool graph = false;
    {
        std::lock_guard lock(mutex_);
        graph = rackGraph_.has_value();
    }
    if (graph) return writeEqNodeInRack(node, writes);
    const std::uint64_t serial = historySerial();
    const std::int32_t target = eqEditTarget();
    // The replay stops and puts back its writes if the history changes or the edit target moves
    // during the host calls.
    return writeEqThroughHost(writes, EqHostGroup::Editor,
                              [&] { return historySerial() == serial && eqEditTarget() == target; });
}

ui::EqPresetContext Controller::eqPresetContext() {
    // Collects the node, generation and serial that later calls compare against. For example,
    // applyEqValues rejects a stale generation.
    ui::EqPresetContext context;
    context.node = curveEqNode();
    context.stateGeneration = stateGeneration();
    context.historySerial = historySerial();
    return context;
}

}  // namespace tavro::vst3
