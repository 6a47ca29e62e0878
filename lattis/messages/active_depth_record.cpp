#include "lattis/messages/active_depth_record.h"

#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/messages/record_attribute.h"

using namespace Steinberg::Vst;

namespace lattis_active_depth {

bool write(IMessage* message, const Packet& p) noexcept {
    std::array<std::uint8_t, size> bytes{};
    vask::core::ByteWriter w(bytes);
    for (std::uint64_t word : {version, p.tokenA, p.tokenB, p.request, p.session, p.revision, p.epoch,
                               p.processorRevision, p.appliedRevision, p.band})
        w.u64(word);
    w.u64(std::bit_cast<std::uint32_t>(p.depth));
    w.u64(p.editable ? 1u : 0u);
    w.u64(p.status);
    w.u64(p.processorEpoch);
    return lattis_records::setRecord(message, attribute, bytes.data(), bytes.size());
}

bool read(IMessage* message, const char* id, Packet& p) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, id, attribute, record) || record.size() != size) return false;
    vask::core::ByteReader r(record);
    if (r.u64() != version) return false;
    p.tokenA = r.u64();
    p.tokenB = r.u64();
    p.request = r.u64();
    p.session = r.u64();
    p.revision = r.u64();
    p.epoch = r.u64();
    p.processorRevision = r.u64();
    p.appliedRevision = r.u64();
    p.band = r.u64();
    const std::uint64_t depthWord = r.u64();
    const std::uint64_t editable = r.u64();
    p.status = r.u64();
    p.processorEpoch = r.u64();
    p.depth = std::bit_cast<float>(static_cast<std::uint32_t>(depthWord));
    p.editable = editable == 1;
    if (p.tokenA == 0 || p.tokenB == 0 || p.request == 0 || p.session == 0) return false;
    if (p.band > 2 || editable > 1 || p.status > kRefused) return false;
    if ((depthWord >> 32) != 0) return false;
    return std::isfinite(p.depth) && p.depth >= 0.0f && p.depth <= 36.0f;
}

}  // namespace lattis_active_depth
