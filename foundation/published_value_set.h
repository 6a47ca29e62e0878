#pragma once
// A value set one thread publishes whole (as a rule the audio thread: the
// values it runs with) and other threads read whole, where a read must
// never fail: a host's save reads it while audio plays, however often
// blocks come (an offline bounce runs them back to back), and a save that
// fails loses the user's work. A sequence lock with a fixed number of
// attempts (SnapshotMailbox) cannot promise that.
//
// Three slots. The writer fills a slot that is neither the newest one nor
// the one a reader has claimed, then makes it the newest. A reader claims
// the newest slot and checks that it is still the newest; from then on the
// writer leaves it alone until the reader lets go. The writer never waits,
// locks or allocates. Readers take turns through a mutex of their own (one
// claim at a time), so a reader must not be a real-time thread.
//
// Every field is an atomic word, so even a broken contract (two writers)
// gives wrong numbers, never undefined behaviour.
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/snapshot_mailbox.h"

namespace vask::core {

template <class T, std::size_t N>
class PublishedValueSet {
public:
    using Values = std::array<T, N>;

    // Every slot starts with `initial` and both stamps 0, so a read before
    // the first publish yields these.
    explicit PublishedValueSet(const Values& initial) noexcept {
        for (Slot& slot : slots_)
            for (std::size_t i = 0; i < N; ++i) slot.values[i].store(initial[i], std::memory_order_relaxed);
    }
    PublishedValueSet(const PublishedValueSet&) = delete;
    PublishedValueSet& operator=(const PublishedValueSet&) = delete;

    // Writer side: one thread at a time; real-time safe.
    void publish(const Values& values, std::uint64_t revision, std::uint64_t generation) noexcept {
        const int target = freeSlot();
        fill(slots_[static_cast<std::size_t>(target)], values, revision, generation);
        newest_.store(target, std::memory_order_seq_cst);
    }

    // Reader side (never a real-time thread): the newest complete set and
    // its stamps. Never fails, never sees a mix of two publishes.
    void read(Values& values, std::uint64_t& revision, std::uint64_t& generation) const {
        std::lock_guard lock(readers_);
        copySlot(claimFrom(newest_.load(std::memory_order_seq_cst)), values, revision, generation);
        claimed_.store(-1, std::memory_order_release);
    }

    // The same over the mailbox's payload, for sets of floats.
    void publish(const StateSnapshot<N>& snapshot) noexcept
        requires std::same_as<T, float>
    {
        publish(snapshot.values, snapshot.revision, snapshot.generation);
    }
    StateSnapshot<N> read() const
        requires std::same_as<T, float>
    {
        StateSnapshot<N> out;
        read(out.values, out.revision, out.generation);
        return out;
    }

private:
    template <class>
    friend struct PublishedValueSetProbe;  // tests hold a claim open and step the writer

    struct Slot {
        std::array<std::atomic<T>, N> values;
        std::atomic<std::uint64_t> revision{0};
        std::atomic<std::uint64_t> generation{0};
    };

    // The slot the writer fills next: neither the newest nor the claimed
    // one. Only the writer moves `newest_`. The claim is read after the last
    // store to `newest_` (both sequentially consistent), so it shows any
    // reader that validated its claim against that store.
    int freeSlot() const noexcept {
        const int newest = newest_.load(std::memory_order_relaxed);
        const int claimed = claimed_.load(std::memory_order_seq_cst);
        int target = 0;
        while (target == newest || target == claimed) ++target;
        return target;
    }

    static void fill(Slot& slot, const Values& values, std::uint64_t revision, std::uint64_t generation) noexcept {
        for (std::size_t i = 0; i < N; ++i) slot.values[i].store(values[i], std::memory_order_relaxed);
        slot.revision.store(revision, std::memory_order_relaxed);
        slot.generation.store(generation, std::memory_order_relaxed);
    }

    // Claims `slot`, which the reader saw as the newest, and checks that it
    // still is: the writer may have published meanwhile and begun its next
    // set in that very slot before the claim showed. Then it claims the
    // newest one instead. The loop ends as soon as one claim was seen to
    // hold: the writer replaces the newest slot at most once per publish,
    // and a claim and its check are a few instructions.
    int claimFrom(int slot) const noexcept {
        for (;;) {
            claimed_.store(slot, std::memory_order_seq_cst);
            const int now = newest_.load(std::memory_order_seq_cst);
            if (now == slot) return slot;  // still the newest: the writer keeps off it now
            slot = now;
        }
    }

    void copySlot(int index, Values& values, std::uint64_t& revision, std::uint64_t& generation) const noexcept {
        const Slot& slot = slots_[static_cast<std::size_t>(index)];
        for (std::size_t i = 0; i < N; ++i) values[i] = slot.values[i].load(std::memory_order_relaxed);
        revision = slot.revision.load(std::memory_order_relaxed);
        generation = slot.generation.load(std::memory_order_relaxed);
    }

    std::array<Slot, 3> slots_;
    std::atomic<int> newest_{0};
    mutable std::atomic<int> claimed_{-1};
    mutable std::mutex readers_;
};

}  // namespace vask::core
