#pragma once
// The scope of a multi-parameter write on the message thread (state load,
// factory preset). Holds the processor's state mutex; the first guard on a
// thread saves the current state as the cache and makes the snapshot
// sequence odd, so the audio keeps its previous snapshot until the write
// is over and getStateInformation on this thread answers with the state
// from before it. A nested guard starts no write.
#include "orblen/plugin/orblen_processor.h"

namespace vask::orblen {

// Opens a multi-parameter write: the audio keeps its previous snapshot (the
// sequence is odd) and getStateInformation on this thread answers with the
// state from before the write.
class OrblenProcessor::StateWriteGuard {
public:
    explicit StateWriteGuard(OrblenProcessor& p) : p_(p), lock_(p.stateMutex_) {
        if (p_.stateCacheValid_ || p_.stateCacheBusy_) return;
        p_.stateCacheBusy_ = true;
        juce::MemoryBlock block;
        try {
            p_.writeState(block);
        } catch (...) {
            p_.stateCacheBusy_ = false;
            throw;
        }
        p_.stateCache_ = std::move(block);
        p_.stateCacheValid_ = true;
        p_.stateCacheBusy_ = false;
        p_.engine_.snapshotSequence().fetch_add(1, std::memory_order_acq_rel);
        started_ = true;
    }
    ~StateWriteGuard() {
        if (!started_) return;
        p_.engine_.snapshotSequence().fetch_add(1, std::memory_order_acq_rel);
        p_.stateCacheValid_ = false;
    }
    StateWriteGuard(const StateWriteGuard&) = delete;
    StateWriteGuard& operator=(const StateWriteGuard&) = delete;
    bool started() const { return started_; }

private:
    OrblenProcessor& p_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool started_ = false;
};

}  // namespace vask::orblen
