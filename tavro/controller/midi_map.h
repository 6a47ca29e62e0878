#pragma once
// The MIDI map that MIDI learn builds (a hardware controller, channel and
// controller number, bound to a parameter; the host turns the controller's
// messages into parameter changes through IMidiMapping), the learn state,
// and the map's block in the controller state chunk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavro::vst3 {

inline constexpr std::size_t kMaxMidiMapEntries = 657;
inline constexpr std::int32_t kMidiChannels = 16;
inline constexpr std::int32_t kMidiLearnableControllers = 120;  // 0..119: 120..127 are channel mode messages
inline constexpr std::size_t kMidiMapEntryBytes = 6;
inline constexpr std::int64_t kMidiLearnTimeoutMs = 10000;

struct MidiMapEntry {
    std::int32_t parameterId = 0;
    std::int32_t channel = 0;
    std::int32_t controller = 0;
    bool operator==(const MidiMapEntry&) const = default;
};

// Entries in insertion order; no two share a parameter id, no two share a
// channel and controller.
struct MidiMap {
    std::vector<MidiMapEntry> entries;
    bool operator==(const MidiMap&) const = default;
    bool empty() const noexcept { return entries.empty(); }
    const MidiMapEntry* findPair(std::int32_t channel, std::int32_t controller) const noexcept;
    const MidiMapEntry* findParameter(std::int32_t parameterId) const noexcept;
};

inline bool isMidiChannel(std::int32_t channel) noexcept { return channel >= 0 && channel < kMidiChannels; }
inline bool isLearnableController(std::int32_t controller) noexcept {
    return controller >= 0 && controller < kMidiLearnableControllers;
}

// The map after learning {parameter, channel, controller}: unchanged when
// the parameter already holds exactly that pair; else every entry of the
// parameter and of the pair is dropped (the rest keep their order) and the
// binding appended while there is room.
MidiMap learnedMidiMap(const MidiMap& held, std::int32_t parameterId, std::int32_t channel, std::int32_t controller);
// The map without any entry of the parameter.
MidiMap forgottenMidiMap(const MidiMap& held, std::int32_t parameterId);

// The learn state of the editor's MIDI learn.
struct MidiLearnState {
    enum State : std::int32_t { kIdle = 0, kLearning = 1, kLearned = 2, kTimedOut = 3, kFailed = 4, kCleared = 5 };
    std::int32_t state = kIdle;
    std::int32_t parameterId = 0;
    std::int32_t channel = 0;
    std::int32_t controller = 0;
    std::int64_t deadlineMs = 0;  // steady clock, while learning
};

// The map's block of the state chunk: uint16 count, then per entry uint8
// channel, uint8 controller, uint32 parameter id (little-endian).
std::vector<std::uint8_t> writeMidiMapEntries(const MidiMap& map);
// One entry of 6 bytes appended to `map` when it keeps every rule (a
// learnable id, channel 0..15, controller 0..119, neither the id nor the
// pair already in the map); false otherwise, `map` unchanged.
bool appendMidiMapEntry(MidiMap& map, std::span<const std::uint8_t, kMidiMapEntryBytes> bytes);

}  // namespace tavro::vst3
