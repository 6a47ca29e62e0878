#pragma once
// The two records that carry private settings between controller and
// processor, with their codecs:
//
// "submission" (lattis_submit): a proposed settings change and its result.
//   64 bytes (a reply) or 1040 bytes (a request: the 976 settings bytes
//   follow), 8-byte little-endian words:
//     0 version (1) | 8 tokenA | 16 tokenB | 24 request | 32 session |
//     40 revision | 48 status | 56 stamp | 64 settings (requests only)
//   Request: status 0; stamp = the activation epoch for a staged band
//   curve, else 0. Reply: status 2 applied or 3 refused; stamp = the
//   processor's settings revision after handling.
//
// "snapshot" (lattis_snapshot): a read request and the processor's answer.
//   120 bytes (a request) or 1096 bytes (a reply with the settings):
//     0 version (4) | 8 tokenA | 16 tokenB | 24 request | 32 session |
//     40 revision | 48 canReplace | 56 canStage | 64 canUnstage |
//     72 canReturnFullBand | 80 canCancelFullBand | 88 active |
//     96 runtimeMode | 104 pendingBands | 112 epoch | 120 settings
//   Every field after session is 0 in a request.
//
// Readers check the message ID, the size, the version, every range and the
// identity words (tokenA, tokenB, request, session non-zero) before they
// succeed; on false their out arguments must not be used.
#include <cstdint>
#include <vector>

#include "lattis/messages/catalogue.h"
#include "lattis/messages/settings_codec.h"
#include "lattis/processor/private/settings.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_snapshot {

inline constexpr std::uint64_t version = 4;
inline constexpr std::size_t requestSize = 120;
inline constexpr std::size_t replySize = requestSize + lattis_envelope_test::kSettingsSize;  // 1096

struct Header {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t session = 0;
    std::uint64_t revision = 0;
    bool canReplace = false;
    bool canStage = false;
    bool canUnstage = false;
    bool canReturnFullBand = false;
    bool canCancelFullBand = false;
    bool active = false;
    std::uint64_t runtimeMode = 0;
    std::uint64_t pendingBands = 0;
    std::uint64_t epoch = 0;

    bool operator==(const Header& other) const = default;
};

// Sets the record as the "snapshot" attribute: the 120-byte header, plus
// the settings bytes when `settings` is given. No test of the values.
bool write(Steinberg::Vst::IMessage* message, const Header& header,
           const lattis_private::Settings* settings) noexcept;

// A reply (1096 bytes, settings parsed and valid) when `settings` is given,
// else a request (120 bytes, every field after session 0).
bool read(Steinberg::Vst::IMessage* message, const char* id, Header& header,
          lattis_private::Settings* settings) noexcept;

}  // namespace lattis_snapshot

namespace lattis_submit {

inline constexpr std::uint64_t version = 1;
inline constexpr std::size_t replySize = 64;
inline constexpr std::size_t requestSize = replySize + lattis_envelope_test::kSettingsSize;  // 1040

// Status words: 0 in a request; 2 and 3 in a reply. The controller's own
// record of its last submission also uses 1 (pending) and 4 (stale).
inline constexpr std::uint64_t kPending = 1;
inline constexpr std::uint64_t kApplied = 2;
inline constexpr std::uint64_t kRefused = 3;
inline constexpr std::uint64_t kStale = 4;

struct Header {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t session = 0;
    std::uint64_t revision = 0;
    std::uint64_t status = 0;
    std::uint64_t stamp = 0;

    bool operator==(const Header& other) const = default;
};

// Sets the 64-byte header, plus the settings bytes when given, as the
// "submission" attribute. No test of the values.
bool write(Steinberg::Vst::IMessage* message, const Header& header,
           const lattis_private::Settings* settings) noexcept;

// withSettings: a request of 1040 bytes (status 0; stamp non-zero exactly
// when `staged`), `bytes` = its 976 settings bytes (not parsed here). Else
// a reply of 64 bytes (status 2 or 3), `bytes` emptied.
bool read(Steinberg::Vst::IMessage* message, const char* id, Header& header, std::vector<std::uint8_t>& bytes,
          bool withSettings, bool staged) noexcept;

}  // namespace lattis_submit
