#pragma once
// A second host thread: runs each call handed to `run` on a thread of its
// own and returns once it is done, as a host that reconfigures a plug-in
// from its process thread while its UI thread waits. One call at a time;
// the thread lives as long as the object.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vask::hosting {

class HostThread {
public:
    HostThread();
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs `call` on the thread and waits for it.
    void run(const std::function<void()>& call);
    std::thread::id id() const { return thread_.get_id(); }
    // True on the thread of any HostThread.
    static bool onOne() noexcept;

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* call_ = nullptr;
    bool done_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vask::hosting
