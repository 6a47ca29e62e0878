#pragma once
// The EQ page's own undo list: the open edit step that the editor's
// gestures feed, the bounded history of closed steps, and the counters that
// tell a preset command or an undo whether what it saw is still current.
//
// One step collects the changes of one EQ node from the first gesture (or
// group) until the last gesture ends with no group open; it closes into one
// history entry holding only the values that changed. The history keeps at
// most 48 entries for all nodes together; a new entry of a node discards that
// node's redo entries. UI thread only; nothing here calls out.
// Entries carry the controller's history serial: preset contexts and undo
// steps name them by it.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

inline constexpr std::size_t kEqHistoryLimit = 48;

// One value of one step, normalized.
struct EqValueChange {
    std::uint64_t dense = 0;
    double before = 0.0;
    double after = 0.0;
};

struct EqHistoryEntry {
    std::uint64_t serial = 0;
    std::int32_t node = 0;
    std::vector<EqValueChange> changes;  // by dense index (band placements: enables last)
    bool undone = false;
};

// The open step: one record per parameter, the parameters with a gesture in
// progress, the ones recorded, the node that owns the step and the group flag.
class EqEditStep {
public:
    struct Closed {
        std::int32_t node = 0;
        std::vector<EqValueChange> changes;
    };

    std::int32_t owner() const noexcept { return owner_; }
    bool groupOpen() const noexcept { return groupOpen_; }
    bool gesturesOpen() const noexcept { return gestures_.any(); }
    bool inGesture(std::size_t dense) const noexcept { return dense < params::kParameterCount && gestures_[dense]; }
    // Advanced whenever the step closes or is reset.
    std::uint64_t generation() const noexcept { return generation_; }

    // A gesture on `dense` for node `node` (not 0): taken when the step is
    // free or already owned by the node. False when another node owns it.
    bool beginGesture(std::int32_t node, std::size_t dense) noexcept;
    // The local half of a group: opens only for a node, with no group open
    // and no gesture in progress.
    bool openGroup(std::int32_t node) noexcept;
    // One change of `dense` seen by a gesture of the step (before != after).
    void record(std::size_t dense, double before, double after) noexcept;
    // The gesture on `dense` ended: true when it was one of the step's.
    bool endGesture(std::size_t dense) noexcept;
    void closeGroup() noexcept { groupOpen_ = false; }
    // Closes the step when it has an owner, no group is open and no gesture
    // is in progress: the changed values in dense order (either side NaN
    // counts as changed). The step is then free again.
    std::optional<Closed> close();
    // Drops the step unrecorded (state load, new component handler).
    void reset() noexcept;

private:
    struct Record {
        double before = 0.0;
        double after = 0.0;
    };
    Record records_[params::kParameterCount] = {};
    std::bitset<params::kParameterCount> gestures_;
    std::bitset<params::kParameterCount> recorded_;
    std::int32_t owner_ = 0;
    bool groupOpen_ = false;
    std::uint64_t generation_ = 1;
};

class EqEditHistory {
public:
    const std::vector<EqHistoryEntry>& entries() const noexcept { return entries_; }

    // Appends one entry under `serial` (the controller's history serial,
    // advanced for it), drops the node's undone entries, then the oldest
    // beyond 48.
    void push(std::uint64_t serial, std::int32_t node, std::vector<EqValueChange> changes);
    // Undo: the node's newest entry not undone; redo: its oldest undone one.
    const EqHistoryEntry* candidate(std::int32_t node, bool redo) const noexcept;
    // Marks the entry with `serial` undone (or not); false when it is gone.
    bool markUndone(std::uint64_t serial, bool undone) noexcept;
    void removeNode(std::int32_t node);
    void clear() noexcept { entries_.clear(); }

private:
    std::vector<EqHistoryEntry> entries_;
};

// True when every value of the entry currently reads what the step left
// ("after", for an undo) or found ("before", for a redo), as a host delivers
// it (a float host hands back the float of what was written). `read(dense)`
// gives the node's current value, or nothing when it cannot be read.
template <typename Read>
bool historyEntryApplies(const EqHistoryEntry& entry, bool redo, Read&& read) {
    for (const EqValueChange& change : entry.changes) {
        const std::optional<double> now = read(change.dense);
        if (!now || !params::sameHostValue(*now, redo ? change.before : change.after)) return false;
    }
    return true;
}

// The changes in the order an undo or redo applies them: band "Enable"
// values going to 0 first, then every other value, then band "Enable"
// values going on; ties by dense index. Bands switch off before their
// settings move and switch on after.
std::vector<EqValueChange> inBandEnableOrder(std::span<const EqValueChange> changes, bool redo);

// Parameters whose edits the EQ history records: "EQ Trim", "EQ Phase",
// "EQ Gain Scale", "EQ Auto Gain", "EQ Character", "EQ Natural Phase" and the
// 552 band parameters.
bool isEqHistoryParameter(params::ParameterId id) noexcept;

}  // namespace tavro::vst3
