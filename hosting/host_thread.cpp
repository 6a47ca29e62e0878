/*
 * Runs calls on a dedicated thread: run publishes a pointer to the caller's function under the
 * mutex and waits, loop (started by the constructor) executes it and sets done_, and the
 * destructor sets stop_ and joins.
 */
#include "hosting/host_thread.h"

namespace vask::hosting {

namespace {
// Set only inside loop, so onOne is true on a HostThread's own thread and false elsewhere.
thread_local bool hostThreadHere = false;
}  // namespace

bool HostThread::onOne() noexcept { return hostThreadHere; }

HostThread::HostThread() : thread_([this] { loop(); }) {}

HostThread::~HostThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HostThread::run(const std::function<void()>& call) {
    std::unique_lock lock(mutex_);
    call_ = &call;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
}

void HostThread::loop() {
    hostThreadHere = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (call_ && !done_); });
        if (stop_) return;
        const std::function<void()>* call = call_;
        lock.unlock();
        (*call)();
        lock.lock();
        call_ = nullptr;
        done_ = true;
        wake_.notify_all();
    }
}

}  // namespace vask::hosting
