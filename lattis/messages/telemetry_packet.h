#pragma once
// The display-data messages between the LATTIS controller and processor
// (scope, history, sync wave, kick wave): one binary attribute,
// "VASK.LATTIS.LegacyTelemetry.v2", of a 72-byte header and a payload of
// 0..26640 bytes, all little-endian.
//
//   0 magic "LLM2" + four zero bytes | 8 requestId | 16 session
//   24 processorSession | 32 processorGeneration | 40 runtimeMode | 48 flags
//   56 kind | 64 argument (sign-extended from 32 bits) | 72 payload
//
// Reply flags: 1 active, 2 live (active with the private runtime off),
// 4 payload present, 8 the payload is the 64-byte block meter.
//
// Block meter (64 bytes): u64 activation epoch | u64 total samples | twelve
// float32: format 1, sample rate, block size, channels, input peaks x2,
// output peaks x2, inputs measured, outputs measured, non-finite mask,
// private-runtime mode.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/snapshot_mailbox.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::lattiseditor {
struct PrivateBlockMeter;
}

namespace lattis_legacy_telemetry {

inline constexpr std::uint64_t kMagic = 0x324D4C4Cu;  // "LLM2" then four zero bytes
inline constexpr std::size_t kHeaderBytes = 72;
inline constexpr std::size_t kMaxPayload = 26640;
inline constexpr std::size_t kMeterBytes = 64;
inline constexpr std::uint32_t kKindCount = 4;

inline constexpr std::uint64_t kActive = 1;
inline constexpr std::uint64_t kLive = 2;
inline constexpr std::uint64_t kPayload = 4;
inline constexpr std::uint64_t kBlockMeter = 8;

enum Kind : std::uint32_t { kScope = 0, kHistory = 1, kSyncWave = 2, kKickWave = 3 };

struct Packet {
    std::uint64_t requestId = 0;
    std::uint64_t session = 0;
    std::uint64_t processorSession = 0;
    std::uint64_t processorGeneration = 0;
    std::uint64_t runtimeMode = 0;
    std::uint64_t flags = 0;
    std::uint64_t kind = 0;
    std::uint64_t argument = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const Packet&) const = default;
};

// The attribute of any message (the caller matched the ID): size 72..26712,
// the magic, non-zero requestId and session, flags at most 15, runtimeMode
// and kind at most 3. Replaces `packet` only on success.
bool read(Steinberg::Vst::IMessage* message, Packet& packet);
// The same checks without copying the payload: `header` gets every field
// but the payload (left as it was), `payload` points into the message's
// attribute (valid while the message holds it unchanged).
bool read(Steinberg::Vst::IMessage* message, Packet& header, std::span<const std::uint8_t>& payload);

// Sets the attribute. Refuses a null message, requestId or session 0, kind
// above 3 and a payload above 26640 bytes; flags and runtimeMode are
// written as they are.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet);
// The same with the payload apart from the header (`header.payload`
// unused): the bytes are copied once, into the message.
bool write(Steinberg::Vst::IMessage* message, const Packet& header, std::span<const std::uint8_t> payload);
// The same for a record the caller built in place: `record` is the 72
// header bytes (overwritten here) followed by the payload (up to 26640).
bool writeRecord(Steinberg::Vst::IMessage* message, const Packet& header, std::span<std::uint8_t> record);

// The 64-byte block-meter payload of block peaks (revision = activation
// epoch, generation = total samples).
std::array<std::uint8_t, kMeterBytes> meterBytes(const vask::core::StateSnapshot<12>& peaks) noexcept;

// The block meter of a scope reply, every rule checked; `meter` is written
// only on success.
bool decodeMeter(const Packet& packet, vask::lattiseditor::PrivateBlockMeter& meter) noexcept;
// The same with the payload apart from the header (`packet.payload` unused).
bool decodeMeter(const Packet& packet, std::span<const std::uint8_t> payload,
                 vask::lattiseditor::PrivateBlockMeter& meter) noexcept;

}  // namespace lattis_legacy_telemetry
