#pragma once
// The KICK MIDI-source record carried by the MidiSource messages as the
// "midi-source" attribute: exactly 128 bytes, sixteen 8-byte little-endian
// words (the word order differs from the memory order):
//   0 version (2) | 1 tokenA | 2 session | 3 tokenB | 4 request (all four
//   non-zero) | 5 expectedRevision | 6 revision | 7 appliedRevision |
//   8 status (0..5) | 9 requestedEnabled | 10 appliedEnabled | 11 active |
//   12 notesBusActive (each 0/1) | 13 requestedChannel + 1 (0..16) |
//   14 appliedChannel + 1 (0..16) | 15 appliedStatus (0..3)
// Channels are 0-based MIDI channels, -1 meaning any channel (or none).
#include <cstdint>

#include "lattis/messages/catalogue.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_midi_control {

inline constexpr std::uint64_t version = 2;
inline constexpr std::size_t size = 128;

// status: 0 none (every request); 1 read answered; 2 configure accepted
// while inactive; 3 configure accepted while active (takes effect at the
// next activation); 4 configure refused; 5 in flight (controller cache).
inline constexpr std::uint64_t kNone = 0;
inline constexpr std::uint64_t kReadAnswered = 1;
inline constexpr std::uint64_t kAcceptedInactive = 2;
inline constexpr std::uint64_t kAcceptedActive = 3;
inline constexpr std::uint64_t kRefused = 4;
inline constexpr std::uint64_t kInFlight = 5;

// appliedStatus: 0 applied (or off because not requested); 1 processor
// inactive; 2 refused by a private runtime mode; 3 refused by a ready Time
// plan.
inline constexpr std::uint64_t kApplied = 0;
inline constexpr std::uint64_t kInactive = 1;
inline constexpr std::uint64_t kRuntimeMode = 2;
inline constexpr std::uint64_t kTimeReady = 3;

struct Packet {
    std::uint64_t tokenA = 0;
    std::uint64_t session = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t expectedRevision = 0;
    std::uint64_t revision = 0;
    std::uint64_t appliedRevision = 0;
    std::uint64_t status = kNone;
    std::uint64_t appliedStatus = kInactive;
    bool requestedEnabled = false;
    bool appliedEnabled = false;
    bool active = false;
    bool notesBusActive = false;
    std::int32_t requestedChannel = -1;
    std::int32_t appliedChannel = -1;

    bool operator==(const Packet& other) const = default;
};

// Sets the 128 bytes as "midi-source". No test of the values.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;

// Reads a record from a message whose ID is `id`; `out` is written only
// when every rule of the layout above holds.
bool read(Steinberg::Vst::IMessage* message, const char* id, Packet& out) noexcept;

}  // namespace lattis_midi_control
