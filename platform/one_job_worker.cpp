/*
 * Runs submitted jobs on a single thread that is started lazily. One mutex guards the slot job_
 * and the flags busy_ and stop_. trySubmit fills the slot and signals wake_; run() takes the job,
 * runs it with the mutex released, then clears busy_ and signals idle_, which waitIdle() waits on.
 */
#include "platform/one_job_worker.h"

#include <utility>

namespace vask::platform {

OneJobWorker::~OneJobWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool OneJobWorker::trySubmit(std::function<void()> job) {
    if (!job) return false;
    std::unique_lock lock(mutex_);
    if (busy_ || stop_) return false;
    // The thread is started while the lock is held. If starting it throws, nothing is queued, and
    // a later submission tries to start it again.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            return false;
        }
    }
    job_ = std::move(job);
    busy_ = true;
    lock.unlock();
    wake_.notify_one();
    return true;
}

bool OneJobWorker::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void OneJobWorker::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
}

void OneJobWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || job_; });
        // If stop_ is set while a job is still queued, that job runs before the thread exits.
        if (!job_) return;  // stopping with nothing queued
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        // The job and its captures are destroyed before busy_ clears, so anyone woken by idle_
        // never races with that destruction.
        job = nullptr;
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        if (stop_) return;
    }
}

}  // namespace vask::platform
