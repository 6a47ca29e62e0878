#pragma once
// A worker that runs one job at a time, the stand-in for submitting to the
// Windows thread pool: a submission while a job is queued or running is
// refused, not queued. The thread starts with the first job; the destructor
// waits for a running job and joins the thread, so a worker held in a
// static object keeps the module's code alive until its job has returned.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vask::platform {

class OneJobWorker {
public:
    OneJobWorker() = default;
    ~OneJobWorker();
    OneJobWorker(const OneJobWorker&) = delete;
    OneJobWorker& operator=(const OneJobWorker&) = delete;

    // Queues the job; false while another job is queued or running, or when
    // the thread cannot be started. Exceptions leaving the job are dropped.
    bool trySubmit(std::function<void()> job);
    // A job is queued or running.
    bool busy() const;
    // Waits until no job is queued or running.
    void waitIdle();

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vask::platform
