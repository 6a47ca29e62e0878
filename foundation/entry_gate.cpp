#include "foundation/entry_gate.h"

namespace vask::foundation {

bool EntryGate::tryTurn() noexcept {
    // The ticket served now is the next one to hand out only while nobody
    // is inside or waiting; taking it then is the turn. (`nowServing_` can
    // only have stayed where it was read: it never passes `nextTicket_`.)
    std::uint32_t serving = nowServing_.load(std::memory_order_acquire);
    return nextTicket_.compare_exchange_strong(serving, serving + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

void EntryGate::waitTurn() noexcept {
    const std::uint32_t ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed);
    for (std::uint32_t serving = nowServing_.load(std::memory_order_acquire); serving != ticket;
         serving = nowServing_.load(std::memory_order_acquire))
        nowServing_.wait(serving, std::memory_order_acquire);
}

void EntryGate::endTurn() noexcept {
    nowServing_.fetch_add(1, std::memory_order_release);
    nowServing_.notify_all();
}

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
    // Only this thread ever stores its own id, so this is re-entry, never
    // another thread's call: refused at once (waiting would be for itself).
    if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    if (admission == Admission::Host)
        waitTurn();
    else if (!tryTurn())
        return false;
    if (take(admission)) return true;
    endTurn();
    return false;
}

void EntryGate::leave() noexcept {
    holder_.store(std::thread::id{}, std::memory_order_relaxed);
    endTurn();
}

void EntryGate::claimOwner() noexcept {
    if (!tryTurn()) return;
    if (!owned_) {
        owner_ = std::this_thread::get_id();
        owned_ = true;
    }
    endTurn();
}

}  // namespace vask::foundation
