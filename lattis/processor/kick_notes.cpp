/*
 * Collects the note-ons of one block from bus 0, kept in sample order, and lets the sample loop
 * walk them with a cursor. read resets the whole block, including the cursor, so it must run once
 * per block before any advanceTo call. advanceTo only moves the cursor forward, so the sample loop
 * must call it with rising sample indices.
 */
#include "lattis/processor/kick_notes.h"

#include <cmath>

namespace lattis_midi_product {

std::int32_t Block::read(Steinberg::Vst::IEventList* events, bool enabled, bool busActive,
                         std::int32_t wantedChannel, std::int32_t numSamples) noexcept {
    *this = Block{};
    // A disabled source, an inactive bus, an empty block or a missing list all give zero notes.
    if (!enabled || !busActive || numSamples < 1 || !events) return 0;
    const Steinberg::int32 n = events->getEventCount();
    // A list longer than kMaxEvents is dropped whole rather than cut short, so candidates can
    // never overflow; count is still 0 on every early return here.
    if (n < 0 || n > kMaxEvents) return 0;
    std::array<Note, kMaxEvents> candidates{};
    std::int32_t candidateCount = 0;
    for (Steinberg::int32 j = 0; j < n; ++j) {
        Steinberg::Vst::Event e{};
        if (events->getEvent(j, e) != Steinberg::kResultOk) return 0;
        if (e.busIndex != 0 || e.type != Steinberg::Vst::Event::kNoteOnEvent) continue;
        candidates[static_cast<std::size_t>(candidateCount++)] =
            Note{e.sampleOffset, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity};
    }
    if (wantedChannel < -1 || wantedChannel > 15) return 0;
    for (std::int32_t c = 0; c < candidateCount; ++c) {
        const Note& note = candidates[static_cast<std::size_t>(c)];
        // Notes outside the block's samples, channels outside 0..15, pitches outside 0..127 and
        // velocities outside (0, 1] are skipped.
        if (note.sampleOffset < 0 || note.sampleOffset >= numSamples) continue;
        if (note.channel < 0 || note.channel > 15 || note.pitch < 0 || note.pitch > 127) continue;
        if (!std::isfinite(note.velocity) || note.velocity <= 0.0f || note.velocity > 1.0f) continue;
        if (wantedChannel != -1 && note.channel != wantedChannel) continue;
        // Insert after every note with an offset not above this one.
        std::uint64_t at = count;
        while (at > 0 && notes[static_cast<std::size_t>(at - 1)].sampleOffset > note.sampleOffset) {
            notes[static_cast<std::size_t>(at)] = notes[static_cast<std::size_t>(at - 1)];
            --at;
        }
        notes[static_cast<std::size_t>(at)] = note;
        ++count;
    }
    return static_cast<std::int32_t>(count);
}

bool Block::advanceTo(std::int32_t i) noexcept {
    bool here = false;
    // With notes at 3, 3 and 7, advanceTo(3) passes both 3s and returns true, and advanceTo(5)
    // returns false; a later advanceTo(8) passes 7 but still returns false, because only an exact
    // match counts.
    while (cursor < count && notes[static_cast<std::size_t>(cursor)].sampleOffset <= i) {
        if (notes[static_cast<std::size_t>(cursor)].sampleOffset == i) here = true;
        ++cursor;
    }
    return here;
}

}  // namespace lattis_midi_product
