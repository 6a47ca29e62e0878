/*
 * Converts a Packet to and from its fixed 52-byte form through the byte writer and reader. Both
 * directions refuse a zero requestId or session and any meter value that is not finite or is
 * negative, and both write their output only on success.
 */
#include "bronek/messages/meter_wire.h"

#include <cmath>
#include <cstring>

#include "foundation/byte_io.h"

namespace vask::bronek060::meter {
namespace {

// A NaN or infinity fails isfinite; -0.0f passes because it does not compare below 0.0f.
bool validValues(const MeterValues& values) {
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f) return false;
    return true;
}

}  // namespace

bool Wire::encode(const Packet& packet, Bytes& bytes) {
    if (packet.requestId == 0 || packet.session == 0 || !validValues(packet.values)) return false;
    Bytes local{};
    core::ByteWriter w(local);
    w.u32(core::fourCC("BMT1"));
    w.u32(packet.live ? 1u : 0u);
    w.u64(packet.requestId);
    w.u64(packet.session);
    w.u64(packet.blockCounter);
    for (float v : packet.values) w.f32(v);
    // The writer must end exactly at kSize: 4 tag + 4 live + 8 + 8 + 8 = 32 bytes, plus five
    // 4-byte floats = 52.
    if (w.overflowed() || w.position() != kSize) return false;
    bytes = local;
    return true;
}

bool Wire::decode(std::span<const std::uint8_t> bytes, Packet& packet) {
    if (bytes.size() != kSize) return false;
    core::ByteReader r(bytes);
    if (r.u32() != core::fourCC("BMT1")) return false;
    const std::uint32_t live = r.u32();
    // Any live word other than 0 or 1 rejects the packet.
    if (live > 1) return false;
    Packet local;
    local.live = live == 1;
    local.requestId = r.u64();
    local.session = r.u64();
    local.blockCounter = r.u64();
    for (float& v : local.values) v = r.f32();
    // r.failed() covers a short or broken read; it is checked together with the field rules after
    // every field is read.
    if (r.failed() || local.requestId == 0 || local.session == 0 || !validValues(local.values)) return false;
    packet = local;
    return true;
}

}  // namespace vask::bronek060::meter
