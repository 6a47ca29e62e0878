#pragma once
// One private message to the peer: made through the host application
// (`IMessage` as class and interface), filled, delivered with the peer's
// notify and released. The caller holds its own references to host and
// peer for the call and no lock. Nothing is sent when the host makes no
// message or the attributes cannot be filled.
#include <cstdint>

#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace tavro::vst3 {
class FrameRecord;
}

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

// The host message of the telemetry frames, kept from one frame to the next
// while nobody else holds it. Its list then still holds the previous frame
// as the record describes it, and a frame with the same keys in the same
// order is sent by setting only the values that changed; any other frame
// goes in a new message with every key. A peer or host that keeps a
// reference to a message it was sent gets a new message every time. A
// message belongs to one peer, host and connection: another one drops it.
// One thread at a time (the caller's guard).
class KeptFrameMessage {
public:
    KeptFrameMessage() = default;
    KeptFrameMessage(const KeptFrameMessage&) = delete;
    KeptFrameMessage& operator=(const KeptFrameMessage&) = delete;
    ~KeptFrameMessage() { drop(); }

    // Sends the frame `record` holds (ended; `sameLayout` what its end
    // returned) with identifier `id`. The peer's answer, or kResultFalse
    // when nothing was sent (the host made no message or refused a key; the
    // record then forgets its frame).
    Steinberg::tresult send(Steinberg::Vst::IHostApplication* host, Steinberg::Vst::IConnectionPoint* peer,
                            std::uint64_t connection, const char* id, FrameRecord& record, bool sameLayout) noexcept;
    // Lets the message go (the caller's guard held).
    void drop() noexcept;
    bool holds() const noexcept { return message_ != nullptr; }

private:
    Steinberg::Vst::IMessage* message_ = nullptr;
    Steinberg::Vst::IHostApplication* host_ = nullptr;  // identities only, no references
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::uint64_t connection_ = 0;
};

}  // namespace tavro::vst3
