/*
 * Holds counted references to the host application and the connected peer, and moves each pointer
 * out of its field before releasing it, so a release that calls back into the link finds the field
 * already empty. initialize moves the generation and, after each host call, checks that the link
 * was not closed or rebound meanwhile; message and send keep leases on the objects they use until
 * the call returns.
 */
#include "bronek/messages/message_link.h"

#include "bronek/messages/callback_lease.h"

namespace vask::proposals {

using Steinberg::FUnknown;
using Steinberg::tresult;
using Steinberg::Vst::IConnectionPoint;
using Steinberg::Vst::IHostApplication;
using Steinberg::Vst::IMessage;

void MessageLink::detach() {
    IConnectionPoint* peer = peer_;
    IHostApplication* host = host_;
    peer_ = nullptr;
    host_ = nullptr;
    if (peer) peer->release();
    if (host) host->release();
}

void MessageLink::close() {
    closed_ = true;
    detach();
}

bool MessageLink::advanceGeneration() {
    if (generation_ == kMaxGeneration) return false;
    ++generation_;
    return true;
}

// The new peer is referenced before the old one is released, so binding the same peer again never
// lets its count reach zero.
void MessageLink::bindPeer(IConnectionPoint* peer) {
    if (peer) peer->addRef();
    IConnectionPoint* old = peer_;
    peer_ = peer;
    if (old) old->release();
}

void MessageLink::releasePeer() {
    IConnectionPoint* old = peer_;
    peer_ = nullptr;
    if (old) old->release();
}

bool MessageLink::initialize(FUnknown* owner, FUnknown* context) {
    if (!owner || closed_) return false;
    CallbackLease<> ownerLease(owner);
    CallbackLease<> contextLease(context);
    // Instead of wrapping, which could let an old generation match again, the link closes for
    // good.
    if (generation_ == kMaxGeneration) {
        close();
        return false;
    }
    ++generation_;
    const std::uint64_t generation = generation_;
    detach();
    // detach's releases may re-enter the link; a nested close or initialize makes this outer call
    // fail.
    if (closed_ || generation_ != generation) return false;
    if (!context) return false;

    void* object = nullptr;
    const tresult result = context->queryInterface(IHostApplication::iid, &object);
    auto* host = static_cast<IHostApplication*>(object);
    if (result != Steinberg::kResultOk || !host) {
        if (host) host->release();
        return false;
    }
    // A host_ set here came from a nested initialize during queryInterface; that binding stays and
    // this host is released.
    if (closed_ || generation_ != generation || host_) {
        host->release();
        return false;
    }
    host_ = host;
    return true;
}

IMessage* MessageLink::message(FUnknown* owner, const char* id) {
    if (!owner || !id || closed_ || !host_) return nullptr;
    CallbackLease<> ownerLease(owner);
    IHostApplication* host = host_;
    CallbackLease<IHostApplication> hostLease(host);
    const std::uint64_t generation = generation_;
    auto changed = [&] { return closed_ || host_ != host || generation_ != generation; };

    Steinberg::TUID iid;
    IMessage::iid.toTUID(iid);
    void* object = nullptr;
    const tresult result = host->createInstance(iid, iid, &object);
    auto* message = static_cast<IMessage*>(object);
    if (result != Steinberg::kResultOk || !message || changed()) {
        if (message) message->release();
        return nullptr;
    }
    message->setMessageID(id);
    if (changed()) {
        message->release();
        return nullptr;
    }
    return message;
}

tresult MessageLink::send(FUnknown* owner, IMessage* message) {
    if (!owner || !message || closed_ || !peer_) return Steinberg::kNotInitialized;
    CallbackLease<> ownerLease(owner);
    // The leases keep peer and message alive through notify even if the peer is released
    // meanwhile; the caller's reference to message remains the caller's.
    CallbackLease<IConnectionPoint> peerLease(peer_);
    CallbackLease<IMessage> messageLease(message);
    return peerLease.get()->notify(message);
}

}  // namespace vask::proposals
