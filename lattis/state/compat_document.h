#pragma once
// The inner parameter block of a LATTIS component state, in every form it
// has taken: the compact "VLL1" block of 59 (or, from older builds, 58)
// normalized values; the "VSB1" block that keeps an older state document
// next to the values; and that older document itself - the XML document
// with root "LATTIS" that JUCE's VST3 wrapper wrote, plain, framed by the
// "VC2!" header and the private-data trailer, or wrapped in a
// "VST3PluginState" document that carries it as memory-block text.
//
// Every reader checks its whole input first and writes its output only on
// success. Pure functions, any thread, no state between calls.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lattis/processor/parameters.h"

namespace vask::lattiscompat {

using Values = vask::lattislab::Parameters::Values;

inline constexpr std::size_t kMaxLegacyBytes = 32768;
inline constexpr std::uint32_t kVsb1Magic = 0x31425356u;  // "VSB1"

// What any reader of an inner block yields.
struct Document {
    Values values = vask::lattislab::Parameters::defaults();      // normalized, table order
    Values comparison = vask::lattislab::Parameters::defaults();  // the other A/B slot, normalized
    std::int32_t editorWidth = 0;
    std::int32_t snap = 0;          // 4, 8 or 16 when known
    std::int32_t patternSnap = 0;   // 8, 16 or 32 when known
    std::int32_t scopeMs = 2000;    // 500, 1000 or 2000
    std::int32_t showReference = 0;
    std::int32_t waveform = 0;      // 1..6 when known
    std::int32_t kickWaveform = 0;  // 0..6
    bool hasComparison = false;
    bool comparisonIsB = false;
    std::int32_t parameterCount = 0;        // PARAM elements accepted
    std::vector<std::uint8_t> legacyBytes;  // the older document, verbatim

    bool operator==(const Document&) const = default;
};

// Any inner block: VSB1, VLL1 (244 or 240 bytes) or an older document.
// Every value comes out cleaned to the parameter grid.
bool decodeState(std::span<const std::uint8_t> bytes, Document& out);

// A VSB1 block of the 59 values and the older document's bytes (which must
// themselves read as a document). Callers without such bytes write a
// plain VLL1 block instead. `out` is replaced only on success.
bool encodeState(const Values& values, std::span<const std::uint8_t> legacy, std::vector<std::uint8_t>& out);

// An older document in any framing; on success `out` is that document with
// `legacyBytes` = `bytes`.
bool decodeLegacy(std::span<const std::uint8_t> bytes, Document& out);

// A VLL1 block of 244 bytes (59 values) or 240 bytes (58 values, "LIVE
// Depth" at its default). Every value finite within 0..1.
bool decodeValues(std::span<const std::uint8_t> bytes, Values& values) noexcept;

namespace detail {

// The order in which the versions of the COMPARISON element added
// parameters; version v reads the first comparisonCount(v) of them.
extern const std::array<int, 53> comparisonIndices;
int comparisonCount(int version) noexcept;

// The JUCE private-data trailer as older builds wrote it; byte 36 holds the
// bypass (0x02 on, 0x03 off).
inline constexpr std::size_t kTrailerSize = 61;
inline constexpr std::size_t kTrailerBypassByte = 36;
extern const std::array<std::uint8_t, kTrailerSize> observedTrailer;

}  // namespace detail

}  // namespace vask::lattiscompat
