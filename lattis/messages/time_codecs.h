#pragma once
// The byte forms of the Time records and their codecs, used alike by the
// processor's handlers and the controller's exchanges. Every record is a
// run of little-endian 64-bit words (flags as 0/1 words, signed fields
// sign-extended, floats as their bit patterns). Decoders copy the bytes
// into a zero-filled buffer, check everything, and write their output only
// on success; encoders set the attribute only on success. Pure functions,
// no allocation.
//
// "fixed" (NewFixed.*): head word = 1 + mapped + 2 x kind + 16 x (an
// arrangement block follows). Body words 0..19 (160 bytes):
//   0 head | 1 controllerSession | 2 processorSession | 3 challengeToken |
//   4 sequence | 5 baseRevision | 6 revision | 7 planRevision | 8 status |
//   9 inactive | 10 enabled | 11 reverse | 12 passThrough | 13 landing |
//   14 offset | 15 beats | 16 sampleRate | 17 tempo | 18 musical |
//   19 processingEpoch
// then, for a mapped plan, 20 marker (1) | 21 count | 22.. eight slices of
// {length, start, fade, direction + 1} (to byte 432); then by kind
// (0 none; 1 processRate; 2 and 3 processRate, installState; 4 none) and
// the optional arrangement block {arrangement, arrangementRevision, staged}.
// Kind 3 (a reply while processing) and kind 4 (prepareActive) carry an
// odd processingEpoch. 160..472 bytes.
//
// "trigger" (NewFixedTrigger.*): 88 bytes, version 1 then the ten fields.
// "editedPreview" (EditedPreview.submit/reply): 424 bytes, version 1, the
// ten Authority words, status, admission, landing, offset, reverse,
// targetSample, beats, sampleRate, tempo, count, eight slices.
// "previewCompletion" (completionRead/completionReply): 120 bytes, version
// 1 then the fourteen fields. "previewAdmission": 16 bytes, stampEpoch and
// stampGeneration.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lattis/messages/catalogue.h"
#include "lattis/messages/time_records.h"
#include "lattis/processor/time/plan_rules.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_fixed_control {

inline constexpr std::size_t kBodyBytes = 160;
inline constexpr std::size_t kMappedBytes = 432;
inline constexpr std::size_t kMaxBytes = 472;

// Reply status values (4 marks the controller's own request in flight).
inline constexpr std::uint64_t kRead = 1;
inline constexpr std::uint64_t kInstalled = 2;
inline constexpr std::uint64_t kRefused = 3;
inline constexpr std::uint64_t kInFlight = 4;
inline constexpr std::uint64_t kAccepted = 5;

// Encodes `packet` as "fixed", choosing the kind and the arrangement block
// from the message's own ID and the packet; false (no attribute) when the
// packet does not fit that ID.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;
// Decodes the "fixed" attribute of a message whose ID is `id`; `packet` is
// replaced only on success.
bool read(Steinberg::Vst::IMessage* message, const char* id, Packet& packet) noexcept;

}  // namespace lattis_fixed_control

namespace lattis_fixed_trigger {

inline constexpr std::size_t kBytes = 88;

// Status values.
inline constexpr std::uint64_t kAllowed = 1;       // a trigger can be submitted now
inline constexpr std::uint64_t kAccepted = 2;      // accepted, not yet reported by the audio thread
inline constexpr std::uint64_t kArmed = 3;         // waiting for the landing
inline constexpr std::uint64_t kReplaying = 4;
inline constexpr std::uint64_t kMissed = 5;        // nothing captured at the landing
inline constexpr std::uint64_t kDropped = 6;       // bypassed while armed, or could not start
inline constexpr std::uint64_t kUnavailable = 7;   // off, cancelled or waiting
inline constexpr std::uint64_t kRefused = 8;       // submit refused; commit refused
inline constexpr std::uint64_t kInFlight = 9;      // the controller's own request in flight
inline constexpr std::uint64_t kPreparedWaiting = 10;

bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;
bool read(Steinberg::Vst::IMessage* message, const char* id, Packet& packet) noexcept;

}  // namespace lattis_fixed_trigger

namespace lattis_edited_preview {

inline constexpr std::size_t kBytes = 424;
inline constexpr std::size_t kCompletionBytes = 120;
inline constexpr std::size_t kStampBytes = 16;

// Packet status.
inline constexpr std::uint64_t kSubmit = 0;
inline constexpr std::uint64_t kAdmitted = 1;
inline constexpr std::uint64_t kRefused = 2;
// Completion status.
inline constexpr std::uint64_t kNotLanded = 1;
inline constexpr std::uint64_t kLanded = 2;
inline constexpr std::uint64_t kFailed = 3;

// An edited plan the editor may offer: enabled, mapped, onTrigger and
// musical set, passThrough clear, targetSample below 2^63, validPlan, and
// every one of the eight slices (used or not) within the record's bounds.
bool validEdit(const lattis_new_time::Plan& plan) noexcept;
// The ten authority words non-zero with an odd processing epoch, validEdit
// of the plan, and an admission number exactly when admitted.
bool valid(const Packet& packet) noexcept;

// Requires valid; the ID must be the reply's for a non-zero status, the
// submit's otherwise.
bool write(Steinberg::Vst::IMessage* message, const Packet& packet) noexcept;
// The submit ID when `submit`, else the reply ID; the result must be valid.
bool read(Steinberg::Vst::IMessage* message, bool submit, Packet& packet) noexcept;

bool writeCompletion(Steinberg::Vst::IMessage* message, const Completion& completion) noexcept;
bool readCompletion(Steinberg::Vst::IMessage* message, bool request, Completion& completion) noexcept;

// The "previewAdmission" stamp of a NewFixed reply: {stampEpoch,
// stampGeneration}, both 0 when the message, its attributes or a 16-byte
// stamp is missing. The message ID is not looked at.
std::pair<std::uint64_t, std::uint64_t> readStamp(Steinberg::Vst::IMessage* message) noexcept;
bool writeStamp(Steinberg::Vst::IMessage* message, std::uint64_t stampEpoch, std::uint64_t stampGeneration) noexcept;

}  // namespace lattis_edited_preview
