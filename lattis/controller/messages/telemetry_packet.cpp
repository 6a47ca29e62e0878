#include "lattis/controller/messages/telemetry_packet.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/byte_io.h"
#include "lattis/controller/delegate.h"
#include "lattis/controller/messages/catalogue.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_legacy_telemetry {

bool read(IMessage* message, Packet& packet) {
    if (!message) return false;
    try {
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        const void* data = nullptr;
        uint32 size = 0;
        if (attributes->getBinary(attribute, data, size) != kResultOk || !data) return false;
        // size - 72 taken as unsigned 32 bits: anything shorter wraps above the limit.
        if (static_cast<std::uint32_t>(size - kHeaderBytes) > kMaxPayload) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> copy(bytes, bytes + size);
        const std::uint8_t* p = copy.data();
        if (vask::core::loadU64(p) != kMagic) return false;
        Packet local;
        local.requestId = vask::core::loadU64(p + 8);
        local.session = vask::core::loadU64(p + 16);
        local.processorSession = vask::core::loadU64(p + 24);
        local.processorGeneration = vask::core::loadU64(p + 32);
        local.runtimeMode = vask::core::loadU64(p + 40);
        local.flags = vask::core::loadU64(p + 48);
        local.kind = vask::core::loadU64(p + 56);
        local.argument = vask::core::loadU64(p + 64);
        if (local.requestId == 0 || local.session == 0 || local.flags > 15 || local.runtimeMode > 3 || local.kind > 3)
            return false;
        local.payload.assign(copy.begin() + kHeaderBytes, copy.end());
        packet = std::move(local);
        return true;
    } catch (...) {
        return false;
    }
}

bool write(IMessage* message, const Packet& packet) {
    if (!message || packet.requestId == 0 || packet.session == 0 || packet.kind > 3 ||
        packet.payload.size() > kMaxPayload)
        return false;
    try {
        std::vector<std::uint8_t> bytes(kHeaderBytes + packet.payload.size());
        std::uint8_t* p = bytes.data();
        vask::core::storeU64(p, kMagic);
        vask::core::storeU64(p + 8, packet.requestId);
        vask::core::storeU64(p + 16, packet.session);
        vask::core::storeU64(p + 24, packet.processorSession);
        vask::core::storeU64(p + 32, packet.processorGeneration);
        vask::core::storeU64(p + 40, packet.runtimeMode);
        vask::core::storeU64(p + 48, packet.flags);
        vask::core::storeU64(p + 56, packet.kind);
        vask::core::storeU64(p + 64, packet.argument);
        if (!packet.payload.empty()) std::memcpy(p + kHeaderBytes, packet.payload.data(), packet.payload.size());
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        return attributes->setBinary(attribute, bytes.data(), static_cast<uint32>(bytes.size())) == kResultOk;
    } catch (...) {
        return false;
    }
}

std::array<std::uint8_t, kMeterBytes> meterBytes(const vask::core::StateSnapshot<12>& peaks) noexcept {
    std::array<std::uint8_t, kMeterBytes> out{};
    vask::core::storeU64(out.data(), peaks.revision);
    vask::core::storeU64(out.data() + 8, peaks.generation);
    for (std::size_t i = 0; i < 12; ++i) vask::core::storeF32(out.data() + 16 + 4 * i, peaks.values[i]);
    return out;
}

bool decodeMeter(const Packet& packet, vask::lattiseditor::PrivateBlockMeter& meter) noexcept {
    if (packet.kind != kScope || packet.payload.size() != kMeterBytes) return false;
    if ((packet.flags & kActive) == 0 || (packet.flags & kBlockMeter) == 0 || (packet.flags & kLive) != 0) return false;
    if (packet.runtimeMode < 1 || packet.runtimeMode > 3) return false;
    const std::uint8_t* p = packet.payload.data();
    const std::uint64_t epoch = vask::core::loadU64(p);
    const std::uint64_t total = vask::core::loadU64(p + 8);
    if (packet.processorGeneration == 0 || packet.processorGeneration != epoch) return false;
    float v[12];
    for (int i = 0; i < 12; ++i) {
        v[i] = vask::core::loadF32(p + 16 + 4 * i);
        if (!std::isfinite(v[i])) return false;
    }
    const auto whole = [](float x) { return std::floor(x) == x; };
    if (v[0] != 1.0f) return false;
    if (v[1] < 44100.0f || v[1] > 192000.0f) return false;
    if (v[2] < 1.0f || v[2] > 32768.0f || !whole(v[2])) return false;
    if (v[3] != 1.0f && v[3] != 2.0f) return false;
    if (v[8] != 0.0f && v[8] != 1.0f) return false;
    if (v[9] != 0.0f && v[9] != 1.0f) return false;
    if (v[10] < 0.0f || v[10] > 15.0f || !whole(v[10])) return false;
    if (v[11] != static_cast<float>(packet.runtimeMode)) return false;
    for (int i = 0; i < 8; ++i)
        if (v[i] < 0.0f) return false;
    if (v[3] == 1.0f && (v[5] != 0.0f || v[7] != 0.0f)) return false;
    if (v[8] == 0.0f && (v[4] != 0.0f || v[5] != 0.0f)) return false;
    if (v[9] == 0.0f && (v[6] != 0.0f || v[7] != 0.0f)) return false;
    if (total < static_cast<std::uint64_t>(v[2])) return false;

    vask::lattiseditor::PrivateBlockMeter m;
    m.valid = true;
    m.route = {true, packet.processorSession, packet.processorGeneration, true, packet.runtimeMode, false};
    m.totalSamples = total;
    m.sampleRate = v[1];
    m.blockSize = static_cast<std::int32_t>(v[2]);
    m.channels = static_cast<std::int32_t>(v[3]);
    m.inputPeaks = {v[4], v[5]};
    m.outputPeaks = {v[6], v[7]};
    m.inputMeasured = v[8] != 0.0f;
    m.outputMeasured = v[9] != 0.0f;
    m.nonFiniteMask = static_cast<std::int32_t>(v[10]);
    meter = m;
    return true;
}

}  // namespace lattis_legacy_telemetry
