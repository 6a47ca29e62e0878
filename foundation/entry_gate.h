#pragma once
// The admission of a component's control entry points: one guarded call at a
// time (a nested call is never let in), and the component's owner thread for
// the rules that belong to the host's UI thread (private messages, editor
// reads).
//
// Hosts call lifecycle and state entry points from threads of their own
// (Ardour reconfigures an inserted plug-in from its process thread, and a
// host may save from a second thread while its UI thread saves and loads),
// so those take the `Host` admission: any thread, and the call waits for its
// turn, however long the calls before it take. Host calls are admitted in
// the order they arrived (a ticket each), so a thread that leaves and comes
// straight back cannot keep another host call out. The other admissions
// (the owner thread's own work: private messages, editor reads) never wait:
// they go in only when no call is inside and none waits, and otherwise give
// up at once. The audio thread never enters a gate.
//
// The gate's acquire and release order the guarded members between the
// threads that take turns.
#include <atomic>
#include <cstdint>
#include <thread>

namespace vask::foundation {

class EntryGate {
public:
    enum class Admission {
        Owner,  // only the recorded owner thread; refused while none is recorded
        Claim,  // the owner, or any thread while none is recorded, which then becomes the owner
        Read,   // the owner, or any thread while none is recorded; records nothing
        Host,   // any thread, waiting its turn; the caller becomes the owner while none is recorded
    };

    // True when the caller may go on; it must then call leave(). A nested
    // call (the caller is inside already) is refused at once, whatever its
    // admission.
    bool enter(Admission admission) noexcept;
    void leave() noexcept;

    // Records the calling thread as owner unless an owner is recorded or a
    // call is inside or waiting (the first call of a component's UI thread,
    // initialize).
    void claimOwner() noexcept;

    // Scoped admission: leaves on every way out when it was admitted.
    class Pass {
    public:
        Pass(EntryGate& gate, Admission admission) noexcept : gate_(gate), admitted_(gate.enter(admission)) {}
        ~Pass() {
            if (admitted_) gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool admitted() const noexcept { return admitted_; }

    private:
        EntryGate& gate_;
        bool admitted_;
    };

private:
    friend struct EntryGateProbe;  // tests see how many calls are inside or waiting

    // A turn without waiting: only while no call is inside and none waits.
    bool tryTurn() noexcept;
    // Waits until every call that took a ticket earlier has left.
    void waitTurn() noexcept;
    bool take(Admission admission) noexcept;
    // Ends a turn and wakes the host calls waiting for the next.
    void endTurn() noexcept;

    // Tickets: `nextTicket_` is the next one handed out, `nowServing_` the
    // one whose holder may be inside. They are equal while the gate is free;
    // both only grow (wrapping), so a turn is the equality of the two.
    std::atomic<std::uint32_t> nextTicket_{0};
    std::atomic<std::uint32_t> nowServing_{0};
    std::atomic<std::thread::id> holder_{};  // the thread inside, for telling re-entry from a second thread
    std::thread::id owner_{};                // read and written only during a turn
    bool owned_ = false;
};

}  // namespace vask::foundation
