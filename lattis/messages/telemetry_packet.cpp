#include "lattis/messages/telemetry_packet.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/controller/delegate.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/record_attribute.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_legacy_telemetry {

bool read(IMessage* message, Packet& header, std::span<const std::uint8_t>& payload) {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, attribute, record)) return false;
    if (record.size() < kHeaderBytes || record.size() - kHeaderBytes > kMaxPayload) return false;
    const std::uint8_t* p = record.data();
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
    header = std::move(local);
    payload = record.subspan(kHeaderBytes);
    return true;
}

bool read(IMessage* message, Packet& packet) {
    Packet local;
    std::span<const std::uint8_t> payload;
    if (!read(message, local, payload)) return false;
    try {
        local.payload.assign(payload.begin(), payload.end());
    } catch (...) {
        return false;
    }
    packet = std::move(local);
    return true;
}

namespace {

bool validHeader(const Packet& header) noexcept {
    return header.requestId != 0 && header.session != 0 && header.kind <= 3;
}

void storeHeader(std::uint8_t* p, const Packet& header) noexcept {
    vask::core::storeU64(p, kMagic);
    vask::core::storeU64(p + 8, header.requestId);
    vask::core::storeU64(p + 16, header.session);
    vask::core::storeU64(p + 24, header.processorSession);
    vask::core::storeU64(p + 32, header.processorGeneration);
    vask::core::storeU64(p + 40, header.runtimeMode);
    vask::core::storeU64(p + 48, header.flags);
    vask::core::storeU64(p + 56, header.kind);
    vask::core::storeU64(p + 64, header.argument);
}

}  // namespace

bool write(IMessage* message, const Packet& packet) { return write(message, packet, packet.payload); }

bool writeRecord(IMessage* message, const Packet& header, std::span<std::uint8_t> record) {
    if (!message || !validHeader(header) || record.size() < kHeaderBytes || record.size() - kHeaderBytes > kMaxPayload)
        return false;
    storeHeader(record.data(), header);
    return lattis_records::setRecord(message, attribute, record.data(), record.size());
}

bool write(IMessage* message, const Packet& header, std::span<const std::uint8_t> payload) {
    if (!message || !validHeader(header) || payload.size() > kMaxPayload) return false;
    // Every byte is written below: the record is not blanked first.
    const std::size_t size = kHeaderBytes + payload.size();
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (...) {
        return false;
    }
    storeHeader(bytes.get(), header);
    if (!payload.empty()) std::memcpy(bytes.get() + kHeaderBytes, payload.data(), payload.size());
    return lattis_records::setRecord(message, attribute, bytes.get(), size);
}

std::array<std::uint8_t, kMeterBytes> meterBytes(const vask::core::StateSnapshot<12>& peaks) noexcept {
    std::array<std::uint8_t, kMeterBytes> out{};
    vask::core::storeU64(out.data(), peaks.revision);
    vask::core::storeU64(out.data() + 8, peaks.generation);
    for (std::size_t i = 0; i < 12; ++i) vask::core::storeF32(out.data() + 16 + 4 * i, peaks.values[i]);
    return out;
}

bool decodeMeter(const Packet& packet, vask::lattiseditor::PrivateBlockMeter& meter) noexcept {
    return decodeMeter(packet, packet.payload, meter);
}

bool decodeMeter(const Packet& packet, std::span<const std::uint8_t> payload,
                 vask::lattiseditor::PrivateBlockMeter& meter) noexcept {
    if (packet.kind != kScope || payload.size() != kMeterBytes) return false;
    if ((packet.flags & kActive) == 0 || (packet.flags & kBlockMeter) == 0 || (packet.flags & kLive) != 0) return false;
    if (packet.runtimeMode < 1 || packet.runtimeMode > 3) return false;
    const std::uint8_t* p = payload.data();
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
