#pragma once
// The host-message channel of one processor or controller: the host
// application (to create messages), the connected peer (to deliver them),
// a generation that changes with every change of host or peer, and a
// closed flag. Every host call is made under leases and followed by a check
// that the link was not closed or rebound meanwhile. UI thread only.
#include <cstdint>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::proposals {

class MessageLink {
public:
    static constexpr std::uint64_t kMaxGeneration = ~std::uint64_t{0};

    MessageLink() = default;
    ~MessageLink() { close(); }
    MessageLink(const MessageLink&) = delete;
    MessageLink& operator=(const MessageLink&) = delete;

    // Binds the host application found in `context`, dropping any previous
    // host and peer first.
    bool initialize(Steinberg::FUnknown* owner, Steinberg::FUnknown* context);
    // A new message with identifier `id`; the caller owns one reference.
    Steinberg::Vst::IMessage* message(Steinberg::FUnknown* owner, const char* id);
    // Delivers `message` to the peer's notify.
    Steinberg::tresult send(Steinberg::FUnknown* owner, Steinberg::Vst::IMessage* message);
    // Takes host and peer out and releases them (peer first).
    void detach();

    // Peer binding for the owner's connect/disconnect; the owner decides when
    // the generation moves.
    void bindPeer(Steinberg::Vst::IConnectionPoint* peer);  // takes one reference
    void releasePeer();
    // Increments the generation; false (unchanged) when it would wrap.
    bool advanceGeneration();
    // Closes for good: every later call fails. Host and peer are released.
    void close();
    void markClosed() { closed_ = true; }

    bool closed() const { return closed_; }
    std::uint64_t generation() const { return generation_; }
    Steinberg::Vst::IHostApplication* host() const { return host_; }
    Steinberg::Vst::IConnectionPoint* peer() const { return peer_; }

private:
    Steinberg::Vst::IHostApplication* host_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::uint64_t generation_ = 0;
    bool closed_ = false;
};

}  // namespace vask::proposals
