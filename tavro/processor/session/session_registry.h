#pragma once
// The process-wide list of TAVRO instances for the session browser. Each
// processor registers its live signal on initialize and gets a key (1 for
// the first instance of the process, counting up, never reused); its
// controller writes the channel name and colour into its entry; any editor
// lists the entries and compares live levels with another instance.
// Nothing of this leaves the process.
//
// Threads: every call takes the registry's mutex, only to copy, append,
// erase or assign; a signal is read through a strong reference taken under
// the mutex and used after it is released.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/processor/session/session_signal.h"

namespace tavro::native {

inline constexpr std::size_t kMaxAliasUnits = 80;

struct SessionInstance {
    std::uint64_t key = 0;
    std::u16string name;
    std::u16string alias;
    std::int32_t colour = 0;
};

// Three blocks: this instance's levels, the other's, and the overlap score
// per band (0..1).
struct SessionComparison {
    struct Values {
        std::array<float, kSessionBands> value{};
        bool valid = false;
    };
    Values own;
    Values other;
    Values overlap;
};

class SessionRegistry {
public:
    // Appends the signal's entry; its key. Throws std::bad_alloc.
    std::uint64_t add(std::shared_ptr<SessionSignal> signal);
    void remove(std::uint64_t key);
    // All entries in registration order when `key` has one; else none.
    std::vector<SessionInstance> listInstances(std::uint64_t key) const;
    void setChannelContext(std::uint64_t key, const std::u16string& name, std::int32_t colour);
    // False for an alias above 80 units or a key without entry.
    bool setAlias(std::uint64_t key, const std::u16string& alias);
    // The entry's signal while it is alive; else null.
    std::shared_ptr<SessionSignal> signalOf(std::uint64_t key) const;
    // Live levels of two instances and how much they overlap per band.
    SessionComparison compare(std::uint64_t own, std::uint64_t other) const;

private:
    struct Entry {
        std::uint64_t key = 0;
        std::u16string name;
        std::u16string alias;
        std::int32_t colour = 0;
        std::weak_ptr<SessionSignal> signal;
    };
    Entry* find(std::uint64_t key);
    const Entry* find(std::uint64_t key) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextKey_ = 1;
};

// The registry of this process (made on first use, destroyed at exit).
SessionRegistry& sessionRegistry();

// What a processor keeps of its registration: its signal and its key.
class SessionMembership {
public:
    SessionMembership() = default;
    ~SessionMembership() { leave(); }
    SessionMembership(const SessionMembership&) = delete;
    SessionMembership& operator=(const SessionMembership&) = delete;

    // initialize: registers when not registered yet (the signal made when
    // there is none). Out of memory leaves the instance unregistered.
    void join() noexcept;
    // terminate and the last release: the key is cleared, the signal's close
    // count moves on and the entry goes.
    void leave() noexcept;
    std::uint64_t key() const noexcept { return key_.load(std::memory_order_acquire); }
    // The signal for the audio thread's capture; null before the first join.
    SessionSignal* signal() const noexcept { return live_.load(std::memory_order_acquire); }
    // setProcessing: processing switched on or off.
    void countProcessingChange() noexcept;

private:
    std::shared_ptr<SessionSignal> signal_;
    std::atomic<SessionSignal*> live_{nullptr};
    std::atomic<std::uint64_t> key_{0};
};

}  // namespace tavro::native
