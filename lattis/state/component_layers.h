#pragma once
// The processor's persisted state: a nest of binary layers, each wrapping
// the whole layer inside it, adding one concern and ending with its own
// CRC-32 (ISO-HDLC) of every byte before it. From the outside in:
//
//   "MID1"  the KICK MIDI-source configuration      24 + n bytes
//   "LFT1"  the Time plan                            20 + p + n bytes (p = 32 or 296)
//   "VMB1"  the 976-byte private settings            n + 1000 bytes
//   inner   VLL1, VSB1 or an older document (compat_document.h), at most 65536 bytes
//
// Every outer layer is optional: a writer leaves a layer out when its
// concern is at its default, and a reader accepts every combination. A
// reader offers its whole input to the reader of the next layer inward
// first, so recognition runs bare inner block, VMB1, LFT1, MID1. A layer
// that is present but damaged fails the whole read. The largest state is
// 66876 bytes.
//
// Layouts (little-endian, no padding):
//   MID1:  0 magic | 4 version 1 | 8 n | 12 enabled 0/1 | 16 channel + 1 (0 any, 1..16)
//          | 20 inner | 20+n CRC
//   LFT1:  0 magic | 4 version 1, 2 or 4 | 8 p | 12 n | 16 plan record | 16+p inner | 16+p+n CRC
//          plan record: 0 flags (bit 0 enabled, 1 reverse, 2 passThrough, 3 landing on the
//          bar, 4 arrangement = version 4) | 4 offset | 8 beats f64 | 16 rate f64 | 24 tempo f64
//          versions 2 and 4 add | 32 slice map version 1 | 36 count 1..8 | 40 eight slices of
//          u64 length, start, fade, direction + 1
//   VMB1:  0 magic | 4 version 1 | 8 kind 1 | 12 n | 16 976 | 20 inner | 20+n settings | 996+n CRC
//
// Decoders write their output only when the whole input is accepted;
// encoders write theirs only on success and refuse to drop a layer whose
// content is not at its default. Free functions, no state between calls.
#include <cstdint>
#include <span>
#include <vector>

#include "lattis/messages/settings_codec.h"
#include "lattis/state/compat_document.h"
#include "lattis/processor/private/settings.h"
#include "lattis/processor/time/plan_rules.h"
#include "lattis/processor/time/time_plan.h"

namespace Steinberg {
class IBStream;
}

namespace lattis_component_state {

inline constexpr std::uint32_t kMagic = 0x31424D56u;  // "VMB1"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kKind = 1;
inline constexpr std::size_t kMaxInner = 65536;
inline constexpr std::size_t kOverhead = 1000;
inline constexpr std::size_t kMaxBytes = kMaxInner + kOverhead;  // 66536

struct Candidate {
    vask::lattiscompat::Document document{};
    lattis_private::Settings settings{};
    bool hasSettings = false;
};

bool encode(std::span<const std::uint8_t> inner, const lattis_private::Settings& settings, bool withSettings,
            std::vector<std::uint8_t>& out);
bool decode(std::span<const std::uint8_t> bytes, Candidate& candidate);

}  // namespace lattis_component_state

namespace lattis_envelope_test {

// Checks one VMB1 layer of the expected kind and splits it into its inner
// block and its 976 settings bytes.
bool unwrap(std::span<const std::uint8_t> layer, std::uint32_t kind, std::vector<std::uint8_t>& inner,
            std::vector<std::uint8_t>& settingsBytes);

}  // namespace lattis_envelope_test

namespace lattis_authored_time {

inline constexpr std::uint32_t kMagic = 0x3154464Cu;  // "LFT1"
inline constexpr std::size_t kShortPlan = 32;
inline constexpr std::size_t kMappedPlan = 296;
inline constexpr std::size_t kMinBytes = 20 + kShortPlan;                          // 52
inline constexpr std::size_t kMaxBytes = 20 + kMappedPlan + lattis_component_state::kMaxBytes;  // 66852
inline constexpr std::uint64_t kMaxSliceFrames = 768000;
inline constexpr std::uint64_t kMaxSliceFade = 256;

struct Decoded {
    vask::lattiscompat::Document document{};
    lattis_private::Settings settings{};
    bool hasSettings = false;
    lattis_new_time::Plan plan{};
    bool hasPlan = false;
    bool arrangement = false;
};

bool encode(std::span<const std::uint8_t> inner, const lattis_new_time::Plan& plan, bool withPlan,
            std::vector<std::uint8_t>& out, bool arrangement);
bool decode(std::span<const std::uint8_t> bytes, Decoded& decoded);

// Appends `value` as four little-endian bytes.
void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

}  // namespace lattis_authored_time

namespace lattis_midi_state {

inline constexpr std::uint32_t kMagic = 0x3144494Du;  // "MID1"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxInner = lattis_authored_time::kMaxBytes;  // 66852
inline constexpr std::size_t kMaxBytes = kMaxInner + 24;                   // 66876
inline constexpr std::int32_t kReadChunk = 512;

struct Decoded {
    std::vector<std::uint8_t> inner;
    bool hasSource = false;
    bool enabled = false;
    std::int32_t channel = -1;  // -1 any channel, 0..15
};

bool encode(std::span<const std::uint8_t> inner, bool withLayer, bool enabled, std::int32_t channel,
            std::vector<std::uint8_t>& out);
bool decode(std::span<const std::uint8_t> bytes, Decoded& decoded);

// Reads the whole stream (512 bytes a call, at most 66876 bytes) and
// decodes it: the MIDI source into `source`, everything inside into
// `time`. Both are replaced only when everything succeeded. Never throws.
bool readComponent(Steinberg::IBStream* stream, Decoded& source, lattis_authored_time::Decoded& time) noexcept;

// The same reading without decoding: the stream's bytes up to `limit`.
// False on a stream error, a bad count or a longer stream. May throw
// std::bad_alloc.
bool readStream(Steinberg::IBStream* stream, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace lattis_midi_state
