#include "tavro/controller/eq_edit_history.h"

#include <algorithm>
#include <utility>

namespace tavro::vst3 {

bool EqEditStep::beginGesture(std::int32_t node, std::size_t dense) noexcept {
    if (node == 0 || dense >= params::kParameterCount) return false;
    if (owner_ != 0 && owner_ != node) return false;
    owner_ = node;
    gestures_.set(dense);
    return true;
}

bool EqEditStep::openGroup(std::int32_t node) noexcept {
    if (node == 0 || groupOpen_ || gestures_.any()) return false;
    owner_ = node;
    groupOpen_ = true;
    return true;
}

void EqEditStep::record(std::size_t dense, double before, double after) noexcept {
    if (dense >= params::kParameterCount) return;
    Record& r = records_[dense];
    if (!recorded_[dense]) {
        r = {before, after};
        recorded_.set(dense);
        return;
    }
    // Something else moved the value between two edits of this step: the
    // step starts from what this edit found.
    if (!(r.after == before)) r.before = before;
    r.after = after;
}

bool EqEditStep::endGesture(std::size_t dense) noexcept {
    if (dense >= params::kParameterCount || !gestures_[dense]) return false;
    gestures_.reset(dense);
    return true;
}

std::optional<EqEditStep::Closed> EqEditStep::close() {
    if (groupOpen_ || gestures_.any() || owner_ == 0) return std::nullopt;
    Closed closed;
    closed.node = owner_;
    for (std::size_t d = 0; d < params::kParameterCount; ++d) {
        if (!recorded_[d]) continue;
        const Record& r = records_[d];
        if (!(r.before == r.after)) closed.changes.push_back({d, r.before, r.after});
    }
    reset();
    return closed;
}

void EqEditStep::reset() noexcept {
    gestures_.reset();
    recorded_.reset();
    owner_ = 0;
    groupOpen_ = false;
    ++generation_;
}

void EqEditHistory::push(std::uint64_t serial, std::int32_t node, std::vector<EqValueChange> changes) {
    entries_.push_back({serial, node, std::move(changes), false});
    std::erase_if(entries_, [node](const EqHistoryEntry& e) { return e.node == node && e.undone; });
    if (entries_.size() > kEqHistoryLimit)
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kEqHistoryLimit));
}

const EqHistoryEntry* EqEditHistory::candidate(std::int32_t node, bool redo) const noexcept {
    if (redo) {
        for (const EqHistoryEntry& e : entries_)
            if (e.node == node && e.undone) return &e;
        return nullptr;
    }
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
        if (e->node == node && !e->undone) return &*e;
    return nullptr;
}

bool EqEditHistory::markUndone(std::uint64_t serial, bool undone) noexcept {
    for (EqHistoryEntry& e : entries_) {
        if (e.serial != serial) continue;
        e.undone = undone;
        return true;
    }
    return false;
}

void EqEditHistory::removeNode(std::int32_t node) {
    std::erase_if(entries_, [node](const EqHistoryEntry& e) { return e.node == node; });
}

std::vector<EqValueChange> inBandEnableOrder(std::span<const EqValueChange> changes, bool redo) {
    auto rank = [redo](const EqValueChange& c) {
        const params::ParameterId id = params::idAt(c.dense);
        if (params::bandSlotOf(id) != 0) return 1;
        return (redo ? c.after : c.before) == 0.0 ? 0 : 2;
    };
    std::vector<EqValueChange> ordered(changes.begin(), changes.end());
    std::stable_sort(ordered.begin(), ordered.end(), [&](const EqValueChange& a, const EqValueChange& b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : a.dense < b.dense;
    });
    return ordered;
}

bool isEqHistoryParameter(params::ParameterId id) noexcept {
    using namespace params::ids;
    if (id == kEqTrim || id == kEqPhase || id == kEqGainScale || id == kEqAutoGain || id == kEqCharacter ||
        id == kEqNaturalPhase)
        return true;
    return params::bandOf(id) >= 0;
}

}  // namespace tavro::vst3
