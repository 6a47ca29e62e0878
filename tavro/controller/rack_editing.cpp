// The editor's rack strip: which stages process audio and in which order,
// and adding, moving, switching, removing and selecting them.
//
// A structural change never edits the controller's rack graph in place: it
// builds a proposal (a copy of the graph, or the graph the home stages form
// while there is none) and commits it with sendRackTopology, which adopts it
// and puts the previous graph back when the processor cannot be told.
#include "tavro/controller/controller.h"

#include <algorithm>
#include <iterator>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The stage kind whose enable id this is, or -1.
std::int32_t kindOfEnableId(params::ParameterId id) {
    // The position in stageEnableIds is the kind: the id at index 3 gives kind 3.
    const auto it = std::find(params::stageEnableIds.begin(), params::stageEnableIds.end(), id);
    return it == params::stageEnableIds.end() ? -1 : static_cast<std::int32_t>(it - params::stageEnableIds.begin());
}

std::size_t enableDense(std::int32_t kind) {
    // Needs kind in 0..kStageKindCount-1, since the index into stageEnableIds is not range-checked
    // here.
    return static_cast<std::size_t>(params::indexOf(params::stageEnableIds[static_cast<std::size_t>(kind)]));
}

auto findNode(std::vector<dsp::RackStageSettings>& nodes, std::int32_t node) {
    // Returns an iterator to the stage with that node id, or nodes.end().
    return std::find_if(nodes.begin(), nodes.end(), [&](const dsp::RackStageSettings& s) { return s.nodeId == node; });
}

// Home nodes take id kind + 1, so they run from 1 up to this value; larger ids belong to extra
// stages.
constexpr std::int32_t kLastHomeNode = static_cast<std::int32_t>(params::kStageKindCount);  // node 11

}  // namespace

// ---- Proposals ----------------------------------------------------------------------------

RackGraph Controller::homeRackGraph() const {
    RackGraph graph;  // next node id 12, no home node
    const std::uint16_t mask = rackMask_.load(std::memory_order_relaxed);
    // proposeRackGraph calls this with mutex_ held while it reads values_.
    for (std::int32_t kind = 0; kind < static_cast<std::int32_t>(params::kStageKindCount); ++kind) {
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << kind);
        const bool on = values_[enableDense(kind)] != 0.0;
        // A kind joins when its enable value is nonzero or its strip bit is set, so a switched-off
        // stage that stays in the strip enters bypassed. NaN compares unequal to 0.0 and counts as
        // on.
        if (!on && !(mask & bit)) continue;
        dsp::RackStageSettings stage;
        stage.nodeId = kind + 1;
        stage.kind = kind;
        for (std::size_t d = 0; d < params::kParameterCount; ++d)
            if (params::stageOwns(static_cast<std::uint32_t>(kind), params::idAt(d))) stage.values[d] = values_[d];
        stage.bypassed = !on;
        // The enable value is written as exactly 1.0 or 0.0. For example, kind 2 switched on
        // becomes node 3 with bit 0x4 in homeMask.
        stage.values[enableDense(kind)] = on ? 1.0 : 0.0;
        graph.nodes.push_back(stage);
        graph.homeMask = static_cast<std::uint16_t>(graph.homeMask | bit);
    }
    return graph;
}

std::optional<RackGraph> Controller::proposeRackGraph() {
    try {
        std::lock_guard lock(mutex_);
        // Returns a copy of the held graph, or one built from the home stages, so callers edit the
        // proposal and never the held graph.
        return rackGraph_ ? *rackGraph_ : homeRackGraph();
    } catch (...) {
        return std::nullopt;  // out of memory: nothing changes
    }
}

// ---- Host operations ---------------------------------------------------------------------

bool Controller::isStageInRack(ParamID enableId) {
    const std::uint16_t bit = params::stageEnableBit(enableId);
    // A zero bit means the id is not a stage enable id.
    if (bit == 0) return false;
    // The strip bit answers first; otherwise the stage counts as in the rack while its enable
    // value is nonzero.
    if (rackMask_.load(std::memory_order_relaxed) & bit) return true;
    return hasParameter(enableId) && parameterValue(enableId) != 0.0;  // NaN counts as on
}

void Controller::setStageInRack(ParamID enableId, bool inRack) {
    const std::uint16_t bit = params::stageEnableBit(enableId);
    if (bit == 0) return;
    const std::uint16_t old = inRack ? rackMask_.fetch_or(bit, std::memory_order_relaxed)
                                     : rackMask_.fetch_and(static_cast<std::uint16_t>(~bit), std::memory_order_relaxed);
    // fetch_or and fetch_and return the mask from before the change, so markDirty runs only when
    // the bit actually flips.
    if (((old & bit) != 0) != inRack) markDirty();
}

ui::RackEntriesResult Controller::rackEntries(ui::RackEntry* entries, std::size_t capacity) {
    // A null buffer still counts entries, so a caller can ask for the total first.
    if (!entries) capacity = 0;
    std::lock_guard lock(mutex_);
    // Without a peer the result is marked invalid and holds no entries.
    if (!peer_) return {0, false};
    const RackStatusRecord& status = telemetry_.rack;
    std::size_t count = 0;
    const auto put = [&](std::int32_t node, std::int32_t kind, bool active) {
        if (count < capacity) {
            ui::RackEntry& e = entries[count];
            e.nodeId = node;
            e.enableId = params::stageEnableIds[static_cast<std::size_t>(kind)];
            e.active = active ? 1 : 0;
            // Pending shows only while the rack is not stalled; a stalled rack shows stalled
            // instead.
            e.pending = status.latencyChangePending && !status.stalled ? 1 : 0;
            e.stalled = status.stalled ? 1 : 0;
        }
        // Counting goes on past capacity, so the returned count is the full number of stages even
        // when only some were written.
        ++count;
    };
    if (rackGraph_) {
        for (const dsp::RackStageSettings& stage : rackGraph_->nodes) put(stage.nodeId, stage.kind, !stage.bypassed);
    } else {
        const std::uint16_t mask = rackMask_.load(std::memory_order_relaxed);
        // With no graph, the strip is the home stages in kind order, chosen by the same rule
        // homeRackGraph uses.
        for (std::int32_t kind = 0; kind < static_cast<std::int32_t>(params::kStageKindCount); ++kind) {
            const bool on = values_[enableDense(kind)] != 0.0;
            if (on || (mask & (1u << kind))) put(kind + 1, kind, on);
        }
    }
    return {count, true};
}

std::int32_t Controller::addRackStage(ParamID enableId) {
    const std::int32_t kind = kindOfEnableId(enableId);
    if (kind < 0) return 0;
    std::optional<RackGraph> proposal = proposeRackGraph();
    // Every failure returns 0; success returns the new node's id.
    if (!proposal || proposal->nodes.size() >= kMaxRackGraphNodes) return 0;
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << kind);
    // The home node comes back when it is not in the rack, also after it was
    // removed (its bit in the mask stays set once the kind was in the rack).
    const bool home = proposal->find(kind + 1) == nullptr;
    if (!home && proposal->nextNodeId >= kMaxNextNodeId) return 0;  // ids end at 0xFFFFF
    // If kind 3 is missing from the rack, it comes back as node 4. If it is already present, the
    // new stage gets nextNodeId, say 12, and nextNodeId becomes 13.
    const std::int32_t node = home ? kind + 1 : static_cast<std::int32_t>(proposal->nextNodeId);
    try {
        dsp::RackStageSettings stage;  // every value at its default
        stage.nodeId = node;
        stage.kind = kind;
        // Only the enable value is set, so a new stage starts switched on.
        stage.values[enableDense(kind)] = 1.0;
        proposal->nodes.push_back(stage);
    } catch (...) {
        return 0;
    }
    if (home)
        proposal->homeMask = static_cast<std::uint16_t>(proposal->homeMask | bit);
    else
        ++proposal->nextNodeId;
    // homeMask or nextNodeId is updated before the send, so the committed graph carries the new
    // bookkeeping.
    return sendRackTopology(*proposal) ? node : 0;
}

bool Controller::moveRackStage(std::int32_t node, std::int32_t before) {
    std::optional<RackGraph> proposal = proposeRackGraph();
    if (!proposal) return false;
    auto& nodes = proposal->nodes;
    const auto from = findNode(nodes, node);
    // before == 0 means the end of the rack; any other value must name a stage in the proposal.
    if (from == nodes.end() || (before != 0 && findNode(nodes, before) == nodes.end())) return false;
    // Moving a node before itself keeps the order but still commits the proposal.
    if (before != node) {
        const dsp::RackStageSettings moving = std::move(*from);
        nodes.erase(from);
        // The target is looked up again after the erase, because erasing invalidates iterators.
        // For example, nodes [1, 4, 12] with 12 moved before 4 become [1, 12, 4].
        const auto to = before == 0 ? nodes.end() : findNode(nodes, before);
        nodes.insert(to, std::move(moving));
    }
    return sendRackTopology(*proposal);
}

bool Controller::setRackStageActive(std::int32_t node, bool active) {
    const double value = active ? 1.0 : 0.0;
    std::int32_t kind = -1;
    bool graph = false;
    {
        std::lock_guard lock(mutex_);
        if (rackGraph_) {
            graph = true;
            if (const dsp::RackStageSettings* stage = rackGraph_->find(node)) kind = stage->kind;
        }
    }
    // With a graph, an extra stage's enable goes only to the processor. A home stage's enable is
    // also a host parameter, so it is edited inside a host gesture.
    if (graph) {
        if (kind < 0) return false;
        const params::ParameterId enableId = params::stageEnableIds[static_cast<std::size_t>(kind)];
        if (node != kind + 1) return sendRackParameter(node, enableId, value);
        const params::DenseIndex dense = params::indexOf(enableId);
        const bool opened = openHostGesture(dense);
        const bool edited = editHomeNodeParameter(node, enableId, value);
        // The gesture is closed only if this call opened it.
        if (opened) closeHostGesture(dense);
        return edited;
    }
    // Without a graph, only home node ids name stages.
    if (node < 1 || node > kLastHomeNode) return false;
    kind = node - 1;
    const params::ParameterId enableId = params::stageEnableIds[static_cast<std::size_t>(kind)];
    if (!isStageInRack(enableId)) return false;
    // The stage stays in the strip once switched off.
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << kind);
    // Setting the strip bit keeps the stage listed after it is switched off; markDirty runs only
    // when the bit was newly set.
    if (!(rackMask_.fetch_or(bit, std::memory_order_relaxed) & bit)) markDirty();
    const params::DenseIndex dense = params::indexOf(enableId);
    {
        std::lock_guard lock(mutex_);
        // If the value is already there, nothing is sent and the call succeeds.
        if (values_[static_cast<std::size_t>(dense)] == value) return true;
    }
    // If the gesture cannot be opened, the edit does not happen.
    if (!openHostGesture(dense)) return false;
    const bool edited = performParameterEdit(dense, value, true);
    closeHostGesture(dense);
    return edited;
}

bool Controller::removeRackStage(std::int32_t node) {
    std::optional<RackGraph> proposal = proposeRackGraph();
    if (!proposal) return false;
    const auto at = findNode(proposal->nodes, node);
    if (at == proposal->nodes.end()) return false;
    proposal->nodes.erase(at);
    // Cleanup follows only a committed removal; a failed send leaves the EQ history and the
    // selection alone.
    if (!sendRackTopology(*proposal)) return false;
    forgetEqNode(node);
    bool selected = false;
    {
        std::lock_guard lock(mutex_);
        selected = selectedNode_ == node;
    }
    // cancelMidiLearn runs without mutex_ held. The selection is checked again under the lock,
    // since it may have changed between the two locks.
    if (selected) {
        cancelMidiLearn();
        std::lock_guard lock(mutex_);
        if (selectedNode_ == node) selectedNode_ = 0;
        advanceParameterRevision();
    }
    return true;
}

bool Controller::selectRackStage(std::int32_t node) {
    // Node 0 clears the selection and needs no existence check.
    if (node != 0) {
        std::lock_guard lock(mutex_);
        const bool exists = rackGraph_ ? rackGraph_->find(node) != nullptr : node >= 1 && node <= kLastHomeNode;
        if (!exists) return false;
    }
    // A band solo on another rack node stops.
    if (auditionNode_ != 0 && auditionNode_ != node && sendBandAudition(-1, 0)) auditionNode_ = 0;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = node != selectedNode_;
        // The next telemetry read asks for the new node's meters at once.
        if (changed) telemetry_.lastRequestMs = 0;
        selectedNode_ = node;
        // The revision advances even when the same node is selected again.
        advanceParameterRevision();
    }
    // MIDI learn is cancelled only on a real change, and outside the lock.
    if (changed) cancelMidiLearn();
    return true;
}

std::int32_t Controller::selectedRackNodeId() const {
    std::lock_guard lock(mutex_);
    return selectedNode_;
}

}  // namespace tavro::vst3
