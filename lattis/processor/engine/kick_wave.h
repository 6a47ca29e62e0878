#pragma once
// The kick wave: the two key channels and the applied gain folded onto 512
// bins by the phase of the kick envelope that follows the last kick trigger,
// for the editor's kick display. Snapshot is the record the process loop
// fills and publishes; Wire is its fixed 14616-byte "LWK1" form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "lattis/processor/engine/ducking_engine.h"

namespace vask::lattiskick {

inline constexpr int kBins = 512;

struct Bin {
    float keyLeftMin = 0.0f;
    float keyLeftMax = 0.0f;
    float keyRightMin = 0.0f;
    float keyRightMax = 0.0f;
    float gainMin = 1.0f;
    float gainMax = 1.0f;
    bool valid = false;

    friend bool operator==(const Bin&, const Bin&) = default;
};

struct Snapshot {
    std::array<Bin, kBins> bins{};
    std::uint64_t epoch = 0;            // the processor's kick-wave epoch at the last reset
    std::uint64_t triggerCount = 0;     // running trigger count at the last trigger, 0 none
    std::uint64_t triggerSample = 0;    // sample counter at the last trigger
    std::uint64_t lastBinSample = 0;    // sample counter when a bin was last written
    std::uint64_t publishSequence = 0;  // number of the publication that carried it
    std::uint64_t droppedCount = 0;     // publications that found no free slot
    double sampleRate = 48000.0;
    double phaseIncrement = 0.0;        // envelope phase per sample at the trigger
    float depthDb = 0.0f;               // kick depth at the trigger, 0..96
    bool active = false;                // envelope running, bins being written
    bool keyConnected = false;          // "Kick Key" bus active with a channel
    DuckingEngine::SyncTiming timing{}; // curve timing at the trigger

    // Every bin back to {0, 0, 0, 0, 1, 1, invalid}.
    void clearBins() noexcept;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Wire {
    static constexpr std::size_t kSize = 14616;
    static constexpr std::size_t kLargestAccepted = 16000;
    static constexpr std::size_t kHeadSize = 280;  // the fields before the bins
    static constexpr std::uint32_t kVersion = 1;

    template <bool Reading>
    using SnapshotRef = std::conditional_t<Reading, Snapshot&, const Snapshot&>;
    template <bool Reading>
    using Bytes = std::conditional_t<Reading, std::span<const std::uint8_t>, std::span<std::uint8_t>>;

    // One walk over the fields in wire order for both directions: the
    // writing form (false) writes the snapshot into the bytes, the reading
    // form (true) reads the bytes into the snapshot. Every rule is applied
    // either way; the result is 14616, or 0 when a rule fails or the bytes
    // are too short. Fields move as far as the bytes reach even then.
    template <bool Reading>
    static std::size_t codec(SnapshotRef<Reading> snapshot, Bytes<Reading> bytes) noexcept;
    // The same walk over the fields before the bins alone (the first 280
    // bytes; the bins neither moved nor checked), with every rule of those
    // fields and the cross-checks, for which `binsAnyValid` says whether a
    // bin is valid: for a record whose bins are byte for byte those of a
    // wire already written or read whole. The result is 280, or 0.
    template <bool Reading>
    static std::size_t codecHead(SnapshotRef<Reading> snapshot, Bytes<Reading> bytes, bool binsAnyValid) noexcept;

    // Replaces out only when the bytes are exactly one valid record.
    static bool decode(std::span<const std::uint8_t> bytes, Snapshot& out) noexcept;
    static std::size_t encode(const Snapshot& snapshot, std::array<std::uint8_t, kSize>& out) noexcept {
        return codec<false>(snapshot, std::span<std::uint8_t>(out));
    }
};

extern template std::size_t Wire::codec<false>(const Snapshot&, std::span<std::uint8_t>) noexcept;
extern template std::size_t Wire::codec<true>(Snapshot&, std::span<const std::uint8_t>) noexcept;
extern template std::size_t Wire::codecHead<false>(const Snapshot&, std::span<std::uint8_t>, bool) noexcept;
extern template std::size_t Wire::codecHead<true>(Snapshot&, std::span<const std::uint8_t>, bool) noexcept;

// The bins of two records byte for byte the same (then their wire bytes are too).
bool sameBins(const Snapshot& a, const Snapshot& b) noexcept;
bool anyValidBin(const Snapshot& s) noexcept;
// Every field but the bins copied from `from` (the bins lead the record).
void copyAllButBins(Snapshot& to, const Snapshot& from) noexcept;

}  // namespace vask::lattiskick
