#pragma once
// One private message to the peer: made through the host application
// (`IMessage` as class and interface), filled, delivered with the peer's
// notify and released. The caller holds its own references to host and
// peer for the call and no lock. Nothing is sent when the host makes no
// message or the attributes cannot be filled.
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace tavro::vst3 {

// A new message with the identifier (one reference, the caller's), or null.
Steinberg::Vst::IMessage* makeMessage(Steinberg::Vst::IHostApplication* host, const char* id) noexcept;

// Makes, fills and sends one message; the peer's answer, or kResultFalse
// when nothing was sent.
template <typename Fill>
Steinberg::tresult sendToPeer(Steinberg::Vst::IHostApplication* host, Steinberg::Vst::IConnectionPoint* peer,
                              const char* id, Fill&& fill) noexcept {
    Steinberg::Vst::IMessage* message = makeMessage(host, id);
    if (!message) return Steinberg::kResultFalse;
    Steinberg::tresult result = Steinberg::kResultFalse;
    if (fill(message->getAttributes())) result = peer->notify(message);
    message->release();
    return result;
}

}  // namespace tavro::vst3
