#include "lattis/controller/messages/challenge.h"

#include <array>
#include <cstring>

#include "foundation/byte_io.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_challenge {

bool write(IMessage* message, const Packet& packet) noexcept {
    if (!message) return false;
    try {
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        std::array<std::uint8_t, size> bytes{};
        vask::core::storeU64(bytes.data(), version);
        vask::core::storeU64(bytes.data() + 8, packet.tokenA);
        vask::core::storeU64(bytes.data() + 16, packet.tokenB);
        vask::core::storeU64(bytes.data() + 24, packet.session);
        vask::core::storeU64(bytes.data() + 32, packet.count);
        return attributes->setBinary(attr, bytes.data(), static_cast<uint32>(bytes.size())) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool read(IMessage* message, const char* expectedId, Packet& packet) noexcept {
    if (!message || !expectedId) return false;
    try {
        const char* id = message->getMessageID();
        if (!id || std::strcmp(id, expectedId) != 0) return false;
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        const void* data = nullptr;
        uint32 bytes = 0;
        if (attributes->getBinary(attr, data, bytes) != kResultOk || !data || bytes != size) return false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (vask::core::loadU64(p) != version) return false;
        packet.tokenA = vask::core::loadU64(p + 8);
        packet.tokenB = vask::core::loadU64(p + 16);
        packet.session = vask::core::loadU64(p + 24);
        packet.count = vask::core::loadU64(p + 32);
        return packet.tokenA != 0 && packet.tokenB != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace lattis_challenge
