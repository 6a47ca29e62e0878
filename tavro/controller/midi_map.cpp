/*
 * Keeps the MIDI learn map: lookups by pair or by parameter, functions that return a new map after
 * a learn or a forget, and the byte form of the map's block in the state chunk. learnedMidiMap and
 * appendMidiMapEntry are the two ways entries get in; both keep each parameter and each
 * channel/controller pair in at most one entry and add nothing once kMaxMidiMapEntries is reached.
 * writeMidiMapEntries emits six bytes per entry in the same layout that appendMidiMapEntry reads
 * back.
 */
#include "tavro/controller/midi_map.h"

#include <algorithm>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

// A linear scan that returns the first match, or null; the map's rules allow at most one match.
const MidiMapEntry* MidiMap::findPair(std::int32_t channel, std::int32_t controller) const noexcept {
    for (const MidiMapEntry& e : entries)
        if (e.channel == channel && e.controller == controller) return &e;
    return nullptr;
}

const MidiMapEntry* MidiMap::findParameter(std::int32_t parameterId) const noexcept {
    for (const MidiMapEntry& e : entries)
        if (e.parameterId == parameterId) return &e;
    return nullptr;
}

MidiMap learnedMidiMap(const MidiMap& held, std::int32_t parameterId, std::int32_t channel, std::int32_t controller) {
    const MidiMapEntry binding{parameterId, channel, controller};
    // If the identical binding is already held, a copy of the held map comes back, so learning the
    // same pair again changes nothing.
    if (std::find(held.entries.begin(), held.entries.end(), binding) != held.entries.end()) return held;
    MidiMap out;
    out.entries.reserve(held.entries.size() + 1);
    for (const MidiMapEntry& e : held.entries)
        if (e.parameterId != parameterId && !(e.channel == channel && e.controller == controller))
            out.entries.push_back(e);
    // Conflicting entries are dropped even when the cap leaves no room, so at the cap a learn only
    // removes. For example, with {5,0,7} held, learning parameter 5 on channel 0, controller 8
    // drops {5,0,7} and appends {5,0,8}.
    if (out.entries.size() < kMaxMidiMapEntries) out.entries.push_back(binding);
    return out;
}

MidiMap forgottenMidiMap(const MidiMap& held, std::int32_t parameterId) {
    MidiMap out;
    for (const MidiMapEntry& e : held.entries)
        if (e.parameterId != parameterId) out.entries.push_back(e);
    return out;
}

std::vector<std::uint8_t> writeMidiMapEntries(const MidiMap& map) {
    std::vector<std::uint8_t> out;
    out.reserve(2 + kMidiMapEntryBytes * map.entries.size());
    const auto count = static_cast<std::uint16_t>(map.entries.size());
    // The count goes low byte first, then high byte; 300 entries write 0x2C, 0x01.
    out.push_back(static_cast<std::uint8_t>(count & 0xFF));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    for (const MidiMapEntry& e : map.entries) {
        out.push_back(static_cast<std::uint8_t>(e.channel));
        out.push_back(static_cast<std::uint8_t>(e.controller));
        const auto id = static_cast<std::uint32_t>(e.parameterId);
        // The id goes lowest byte first: 0x01020304 writes 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    return out;
}

bool appendMidiMapEntry(MidiMap& map, std::span<const std::uint8_t, kMidiMapEntryBytes> bytes) {
    const std::int32_t channel = bytes[0];
    const std::int32_t controller = bytes[1];
    const std::uint32_t id = static_cast<std::uint32_t>(bytes[2]) | static_cast<std::uint32_t>(bytes[3]) << 8 |
                             static_cast<std::uint32_t>(bytes[4]) << 16 | static_cast<std::uint32_t>(bytes[5]) << 24;
    // Bytes give 0..255, so channels 16..255 and controllers 120..255 are refused here.
    if (!isMidiChannel(channel) || !isLearnableController(controller)) return false;
    // Parameter ids are below 2^31: a larger one is no parameter.
    if (id > 0x7FFFFFFFu || !params::isMidiLearnable(id)) return false;
    // Every check comes before the push, so a false return leaves the map as it was.
    if (map.entries.size() >= kMaxMidiMapEntries) return false;
    if (map.findParameter(static_cast<std::int32_t>(id)) || map.findPair(channel, controller)) return false;
    map.entries.push_back({static_cast<std::int32_t>(id), channel, controller});
    return true;
}

}  // namespace tavro::vst3
