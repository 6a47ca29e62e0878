#pragma once
// The admission of a component's control entry points: one guarded call at a
// time (a nested call, or a call from a second thread while one runs, is not
// let in), and the component's owner thread for the rules that belong to the
// host's UI thread (private messages, editor reads).
//
// Hosts call lifecycle and state entry points from threads of their own
// (Ardour reconfigures an inserted plug-in from its process thread, not from
// the thread that initialized it), so those take the `Host` admission: any
// thread, and a short wait while another thread is inside, so that a brief
// UI-side call never makes the host's call fail. The gate's acquire and
// release order the guarded members between the threads that take turns.
#include <atomic>
#include <chrono>
#include <thread>

namespace vask::foundation {

class EntryGate {
public:
    enum class Admission {
        Owner,  // only the recorded owner thread; refused while none is recorded
        Claim,  // the owner, or any thread while none is recorded, which then becomes the owner
        Read,   // the owner, or any thread while none is recorded; records nothing
        Host,   // any thread; the caller becomes the owner while none is recorded
    };

    // How long a `Host` call waits for another thread to leave the gate.
    static constexpr std::chrono::milliseconds hostWait{50};

    // True when the caller may go on; it must then call leave().
    bool enter(Admission admission) noexcept;
    void leave() noexcept;

    // Records the calling thread as owner unless an owner is recorded or the
    // gate is held (the first call of a component's UI thread, initialize).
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
    bool take(Admission admission) noexcept;

    std::atomic<bool> busy_{false};
    std::atomic<std::thread::id> holder_{};  // the thread inside, for telling re-entry from a second thread
    std::thread::id owner_{};                // read and written only while busy_ is held
    bool owned_ = false;
};

}  // namespace vask::foundation
