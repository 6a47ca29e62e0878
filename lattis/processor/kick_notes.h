#pragma once
// The note-ons of one block on the "KICK Notes" event bus, as the sample
// loop consumes them: up to 128 notes sorted by sample offset, each a KICK
// trigger at its sample. Pitch and velocity select and scale nothing.
#include <array>
#include <cstdint>

#include "pluginterfaces/vst/ivstevents.h"

namespace lattis_midi_product {

struct Note {
    std::int32_t sampleOffset = 0;
    std::int32_t channel = 0;
    std::int32_t pitch = 0;
    float velocity = 0.0f;
};

struct Block {
    static constexpr std::int32_t kMaxEvents = 128;

    std::array<Note, kMaxEvents> notes{};
    std::uint64_t count = 0;
    std::uint64_t cursor = 0;  // next note the sample loop has not passed

    // Zeroes the block, then takes the valid note-ons of bus 0 on the wanted
    // channel (-1 = any) when the source is enabled and the bus active.
    // Returns the number of notes taken.
    std::int32_t read(Steinberg::Vst::IEventList* events, bool enabled, bool busActive, std::int32_t wantedChannel,
                      std::int32_t numSamples) noexcept;

    // Moves the cursor past every note at or before sample i; true when one
    // of them falls on i.
    bool advanceTo(std::int32_t i) noexcept;
};

}  // namespace lattis_midi_product
