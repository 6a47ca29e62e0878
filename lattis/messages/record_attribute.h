#pragma once
// The one binary attribute of a private message: set it, or find it (on a
// message whose ID is the expected one, or on any message). Shared by the
// record codecs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pluginterfaces/vst/ivstmessage.h"

namespace lattis_records {

// setBinary of `key` on the message's attribute list; false for a null
// message, no attribute list, a result other than kResultOk or an
// exception from the host object.
bool setRecord(Steinberg::Vst::IMessage* message, const char* key, const std::uint8_t* bytes,
               std::size_t size) noexcept;

// The bytes of `key` when the message's ID equals `id` exactly; false for
// a null message or ID, another ID, no attribute list, a failed getBinary
// or no data. The span points into the message's attribute list.
bool getRecord(Steinberg::Vst::IMessage* message, const char* id, const char* key,
               std::span<const std::uint8_t>& record) noexcept;

// The same for a record read whatever the message's ID.
bool getRecord(Steinberg::Vst::IMessage* message, const char* key, std::span<const std::uint8_t>& record) noexcept;

}  // namespace lattis_records
