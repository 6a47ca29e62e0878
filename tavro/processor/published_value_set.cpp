#include "tavro/processor/published_value_set.h"

namespace tavro::vst3 {

PublishedValueSet::PublishedValueSet() noexcept {
    const params::ParameterValues defaults = params::defaultValues();
    for (Slot& slot : slots_)
        for (std::size_t i = 0; i < params::kParameterCount; ++i)
            slot.values[i].store(defaults[i], std::memory_order_relaxed);
}

void PublishedValueSet::publish(const params::ParameterValues& values, std::uint64_t generation) noexcept {
    // Only the writer moves `newest_`. Reading the claim after the last
    // store to `newest_` (both sequentially consistent) sees any reader that
    // validated its claim against that store.
    const int newest = newest_.load(std::memory_order_relaxed);
    const int claimed = claimed_.load(std::memory_order_seq_cst);
    int slot = 0;
    while (slot == newest || slot == claimed) ++slot;
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    for (std::size_t i = 0; i < params::kParameterCount; ++i) s.values[i].store(values[i], std::memory_order_relaxed);
    s.generation.store(generation, std::memory_order_relaxed);
    newest_.store(slot, std::memory_order_seq_cst);
}

void PublishedValueSet::read(params::ParameterValues& values, std::uint64_t& generation) const {
    std::lock_guard lock(readers_);
    int slot = newest_.load(std::memory_order_seq_cst);
    for (;;) {
        claimed_.store(slot, std::memory_order_seq_cst);
        const int now = newest_.load(std::memory_order_seq_cst);
        if (now == slot) break;  // still the newest: the writer keeps off it now
        slot = now;
    }
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    for (std::size_t i = 0; i < params::kParameterCount; ++i) values[i] = s.values[i].load(std::memory_order_relaxed);
    generation = s.generation.load(std::memory_order_relaxed);
    claimed_.store(-1, std::memory_order_release);
}

}  // namespace tavro::vst3
