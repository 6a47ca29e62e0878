#include "tavro/processor/session/session_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro::native {

namespace {

constexpr std::uint64_t kComparableNs = 180000000;  // newest blocks at most 180 ms apart

}  // namespace

SessionRegistry& sessionRegistry() {
    static SessionRegistry registry;
    return registry;
}

SessionRegistry::Entry* SessionRegistry::find(std::uint64_t key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& e) { return e.key == key; });
    return it == entries_.end() ? nullptr : &*it;
}

const SessionRegistry::Entry* SessionRegistry::find(std::uint64_t key) const {
    return const_cast<SessionRegistry*>(this)->find(key);
}

std::uint64_t SessionRegistry::add(std::shared_ptr<SessionSignal> signal) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.key = nextKey_;
    entry.signal = signal;
    entries_.push_back(std::move(entry));
    return nextKey_++;
}

void SessionRegistry::remove(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [key](const Entry& e) { return e.key == key; });
}

std::vector<SessionInstance> SessionRegistry::listInstances(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    std::vector<SessionInstance> list;
    if (key == 0 || !find(key)) return list;
    list.reserve(entries_.size());
    for (const Entry& e : entries_) list.push_back({e.key, e.name, e.alias, e.colour});
    return list;
}

void SessionRegistry::setChannelContext(std::uint64_t key, const std::u16string& name, std::int32_t colour) {
    std::lock_guard lock(mutex_);
    if (Entry* e = find(key)) {
        e->name = name;
        e->colour = colour;
    }
}

bool SessionRegistry::setAlias(std::uint64_t key, const std::u16string& alias) {
    if (alias.size() > kMaxAliasUnits) return false;
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e) return false;
    e->alias = alias;
    return true;
}

std::shared_ptr<SessionSignal> SessionRegistry::signalOf(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    const Entry* e = find(key);
    return e ? e->signal.lock() : nullptr;
}

SessionComparison SessionRegistry::compare(std::uint64_t own, std::uint64_t other) const {
    SessionComparison result;
    if (own == 0 || other == 0 || own == other) return result;
    std::shared_ptr<SessionSignal> mine;
    std::shared_ptr<SessionSignal> theirs;
    {
        std::lock_guard lock(mutex_);
        if (const Entry* e = find(own)) mine = e->signal.lock();
        if (const Entry* e = find(other)) theirs = e->signal.lock();
    }
    if (!mine || !theirs) return result;
    const SessionLevels a = mine->readLevels();
    const SessionLevels b = theirs->readLevels();
    result.own = {a.level, a.valid};
    result.other = {b.level, b.valid};
    const std::uint64_t apart = a.time > b.time ? a.time - b.time : b.time - a.time;
    if (!a.valid || !b.valid || apart > kComparableNs) return result;
    auto reference = [](const SessionLevels& l) {
        float loudest = -160.0f;
        for (float v : l.level)
            if (std::isfinite(v)) loudest = std::max(loudest, v);
        return std::max(loudest - 32.0f, -72.0f);
    };
    const float refOwn = reference(a);
    const float refOther = reference(b);
    for (int k = 0; k < kSessionBands; ++k) {
        const float x = a.level[k];
        const float y = b.level[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const float score = std::min({(x - refOwn) / 12.0f, (y - refOther) / 12.0f, 1.0f - std::fabs(x - y) / 18.0f});
        result.overlap.value[k] = std::clamp(score, 0.0f, 1.0f);
    }
    result.overlap.valid = true;
    return result;
}

void SessionMembership::join() noexcept {
    if (key_.load(std::memory_order_acquire) != 0) return;
    try {
        if (!signal_) {
            signal_ = std::make_shared<SessionSignal>();
            live_.store(signal_.get(), std::memory_order_release);
        }
        key_.store(sessionRegistry().add(signal_), std::memory_order_release);
    } catch (...) {
        // Out of memory: the instance stays out of the session browser.
    }
}

void SessionMembership::leave() noexcept {
    const std::uint64_t key = key_.exchange(0, std::memory_order_acq_rel);
    if (key == 0) return;
    if (signal_) signal_->close();
    try {
        sessionRegistry().remove(key);
    } catch (...) {
    }
}

void SessionMembership::countProcessingChange() noexcept {
    if (signal_) signal_->countProcessingChange();
}

}  // namespace tavro::native
