#include "bronek/plugin/meter_controller.h"

#include <chrono>
#include <cmath>

#include "bronek/messages/callback_lease.h"

namespace vask::bronek060::editor {

using namespace Steinberg;
using namespace Steinberg::Vst;
using proposals::CallbackLease;

namespace {
bool sameIid(const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual(a, b.toTUID()); }
}  // namespace

tresult PLUGIN_API MeterController::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, IEditController::iid))
        *obj = static_cast<IEditController*>(this);
    else if (sameIid(iid, IConnectionPoint::iid))
        *obj = static_cast<IConnectionPoint*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API MeterController::addRef() { return static_cast<uint32>(refCount_.fetch_add(1) + 1); }

uint32 PLUGIN_API MeterController::release() {
    const int32 count = refCount_.fetch_sub(1) - 1;
    // Host calls made while the object is being destroyed may add and drop
    // references again; only the first arrival at zero destroys it.
    if (count == 0 && !destroying_.exchange(true)) destroy();
    return static_cast<uint32>(count);
}

std::uint64_t MeterController::meterTimeMs() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<std::uint64_t>(ns) / 1000000u;
}

MeterStatus MeterController::meterStatus() {
    if (!meterInitialized_ || meterClosing_) return MeterStatus::Unavailable;
    return status_;
}

void MeterController::becomeUnavailable() {
    status_ = MeterStatus::Unavailable;
    if (everLive_) interrupted_ = true;
}

void MeterController::resetExchange() {
    endpoint_.resetExchange();
    hasReading_ = false;
    reading_ = meter::Packet{};
}

tresult PLUGIN_API MeterController::initialize(FUnknown* context) {
    if (meterClosing_) return kNotInitialized;
    CallbackLease<> self(owner());
    const tresult editor = initializeEditor(context);
    if (editor != kResultOk) return editor;
    const std::uint64_t lifecycle = lifecycleGeneration;
    meterInitialized_ = true;
    becomeUnavailable();
    resetExchange();
    endpoint_.link.initialize(owner(), context);
    return lifecycleGeneration == lifecycle ? kResultOk : kResultFalse;
}

tresult PLUGIN_API MeterController::terminate() {
    if (meterClosing_) return kResultFalse;
    CallbackLease<> self(owner());
    meterInitialized_ = false;
    meterClosing_ = true;
    becomeUnavailable();
    const tresult result = terminateEditor();
    resetExchange();
    if (!endpoint_.link.closed()) {
        if (!endpoint_.link.advanceGeneration())
            endpoint_.link.close();
        else
            endpoint_.link.detach();
    }
    meterClosing_ = false;
    return result;
}

void MeterController::closeMeterLink() {
    meterInitialized_ = false;
    meterClosing_ = true;
    proposals::MessageLink& link = endpoint_.link;
    if (!link.closed() || link.host() || link.peer()) {
        link.markClosed();
        link.advanceGeneration();
        link.detach();
    }
}

bool MeterController::write(MeterStatus status, MeterValues& values, std::uint64_t& blockCounter) {
    status_ = status;
    values = reading_.values;
    blockCounter = reading_.blockCounter;
    return true;
}

bool MeterController::store(MeterValues& values, std::uint64_t& blockCounter, std::uint64_t t) {
    lastBlockCounter_ = reading_.blockCounter;
    lastChangeTime_ = t;
    everLive_ = true;
    interrupted_ = false;
    return write(MeterStatus::Live, values, blockCounter);
}

bool MeterController::pollMeters(MeterValues& values, std::uint64_t& blockCounter) {
    if (!meterInitialized_ || meterClosing_ || polling_) return false;
    CallbackLease<> self(owner());
    polling_ = true;
    const std::uint64_t lifecycle = lifecycleGeneration;
    const std::uint64_t now = meterTimeMs();

    bool outstanding = endpoint_.pendingRequest != 0;
    if (outstanding && now >= sentTime_ && now - sentTime_ > 249) {
        resetExchange();
        outstanding = false;
    }
    if (!outstanding) {
        proposals::MessageLink& link = endpoint_.link;
        if (!link.closed() && link.host() && link.peer() && !endpoint_.poisoned && endpoint_.pendingRequest == 0 &&
            endpoint_.lastRequestId != kMax) {
            const std::uint64_t id = endpoint_.lastRequestId + 1;
            const std::uint64_t session = endpoint_.meterSession;
            endpoint_.lastRequestId = id;
            endpoint_.pendingRequest = id;
            endpoint_.pendingSession = session;
            meter::Packet request;
            request.requestId = id;
            request.session = session;
            if (!endpoint_.send(owner(), meter::kRequestId, request, session) && !endpoint_.poisoned &&
                endpoint_.pendingRequest == id && endpoint_.pendingSession == session &&
                endpoint_.meterSession == session) {
                endpoint_.pendingRequest = 0;
                endpoint_.pendingSession = 0;
            }
        }
        if (endpoint_.pendingRequest != 0) sentTime_ = now;
    }

    bool result = false;
    if (!meterInitialized_ || meterClosing_ || lifecycleGeneration != lifecycle) {
        becomeUnavailable();
    } else {
        const std::uint64_t t = std::max(now, lastTime_);
        lastTime_ = t;
        if (!hasReading_) {
            becomeUnavailable();
            lastSeenSession_ = endpoint_.meterSession;
        } else {
            const bool usable = reading_.blockCounter != 0 && reading_.live;
            if (endpoint_.meterSession == lastSeenSession_) {
                if (!usable)
                    becomeUnavailable();
                else if (reading_.blockCounter != lastBlockCounter_ || !everLive_)
                    result = store(values, blockCounter, t);
                else
                    result = write(interrupted_ || t - lastChangeTime_ > 499 ? MeterStatus::Held : MeterStatus::Live,
                                   values, blockCounter);
            } else {
                lastSeenSession_ = endpoint_.meterSession;
                if (everLive_) interrupted_ = true;
                if (!usable)
                    becomeUnavailable();
                else if (everLive_ && reading_.blockCounter == lastBlockCounter_)
                    result = write(MeterStatus::Held, values, blockCounter);
                else
                    result = store(values, blockCounter, t);
            }
        }
    }
    polling_ = false;
    return result;
}

tresult PLUGIN_API MeterController::notify(IMessage* message) {
    if (!meterInitialized_ || meterClosing_) return kNotInitialized;
    CallbackLease<> self(owner());
    const std::uint64_t session = endpoint_.meterSession;
    meter::Packet packet;
    if (!endpoint_.receive(message, meter::kReplyId, packet, session)) return kResultFalse;
    if (packet.requestId == 0 || packet.session == 0) return kResultFalse;
    for (float v : packet.values)
        if (!std::isfinite(v) || v < 0.0f) return kResultFalse;
    if (endpoint_.poisoned || packet.requestId != endpoint_.pendingRequest ||
        packet.session != endpoint_.pendingSession || packet.session != endpoint_.meterSession)
        return kResultFalse;
    reading_ = packet;
    hasReading_ = true;
    endpoint_.pendingRequest = 0;
    endpoint_.pendingSession = 0;
    return kResultOk;
}

tresult PLUGIN_API MeterController::connect(IConnectionPoint* peer) {
    if (!meterInitialized_ || meterClosing_) return kNotInitialized;
    CallbackLease<> self(owner());
    becomeUnavailable();
    resetExchange();
    const std::uint64_t session = endpoint_.meterSession;
    proposals::MessageLink& link = endpoint_.link;
    if (link.closed()) return endpoint_.poisoned ? kResultFalse : kNotInitialized;
    tresult result;
    if (!peer || link.peer()) {
        result = kInvalidArgument;
    } else if (link.generation() == proposals::MessageLink::kMaxGeneration) {
        link.close();
        result = kResultFalse;
    } else {
        link.advanceGeneration();
        link.bindPeer(peer);
        result = kResultOk;
    }
    if (endpoint_.poisoned || endpoint_.meterSession != session) return kResultFalse;
    return result;
}

tresult PLUGIN_API MeterController::disconnect(IConnectionPoint* peer) {
    if (!meterInitialized_ || meterClosing_) return kNotInitialized;
    CallbackLease<> self(owner());
    becomeUnavailable();
    resetExchange();
    proposals::MessageLink& link = endpoint_.link;
    if (link.closed()) return kNotInitialized;
    if (!peer || peer != link.peer()) return kInvalidArgument;
    if (link.generation() == proposals::MessageLink::kMaxGeneration) {
        link.close();
        return kResultFalse;
    }
    link.releasePeer();
    link.advanceGeneration();
    return kResultOk;
}

}  // namespace vask::bronek060::editor
