#include "hosting/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Linux;

tresult PLUGIN_API RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (!handler || fd < 0) return kInvalidArgument;
    try {
        handlers_.push_back({Hold<IEventHandler>(handler, references_), fd, true});
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

// Removes every registration of the handler (a plug-in may register one
// handler for several descriptors).
tresult PLUGIN_API RunLoop::unregisterEventHandler(IEventHandler* handler) {
    if (!handler) return kInvalidArgument;
    bool found = false;
    for (auto& h : handlers_) {
        if (h.alive && h.handler.get() == handler) {
            h.alive = false;
            found = true;
        }
    }
    // Entries are dropped outside dispatch so iteration stays valid; the
    // reference goes with them.
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [](const Handler& h) { return !h.alive; }),
                    handlers_.end());
    return found ? kResultOk : kResultFalse;
}

tresult PLUGIN_API RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (!handler || milliseconds == 0) return kInvalidArgument;
    try {
        timers_.push_back({Hold<ITimerHandler>(handler, references_), milliseconds, now_ + milliseconds, serial_++, true});
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(ITimerHandler* handler) {
    if (!handler) return kInvalidArgument;
    bool found = false;
    for (auto& t : timers_) {
        if (t.alive && t.handler.get() == handler) {
            t.alive = false;
            found = true;
        }
    }
    // Safe inside a timer callback too: fireDue holds no entry across calls.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.alive; }),
                  timers_.end());
    return found ? kResultOk : kResultFalse;
}

int RunLoop::fireDue(bool skipMissed) {
    int calls = 0;
    for (;;) {
        // The earliest due timer (ties: registration order).
        Timer* due = nullptr;
        for (auto& t : timers_)
            if (t.alive && t.next <= now_ && (!due || t.next < due->next || (t.next == due->next && t.serial < due->serial)))
                due = &t;
        if (!due) break;
        due->next += due->interval;
        // On the real clock a timer that fell behind (its callback ran
        // longer than its interval) fires once and counts on from now, as a
        // desktop event loop does; catching up every missed tick would never
        // end while each tick costs more than the interval.
        if (skipMissed && due->next <= now_) due->next = now_ + due->interval;
        // The callback may unregister it: a held handler stays whole until
        // the call returns, a borrowed one only as long as its owner keeps it.
        Hold<ITimerHandler> handler = due->handler;
        handler->onTimer();
        ++calls;
    }
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.alive; }),
                  timers_.end());
    return calls;
}

int RunLoop::advance(std::uint64_t ms) {
    int calls = 0;
    std::uint64_t target = now_ + ms;
    // Step through each due time so that timers registered from a callback
    // start counting at the moment they were registered.
    for (;;) {
        std::uint64_t next = target;
        for (const auto& t : timers_)
            if (t.alive) next = std::min(next, t.next);
        now_ = std::max(now_, next);
        calls += fireDue(false);
        if (now_ >= target) break;
    }
    return calls;
}

int RunLoop::dispatch(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<Handler> snapshot;
    for (const auto& h : handlers_) {
        if (!h.alive) continue;
        fds.push_back({h.fd, POLLIN, 0});
        snapshot.push_back(h);
    }
    if (fds.empty()) return 0;
    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return 0;
    int calls = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Skip a handler that an earlier callback of this round unregistered.
        bool stillRegistered = std::any_of(handlers_.begin(), handlers_.end(), [&](const Handler& h) {
            return h.alive && h.handler.get() == snapshot[i].handler.get() && h.fd == snapshot[i].fd;
        });
        if (!stillRegistered) continue;
        snapshot[i].handler->onFDIsSet(snapshot[i].fd);
        ++calls;
    }
    return calls;
}

void RunLoop::runFor(std::uint64_t ms) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    std::uint64_t base = now_;
    for (;;) {
        auto elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (base + elapsed > now_) now_ = base + elapsed;
        fireDue(true);
        if (elapsed >= ms) break;
        std::uint64_t wait = ms - elapsed;
        for (const auto& t : timers_)
            if (t.alive) wait = std::min(wait, t.next > now_ ? t.next - now_ : 0);
        int waitMs = static_cast<int>(std::min<std::uint64_t>(wait, 50));
        if (dispatch(waitMs) == 0 && handlers_.empty() && waitMs > 0) {
            ::poll(nullptr, 0, waitMs);
        }
    }
}

std::size_t RunLoop::handlerCount() const {
    return static_cast<std::size_t>(
        std::count_if(handlers_.begin(), handlers_.end(), [](const Handler& h) { return h.alive; }));
}

std::size_t RunLoop::timerCount() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return t.alive; }));
}

void RunLoop::clear() {
    handlers_.clear();
    timers_.clear();
}

}  // namespace vask::hosting
