#pragma once
// One side's end of the meter messages: the message link, the meter session
// that replies must match, and the controller's outstanding request. A
// counter that would wrap poisons the endpoint instead; a poisoned endpoint
// sends and receives nothing. UI thread only.
#include <cstdint>

#include "bronek/messages/message_link.h"
#include "bronek/messages/meter_wire.h"

namespace vask::bronek060::meter {

class Endpoint {
public:
    proposals::MessageLink link;
    std::uint64_t meterSession = 1;
    std::uint64_t lastRequestId = 0;
    std::uint64_t pendingRequest = 0;
    std::uint64_t pendingSession = 0;
    bool poisoned = false;

    // True only when the message went out under `session` and the session
    // still holds afterwards.
    bool send(Steinberg::FUnknown* owner, const char* messageId, const Packet& packet, std::uint64_t session);
    // True only for a well-formed packet of message `messageId` under `session`.
    bool receive(Steinberg::Vst::IMessage* message, const char* messageId, Packet& packet, std::uint64_t session);
    // Clears the outstanding request and advances the session (or poisons).
    void resetExchange();

private:
    bool current(std::uint64_t session) const { return !poisoned && meterSession == session; }
};

}  // namespace vask::bronek060::meter
