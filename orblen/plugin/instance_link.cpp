#include "orblen/plugin/instance_link.h"

#include "orblen/plugin/orblen_processor.h"

namespace vask::orblen {

using namespace Steinberg;

// ORBLEN's own interface ID; no other object answers it.
const TUID InstanceLink::iid = INLINE_UID(0x4F52424C, 0x454E4C4B, 0x9A51C3E2, 0x7D0B46F1);

void InstanceLink::processorGone() noexcept {
    std::lock_guard lock(mutex_);
    processor_ = nullptr;
}

void InstanceLink::setUpLatency(double sampleRate) noexcept {
    std::lock_guard lock(mutex_);
    if (processor_) processor_->setUpLatency(sampleRate);
}

void InstanceLink::setKeeper(Keeper* keeper) noexcept {
    std::lock_guard lock(mutex_);
    keeper_ = keeper;
}

void InstanceLink::clearKeeper(Keeper* keeper) noexcept {
    std::lock_guard lock(mutex_);
    if (keeper_ == keeper) keeper_ = nullptr;
}

InstanceLink::Keeper* InstanceLink::retainKeeper() noexcept {
    std::lock_guard lock(mutex_);
    return keeper_ && keeper_->tryRetain() ? keeper_ : nullptr;
}

bool InstanceLink::hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down) noexcept {
    // The processor (and its editor) stay while the lock is held.
    std::lock_guard lock(mutex_);
    try {
        return processor_ != nullptr && processor_->hostKey(character, keyCode, modifiers, down);
    } catch (...) {
        return false;
    }
}

void InstanceLink::stateSetLatency(int latency, bool prepared) noexcept {
    if (!prepared) return;  // the host reads the figure when it activates the plug-in
    if (hostLatency_.exchange(latency, std::memory_order_acq_rel) != latency)
        latencyAnnouncement_.store(true, std::memory_order_release);
}

tresult PLUGIN_API InstanceLink::queryInterface(const TUID queried, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!queried) return kNoInterface;
    // Only its own ID: the layer is the only asker.
    if (FUnknownPrivate::iidEqual(queried, iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    return kNoInterface;
}

uint32 PLUGIN_API InstanceLink::release() {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

}  // namespace vask::orblen
