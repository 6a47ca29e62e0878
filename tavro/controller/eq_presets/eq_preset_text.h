#pragma once
// The text of a ".tavro-eq" preset file:
//
//   VASK-TAVRO-EQ 1
//   tags warm,vocal                  (optional; UTF-8, at most 640 bytes and
//                                     160 UTF-16 units, no control characters)
//   17 0 0.5                         (one line per EQ value: id, plain value,
//   24 100 1                          normalized value; any order)
//   ...
//
// Lines end with LF (CR LF is read too); the whole text is 1..65,536 bytes.
// Lines for ids 24..26 and band slots 11..22 may be missing (files written
// when fewer slots existed) and take their defaults; every other value is
// required. Every refusal names its reason and line; a refused text changes
// nothing. No state, any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "tavro/controller/eq_presets/eq_preset_ids.h"

namespace tavro::vst3 {

inline constexpr std::string_view kEqPresetHeader = "VASK-TAVRO-EQ 1";
inline constexpr std::size_t kMaxEqPresetBytes = 65536;
inline constexpr std::size_t kMaxPresetTagBytes = 640;
inline constexpr std::size_t kMaxPresetTagUnits = 160;

enum class EqPresetStatus {
    Ok,
    Empty,                 // no bytes
    TooLarge,              // more than 65,536 bytes
    BadHeader,             // the first line is not "VASK-TAVRO-EQ 1"
    BadTags,               // the tags line does not decode under the tag rules
    BlankLine,             // an empty line
    BadLineLayout,         // not "<id> <plain> <normalized>" with single spaces
    BadId,                 // the id is not a plain decimal 32-bit number
    BadNumber,             // a value is no finite decimal number
    NormalizedOutOfRange,  // the normalized value lies outside 0..1
    UnknownId,             // the id is no EQ value
    DuplicateId,           // the id appears twice
    PlainOutOfRange,       // the plain value is outside the range or off the steps
    MissingValue,          // a required value has no line
};

const char* describe(EqPresetStatus status) noexcept;

struct EqPresetParseResult {
    EqPresetStatus status = EqPresetStatus::Ok;
    std::size_t line = 0;               // 1-based line of the refusal; 0 for the whole text
    params::ParameterId id = params::kNoParameterId;  // the id concerned, when there is one
    bool ok() const noexcept { return status == EqPresetStatus::Ok; }
};

// Splits the next line off `rest`: up to the first LF (consumed), a trailing
// CR dropped from the line. The last line needs no LF.
std::string_view takePresetLine(std::string_view& rest) noexcept;

// UTF-8 tag text to UTF-16 under the tag rules; empty text gives empty tags.
// `out` is written only on success.
bool decodePresetTags(std::string_view text, std::u16string& out);
// UTF-16 tags to UTF-8: fails on more than 160 units, a unit below U+0020
// or equal to U+007F, or an unpaired surrogate. `out` written only on success.
bool encodePresetTags(std::u16string_view tags, std::string& out);

struct EqPresetHeader {
    bool ok = false;
    std::u16string tags;
};

// The header line and the tags, for preset lists that only show tags.
EqPresetHeader parseEqPresetHeader(std::string_view text);

// Reads the values of `ids` (eqPresetIds) from a preset text into `out`, in
// the order of `ids`; `out` is written only on success.
EqPresetParseResult parseEqPresetWithStatus(std::string_view text, const EqPresetIds& ids, EqPresetValues& out);
bool parseEqPreset(std::string_view text, const EqPresetIds& ids, EqPresetValues& out);

// Header line and one value line per id (no tags line). Numbers are the
// shortest decimal texts that read back as the same doubles.
std::string serializeEqPreset(const EqPresetIds& ids, const EqPresetValues& values);

struct RetaggedPreset {
    bool ok = false;
    std::string text;
};

// Replaces the tags line (or adds one); empty tags remove it. The value
// lines are kept unchanged.
RetaggedPreset retagEqPreset(std::string_view text, std::u16string_view tags);

}  // namespace tavro::vst3
