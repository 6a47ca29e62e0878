#pragma once
// One private message to the peer: made through the host application
// (`IMessage` as class and interface), filled, delivered with the peer's
// notify and released. The caller holds its own references to host and
// peer for the call and no lock. Nothing is sent when the host makes no
// message or the attributes cannot be filled.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// The host messages of the telemetry frames, kept from one frame to the
// next while nobody else holds them: two of them, each with a record of
// what its list holds (frames alternate between two sets of keys: with a
// new meter block, and without one when the editor asks again before the
// audio has completed a block). A frame with the keys of a kept message is
// sent in it by setting only the values that changed; any other frame goes
// in a new message with every key, in place of the message used longest
// ago. A peer or host that keeps a reference to a message it was sent gets
// a new message every time. The messages belong to one peer, host and
// connection: another one drops them. One thread at a time (the caller's
// guard).
class KeptFrameMessages {
public:
    // Room in each kept record as in FrameRecord's constructor.
    explicit KeptFrameMessages(std::size_t maxKeys, std::size_t maxBytes);
    KeptFrameMessages(const KeptFrameMessages&) = delete;
    KeptFrameMessages& operator=(const KeptFrameMessages&) = delete;
    ~KeptFrameMessages();

    // Sends `frame` with identifier `id`. The peer's answer, or kResultFalse
    // when nothing was sent (the host made no message or refused a key).
    Steinberg::tresult send(Steinberg::Vst::IHostApplication* host, Steinberg::Vst::IConnectionPoint* peer,
                            std::uint64_t connection, const char* id, const FrameRecord& frame) noexcept;
    // Lets every message go (the caller's guard held).
    void drop() noexcept;
    int held() const noexcept;

private:
    struct Kept;
    static constexpr int kKept = 2;
    void drop(Kept& kept) noexcept;

    std::array<std::unique_ptr<Kept>, kKept> kept_;
    std::uint64_t uses_ = 0;
    Steinberg::Vst::IHostApplication* host_ = nullptr;  // identities only, no references
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::uint64_t connection_ = 0;
};

}  // namespace tavro::vst3
