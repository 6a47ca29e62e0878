#include "foundation/entry_gate.h"

namespace vask::foundation {

bool EntryGate::take(Admission admission) noexcept {
    const std::thread::id caller = std::this_thread::get_id();
    if (owned_) {
        if (owner_ != caller && admission != Admission::Host) return false;
    } else if (admission == Admission::Owner) {
        return false;
    } else if (admission == Admission::Claim || admission == Admission::Host) {
        owner_ = caller;
        owned_ = true;
    }
    holder_.store(caller, std::memory_order_relaxed);
    return true;
}

bool EntryGate::enter(Admission admission) noexcept {
    const std::thread::id caller = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + hostWait;
    while (busy_.exchange(true, std::memory_order_acquire)) {
        // Only a host call waits, and never for itself (a nested call).
        if (admission != Admission::Host || holder_.load(std::memory_order_relaxed) == caller) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    if (take(admission)) return true;
    busy_.store(false, std::memory_order_release);
    return false;
}

void EntryGate::leave() noexcept {
    holder_.store(std::thread::id{}, std::memory_order_relaxed);
    busy_.store(false, std::memory_order_release);
}

void EntryGate::claimOwner() noexcept {
    if (busy_.exchange(true, std::memory_order_acquire)) return;
    if (!owned_) {
        owner_ = std::this_thread::get_id();
        owned_ = true;
    }
    busy_.store(false, std::memory_order_release);
}

}  // namespace vask::foundation
