/*
 * Stands between the framework's controller and the host's component handler, so that handler
 * calls reach the host only from a thread the host is calling in on. A call made on the relay's
 * constructing thread, or while a HostCallScope is open on the calling thread, goes straight to
 * the host. Any other call is kept in a queue under keptMutex_ and answered kResultOk. The queue
 * is sent in order when the outermost HostCallScope on some thread closes. After detach nothing is
 * kept or delivered, and the host's interfaces are dropped.
 */
#include "orblen/plugin/vst3_handler_relay.h"

#include "pluginterfaces/base/funknown.h"

namespace orblen::vst3 {

using namespace Steinberg;

namespace {

// How deep the calling thread is in host calls into the controller.
thread_local int hostCallDepth = 0;

bool sameIid(const TUID a, const TUID b) { return FUnknownPrivate::iidEqual(a, b); }

}  // namespace

HandlerRelay::HandlerRelay(Vst::IComponentHandler* host) : host_(host), owner_(std::this_thread::get_id()) {
    Vst::IComponentHandler2* second = nullptr;
    if (host && host->queryInterface(Vst::IComponentHandler2::iid, reinterpret_cast<void**>(&second)) == kResultOk && second)
        host2_ = owned(second);
    // Fixed here, so queryInterface offers IComponentHandler2 only when the host's handler has it,
    // and goes on answering the same after detach nulls host2_.
    offersSecond_ = static_cast<bool>(host2_);
}

void HandlerRelay::detach() noexcept {
    // Set first, so that keep refuses new calls and a delivery in progress stops before its next
    // call.
    detached_.store(true);
    {
        std::lock_guard lock(keptMutex_);
        kept_.clear();
        anyKept_.store(false);
    }
    host_ = nullptr;
    host2_ = nullptr;
}

// The nesting count is per thread, so a controller call into the relay made from within a host
// call on any thread goes through at once.
bool HandlerRelay::onHostThread() const noexcept { return hostCallDepth > 0 || std::this_thread::get_id() == owner_; }

tresult HandlerRelay::keep(const Call& call) noexcept {
    if (detached_.load()) return kResultFalse;
    try {
        std::lock_guard lock(keptMutex_);
        // Only the last kept call is merged into: restarts with flags 1 and then 4 become one
        // restart with 5, but a restart, an edit and a restart stay three calls.
        if (call.kind == Kind::Restart && !kept_.empty() && kept_.back().kind == Kind::Restart) {
            kept_.back().flags |= call.flags;
        } else if (call.kind == Kind::Dirty && !kept_.empty() && kept_.back().kind == Kind::Dirty) {
            // The later dirty state replaces an earlier kept one instead of queuing both.
            kept_.back().flags = call.flags;
        } else {
            const bool always = call.kind == Kind::Restart || call.kind == Kind::Dirty;
            // Edits and group calls past kKeptCalls are refused with kResultFalse; restarts and
            // dirty flags are kept whatever the queue's size.
            if (!always && kept_.size() >= kKeptCalls) return kResultFalse;
            kept_.push_back(call);
        }
        anyKept_.store(true);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult HandlerRelay::send(const Call& call) noexcept {
    try {
        switch (call.kind) {
        case Kind::BeginEdit: return host_ ? host_->beginEdit(call.id) : kResultFalse;
        case Kind::PerformEdit: return host_ ? host_->performEdit(call.id, call.value) : kResultFalse;
        case Kind::EndEdit: return host_ ? host_->endEdit(call.id) : kResultFalse;
        case Kind::Restart: return host_ ? host_->restartComponent(call.flags) : kResultFalse;
        // For Dirty, flags carries the TBool state given to setDirty.
        case Kind::Dirty: return host2_ ? host2_->setDirty(static_cast<TBool>(call.flags)) : kResultFalse;
        case Kind::StartGroup: return host2_ ? host2_->startGroupEdit() : kResultFalse;
        case Kind::FinishGroup: return host2_ ? host2_->finishGroupEdit() : kResultFalse;
        }
    } catch (...) {
    }
    return kResultFalse;
}

void HandlerRelay::deliverKept() noexcept {
    // Read without the lock, so a scope that closes with nothing kept takes no lock.
    if (!anyKept_.load() || detached_.load()) return;
    std::vector<Call> calls;
    {
        std::lock_guard lock(keptMutex_);
        // The queue is taken whole and sent outside the lock, so a host callback that makes new
        // handler calls can keep them without blocking on keptMutex_; those wait for the next
        // outermost scope to close.
        calls.swap(kept_);
        anyKept_.store(false);
    }
    // Kept order; the host may call back into the controller from each.
    IPtr<HandlerRelay> self(this);
    // The reference taken just above keeps the relay alive should the host drop the last other
    // reference from within one of these calls.
    for (const Call& call : calls) {
        // A detach made from within a delivered call drops the rest of the batch.
        if (detached_.load()) break;
        send(call);
    }
}

tresult PLUGIN_API HandlerRelay::beginEdit(Vst::ParamID id) {
    const Call call{Kind::BeginEdit, id};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::performEdit(Vst::ParamID id, Vst::ParamValue value) {
    const Call call{Kind::PerformEdit, id, value};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::endEdit(Vst::ParamID id) {
    const Call call{Kind::EndEdit, id};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::restartComponent(int32 flags) {
    // Latency changes reach the host only through announceLatencyChange; a restart carrying only
    // that flag answers kResultOk with nothing sent.
    flags &= ~Vst::kLatencyChanged;
    if (flags == 0) return kResultOk;
    const Call call{Kind::Restart, 0, 0, flags};
    return onHostThread() ? send(call) : keep(call);
}

void HandlerRelay::announceLatencyChange() noexcept {
    if (detached_.load()) return;
    const Call call{Kind::Restart, 0, 0, Vst::kLatencyChanged};
    if (onHostThread())
        send(call);
    else
        keep(call);
}

tresult PLUGIN_API HandlerRelay::setDirty(TBool state) {
    const Call call{Kind::Dirty, 0, 0, state};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::requestOpenEditor(FIDString name) {
    // This call is never kept, so off the host's threads the request is refused outright.
    if (!onHostThread()) return kResultFalse;
    try {
        return host2_ ? host2_->requestOpenEditor(name) : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API HandlerRelay::startGroupEdit() {
    const Call call{Kind::StartGroup};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::finishGroupEdit() {
    const Call call{Kind::FinishGroup};
    return onHostThread() ? send(call) : keep(call);
}

tresult PLUGIN_API HandlerRelay::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (sameIid(iid, FUnknown::iid) || sameIid(iid, Vst::IComponentHandler::iid)) {
        addRef();
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    if (sameIid(iid, Vst::IComponentHandler2::iid)) {
        if (!offersSecond_) return kNoInterface;
        addRef();
        *obj = static_cast<Vst::IComponentHandler2*>(this);
        return kResultOk;
    }
    // The host's other interfaces on its handler (context menus, bus
    // activation, units): the framework calls them from host calls only.
    if (!onHostThread() || !host_) return kNoInterface;
    try {
        return host_->queryInterface(iid, obj);
    } catch (...) {
        return kNoInterface;
    }
}

uint32 PLUGIN_API HandlerRelay::addRef() { return ++refs_; }

uint32 PLUGIN_API HandlerRelay::release() {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

HandlerRelay::HostCallScope::HostCallScope(HandlerRelay* relay) noexcept : relay_(relay) { ++hostCallDepth; }

HandlerRelay::HostCallScope::~HostCallScope() {
    // Only the outermost scope on a thread delivers, and only for the relay it was given; a null
    // relay just closes the scope.
    if (--hostCallDepth == 0 && relay_) relay_->deliverKept();
}

}  // namespace orblen::vst3
