#include "lattis/messages/challenge.h"

#include <array>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/messages/record_attribute.h"

using namespace Steinberg::Vst;

namespace lattis_challenge {

bool write(IMessage* message, const Packet& packet) noexcept {
    std::array<std::uint8_t, size> bytes{};
    vask::core::storeU64(bytes.data(), version);
    vask::core::storeU64(bytes.data() + 8, packet.tokenA);
    vask::core::storeU64(bytes.data() + 16, packet.tokenB);
    vask::core::storeU64(bytes.data() + 24, packet.session);
    vask::core::storeU64(bytes.data() + 32, packet.count);
    return lattis_records::setRecord(message, attr, bytes.data(), bytes.size());
}

bool read(IMessage* message, const char* expectedId, Packet& packet) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, expectedId, attr, record) || record.size() != size) return false;
    const std::uint8_t* p = record.data();
    if (vask::core::loadU64(p) != version) return false;
    packet.tokenA = vask::core::loadU64(p + 8);
    packet.tokenB = vask::core::loadU64(p + 16);
    packet.session = vask::core::loadU64(p + 24);
    packet.count = vask::core::loadU64(p + 32);
    return packet.tokenA != 0 && packet.tokenB != 0;
}

}  // namespace lattis_challenge
