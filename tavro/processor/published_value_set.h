#pragma once
// The value set the audio thread has in force (or holds back for a restart),
// published whole for the UI side: a host's save and the rack edits read it
// while audio plays, and must never fail or see a torn copy because a block
// was publishing at that moment, however often blocks come (an offline
// bounce runs them back to back).
//
// Three slots. The writer (the audio thread, or the lifecycle thread while
// no audio runs) fills a slot that is neither the newest one nor the one a
// reader has claimed, then makes it the newest. A reader claims the newest
// slot and checks that it is still the newest; from then on the writer
// leaves it alone until the reader lets go. The writer never waits or
// allocates; UI-side readers take turns through a mutex of their own.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

class PublishedValueSet {
public:
    // The defaults, generation 0.
    PublishedValueSet() noexcept;
    PublishedValueSet(const PublishedValueSet&) = delete;
    PublishedValueSet& operator=(const PublishedValueSet&) = delete;

    // Writer side (one thread at a time; real-time safe).
    void publish(const params::ParameterValues& values, std::uint64_t generation) noexcept;
    // UI side: the newest complete set and its generation. Never fails.
    void read(params::ParameterValues& values, std::uint64_t& generation) const;

private:
    struct Slot {
        std::array<std::atomic<double>, params::kParameterCount> values;
        std::atomic<std::uint64_t> generation{0};
    };
    std::array<Slot, 3> slots_;
    std::atomic<int> newest_{0};
    mutable std::atomic<int> claimed_{-1};
    mutable std::mutex readers_;
};

}  // namespace tavro::vst3
