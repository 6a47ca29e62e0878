/*
 * Moves meter packets between the two sides as one binary attribute of a host message, guarded by
 * the meter session. send and receive recheck current(session) after every host call, because a
 * host callback may run resetExchange and move the session on or poison the endpoint; any such
 * change makes the call return false. The caller reads meterSession before an exchange and passes
 * it back in, so a reply under an older session never matches.
 */
#include "bronek/messages/meter_endpoint.h"

#include <cstring>

#include "bronek/messages/callback_lease.h"
#include "pluginterfaces/vst/ivstattributes.h"

namespace vask::bronek060::meter {

using proposals::CallbackLease;
using Steinberg::Vst::IAttributeList;
using Steinberg::Vst::IMessage;

void Endpoint::resetExchange() {
    pendingRequest = 0;
    pendingSession = 0;
    // Once meterSession reaches the largest uint64 value the endpoint poisons itself instead of
    // wrapping to 0, so an old session number can never become current again.
    if (poisoned || meterSession == ~std::uint64_t{0})
        poisoned = true;
    else
        ++meterSession;
}

bool Endpoint::send(Steinberg::FUnknown* owner, const char* messageId, const Packet& packet, std::uint64_t session) {
    if (!current(session)) return false;
    CallbackLease<> ownerLease(owner);
    Wire::Bytes bytes;
    // Encoding refuses a zero request id or session, or any meter value that is not finite or is
    // negative, so no host message is created for such a packet.
    if (!Wire::encode(packet, bytes)) return false;
    IMessage* created = link.message(owner, messageId);
    if (!created) return false;
    CallbackLease<IMessage> message(created, proposals::adoptReference);
    if (!current(session)) return false;
    IAttributeList* attributes = created->getAttributes();
    if (!current(session) || !attributes) return false;
    CallbackLease<IAttributeList> attributeLease(attributes);
    const Steinberg::tresult stored = attributes->setBinary(kPayloadKey, bytes.data(), static_cast<Steinberg::uint32>(bytes.size()));
    if (!current(session) || stored != Steinberg::kResultOk) return false;
    attributeLease.drop();
    const Steinberg::tresult delivered = link.send(owner, created);
    if (!current(session) || delivered != Steinberg::kResultOk) return false;
    // Checked once more so that a session reset during delivery still reports failure even though
    // the host accepted the message.
    return current(session);
}

bool Endpoint::receive(IMessage* message, const char* messageId, Packet& packet, std::uint64_t session) {
    if (!message || !messageId || !current(session)) return false;
    CallbackLease<IMessage> lease(message);
    const char* id = message->getMessageID();
    if (!current(session) || !id || std::strcmp(id, messageId) != 0) return false;
    IAttributeList* attributes = message->getAttributes();
    if (!current(session) || !attributes) return false;
    CallbackLease<IAttributeList> attributeLease(attributes);
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    const Steinberg::tresult found = attributes->getBinary(kPayloadKey, data, size);
    // The payload must be exactly Wire::kSize (52) bytes; it is copied into a local array before
    // decoding, so the host's buffer is not read after this point.
    if (!current(session) || found != Steinberg::kResultOk || !data || size != Wire::kSize) return false;
    Wire::Bytes bytes;
    std::memcpy(bytes.data(), data, Wire::kSize);
    Packet decoded;
    if (!Wire::decode(bytes, decoded)) return false;
    // packet is written only after a full decode succeeds; on every false return it keeps its
    // previous content.
    packet = decoded;
    return true;
}

}  // namespace vask::bronek060::meter
