#pragma once
// Single-writer sequence-locked mailbox of N floats and two 64-bit stamps.
//
// One thread publishes; any number of threads read. A reader never waits:
// it makes at most three attempts and reports failure when every attempt
// overlapped a publish, so neither the audio thread nor the UI thread can
// block the other. Every field is an atomic word, so a torn copy is only
// ever detected by the sequence check, never undefined behaviour.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vask::core {

// The payload of one publish: the values and two stamps whose meaning is
// the publisher's (as a rule a revision counter and a session/generation).
template <std::size_t N>
struct StateSnapshot {
    std::array<float, N> values{};
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
};

template <std::size_t N>
class SnapshotMailbox {
public:
    static constexpr int kReadAttempts = 3;

    SnapshotMailbox() noexcept {
        for (auto& v : values_) v.store(0.0f, std::memory_order_relaxed);
    }
    // Starts with the owner's initial values and both stamps 0, so a read
    // before the first publish succeeds and yields these values.
    explicit SnapshotMailbox(const std::array<float, N>& initial) noexcept {
        for (std::size_t i = 0; i < N; ++i) values_[i].store(initial[i], std::memory_order_relaxed);
    }
    SnapshotMailbox(const SnapshotMailbox&) = delete;
    SnapshotMailbox& operator=(const SnapshotMailbox&) = delete;

    // Only the mailbox's one writer thread may call this.
    void publish(const StateSnapshot<N>& snapshot) noexcept {
        const std::uint64_t s = beginPublish();
        for (std::size_t i = 0; i < N; ++i) values_[i].store(snapshot.values[i]);
        revision_.store(snapshot.revision);
        generation_.store(snapshot.generation);
        endPublish(s);
    }

    // True with `out` holding one consistent snapshot; false with `out`
    // untouched when three attempts all overlapped a publish.
    bool read(StateSnapshot<N>& out) const noexcept {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const std::uint64_t s1 = sequence_.load(std::memory_order_acquire);
            if (s1 & 1u) continue;
            StateSnapshot<N> local{};
            for (std::size_t i = 0; i < N; ++i) local.values[i] = values_[i].load(std::memory_order_acquire);
            local.revision = revision_.load(std::memory_order_acquire);
            local.generation = generation_.load(std::memory_order_acquire);
            const std::uint64_t s2 = sequence_.load(std::memory_order_acquire);
            if (s2 == s1) {
                out = local;
                return true;
            }
        }
        return false;
    }

private:
    template <class>
    friend struct MailboxProbe;  // tests hold a publish open to exercise the retry limit

    std::uint64_t beginPublish() noexcept {
        const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1);
        return s;
    }
    void endPublish(std::uint64_t s) noexcept { sequence_.store(s + 2); }

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> revision_{0};
    std::atomic<std::uint64_t> generation_{0};
    std::array<std::atomic<float>, N> values_;
};

}  // namespace vask::core
