/*
 * Implements the processor–controller link. connect binds it to the first calling thread, advances
 * the generation and takes a session from the shared counter; message and send then create and
 * deliver messages through the held host and peer. Each call that can re-enter the host first
 * records the generation and retains the object it uses, then discards its result if the link
 * changed. disconnect and close advance the generation too.
 */
#include "foundation/private_component_messages.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace vask::foundation {

std::atomic<std::uint64_t> PrivateComponentMessages::nextSession{1};

namespace {
using PeerHold = PrivateComponentMessages::Hold<IConnectionPoint>;
using HostHold = PrivateComponentMessages::Hold<IHostApplication>;
using MessageHold = PrivateComponentMessages::Hold<IMessage>;
}  // namespace

std::uint64_t PrivateComponentMessages::connectionSession() const noexcept {
    if (!callerOwns() || closed_ || !host_ || !peer_) return 0;
    return session_;
}

void PrivateComponentMessages::advanceGeneration() noexcept {
    // Incrementing past kLast would wrap to 0, so the link closes instead.
    if (generation_ == kLast) {
        closed_ = true;
        return;
    }
    ++generation_;
}

IMessage* PrivateComponentMessages::message(const char* id) noexcept {
    if (!callerOwns() || closed_) return nullptr;
    if (!host_ || !peer_ || !id) return nullptr;
    const std::uint64_t g = generation_;
    IHostApplication* const host = host_;
    // The extra reference keeps host alive even if re-entry drops host_ during createInstance.
    HostHold hostHold = HostHold::retain(host);
    const auto changed = [&] { return closed_ || generation_ != g || host_ != host; };
    if (changed()) return nullptr;

    void* created = nullptr;
    tresult result = kResultFalse;
    try {
        TUID cid;
        TUID iid;
        IMessage::iid.toTUID(cid);
        IMessage::iid.toTUID(iid);
        result = host->createInstance(cid, iid, &created);
    } catch (...) {
        result = kResultFalse;
    }
    // made adopts the created reference, so every early return below releases it.
    MessageHold made(static_cast<IMessage*>(created));
    if (result != kResultOk || !made.get()) return nullptr;
    if (closed_ || generation_ != g) return nullptr;

    try {
        made.get()->setMessageID(id);
    } catch (...) {
        return nullptr;
    }
    // Releasing the host may re-enter too, so the generation is checked once more afterwards.
    hostHold.releaseNow();
    if (closed_ || generation_ != g) return nullptr;
    return made.take();
}

tresult PrivateComponentMessages::send(IMessage* message) noexcept {
    if (!callerOwns() || closed_ || !host_) return kNotInitialized;
    if (!message || !peer_) return kNotInitialized;
    const std::uint64_t g = generation_;
    IConnectionPoint* const peer = peer_;
    PeerHold peerHold = PeerHold::retain(peer);
    const auto changed = [&] { return closed_ || generation_ != g || peer_ != peer; };
    if (changed()) return kResultFalse;
    MessageHold messageHold = MessageHold::retain(message);
    if (changed()) return kResultFalse;

    tresult result = kResultFalse;
    try {
        result = peer->notify(message);
    } catch (...) {
        result = kResultFalse;
    }
    messageHold.releaseNow();
    peerHold.releaseNow();
    // A result from a peer that was replaced or disconnected during delivery is reported as
    // kResultFalse.
    return changed() ? kResultFalse : result;
}

tresult PrivateComponentMessages::connect(IConnectionPoint* other) noexcept {
    const std::thread::id caller = std::this_thread::get_id();
    if (!owned_) {
        ownerThread_ = caller;
        owned_ = true;
    } else if (ownerThread_ != caller) {
        return kInvalidArgument;
    }
    // A second connect while a peer is held is refused, as is one during attachHost's query.
    if (closed_ || !other || inHostCall_ || peer_) return kInvalidArgument;
    if (generation_ == kLast) {
        closed_ = true;
        return kResultFalse;
    }
    ++generation_;
    const std::uint64_t g = generation_;

    PeerHold otherHold = PeerHold::retain(other);
    // Retaining other may re-enter; if that connected or closed the link, otherHold releases
    // other.
    if (closed_ || generation_ != g || peer_) return kResultFalse;

    std::uint64_t v = nextSession.load();
    // Sessions 0 and kLast are never handed out; for example, v=5 gives session 5 and leaves the
    // counter at 6.
    while (v != 0 && v != kLast) {
        if (nextSession.compare_exchange_weak(v, v + 1)) {
            session_ = v;
            peer_ = otherHold.take();
            return kResultOk;
        }
    }
    session_ = 0;
    closed_ = true;
    return kResultFalse;  // the holder releases the other side
}

tresult PrivateComponentMessages::disconnect(IConnectionPoint* other) noexcept {
    if (!callerOwns() || !other || other != peer_) return kInvalidArgument;
    advanceGeneration();
    session_ = 0;
    // old adopts the peer's reference and releases it at scope end, after peer_ is cleared.
    PeerHold old(peer_);
    peer_ = nullptr;
    return kResultOk;
}

void PrivateComponentMessages::close() noexcept {
    closed_ = true;
    session_ = 0;
    if (generation_ != kLast) ++generation_;
    dropPeerAndHost();
}

void PrivateComponentMessages::dropPeerAndHost() noexcept {
    // Both holders release at scope end, when the fields are already null, so re-entry during
    // release finds no stale pointers.
    PeerHold peer(peer_);
    HostHold host(host_);
    peer_ = nullptr;
    host_ = nullptr;
}

void PrivateComponentMessages::attachHost(FUnknown* context) noexcept {
    if (host_ || inHostCall_ || !context) return;
    inHostCall_ = true;
    const std::uint64_t g = generation_;
    void* found = nullptr;
    tresult result = kResultFalse;
    try {
        result = context->queryInterface(IHostApplication::iid, &found);
    } catch (...) {
        result = kResultFalse;
    }
    inHostCall_ = false;
    HostHold got(static_cast<IHostApplication*>(found));
    if (result != kResultOk || !got.get()) return;
    // If re-entry closed the link, changed the generation or attached another host, got releases
    // the found interface.
    if (closed_ || generation_ != g || host_) return;
    host_ = got.take();
}

}  // namespace vask::foundation
