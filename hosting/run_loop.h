#pragma once
// Steinberg::Linux::IRunLoop of a host, driven by hand in tests or by a
// small real-time loop in tools.
//  - File descriptors: dispatch() polls the registered descriptors once and
//    calls onFDIsSet for each readable one.
//  - Timers: on a manual clock, advance(ms) moves time on and fires every
//    timer once per interval elapsed, in time order; runFor(ms) uses the
//    real clock and waits on the descriptors in between, firing a timer
//    that fell behind once instead of once per missed interval.
// Handlers may register and unregister from inside their callbacks. How the
// loop holds them is its References:
//  - Held (the default): a reference from registration until unregistered
//    (or the loop is destroyed), and one more for the length of each call;
//  - Borrowed: plain pointers and no reference at all, as JUCE's hosting
//    keeps them: a handler that unregisters itself from inside its own call
//    and drops its last reference there is gone when the call returns into it.
#include <cstdint>
#include <utility>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/gui/iplugview.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class RunLoop : public Steinberg::Linux::IRunLoop {
public:
    enum class References { Held, Borrowed };
    static IPtr<RunLoop> create(References references = References::Held) { return owned(new RunLoop(references)); }
    virtual ~RunLoop() = default;

    tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Linux::IRunLoop>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    // Manual clock: moves time on by `ms` and fires due timers; returns the
    // number of timer calls.
    int advance(std::uint64_t ms);
    // Polls the descriptors (waiting at most timeoutMs, 0 = no wait) and
    // dispatches the readable ones; returns the number of calls.
    int dispatch(int timeoutMs = 0);
    // Real time: runs descriptors and timers for `ms` milliseconds.
    void runFor(std::uint64_t ms);

    std::size_t handlerCount() const;
    std::size_t timerCount() const;
    std::uint64_t now() const { return now_; }
    // Unregisters everything (as a host does when a view goes away).
    void clear();

private:
    explicit RunLoop(References references) : references_(references) {}
    int fireDue(bool skipMissed);
    // A handler as this loop holds it: with a reference, or borrowed.
    template <typename I>
    class Hold {
    public:
        Hold(I* handler, References references) : handler_(handler), held_(references == References::Held) {
            if (held_) handler_->addRef();
        }
        Hold(const Hold& other) : Hold(other.handler_, other.held_ ? References::Held : References::Borrowed) {}
        Hold& operator=(const Hold& other) {
            Hold copy(other);
            std::swap(handler_, copy.handler_);
            std::swap(held_, copy.held_);
            return *this;
        }
        ~Hold() {
            if (held_) handler_->release();
        }
        I* get() const { return handler_; }
        I* operator->() const { return handler_; }

    private:
        I* handler_;
        bool held_;
    };

    struct Handler {
        Hold<Steinberg::Linux::IEventHandler> handler;
        int fd;
        bool alive;
    };
    struct Timer {
        Hold<Steinberg::Linux::ITimerHandler> handler;
        std::uint64_t interval;
        std::uint64_t next;
        std::uint64_t serial;
        bool alive;
    };
    std::vector<Handler> handlers_;
    std::vector<Timer> timers_;
    std::uint64_t now_ = 0;
    std::uint64_t serial_ = 0;
    References references_;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
