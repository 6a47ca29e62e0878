#pragma once
// The connection challenge record: the first exchange of a connection, from
// which each side learns what identifies the other's later records (the
// controller's session and challenge token, the processor's session).
//
// "correlation" attribute, exactly 40 bytes, little-endian:
//   0 version (2) | 8 tokenA | 16 tokenB | 24 session | 32 count   (u64 each)
// Request: tokenA = controller session, tokenB = challenge token, session
// and count 0. Reply: both tokens echoed, session = the processor's own
// session, count = its settings revision.
#include <cstdint>

#include "lattis/messages/catalogue.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_challenge {

inline constexpr std::uint64_t version = 2;
inline constexpr int size = 40;

struct Packet {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t session = 0;
    std::uint64_t count = 0;
};

// Sets the 40 bytes as "correlation" on the message's attribute list.
// False for a null message, no attribute list or a failed setBinary.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;

// Reads a challenge record from a message whose ID equals `expectedId`.
// False for any mismatch of ID, attribute, size or version. With a zero
// token the packet is filled but the result is false.
bool read(Steinberg::Vst::IMessage* message, const char* expectedId, Packet& packet) noexcept;

// Holder of one IMessage reference.
class OwnedMessage {
public:
    explicit OwnedMessage(Steinberg::Vst::IMessage* message = nullptr) noexcept : message_(message) {}
    ~OwnedMessage() { release(); }
    OwnedMessage(const OwnedMessage&) = delete;
    OwnedMessage& operator=(const OwnedMessage&) = delete;

    Steinberg::Vst::IMessage* get() const noexcept { return message_; }
    void release() noexcept {
        Steinberg::Vst::IMessage* m = message_;
        message_ = nullptr;
        if (m) m->release();
    }

private:
    Steinberg::Vst::IMessage* message_;
};

}  // namespace lattis_challenge
