#pragma once
// A stackful coroutine on the UI thread: a job runs on its own stack and
// may suspend itself, handing control back to whoever started or resumed
// it; a later resume continues it where it stopped.
//
// The X11 backend runs each event handler of an editor in one, so a menu,
// message box, dialog or picker opened from a handler can wait for its
// answer without holding the host's thread: the handler's fiber suspends,
// the backend returns to the host's run loop, and the fiber is resumed (the
// modal call returns its answer) on a later pass once the answer is there.
//
// UI thread only. Fibers nest: a fiber may resume another one, which then
// comes back to it.
#include <cstddef>
#include <functional>
#include <memory>

namespace vask::platform {

class Fiber {
public:
    // A fiber with a stack of `stackBytes` (plus a guard page); null when
    // the memory cannot be had.
    static std::unique_ptr<Fiber> create(std::size_t stackBytes = 512 * 1024);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs `job` on this fiber until it returns or suspends; true when it
    // returned. Only on an idle fiber (a new one, or one whose job returned).
    // An exception leaving the job is swallowed: the job ends there.
    bool start(std::function<void()> job);
    // Continues a suspended job; true when it returned.
    bool resume();
    bool idle() const noexcept { return !running_; }
    bool suspended() const noexcept { return running_ && !active_; }

    // The fiber whose job is running now on this thread, or null.
    static Fiber* current() noexcept;
    // From inside a job: back to the caller of start() or resume().
    static void suspend();

    struct Impl;

private:
    explicit Fiber(std::unique_ptr<Impl> impl);
    bool switchIn();

    std::unique_ptr<Impl> impl_;
    std::function<void()> job_;
    bool running_ = false;  // a job started and not yet returned
    bool active_ = false;   // executing now (not suspended)
    Fiber* resumer_ = nullptr;
};

}  // namespace vask::platform
