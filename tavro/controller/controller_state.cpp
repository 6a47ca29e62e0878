// The controller state chunk "VTXK" (IEditController::getState/setState):
// the rack mask (the stage kinds the editor's rack strip shows) and, from
// version 2 on, the MIDI map. Little-endian, exact lengths, no checksum; a
// chunk refused anywhere changes nothing.
#include "tavro/controller/controller.h"
#include "tavro/processor/state_stream.h"
#include "foundation/host_calls.h"

#include <array>
#include <cstring>

namespace tavro::vst3 {

using namespace Steinberg;

namespace {

// Chunk layout: four magic bytes, a version byte, a zero byte and the mask as two little-endian
// bytes; version 2 follows with a two-byte count and entries of kMidiMapEntryBytes each.
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'T', 'X', 'K'};
constexpr std::size_t kHeaderBytes = 8;
// 2048 is 1 << 11, so a valid mask uses only bits 0 to 10: 0x07FF passes and 0x0800 is refused.
constexpr std::uint16_t kRackMaskLimit = 2048;  // stage kinds 0..10

}  // namespace

tresult PLUGIN_API Controller::getState(IBStream* state) {
    if (!state) return kInvalidArgument;
    try {
        // Stages that are switched on are always added to the saved mask.
        const std::uint16_t mask = static_cast<std::uint16_t>(rackMask() | enabledStageMask());
        MidiMap map = midiMap();
        // An empty map writes version 1 and only the 8-byte header; for example, mask 0x0405
        // becomes bytes 0x05, 0x04.
        const bool withMap = !map.empty();
        const std::array<std::uint8_t, kHeaderBytes> header{kMagic[0], kMagic[1], kMagic[2], kMagic[3],
                                                            static_cast<std::uint8_t>(withMap ? 2 : 1), 0,
                                                            static_cast<std::uint8_t>(mask & 0xFF),
                                                            static_cast<std::uint8_t>(mask >> 8)};
        if (!writeExactly(state, header.data(), header.size())) return kResultFalse;
        if (!withMap) return kResultOk;
        const std::vector<std::uint8_t> block = writeMidiMapEntries(map);
        // The count, then each entry by itself.
        if (!writeExactly(state, block.data(), 2)) return kResultFalse;
        // The entries start after the two count bytes.
        for (std::size_t at = 2; at < block.size(); at += kMidiMapEntryBytes)
            if (!writeExactly(state, block.data() + at, kMidiMapEntryBytes)) return kResultFalse;
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

// A short read, a count above kMaxMidiMapEntries or an entry that appendMidiMapEntry refuses fails
// the whole read; out is assigned only on success.
bool Controller::readMidiMap(IBStream* state, MidiMap& out) {
    std::array<std::uint8_t, 2> count{};
    if (!readExactly(state, count.data(), count.size())) return false;
    // Example: the count bytes 0x03 0x00 give 3 entries.
    const std::size_t n = static_cast<std::size_t>(count[0]) | static_cast<std::size_t>(count[1]) << 8;
    if (n > kMaxMidiMapEntries) return false;
    MidiMap map;
    map.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<std::uint8_t, kMidiMapEntryBytes> entry{};
        if (!readExactly(state, entry.data(), entry.size()) || !appendMidiMapEntry(map, entry)) return false;
    }
    out = std::move(map);
    return true;
}

tresult PLUGIN_API Controller::setState(IBStream* state) {
    // A chunk arriving while a MIDI restart is in progress is refused.
    if (!state || midiRestartInProgress_.load(std::memory_order_acquire)) return kInvalidArgument;
    try {
        std::array<std::uint8_t, kHeaderBytes> header{};
        int32 got = 0;
        // One byte is read first to tell an empty stream apart from a short one.
        const tresult first = vask::foundation::readHostStream(state, header.data(), 1, &got);
        std::uint16_t mask = 0;
        MidiMap map;
        // Zero bytes with kResultOk or kResultFalse count as an empty chunk; any other result is
        // refused below.
        if (got == 0 && (first == kResultOk || first == kResultFalse)) {
            // An empty chunk: the rack strip shows the stages switched on.
            mask = enabledStageMask();
        } else {
            if (first != kResultOk || got != 1) return kInvalidArgument;
            if (!readExactly(state, header.data() + 1, kHeaderBytes - 1)) return kInvalidArgument;
            if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) return kInvalidArgument;
            const std::uint8_t version = header[4];
            // Byte 5 must be zero.
            if ((version != 1 && version != 2) || header[5] != 0) return kInvalidArgument;
            mask = static_cast<std::uint16_t>(header[6] | header[7] << 8);
            if (mask >= kRackMaskLimit) return kInvalidArgument;
            if (version == 2 && !readMidiMap(state, map)) return kInvalidArgument;
        }
        // Nothing is stored until the whole chunk has passed, so a refused chunk keeps the old
        // mask and map; a version 1 or empty chunk applies an empty map, which clears every
        // assignment and resets learn.
        rackMask_.store(mask, std::memory_order_relaxed);
        applyMidiMap(std::move(map));
        return kResultOk;
    } catch (...) {
        return kInvalidArgument;
    }
}

}  // namespace tavro::vst3
