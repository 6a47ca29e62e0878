#pragma once
// The KICK MIDI-source record carried by the MidiSource messages.
// In-memory form; the 128-byte wire form and codec belong to the MIDI
// source exchange.
#include <cstdint>

namespace lattis_midi_control {

struct Packet {
    std::uint64_t tokenA = 0;
    std::uint64_t session = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t expectedRevision = 0;
    std::uint64_t revision = 0;
    std::uint64_t appliedRevision = 0;
    std::uint64_t status = 0;          // 0 none .. 5 request in flight (controller cache only)
    std::uint64_t appliedStatus = 1;   // 0 applied, 1 processor inactive, 2 runtime mode, 3 Time plan
    bool requestedEnabled = false;
    bool appliedEnabled = false;
    bool active = false;
    bool notesBusActive = false;
    std::int32_t requestedChannel = -1;  // -1 any channel, 0..15
    std::int32_t appliedChannel = -1;

    bool operator==(const Packet& other) const = default;
};

}  // namespace lattis_midi_control
