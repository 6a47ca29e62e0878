#include "lattis/messages/midi_source_record.h"

#include <array>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/messages/record_attribute.h"

using namespace Steinberg::Vst;

namespace lattis_midi_control {

namespace {
std::uint64_t channelWord(std::int32_t channel) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(channel) + 1);
}
}  // namespace

bool write(IMessage* message, const Packet& p) noexcept {
    std::array<std::uint8_t, size> bytes{};
    vask::core::ByteWriter w(bytes);
    for (std::uint64_t word : {version, p.tokenA, p.session, p.tokenB, p.request, p.expectedRevision, p.revision,
                               p.appliedRevision, p.status})
        w.u64(word);
    for (bool flag : {p.requestedEnabled, p.appliedEnabled, p.active, p.notesBusActive}) w.u64(flag ? 1u : 0u);
    w.u64(channelWord(p.requestedChannel));
    w.u64(channelWord(p.appliedChannel));
    w.u64(p.appliedStatus);
    return lattis_records::setRecord(message, attribute, bytes.data(), bytes.size());
}

bool read(IMessage* message, const char* id, Packet& out) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, id, attribute, record) || record.size() != size) return false;
    std::array<std::uint64_t, 16> w{};
    vask::core::ByteReader r(record);
    for (auto& word : w) word = r.u64();
    if (w[0] != version) return false;
    for (int i = 1; i <= 4; ++i)
        if (w[static_cast<std::size_t>(i)] == 0) return false;
    if (w[8] > kInFlight) return false;
    for (int i = 9; i <= 12; ++i)
        if (w[static_cast<std::size_t>(i)] > 1) return false;
    if (w[13] > 16 || w[14] > 16 || w[15] > kTimeReady) return false;
    Packet p;
    p.tokenA = w[1];
    p.session = w[2];
    p.tokenB = w[3];
    p.request = w[4];
    p.expectedRevision = w[5];
    p.revision = w[6];
    p.appliedRevision = w[7];
    p.status = w[8];
    p.requestedEnabled = w[9] == 1;
    p.appliedEnabled = w[10] == 1;
    p.active = w[11] == 1;
    p.notesBusActive = w[12] == 1;
    p.requestedChannel = static_cast<std::int32_t>(w[13]) - 1;
    p.appliedChannel = static_cast<std::int32_t>(w[14]) - 1;
    p.appliedStatus = w[15];
    out = p;
    return true;
}

}  // namespace lattis_midi_control
